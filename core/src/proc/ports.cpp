/*
 * Finds the TCP ports that given processes listen on, from Linux /proc. Each process's descriptor
 * links of the form socket:[inode] give its socket inodes. /proc/net/tcp and /proc/net/tcp6 map
 * the inodes of listening sockets to local ports. The tables are parsed at most once per call, and
 * only once a socket turns up. listening_ports_of keeps pid order, then descriptor order, repeats
 * included. pids_listening_ports sorts that list and drops duplicates.
 */
#include "proc/ports.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace sorvin {
namespace {

constexpr std::string_view listen_state = "0A";  // TCP_LISTEN as the kernel prints it

// Returns false only when open fails. A read error other than EINTR ends reading with what was
// read so far, and still returns true.
bool read_all(const char* path, std::string& out) {
    out.clear();
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char buf[16384];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) { out.append(buf, static_cast<std::size_t>(n)); continue; }
        if (n < 0 && errno == EINTR) continue;
        break;
    }
    ::close(fd);
    return true;
}

// Socket inode → local port, for the listening TCP sockets of one table.
// A line: "sl local_address rem_address st tx:rx tr:tm retrnsmt uid timeout inode ...".
void add_listeners(const char* table, std::map<std::uint64_t, std::uint16_t>& out) {
    std::string text;
    if (!read_all(table, text)) return;
    // Skips the column heading. A text with no newline gives no lines at all.
    std::size_t line_start = text.find('\n');  // the heading line
    while (line_start != std::string::npos && line_start + 1 < text.size()) {
        std::size_t begin = line_start + 1;
        std::size_t end = text.find('\n', begin);
        std::string_view line = std::string_view(text).substr(begin, end == std::string::npos ? std::string_view::npos : end - begin);
        line_start = end;
        std::string_view f[10];
        std::size_t n = 0, i = 0;
        // Collects up to ten space-separated fields. Index 1 is local_address, 3 is the state and
        // 9 is the inode.
        while (n < 10 && i < line.size()) {
            while (i < line.size() && line[i] == ' ') ++i;
            std::size_t j = i;
            while (j < line.size() && line[j] != ' ') ++j;
            if (j > i) f[n++] = line.substr(i, j - i);
            i = j;
        }
        if (n < 10 || f[3] != listen_state) continue;
        // The last colon separates the hex address from the hex port, for both the IPv4 and the
        // IPv6 table.
        auto colon = f[1].rfind(':');
        if (colon == std::string_view::npos) continue;
        unsigned port = 0;
        std::string_view hex = f[1].substr(colon + 1);
        // The port is hex, so "1F90" gives 8080. Port 0 and values beyond 16 bits are skipped.
        if (std::from_chars(hex.data(), hex.data() + hex.size(), port, 16).ec != std::errc() || port == 0 || port > 0xFFFF) continue;
        std::uint64_t inode = 0;
        if (std::from_chars(f[9].data(), f[9].data() + f[9].size(), inode).ec != std::errc() || inode == 0) continue;
        // An inode seen again, for example in tcp6 after tcp, takes the later port.
        out[inode] = static_cast<std::uint16_t>(port);
    }
}

// The descriptors of a process in ascending order, as inodes of sockets.
std::vector<std::uint64_t> socket_inodes(std::uint32_t pid) {
    // Pairs of (descriptor number, inode). An fd folder that cannot be opened, because the process
    // is gone or not readable, gives an empty list.
    std::vector<std::pair<int, std::uint64_t>> found;
    const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) return {};
    const int dfd = ::dirfd(d);
    while (dirent* e = ::readdir(d)) {
        int fdnum = 0;
        const char* name = e->d_name;
        auto [end, ec] = std::from_chars(name, name + std::char_traits<char>::length(name), fdnum);
        // Only fully numeric names count, which skips "." and "..".
        if (ec != std::errc() || *end != '\0') continue;
        char link[64];
        // readlinkat adds no terminator, so only len bytes are used. One byte is held back from
        // the 64-byte buffer.
        ssize_t len = ::readlinkat(dfd, name, link, sizeof link - 1);
        if (len <= 0) continue;
        std::string_view target(link, static_cast<std::size_t>(len));
        constexpr std::string_view prefix = "socket:[";
        if (!target.starts_with(prefix) || !target.ends_with(']')) continue;
        // "socket:[12345]" becomes "12345".
        target = target.substr(prefix.size(), target.size() - prefix.size() - 1);
        std::uint64_t inode = 0;
        if (std::from_chars(target.data(), target.data() + target.size(), inode).ec != std::errc()) continue;
        found.emplace_back(fdnum, inode);
    }
    ::closedir(d);
    // Sorting the pairs orders by descriptor number, since readdir gives no order.
    std::ranges::sort(found);
    std::vector<std::uint64_t> inodes;
    inodes.reserve(found.size());
    for (auto& [fd, inode] : found) inodes.push_back(inode);
    return inodes;
}

}  // namespace

std::vector<std::uint16_t> listening_ports_of(std::span<const std::uint32_t> pids) {
    std::vector<std::uint16_t> ports;
    // The kernel's tables are read once, and only when some process holds a socket.
    std::optional<std::map<std::uint64_t, std::uint16_t>> listeners;
    for (std::uint32_t pid : pids) {
        // Pid 0 is skipped.
        if (pid == 0) continue;
        for (std::uint64_t inode : socket_inodes(pid)) {
            if (!listeners) {
                listeners.emplace();
                add_listeners("/proc/net/tcp", *listeners);
                add_listeners("/proc/net/tcp6", *listeners);
            }
            auto it = listeners->find(inode);
            // Sockets that are not listening TCP sockets have no entry and add nothing.
            if (it != listeners->end()) ports.push_back(it->second);
        }
    }
    return ports;
}

std::vector<std::uint16_t> pids_listening_ports(std::span<const std::uint32_t> pids) {
    std::vector<std::uint16_t> ports = listening_ports_of(pids);
    std::ranges::sort(ports);
    // Example: [8080, 443, 8080] sorts to [443, 8080, 8080], and erasing the unique tail leaves
    // [443, 8080].
    auto [first, last] = std::ranges::unique(ports);
    ports.erase(first, last);
    return ports;
}

}  // namespace sorvin
