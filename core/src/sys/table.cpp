#include "sys/table.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <string_view>

namespace sorvin {
namespace {

// Reads a whole /proc file; its files report no size, so read until the end.
bool read_proc_file(const char* path, std::string& out) {
    out.clear();
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char buf[4096];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) { out.append(buf, static_cast<std::size_t>(n)); continue; }
        if (n < 0 && errno == EINTR) continue;
        break;
    }
    ::close(fd);
    return true;
}

std::uint64_t to_u64(std::string_view s) {
    std::uint64_t v = 0;
    std::from_chars(s.data(), s.data() + s.size(), v);
    return v;
}

long clock_ticks() {
    static const long ticks = [] { long t = ::sysconf(_SC_CLK_TCK); return t > 0 ? t : 100; }();
    return ticks;
}

long page_size() {
    static const long size = [] { long p = ::sysconf(_SC_PAGESIZE); return p > 0 ? p : 4096; }();
    return size;
}

// The boot time in seconds since 1970, from which process start times count.
std::uint64_t boot_time() {
    static const std::uint64_t btime = [] {
        std::string text;
        if (!read_proc_file("/proc/stat", text)) return std::uint64_t{0};
        auto at = text.find("\nbtime ");
        if (at == std::string::npos) return std::uint64_t{0};
        auto start = at + 7;
        auto end = text.find('\n', start);
        return to_u64(std::string_view(text).substr(start, end - start));
    }();
    return btime;
}

// The space-separated fields after the command name of /proc/<pid>/stat. The
// name sits in parentheses and may itself hold spaces and parentheses, so the
// fields begin after the last ")".
bool parse_stat(const std::string& text, ProcessInfo& p) {
    auto open = text.find('(');
    auto close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) return false;
    p.name = text.substr(open + 1, close - open - 1);
    std::vector<std::string_view> f;
    std::string_view rest = std::string_view(text).substr(close + 1);
    std::size_t i = 0;
    while (i < rest.size()) {
        while (i < rest.size() && rest[i] == ' ') ++i;
        std::size_t j = i;
        while (j < rest.size() && rest[j] != ' ' && rest[j] != '\n') ++j;
        if (j > i) f.push_back(rest.substr(i, j - i));
        if (j < rest.size() && rest[j] == '\n') break;
        i = j;
    }
    // f[0] is the state (field 3 of the kernel's numbering); field n is f[n-3].
    if (f.size() < 22) return false;
    std::uint64_t ppid = to_u64(f[1]);
    if (ppid != 0) p.parent = static_cast<std::uint32_t>(ppid);
    const std::uint64_t cpu_ticks = to_u64(f[11]) + to_u64(f[12]);
    p.cpu_ms = cpu_ticks * 1000 / static_cast<std::uint64_t>(clock_ticks());
    p.start_ticks = to_u64(f[19]);
    p.start_time = boot_time() + p.start_ticks / static_cast<std::uint64_t>(clock_ticks());
    p.memory = to_u64(f[21]) * static_cast<std::uint64_t>(page_size());
    return true;
}

std::string read_link(const char* path) {
    char buf[4096];
    ssize_t n = ::readlink(path, buf, sizeof buf);
    if (n <= 0) return {};
    return std::string(buf, static_cast<std::size_t>(n));
}

void read_io(const std::string& dir, ProcessInfo& p) {
    std::string text;
    if (!read_proc_file((dir + "/io").c_str(), text)) return;
    auto field = [&](std::string_view key) -> std::uint64_t {
        auto at = text.find(key);
        if (at == std::string::npos) return 0;
        auto start = at + key.size();
        auto end = text.find('\n', start);
        return to_u64(std::string_view(text).substr(start, end - start));
    };
    p.read_bytes = field("\nread_bytes: ");
    p.written_bytes = field("\nwrite_bytes: ");
}

}  // namespace

std::optional<ProcessInfo> process_read(std::uint32_t pid, ProcRefresh what) {
    if (pid == 0) return std::nullopt;
    const std::string dir = "/proc/" + std::to_string(pid);
    std::string text;
    if (!read_proc_file((dir + "/stat").c_str(), text) || text.empty()) return std::nullopt;
    ProcessInfo p;
    p.pid = pid;
    if (!parse_stat(text, p)) return std::nullopt;
    struct stat st {};
    if (::stat(dir.c_str(), &st) == 0) p.uid = st.st_uid;
    if (what.command) {
        p.exe = read_link((dir + "/exe").c_str());
        // A deleted executable reads as "<path> (deleted)"; the path is what names it.
        constexpr std::string_view deleted = " (deleted)";
        if (p.exe.ends_with(deleted)) p.exe.resize(p.exe.size() - deleted.size());
        if (read_proc_file((dir + "/cmdline").c_str(), text)) {
            std::size_t i = 0;
            while (i < text.size()) {
                auto z = text.find('\0', i);
                if (z == std::string::npos) z = text.size();
                p.cmd.emplace_back(text, i, z - i);
                i = z + 1;
            }
        }
    }
    // CPU time and memory come with the stat line at no cost; the disk bytes
    // need a file of their own and are read only when asked for.
    if (what.usage) read_io(dir, p);
    if (what.cwd) {
        std::string cwd = read_link((dir + "/cwd").c_str());
        if (!cwd.empty()) p.cwd = std::move(cwd);
    }
    return p;
}

std::optional<std::vector<std::string>> process_environ(std::uint32_t pid) {
    if (pid == 0) return std::nullopt;
    std::string text;
    if (!read_proc_file(("/proc/" + std::to_string(pid) + "/environ").c_str(), text)) return std::nullopt;
    std::vector<std::string> out;
    std::size_t i = 0;
    while (i < text.size()) {
        auto z = text.find('\0', i);
        if (z == std::string::npos) z = text.size();
        if (z > i) out.emplace_back(text, i, z - i);
        i = z + 1;
    }
    return out;
}

void ProcessTable::refresh_all(ProcRefresh what) {
    std::map<std::uint32_t, ProcessInfo> fresh;
    DIR* d = ::opendir("/proc");
    if (d == nullptr) return;
    while (dirent* e = ::readdir(d)) {
        std::uint32_t pid = 0;
        const char* name = e->d_name;
        auto [end, ec] = std::from_chars(name, name + std::char_traits<char>::length(name), pid);
        if (ec != std::errc() || *end != '\0' || pid == 0) continue;
        auto p = process_read(pid, what);
        if (!p) continue;
        // A working folder read earlier stays known until the process is read with one again.
        if (!what.cwd) {
            auto old = procs_.find(pid);
            if (old != procs_.end() && old->second.start_ticks == p->start_ticks) p->cwd = old->second.cwd;
        }
        fresh.emplace(pid, std::move(*p));
    }
    ::closedir(d);
    procs_ = std::move(fresh);
}

bool ProcessTable::refresh_one(std::uint32_t pid, ProcRefresh what) {
    auto p = process_read(pid, what);
    if (!p) {
        procs_.erase(pid);
        return false;
    }
    procs_[pid] = std::move(*p);
    return true;
}

const ProcessInfo* ProcessTable::find(std::uint32_t pid) const {
    auto it = procs_.find(pid);
    return it == procs_.end() ? nullptr : &it->second;
}

}  // namespace sorvin
