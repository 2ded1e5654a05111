// The window's table of block sessions. A session id is
// "<window label>:<block id>" ("main:7"); the core treats it as opaque text
// except where a Part of a file name or an event target is made from it.
//
// Lock order: the session lock, then a block's backlog lock, then its
// gatherer's locks; the session lock, then the remote registry's lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "pty/block_writer.hpp"
#include "base/owned_fd.hpp"
#include "base/pseudo_terminal.hpp"
#include "base/json.hpp"
#include "base/result.hpp"

namespace sorvin {

class OutputGatherer;

// The newest output of a block the window holds itself, for a later re-attach.
struct Backlog {
    static constexpr std::size_t limit = 262'144;

    std::mutex mutex;
    std::string bytes;      // decoded text, at most `limit` bytes, the newest kept
    bool exited = false;
    std::int32_t code = 0;  // meaningful once exited
    bool attached = true;   // a page shows the block
};

// The start-line state: the keeper has not said yet, not typed, typed.
enum : std::uint8_t { start_unknown = 0, start_not_typed = 1, start_typed = 2 };

// Values a session shares with its reader thread.
struct BlockShared {
    std::atomic<bool> detached{false};
    std::atomic<std::uint32_t> pid{0};
    std::atomic<std::uint8_t> started{start_not_typed};
};

struct BlockSession {
    std::shared_ptr<BlockWriter> writer;
    std::shared_ptr<BlockShared> shared;
    std::shared_ptr<OwnedFd> master;           // own pseudo-terminal: for resizing
    std::shared_ptr<PtyChild> killer;          // own pseudo-terminal: hang up the shell
    std::shared_ptr<Backlog> backlog;          // own pseudo-terminal
    std::shared_ptr<OutputGatherer> gatherer;  // own pseudo-terminal
    std::shared_ptr<OwnedFd> link;             // keeper link or block on another machine

    bool window_held() const { return backlog != nullptr; }
};

// A spawn waiting for a new keeper to answer. Commands that arrive for the id
// meanwhile are kept with it, so they take effect in the order they came.
struct PendingSpawn {
    bool kill = false;    // pty_kill arrived: end the keeper once it answers
    bool detach = false;  // pty_detach arrived: let go of it once it answers
    std::optional<PtySize> resize;  // the last pty_resize that arrived
    std::vector<std::function<void(Result<Json>)>> also_answer;  // later spawns of the same id
};

class PtyState {
public:
    std::mutex mutex;
    std::unordered_map<std::string, BlockSession> sessions;
    std::map<std::string, PendingSpawn> pending;
};

// The process's one table: it lives as long as the window process, so a
// reload of the page does not empty it.
PtyState& pty_state();

// The session map, locked while the guard lives.
using PtySessionsLock = std::unique_lock<std::mutex>;
inline PtySessionsLock pty_sessions_lock(PtyState& state) { return PtySessionsLock(state.mutex); }

// The label a block's events go to: the text before the first colon when
// there is text on both sides of it; nothing (every window) otherwise.
std::optional<std::string> session_window(const std::string& id);

// The shell's pid of a session while that process lives (a zombie does not),
// or, for a block on another machine, its pseudo pid while it lives.
std::optional<std::uint32_t> block_shell_pid(PtyState& state, const std::string& id);

}  // namespace sorvin
