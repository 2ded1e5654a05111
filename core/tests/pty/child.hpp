// A bash script run as a child of the test in a process group of its own,
// with its standard output readable line by line; the group is killed when
// the object goes.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "support/process_state.hpp"

// Declared for posix_spawnp, so the child runs with the test's own environment.
extern char** environ;

namespace sorvin::test {

// Runs bash -c with the script in a new process group. Standard output goes to a pipe; standard
// input comes from a pipe or from /dev/null. It cannot be copied because it owns the pid and both
// descriptors.
class Child {
public:
    explicit Child(const std::string& script, bool with_stdin = false) {
        int out[2], in[2] = {-1, -1};
        ::pipe2(out, O_CLOEXEC);
        if (with_stdin) ::pipe2(in, O_CLOEXEC);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        // Without a stdin pipe, fd 0 is /dev/null, so a script that reads gets end of file instead
        // of the test's terminal.
        if (with_stdin) posix_spawn_file_actions_adddup2(&fa, in[0], 0);
        else posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        posix_spawnattr_t at;
        posix_spawnattr_init(&at);
        // Process group 0 puts the child in a new group whose id is its own pid; the destructor's
        // kill(-pid_) depends on this to reach every process the script started.
        posix_spawnattr_setflags(&at, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&at, 0);
        // The argv strings live until posix_spawnp returns, which is as long as it needs them.
        std::string a0 = "bash", a1 = "-c", a2 = script;
        char* argv[] = {a0.data(), a1.data(), a2.data(), nullptr};
        ::posix_spawnp(&pid_, "bash", &fa, &at, argv, environ);
        posix_spawn_file_actions_destroy(&fa);
        posix_spawnattr_destroy(&at);
        ::close(out[1]);
        // The parent has already closed its copy of the write end, so read() returns 0 once
        // everything in the group has closed its stdout.
        out_ = out[0];
        if (with_stdin) {
            ::close(in[0]);
            in_ = in[1];
        }
    }
    ~Child() {
        // SIGKILL goes to the whole group, then waitpid reaps the bash so no zombie is left.
        if (pid_ > 0) {
            ::kill(-pid_, SIGKILL);
            int st;
            ::waitpid(pid_, &st, 0);
        }
        if (out_ >= 0) ::close(out_);
        if (in_ >= 0) ::close(in_);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return pid_; }

    void send(const std::string& text) { (void)!::write(in_, text.data(), text.size()); }

    // The next line of standard output, waiting up to `within`.
    std::optional<std::string> line(std::chrono::milliseconds within = std::chrono::seconds(10)) {
        // Returns one complete line without its '\n' and keeps any partial text in buffer_. For
        // example, a buffer "a\nb" gives "a" and keeps "b". A timeout, a poll error or end of file
        // gives nullopt.
        const auto until = std::chrono::steady_clock::now() + within;
        for (;;) {
            auto nl = buffer_.find('\n');
            if (nl != std::string::npos) {
                std::string l = buffer_.substr(0, nl);
                buffer_.erase(0, nl + 1);
                return l;
            }
            // The time left is worked out again on each pass, so all the polls together never wait
            // longer than within.
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::nullopt;
            pollfd p{out_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
            char buf[4096];
            ssize_t n = ::read(out_, buf, sizeof buf);
            if (n <= 0) return std::nullopt;
            buffer_.append(buf, static_cast<std::size_t>(n));
        }
    }

private:
    pid_t pid_ = 0;
    int out_ = -1;
    int in_ = -1;
    std::string buffer_;
};

// Asks `check` every 50 ms until it holds or `within` passes.
inline bool eventually(const std::function<bool()>& check, std::chrono::milliseconds within = std::chrono::seconds(10)) {
    // Checks one last time after the deadline. A check that became true during the final 50 ms
    // sleep still counts, and within 0 still checks once.
    const auto until = std::chrono::steady_clock::now() + within;
    while (std::chrono::steady_clock::now() < until) {
        if (check()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return check();
}

}  // namespace sorvin::test
