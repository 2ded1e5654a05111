// A frame-level client of a real keeper process, for the keeper's tests: it
// starts `sorvin --keeper ...` with a chosen environment, connects, reads and
// sends frames, and waits for the process with a deadline.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "keeper/frame.hpp"
#include "base/owned_fd.hpp"
#include "support/process_state.hpp"
#include "support/scoped_env.hpp"

extern char** environ;

namespace sorvin::keeper_test {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Generous: a loaded CI machine may be slow, and every wait ends early on success.
inline constexpr auto deadline = 15s;

using test::ScopedEnv;

// Runs a program with arguments; stderr goes to a file the test can read.
class Process {
public:
    Process() = default;
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;
    Process(Process&& o) noexcept
        : pid_(std::exchange(o.pid_, -1)), status_(o.status_), stderr_path_(std::move(o.stderr_path_)) {}
    ~Process() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            int st;
            ::waitpid(pid_, &st, 0);
        }
        if (!stderr_path_.empty()) std::filesystem::remove(stderr_path_);
    }

    static Process start(const std::vector<std::string>& argv, const std::vector<std::pair<std::string, std::string>>& env_set = {},
                         const std::vector<std::string>& env_unset = {}) {
        Process p;
        char tmpl[] = "/tmp/sorvin-keeper-stderr-XXXXXX";
        int err_fd = ::mkostemp(tmpl, O_CLOEXEC);
        p.stderr_path_ = tmpl;
        std::vector<std::string> args = argv;
        std::vector<char*> cargv;
        for (auto& a : args) cargv.push_back(a.data());
        cargv.push_back(nullptr);
        // The environment is made before fork: the child of a process with
        // threads may only make async-signal-safe calls.
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            std::string entry(*e);
            std::string name = entry.substr(0, entry.find('='));
            bool drop = false;
            for (const auto& u : env_unset) drop = drop || u == name;
            for (const auto& kv : env_set) drop = drop || kv.first == name;
            if (!drop) env.push_back(entry);
        }
        for (const auto& [k, v] : env_set) env.push_back(k + "=" + v);
        std::vector<char*> cenv;
        for (auto& e : env) cenv.push_back(e.data());
        cenv.push_back(nullptr);
        int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        pid_t pid = ::fork();
        if (pid == 0) {
            ::dup2(null_fd, 0);
            ::dup2(null_fd, 1);
            ::dup2(err_fd, 2);
            ::execve(cargv[0], cargv.data(), cenv.data());
            ::_exit(126);
        }
        ::close(null_fd);
        ::close(err_fd);
        p.pid_ = pid;
        return p;
    }

    pid_t pid() const { return pid_; }

    // The exit status once the process has ended (signals as 128 + n), or
    // nothing when it is still running at the deadline.
    std::optional<int> wait(std::chrono::milliseconds limit = std::chrono::duration_cast<std::chrono::milliseconds>(deadline)) {
        if (status_) return status_;
        auto until = Clock::now() + limit;
        while (true) {
            int st = 0;
            pid_t r = ::waitpid(pid_, &st, WNOHANG);
            if (r == pid_) {
                pid_ = -1;
                status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
                return status_;
            }
            if (Clock::now() > until) return std::nullopt;
            std::this_thread::sleep_for(5ms);
        }
    }

    // True while the process has not ended (and has not been waited for).
    bool running() {
        if (pid_ <= 0) return false;
        return !wait(0ms).has_value();
    }

    std::string stderr_text() const {
        std::ifstream in(stderr_path_, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }

private:
    pid_t pid_ = -1;
    std::optional<int> status_;
    std::filesystem::path stderr_path_;
};

inline std::vector<std::string> keeper_argv(const std::filesystem::path& socket, const std::string& cols, const std::string& rows,
                                            const std::vector<std::string>& shell) {
    std::vector<std::string> argv{SORVIN_EXE, "--keeper", socket.string(), cols, rows, "--"};
    argv.insert(argv.end(), shell.begin(), shell.end());
    return argv;
}

// Starts a keeper of the built program. The environment is the test's own,
// with SORVIN_KEEPER_LINES taken out unless `lines` gives its value.
inline Process keeper_start(const std::filesystem::path& socket, const std::vector<std::string>& shell,
                            std::optional<std::string> lines = std::nullopt, const std::string& cols = "80",
                            const std::string& rows = "24",
                            std::vector<std::pair<std::string, std::string>> env_set = {}) {
    std::vector<std::string> unset{"SORVIN_KEEPER_LINES"};
    if (lines) env_set.emplace_back("SORVIN_KEEPER_LINES", *lines);
    env_set.emplace_back("PS1", "$ ");
    return Process::start(keeper_argv(socket, cols, rows, shell), env_set, unset);
}

inline bool path_exists(const std::filesystem::path& p) {
    struct stat st;
    return ::lstat(p.c_str(), &st) == 0;
}

// Polls until `done` holds or the deadline passes.
template <class F>
bool eventually(F done, std::chrono::milliseconds limit = std::chrono::duration_cast<std::chrono::milliseconds>(deadline)) {
    auto until = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() > until) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// One connection to a keeper.
class Client {
public:
    // Connects once the socket answers; fails the test's expectations by
    // giving nothing at the deadline.
    static std::optional<Client> connect(const std::filesystem::path& socket) {
        std::optional<Client> c;
        eventually([&] {
            auto fd = keeper_socket_connect(socket);
            if (!fd) return false;
            c.emplace(std::move(*fd));
            return true;
        });
        return c;
    }

    explicit Client(OwnedFd fd) : fd_(std::move(fd)) {
        timeval tv{static_cast<time_t>(std::chrono::duration_cast<std::chrono::seconds>(deadline).count()), 0};
        ::setsockopt(fd_.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }

    int fd() const { return fd_.get(); }
    void close() { fd_.reset(); }

    // The next frame; nothing at the end of the stream or after the deadline.
    std::optional<KeeperFrame> next() { return keeper_frame_read(fd_.get()); }

    bool send(char tag, std::string_view payload) { return keeper_frame_write(fd_.get(), tag, payload).has_value(); }
    bool send_raw(std::string_view bytes) { return socket_write_all(fd_.get(), bytes).has_value(); }

    // Reads frames until the O output gathered so far contains `needle`;
    // every frame read is kept in `seen`. False at the end of the stream.
    bool output_until(const std::string& needle, std::string* gathered = nullptr) {
        std::string out;
        while (out.find(needle) == std::string::npos) {
            auto f = next();
            if (!f) {
                if (gathered) *gathered = out;
                return false;
            }
            seen.push_back(*f);
            if (f->tag == 'O') out += f->payload;
        }
        if (gathered) *gathered = out;
        return true;
    }

    std::vector<KeeperFrame> seen;

private:
    OwnedFd fd_;
};

// The pids of the direct children of a process.
inline std::vector<pid_t> children_of(pid_t parent) {
    std::vector<pid_t> out;
    std::ifstream in("/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) + "/children");
    pid_t p;
    while (in >> p) out.push_back(p);
    return out;
}

inline std::string process_name(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(in, name);
    return name;
}

}  // namespace sorvin::keeper_test
