/*
 * Carries out the page's control commands on the session table, either on a live session or, for a
 * spawn still waiting for its keeper, by recording the request on its PendingSpawn. A session that
 * leaves the table is moved out, marked detached and its gatherer silenced before its link or
 * shell is told, and it is released only after the session lock is gone.
 */
#include "pty/control.hpp"

#include <sys/socket.h>

#include <algorithm>
#include <charconv>

#include <fmt/format.h>

#include "config/log.hpp"
#include "pty/block_output.hpp"
#include "remote/blocks.hpp"

namespace sorvin {

std::optional<std::uint32_t> block_number_of(const std::string& id) {
    // Example: "main:+7" leaves "7" and answers 7; "main:" and "main:7a" answer nothing, as does a
    // number past the 32-bit range, which from_chars rejects. An id without a colon is read whole.
    auto colon = id.rfind(':');
    std::string_view text = colon == std::string::npos ? std::string_view(id) : std::string_view(id).substr(colon + 1);
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty() || !std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
    std::uint32_t n = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return n;
}

Status pty_resize_block(PtyState& state, const std::string& id, std::uint16_t cols, std::uint16_t rows) {
    auto lock = pty_sessions_lock(state);
    auto it = state.sessions.find(id);
    if (it == state.sessions.end()) {
        // A keeper still coming up gets the size once it answers.
        if (auto p = state.pending.find(id); p != state.pending.end()) p->second.resize = PtySize{cols, rows};
        return ok();
    }
    // A block the remote registry reports as let go takes no resize.
    if (hosted_block_known(id) == HostedState::let_go) return ok();
    write_log_line(fmt::format("[pty] resize {}: {}x{}", id, cols, rows));
    BlockSession& s = it->second;
    if (!s.link) return pty_resize(s.master->get(), PtySize{cols, rows});
    // The R payload is "<cols>,<rows>", such as "120,40".
    return s.writer->frame('R', fmt::format("{},{}", cols, rows));
}

std::optional<std::uint32_t> pty_pid_of(PtyState& state, const std::string& id) { return block_shell_pid(state, id); }

void pty_kill_block(PtyState& state, const std::string& id) {
    BlockSession dropped;
    {
        auto lock = pty_sessions_lock(state);
        auto it = state.sessions.find(id);
        if (it == state.sessions.end()) {
            if (auto p = state.pending.find(id); p != state.pending.end()) {
                // A later kill wins over an earlier detach of the same waiting spawn.
                p->second.kill = true;
                p->second.detach = false;
            }
            return;
        }
        dropped = std::move(it->second);
        state.sessions.erase(it);
        dropped.shared->detached.store(true);
        // silence returns only after any send in progress, so no output of this block reaches the
        // page once the kill returns.
        if (dropped.gatherer) dropped.gatherer->silence();
        remote_block_kill(id);
        if (dropped.link) (void)dropped.writer->frame('K', "");
        if (dropped.killer) (void)dropped.killer->hang_up();
    }
    // Dropped here: the writer, link and master close once their last holder lets go.
}

bool pty_detach_run(PtyState& state, const std::string& id) {
    BlockSession dropped;
    {
        auto lock = pty_sessions_lock(state);
        auto it = state.sessions.find(id);
        if (it == state.sessions.end()) {
            auto p = state.pending.find(id);
            if (p == state.pending.end()) return false;
            p->second.detach = true;
            return true;
        }
        BlockSession& s = it->second;
        // A shell the window holds keeps running and stays in the table with its backlog marked
        // unattached; only the output waiting to be sent is dropped.
        if (s.window_held()) {
            std::lock_guard backlog(s.backlog->mutex);
            s.backlog->attached = false;
            // What waits to be sent is already in the backlog and comes back
            // with the replay; sending it too would show it twice.
            if (s.gatherer) s.gatherer->discard();
            write_log_line(fmt::format("[pty] detached {}: the window holds its own shell", id));
            return true;
        }
        dropped = std::move(s);
        state.sessions.erase(it);
        dropped.shared->detached.store(true);
        // After this answers, nothing of the old connection reaches the page,
        // even output its reader had in hand: a spawn of the same id may
        // follow at once, and the page would take it for the new one's.
        if (dropped.gatherer) dropped.gatherer->silence();
        // Shutting the link down both ways ends reads on it for every holder, though the
        // descriptor closes only with its last holder.
        if (dropped.link) ::shutdown(dropped.link->get(), SHUT_RDWR);
        write_log_line(fmt::format("[pty] detached {}: the keeper holds the shell", id));
    }
    return true;
}

std::size_t pty_page_start_run(PtyState& state, const std::string& label) {
    const std::string prefix = label + ":";
    // Ids are gathered first and let go after the lock is released, since pty_detach_run takes the
    // same non-recursive lock.
    std::vector<std::string> ids;
    {
        auto lock = pty_sessions_lock(state);
        for (const auto& [id, s] : state.sessions) {
            if (id.starts_with(prefix)) ids.push_back(id);
        }
        for (const auto& [id, p] : state.pending) {
            if (id.starts_with(prefix)) ids.push_back(id);
        }
    }
    std::size_t count = 0;
    for (const auto& id : ids) count += pty_detach_run(state, id) ? 1 : 0;
    if (count > 0) {
        write_log_line(fmt::format("[pty] the page started again: {} shell(s) of {} let go for its terminals", count, label));
    }
    return count;
}

void pty_sweep_own_run(PtyState& state, const std::string& label, const std::vector<std::uint32_t>& keep) {
    const std::string prefix = label + ":";
    std::vector<BlockSession> dropped;
    auto lock = pty_sessions_lock(state);
    for (auto it = state.sessions.begin(); it != state.sessions.end();) {
        const std::string& id = it->first;
        BlockSession& s = it->second;
        // Only ids with text after "label:" that the window holds itself qualify; a block on a
        // keeper is never swept here.
        bool pick = id.size() > prefix.size() && id.starts_with(prefix) && s.window_held();
        std::optional<std::uint32_t> number = pick ? block_number_of(id) : std::nullopt;
        // Example: with label "main" and keep {3}, "main:7" is picked and "main:3" is not; an id
        // whose tail is no number is never picked.
        pick = pick && number && std::ranges::find(keep, *number) == keep.end();
        if (pick) {
            std::lock_guard backlog(s.backlog->mutex);
            // A block a terminal still draws is spared even when it is not kept.
            pick = !s.backlog->attached;
        }
        if (!pick) {
            ++it;
            continue;
        }
        s.shared->detached.store(true);
        if (s.gatherer) s.gatherer->silence();
        if (s.killer) (void)s.killer->hang_up();
        write_log_line(fmt::format("[pty] ended {}: its block left the layout while no terminal drew it", id));
        // `dropped` is declared before the lock, so these sessions are destroyed only after the
        // lock is released.
        dropped.push_back(std::move(s));
        it = state.sessions.erase(it);
    }
}

}  // namespace sorvin
