/*
 * Starts a program on a pseudo-terminal and moves bytes through its master side. Pty::open makes
 * the master and slave pair, and Pty::spawn is then called once. Spawn resolves the program
 * against the command's own PATH, builds argv and the environment before forking, and has the
 * child report a failed exec through a close-on-exec pipe. The parent then drops its copy of the
 * slave, so pty_read returns 0 once the child's side is gone. PtyChild::wait marks the child
 * reaped, and hang_up does nothing after that.
 */
#include "base/pseudo_terminal.hpp"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

extern char** environ;

namespace sorvin {

namespace {

// Where a program named without a slash is looked for, as execvp would,
// but in the command's own PATH rather than this process's.
std::optional<std::string> program_lookup(const std::string& program, const std::optional<std::string>& path_var) {
    if (program.find('/') != std::string::npos) return program;
    // With no PATH in the command, a fixed default list is searched instead of this process's
    // PATH.
    std::string_view dirs = path_var ? std::string_view(*path_var) : std::string_view("/usr/local/bin:/usr/bin:/bin");
    while (true) {
        auto colon = dirs.find(':');
        std::string_view dir = dirs.substr(0, colon);
        // An empty entry stands for the current folder, so "/a::/b" tries "/a/sh", then "sh", then
        // "/b/sh".
        std::string candidate = dir.empty() ? program : std::string(dir) + "/" + program;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        if (colon == std::string_view::npos) break;
        dirs.remove_prefix(colon + 1);
    }
    return std::nullopt;
}

// Everything from here to execve runs in the forked child of a process that
// may have other threads, so it only makes async-signal-safe calls.
[[noreturn]] void child_exec(int slave, int report_fd, const char* path, char* const* argv, char* const* envp,
                             const char* cwd, const char* home) {
    sigset_t none;
    sigemptyset(&none);
    // A forked child inherits the forking thread's signal mask, and blocked signals stay blocked
    // across exec.
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // Ignored signals stay ignored across exec; a keeper ignores SIGPIPE and
    // the shell must not inherit that.
    struct sigaction dfl;
    std::memset(&dfl, 0, sizeof dfl);
    dfl.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) {
        if (sig != SIGKILL && sig != SIGSTOP) sigaction(sig, &dfl, nullptr);
    }

    // setsid makes the child a session leader with no controlling terminal, which TIOCSCTTY
    // requires before it can adopt the slave. On failure the errno goes up the report pipe and the
    // child exits with 127.
    if (setsid() < 0 || ioctl(slave, TIOCSCTTY, 0) < 0) {
        int e = errno;
        (void)!write(report_fd, &e, sizeof e);
        _exit(127);
    }
    // The slave is close-on-exec, and dup2 onto its own number leaves that flag set. Moving it to
    // 3 or above first makes all three dup2 calls real copies without the flag.
    if (slave <= 2) slave = fcntl(slave, F_DUPFD, 3);
    for (int fd = 0; fd <= 2; ++fd) dup2(slave, fd);

    // Nothing of the starting process beyond the terminal reaches the shell.
    if (syscall(SYS_close_range, 3U, ~0U, 4U /* CLOSE_RANGE_CLOEXEC */) != 0) {
        long max_fd = sysconf(_SC_OPEN_MAX);
        if (max_fd < 0 || max_fd > 65536) max_fd = 65536;
        for (int fd = 3; fd < max_fd; ++fd) {
            int flags = fcntl(fd, F_GETFD);
            if (flags >= 0) fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
        }
    }

    // A folder that has gone away should not keep the shell from starting.
    if (cwd && chdir(cwd) != 0 && home) (void)!chdir(home);

    // Returning from execve means it failed, and that errno becomes the parent's error message.
    execve(path, argv, envp);
    int e = errno;
    (void)!write(report_fd, &e, sizeof e);
    _exit(127);
}

}  // namespace

std::string errno_text(int err) {
    char buf[256];
    // The GNU form returns a pointer to the text, which may be a static string rather than buf, so
    // the pointer is used and not buf.
    return std::string(strerror_r(err, buf, sizeof buf));
}

PtyCommand::PtyCommand(std::string program) : program_(std::move(program)) {
    for (char** e = environ; e && *e; ++e) {
        std::string_view entry(*e);
        auto eq = entry.find('=');
        // Entries with no "=" or with an empty name are skipped. Taken-over entries have set_here
        // false.
        if (eq == std::string_view::npos || eq == 0) continue;
        env_.push_back({std::string(entry.substr(0, eq)), std::string(entry.substr(eq + 1)), false});
    }
}

PtyCommand PtyCommand::bare(std::string program) { return PtyCommand(std::move(program), Bare{}); }

void PtyCommand::env_set(std::string_view name, std::string value) {
    // Only the first entry with this name is updated. env_remove, in contrast, erases every entry
    // with the name.
    for (auto& e : env_) {
        if (e.name == name) {
            e.value = std::move(value);
            e.set_here = true;
            return;
        }
    }
    env_.push_back({std::string(name), std::move(value), true});
}

void PtyCommand::env_remove(std::string_view name) {
    std::erase_if(env_, [&](const EnvEntry& e) { return e.name == name; });
}

std::optional<std::string> PtyCommand::env_get(std::string_view name) const {
    for (const auto& e : env_) {
        if (e.name == name) return e.value;
    }
    return std::nullopt;
}

Status PtyChild::hang_up() const {
    // A default child (pid 0) would make kill signal this process's own group, so it is a no-op,
    // as is a child that has already been waited for.
    if (pid_ <= 0 || reaped_.load()) return ok();
    if (::kill(pid_, SIGHUP) != 0) return fail(errno_text(errno));
    return ok();
}

Result<int> PtyChild::wait() {
    if (pid_ <= 0) return fail("no child to wait for");
    int status = 0;
    // Interrupted waits are retried. Any other error returns without marking the child reaped.
    while (::waitpid(pid_, &status, 0) < 0) {
        if (errno != EINTR) return fail(errno_text(errno));
    }
    // From here on hang_up no longer signals this pid.
    reaped_.store(true);
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    // A child ended by SIGKILL (9), for example, gives 137.
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return 0;
}

Status pty_resize(int master, PtySize size) {
    struct winsize ws;
    // The zeroing leaves the pixel fields at 0.
    std::memset(&ws, 0, sizeof ws);
    ws.ws_col = size.cols;
    ws.ws_row = size.rows;
    if (::ioctl(master, TIOCSWINSZ, &ws) != 0) return fail(errno_text(errno));
    return ok();
}

Result<Pty> Pty::open(PtySize size) {
    Pty pty;
    // O_NOCTTY keeps this process from taking the terminal as its own controlling terminal.
    pty.master_.reset(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!pty.master_) return fail(fmt::format("no pseudo-terminal could be opened: {}", errno_text(errno)));
    // The slave name cannot be opened until the master is granted and unlocked.
    if (::grantpt(pty.master()) != 0 || ::unlockpt(pty.master()) != 0) {
        return fail(fmt::format("the pseudo-terminal could not be unlocked: {}", errno_text(errno)));
    }
    char name[128];
    if (::ptsname_r(pty.master(), name, sizeof name) != 0) {
        return fail(fmt::format("the pseudo-terminal has no name: {}", errno_text(errno)));
    }
    pty.slave_name_ = name;
    pty.slave_.reset(::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!pty.slave_) return fail(fmt::format("the pseudo-terminal {} could not be opened: {}", name, errno_text(errno)));
    // Line editing in the kernel (cat, read) should erase whole UTF-8 characters.
    struct termios tio;
    // This is best effort: a failure to read or set the flags leaves the terminal as it is.
    if (::tcgetattr(pty.slave_.get(), &tio) == 0) {
        tio.c_iflag |= IUTF8;
        ::tcsetattr(pty.slave_.get(), TCSANOW, &tio);
    }
    if (auto r = pty_resize(pty.master(), size); !r) return fail(r.error());
    return pty;
}

Result<PtyChild> Pty::spawn(const PtyCommand& command) {
    // slave_ is empty after the first successful spawn, so each Pty starts at most one child.
    if (!slave_) return fail("the pseudo-terminal's slave side has already been handed to a child");

    // Everything the child needs is built before fork: after it, only
    // async-signal-safe calls are allowed.
    auto path = program_lookup(command.program(), command.env_get("PATH"));
    if (!path) return fail(fmt::format("{} could not be started: no such program in the PATH", command.program()));
    std::vector<std::string> argv_text;
    // argv[0] is the program as named, not the path found for it.
    argv_text.push_back(command.program());
    for (const auto& a : command.args()) argv_text.push_back(a);
    std::vector<char*> argv;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_text;
    for (const auto& e : command.env()) env_text.push_back(e.name + "=" + e.value);
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    auto home = command.env_get("HOME");
    // An empty folder counts as none, so the child stays in the folder inherited from this
    // process.
    const char* cwd = command.cwd() && !command.cwd()->empty() ? command.cwd()->c_str() : nullptr;

    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return fail(errno_text(errno));
    OwnedFd report_read(report[0]);
    OwnedFd report_write(report[1]);

    pid_t pid = ::fork();
    if (pid < 0) return fail(fmt::format("{} could not be started: {}", command.program(), errno_text(errno)));
    if (pid == 0) {
        child_exec(slave_.get(), report_write.get(), path->c_str(), argv.data(), envp.data(), cwd,
                   home ? home->c_str() : nullptr);
    }
    // The parent's write end must close, or the read below would never see end-of-file after a
    // successful exec.
    report_write.reset();
    // Without this, the master would never report EIO, because this process would still hold a
    // slave descriptor.
    slave_.reset();

    // The report pipe closes on a successful exec; an errno arrives otherwise.
    int child_errno = 0;
    ssize_t got;
    do {
        got = ::read(report_read.get(), &child_errno, sizeof child_errno);
    } while (got < 0 && errno == EINTR);
    if (got == static_cast<ssize_t>(sizeof child_errno)) {
        int status;
        // The failed child has already exited, and it is reaped here so it does not linger as a
        // zombie.
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return fail(fmt::format("{} could not be started: {}", command.program(), errno_text(child_errno)));
    }
    // Anything short of a whole errno on the pipe is taken as a started child.
    return PtyChild(pid);
}

Status Pty::resize(PtySize size) const { return pty_resize(master(), size); }

Result<std::size_t> pty_read(int master, std::span<char> buffer) {
    while (true) {
        ssize_t n = ::read(master, buffer.data(), buffer.size());
        // A read of 0 bytes also returns 0, the same as the EIO case.
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno == EINTR) continue;
        // Linux answers EIO once every descriptor of the slave side is closed.
        if (errno == EIO) return 0;
        return fail(errno_text(errno));
    }
}

Status fd_write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(errno_text(errno));
        }
        // A write of 0 bytes would otherwise loop forever.
        if (n == 0) return fail("failed to write whole buffer");
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return ok();
}

}  // namespace sorvin
