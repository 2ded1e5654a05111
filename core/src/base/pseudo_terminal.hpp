// The pseudo-terminal layer: a master and slave pair of a given size, a
// command (program, arguments, folder, environment) started on the slave side
// as the leader of a new session whose controlling terminal the slave is, and
// the master's reads, writes and resizes. Plain POSIX; nothing here knows about
// blocks or keepers. Every descriptor it makes is close-on-exec, so a shell
// started from a busy process never inherits another block's terminal.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/owned_fd.hpp"
#include "base/result.hpp"

namespace sorvin {

// One environment variable of a command. `set_here` tells a variable the
// command's builder set from one it took over from the starting process; a
// keeper is handed only the former.
struct EnvEntry {
    std::string name;
    std::string value;
    bool set_here = false;
};

// What to run on a pseudo-terminal.
class PtyCommand {
public:
    // Starts with a copy of this process's environment, every entry taken over.
    explicit PtyCommand(std::string program);
    // Starts with an empty environment.
    static PtyCommand bare(std::string program);

    const std::string& program() const { return program_; }
    const std::vector<std::string>& args() const { return args_; }
    const std::optional<std::string>& cwd() const { return cwd_; }
    const std::vector<EnvEntry>& env() const { return env_; }

    void arg(std::string value) { args_.push_back(std::move(value)); }
    void set_cwd(std::string folder) { cwd_ = std::move(folder); }

    // Sets a variable (marked as set here); an existing one keeps its place.
    void env_set(std::string_view name, std::string value);
    void env_remove(std::string_view name);
    std::optional<std::string> env_get(std::string_view name) const;

private:
    struct Bare {};
    PtyCommand(std::string program, Bare) : program_(std::move(program)) {}

    std::string program_;
    std::vector<std::string> args_;
    std::optional<std::string> cwd_;
    std::vector<EnvEntry> env_;
};

struct PtySize {
    std::uint16_t cols = 80;
    std::uint16_t rows = 24;
};

// A started child. Its pid is never signalled after it has been waited for,
// since the system may have given the number to another process by then.
class PtyChild {
public:
    PtyChild() = default;
    explicit PtyChild(pid_t pid) : pid_(pid) {}
    PtyChild(PtyChild&& other) noexcept
        : pid_(other.pid_), reaped_(other.reaped_.load()) {}
    PtyChild& operator=(PtyChild&& other) noexcept {
        pid_ = other.pid_;
        reaped_ = other.reaped_.load();
        return *this;
    }

    pid_t pid() const { return pid_; }
    // Sends the hang-up signal, as a terminal going away would.
    Status hang_up() const;
    // Waits for the end: the exit status, or 128 plus the signal that ended it.
    Result<int> wait();

private:
    pid_t pid_ = 0;
    std::atomic<bool> reaped_{false};
};

// The master side of a pseudo-terminal, with its slave until spawn() hands
// the slave to the child.
class Pty {
public:
    static Result<Pty> open(PtySize size);

    int master() const { return master_.get(); }
    // Starts the command with the slave as its standard input, output, error
    // and controlling terminal, then closes this process's copy of the slave,
    // so that the master reads end once the child's side is all gone.
    Result<PtyChild> spawn(const PtyCommand& command);
    Status resize(PtySize size) const;
    // Gives up the master descriptor (the caller closes it).
    OwnedFd take_master() { return std::move(master_); }

private:
    OwnedFd master_;
    OwnedFd slave_;
    std::string slave_name_;
};

// Sets the size of the terminal behind a master descriptor.
Status pty_resize(int master, PtySize size);

// One read from a master: the byte count, 0 once the child's side is gone
// (the system's EIO), or the error. Retries interrupted reads.
Result<std::size_t> pty_read(int master, std::span<char> buffer);

// Writes every byte, retrying partial and interrupted writes.
Status fd_write_all(int fd, std::string_view bytes);

// The system's text for an errno value.
std::string errno_text(int err);

}  // namespace sorvin
