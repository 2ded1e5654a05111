/*
 * Holds the process's one PtyState and tells whether a session's shell still lives, checking a
 * local pid against the system and a pseudo pid against the remote registry.
 */
#include "pty/sessions.hpp"

#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "remote/blocks.hpp"

namespace sorvin {
namespace {

// Whether /proc shows the process, and not as a zombie.
bool process_lives(std::uint32_t pid) {
    // EPERM means the process exists but may not be signalled, so it still counts.
    if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno != EPERM) return false;
    const std::string path = "/proc/" + std::to_string(pid) + "/stat";
    std::FILE* f = std::fopen(path.c_str(), "re");
    if (f == nullptr) return false;
    char buf[512];
    const std::size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    const std::string_view text(buf, n);
    // The state letter follows ") "; the last ')' is used since a command name may contain one: in
    // "123 (sh) S" it is 'S', and 'Z' marks a zombie.
    const auto close = text.rfind(')');
    return close != std::string_view::npos && close + 2 < text.size() && text[close + 2] != 'Z';
}

}  // namespace

PtyState& pty_state() {
    static PtyState state;
    return state;
}

std::optional<std::uint32_t> block_shell_pid(PtyState& state, const std::string& id) {
    std::uint32_t pid;
    {
        auto lock = pty_sessions_lock(state);
        auto it = state.sessions.find(id);
        if (it == state.sessions.end()) return std::nullopt;
        pid = it->second.shared->pid.load();
    }
    // Pids from 2^30 up are taken as pseudo pids of blocks on another machine.
    if (pid >= (1u << 30)) {
        if (hosted_block_known(id) == HostedState::live) return pid;
        return std::nullopt;
    }
    if (pid == 0 || !process_lives(pid)) return std::nullopt;
    return pid;
}

}  // namespace sorvin
