/*
 * Runs one program without a shell under a deadline. run_process checks the arguments and
 * environment, finds the program on the search path and wires standard input, output and error to
 * pipes, /dev/null or given descriptors. It starts the program with posix_spawn in a process group
 * of its own. A single poll loop then reaps the child, reads both output pipes up to a cap, feeds
 * any input, calls the watch callback and goes from SIGTERM to SIGKILL once the deadline passes.
 * Afterwards the pipes are drained by a bounded amount, and the exit status or signal is filled
 * in.
 */
#include "base/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fmt/format.h>

namespace fs = std::filesystem;

namespace sorvin {
namespace {

using Clock = std::chrono::steady_clock;

// Closes on scope exit; every descriptor here is close-on-exec from birth, so
// a program started by another thread at the same moment never inherits one.
struct Fd {
    int fd = -1;
    Fd() = default;
    explicit Fd(int f) : fd(f) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }
    // Closing sets fd to -1, which is how the poll loop tells a finished stream from a live one.
    void reset() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
    bool open() const { return fd >= 0; }
};

struct Pipe {
    Fd read_end;
    Fd write_end;
};

// Returns 0 or the errno value, which the caller turns into text with strerror. The dup2 that
// spawn does onto descriptors 0 to 2 clears close-on-exec only on the child's copy.
int make_pipe(Pipe& p) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return errno;
    p.read_end.fd = fds[0];
    p.write_end.fd = fds[1];
    return 0;
}

// The parent's ends are made non-blocking, so read_some and the input write get EAGAIN instead of
// stalling the poll loop.
void set_nonblocking(int fd) {
    int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) (void)::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

bool is_executable_file(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// A name with a slash is used as given; otherwise each colon-separated entry is tried in order.
// Example: search path "/a::/b" with name "ls" tries /a/ls, ./ls and /b/ls; a trailing colon in
// "/a:" also tries ./ls, because start may equal the size.
std::optional<std::string> find_program(const std::string& name, const std::string& search_path) {
    if (name.find('/') != std::string::npos) return name;
    std::size_t start = 0;
    while (start <= search_path.size()) {
        std::size_t colon = search_path.find(':', start);
        if (colon == std::string::npos) colon = search_path.size();
        std::string dir = search_path.substr(start, colon - start);
        // An empty entry means the working folder, as the shells read it.
        std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + name;
        if (is_executable_file(candidate)) return candidate;
        start = colon + 1;
    }
    return std::nullopt;
}

// Appends what the stream has now, keeping at most `cap` bytes in total.
// Returns false once the stream is finished (end of file or an error).
bool read_some(int fd, std::string& into, bool& cut, std::size_t cap, std::size_t& read_total) {
    char buf[65536];
    for (;;) {
        // Returns after the first chunk read, so one ready stream cannot starve the other within a
        // pass of the loop.
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
            read_total += static_cast<std::size_t>(n);
            // Bytes over the cap still count in read_total but are dropped and set cut; the stream
            // keeps being read so the child does not block on a full pipe.
            std::size_t room = cap > into.size() ? cap - into.size() : 0;
            std::size_t take = std::min(room, static_cast<std::size_t>(n));
            into.append(buf, take);
            if (take < static_cast<std::size_t>(n)) cut = true;
            return true;
        }
        if (n == 0) return false;
        if (errno == EINTR) continue;
        // Nothing available yet on the non-blocking descriptor means the stream is still open; any
        // other error ends it.
        return errno == EAGAIN || errno == EWOULDBLOCK;
    }
}

// Ends the child's group, and the child itself in case it left the group.
void signal_child(pid_t pid, int sig) {
    (void)::kill(-pid, sig);
    (void)::kill(pid, sig);
}

// While the child's standard input is written, a child that stops reading must
// not kill this process with SIGPIPE: the signal is blocked in this thread and
// a pending one raised by our own write is taken back.
class SigpipeGuard {
public:
    // Records whether SIGPIPE was already pending before blocking it, so swallow never consumes a
    // signal that our own write did not raise.
    SigpipeGuard() {
        sigemptyset(&pipe_set_);
        sigaddset(&pipe_set_, SIGPIPE);
        sigset_t pending;
        sigpending(&pending);
        was_pending_ = sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &pipe_set_, &old_);
    }
    ~SigpipeGuard() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
    // Takes one pending SIGPIPE with a zero timeout, retrying only when interrupted.
    void swallow() {
        if (was_pending_) return;
        timespec zero{};
        while (sigtimedwait(&pipe_set_, nullptr, &zero) < 0 && errno == EINTR) {
        }
    }

private:
    sigset_t pipe_set_{};
    sigset_t old_{};
    bool was_pending_ = false;
};

}  // namespace

// A ready-made list of variable names; run_process itself copies only the names listed in
// call.env_keep.
const std::vector<std::string>& default_env_keep() {
    static const std::vector<std::string> names = {"PATH",   "HOME",     "USER", "LOGNAME", "LANG",
                                                   "LC_ALL", "LC_CTYPE", "TMPDIR", "TZ"};
    return names;
}

// Fails before spawning on an empty name, NUL bytes, a bad variable name, a program not found or a
// missing folder. Once spawned it always returns output, with the outcome in timed_out, stopped,
// exit_code and signal.
Result<ProcessOutput> run_process(const ProcessCall& call) {
    if (call.argv.empty() || call.argv[0].empty()) return fail("no program was named to run");
    const std::string& name = call.argv[0];
    auto cannot = [&](std::string_view why) { return fail(fmt::format("could not start {}: {}", name, why)); };

    for (const auto& a : call.argv) {
        if (a.find('\0') != std::string::npos) return cannot("an argument holds a NUL byte");
    }
    // The child's environment is built from scratch: kept variables first, then env_set overriding
    // them; the map orders the lines by name.
    std::map<std::string, std::string> env;
    for (const auto& key : call.env_keep) {
        if (const char* v = std::getenv(key.c_str())) env[key] = v;
    }
    for (const auto& [key, value] : call.env_set) {
        if (key.empty() || key.find('=') != std::string::npos || key.find('\0') != std::string::npos) {
            return cannot(fmt::format("\"{}\" is not a variable name", key));
        }
        if (value.find('\0') != std::string::npos) return cannot(fmt::format("the variable {} holds a NUL byte", key));
        env[key] = value;
    }

    // The program is looked up on env_set's PATH when one is given, so it is found where the
    // child's own PATH points; otherwise this process's PATH is used, and failing that a fixed
    // list.
    std::string search_path;
    if (auto it = call.env_set.find("PATH"); it != call.env_set.end()) {
        search_path = it->second;
    } else if (const char* p = std::getenv("PATH")) {
        search_path = p;
    } else {
        search_path = "/usr/local/bin:/usr/bin:/bin";
    }
    auto program = find_program(name, search_path);
    if (!program) return cannot("it was not found on the search path");
    if (call.cwd) {
        struct stat st {};
        if (::stat(call.cwd->c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            return cannot(fmt::format("the folder {} is not there", call.cwd->string()));
        }
    }

    // Pipes are made only for streams this process reads or feeds: out_fd takes the place of the
    // output pipe, err_discard of the error pipe, and in_fd of the input pipe.
    Pipe out, err, in;
    if (call.out_fd < 0) {
        if (int e = make_pipe(out); e != 0) return cannot(std::strerror(e));
    }
    if (!call.err_discard) {
        if (int e = make_pipe(err); e != 0) return cannot(std::strerror(e));
    }
    const bool feed = call.input && call.in_fd < 0;
    if (feed) {
        if (int e = make_pipe(in); e != 0) return cannot(std::strerror(e));
    }

    std::vector<std::string> env_lines;
    env_lines.reserve(env.size());
    for (const auto& [key, value] : env) env_lines.push_back(key + "=" + value);
    std::vector<char*> envp;
    for (auto& line : env_lines) envp.push_back(line.data());
    envp.push_back(nullptr);
    // Copies argv and the environment lines into mutable strings because posix_spawn takes char*
    // arrays; both stay alive until the spawn returns.
    std::vector<std::string> argv_copy = call.argv;
    std::vector<char*> argvp;
    for (auto& a : argv_copy) argvp.push_back(a.data());
    argvp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard input is, in order of preference, a given descriptor, the feed pipe, or /dev/null,
    // so the child never reads this process's own input.
    if (call.in_fd >= 0) {
        posix_spawn_file_actions_adddup2(&actions, call.in_fd, 0);
    } else if (feed) {
        posix_spawn_file_actions_adddup2(&actions, in.read_end.fd, 0);
    } else {
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    }
    posix_spawn_file_actions_adddup2(&actions, call.out_fd >= 0 ? call.out_fd : out.write_end.fd, 1);
    if (call.err_discard) {
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    } else {
        posix_spawn_file_actions_adddup2(&actions, err.write_end.fd, 2);
    }
    if (call.cwd) posix_spawn_file_actions_addchdir_np(&actions, call.cwd->c_str());
    // Descriptors opened by libraries without close-on-exec stay with us too.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // A group of its own, so the deadline reaches the programs it starts; every
    // signal back to its default and none blocked, whatever this thread has.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    // Group 0 makes the child's pid its group id, which signal_child's kill of -pid relies on.
    posix_spawnattr_setpgroup(&attr, 0);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);

    pid_t pid = -1;
    int spawn_error = ::posix_spawn(&pid, program->c_str(), &actions, &attr, argvp.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (spawn_error != 0) return cannot(std::strerror(spawn_error));

    // The parent closes its copies of the child's ends; otherwise the output pipes would never
    // report end of file, and the child's input would never close.
    out.write_end.reset();
    err.write_end.reset();
    in.read_end.reset();
    if (out.read_end.open()) set_nonblocking(out.read_end.fd);
    if (err.read_end.open()) set_nonblocking(err.read_end.fd);
    if (feed) set_nonblocking(in.write_end.fd);

    std::optional<SigpipeGuard> sigpipe;
    if (feed) sigpipe.emplace();
    // A descriptor that becomes readable when the child ends (the C library's
    // wrapper is not declared for C++ here). Without one (kernels before 5.3)
    // the child's end is noticed by a short tick.
    Fd exit_fd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));

    ProcessOutput result;
    std::size_t out_read = 0, err_read = 0, in_written = 0;
    // Empty input closes the child's standard input at once, so it sees end of file.
    if (feed && call.input->empty()) in.write_end.reset();

    const auto started = Clock::now();
    const auto deadline_at = started + call.deadline;
    Clock::time_point kill_at{};
    // The phase only moves forward: running, then asked_to_end when a grace is set, then killed.
    enum class Phase { running, asked_to_end, killed } phase = Phase::running;
    int status = 0;
    bool reaped = false;
    bool gone = false;  // reaped by someone else (SIGCHLD ignored, a stray wait)
    Clock::time_point watch_at = started + call.watch_every;
    auto kill_now = [&] {
        signal_child(pid, SIGKILL);
        phase = Phase::killed;
    };

    for (;;) {
        if (call.end_group) {
            // Seen ended but not reaped: its group id is still ours to signal.
            siginfo_t info{};
            // WNOWAIT reports the exit while leaving the child unreaped; the remaining group is
            // killed first, then a blocking waitpid reaps the child and ends the loop.
            int w = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
            if (w == 0 && info.si_pid == pid) {
                (void)::kill(-pid, SIGKILL);
                while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
                }
                reaped = true;
                break;
            }
            // ECHILD means something else reaped the child, so its status stays unknown.
            if (w < 0 && errno == ECHILD) {
                gone = true;
                break;
            }
        } else {
            // Without end_group the child is reaped at once, and programs it left in its group are
            // not signalled.
            pid_t w = ::waitpid(pid, &status, WNOHANG);
            if (w == pid) {
                reaped = true;
                break;
            }
            if (w < 0 && errno == ECHILD) {
                gone = true;
                break;
            }
        }

        auto now = Clock::now();
        // The watch callback runs at most once per watch_every while running; a reason it returns
        // stops the child at once with SIGKILL.
        if (phase == Phase::running && call.watch && now >= watch_at) {
            if (auto reason = call.watch()) {
                result.stopped = std::move(reason);
                kill_now();
            }
            watch_at = now + call.watch_every;
        }
        // With stop_at_cap the child is killed as soon as either stream has been cut.
        if (phase == Phase::running && call.stop_at_cap && (result.out_cut || result.err_cut)) kill_now();
        // At the deadline a positive kill_grace sends SIGTERM and sets kill_at; zero or less kills
        // at once.
        if (phase == Phase::running && now >= deadline_at) {
            result.timed_out = true;
            if (call.kill_grace.count() <= 0) {
                kill_now();
            } else {
                signal_child(pid, SIGTERM);
                phase = Phase::asked_to_end;
                kill_at = now + call.kill_grace;
            }
        }
        if (phase == Phase::asked_to_end && now >= kill_at) {
            signal_child(pid, SIGKILL);
            phase = Phase::killed;
        }

        // The poll timeout runs to the next moment that matters plus 1 ms, so the check after
        // waking finds it reached; once killed, a 50 ms tick keeps polling until the child is
        // reaped. Example: a deadline 2.3 ms away truncates to 2 and waits 3 ms.
        Clock::time_point next = phase == Phase::running ? deadline_at : phase == Phase::asked_to_end ? kill_at : now + std::chrono::milliseconds(50);
        auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count() + 1;
        // Without a pidfd, the loop ticks at least every 10 ms to notice the exit.
        if (!exit_fd.open()) wait = std::min<long long>(wait, 10);
        if (phase == Phase::running && call.watch) {
            wait = std::min<long long>(wait, std::chrono::duration_cast<std::chrono::milliseconds>(watch_at - now).count() + 1);
        }
        // Clamped so a deadline already passed polls without waiting and a far one waits at most a
        // minute, which keeps the int cast in range.
        wait = std::clamp<long long>(wait, 0, 60'000);

        pollfd fds[4];
        int n = 0;
        int out_i = -1, err_i = -1, in_i = -1;
        if (out.read_end.open()) { out_i = n; fds[n++] = {out.read_end.fd, POLLIN, 0}; }
        if (err.read_end.open()) { err_i = n; fds[n++] = {err.read_end.fd, POLLIN, 0}; }
        if (in.write_end.open()) { in_i = n; fds[n++] = {in.write_end.fd, POLLOUT, 0}; }
        // The pidfd's index is not kept: its readiness only wakes poll, and the wait calls at the
        // top of the loop do the reaping.
        if (exit_fd.open()) fds[n++] = {exit_fd.fd, POLLIN, 0};
        int ready = ::poll(fds, static_cast<nfds_t>(n), static_cast<int>(wait));
        if (ready < 0) {
            if (errno == EINTR) continue;
            break;
        }
        // Any revents, including POLLHUP or POLLERR, leads to a read; a false return closes the
        // stream, which drops it from later polls.
        if (out_i >= 0 && fds[out_i].revents != 0 &&
            !read_some(out.read_end.fd, result.out, result.out_cut, call.output_cap, out_read)) {
            out.read_end.reset();
        }
        if (err_i >= 0 && fds[err_i].revents != 0 &&
            !read_some(err.read_end.fd, result.err, result.err_cut, call.output_cap, err_read)) {
            err.read_end.reset();
        }
        if (in_i >= 0 && fds[in_i].revents != 0) {
            const std::string& bytes = *call.input;
            // Writes as much as the pipe takes and resumes at in_written next time; the pipe
            // closes after the last byte.
            ssize_t wrote = ::write(in.write_end.fd, bytes.data() + in_written, bytes.size() - in_written);
            if (wrote > 0) {
                in_written += static_cast<std::size_t>(wrote);
                if (in_written == bytes.size()) in.write_end.reset();
            } else if (wrote < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                // The child closed its input early: what it did not read is its business.
                if (errno == EPIPE) sigpipe->swallow();
                in.write_end.reset();
            }
        }
    }
    // Closes the input pipe if it is still open, whatever ended the loop.
    in.write_end.reset();
    if (!reaped && !gone) {
        // Only a failing poll gets here: never leave the child running or unreaped.
        signal_child(pid, SIGKILL);
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        reaped = true;
    }

    // What the child wrote before it ended sits in the pipes; a program it left
    // running may keep them open and writing, so take only about a pipe's worth.
    constexpr std::size_t drain_limit = 1u << 20;
    // Each stream is read until end of file, an empty read, or drain_limit (1 MiB) bytes; the
    // count includes bytes dropped over the cap.
    for (auto* stream : {&out, &err}) {
        bool is_out = stream == &out;
        std::size_t drained = 0;
        while (stream->read_end.open() && drained < drain_limit) {
            std::size_t before = is_out ? out_read : err_read;
            bool more = is_out ? read_some(out.read_end.fd, result.out, result.out_cut, call.output_cap, out_read)
                               : read_some(err.read_end.fd, result.err, result.err_cut, call.output_cap, err_read);
            std::size_t after = is_out ? out_read : err_read;
            if (!more || after == before) break;
            drained += after - before;
        }
    }

    // Nothing is set when the child was reaped elsewhere; otherwise exactly one of exit_code and
    // signal is set, for a normal exit or a signal.
    if (reaped) {
        if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
        if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    }
    return result;
}

}  // namespace sorvin
