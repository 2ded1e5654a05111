/*
 * Types text into a block's shell, splitting long lines into timed pieces so the shell sees a
 * command, its arguments and the final CR apart. typing_plan decides the pieces; pty_write_block
 * types the first piece at once and leaves the rest in a per-id queue under typing_mutex. A
 * short-lived thread runs typing_pieces_run to sleep each pause and type each piece. Every byte
 * the remote gate counted and that never reaches the writer is given back through
 * typing_backlog_reduce, so a block's backlog is not left holding bytes that failed.
 */
#include "pty/typing.hpp"

#include <chrono>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>

#include <fmt/format.h>

#include "config/log.hpp"
#include "pty/block_output.hpp"
#include "remote/blocks.hpp"
#include "base/thread.hpp"

namespace sorvin {
namespace {

// Pieces still to type for one id; `busy` is true while a thread owns the queue, and later writes
// then append here so their bytes keep their order behind the running line.
struct TypingQueue {
    std::deque<TypingPiece> pieces;
    bool busy = false;
};

std::mutex typing_mutex;
std::unordered_map<std::string, TypingQueue> typing_queues;

bool ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool name_char(char c) { return ascii_letter(c) || (c >= '0' && c <= '9') || c == '-' || c == '_'; }

// Counts UTF-8 scalars by skipping continuation bytes (10xxxxxx); for example "é" is two bytes and
// one scalar.
std::size_t scalar_count(std::string_view s) {
    std::size_t n = 0;
    for (char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
    return n;
}

std::uint64_t bytes_of(const std::deque<TypingPiece>& pieces) {
    std::uint64_t n = 0;
    for (const auto& p : pieces) n += p.bytes.size();
    return n;
}

// Pops and types one piece at a time until the queue is empty, then erases the entry, which also
// clears `busy` so the next write goes direct. The lock is dropped while sleeping and while
// typing, so new writes can append meanwhile.
void typing_pieces_run(PtyState& state, std::string id) {
    for (;;) {
        TypingPiece piece;
        {
            std::lock_guard lock(typing_mutex);
            auto q = typing_queues.find(id);
            if (q == typing_queues.end() || q->second.pieces.empty()) {
                if (q != typing_queues.end()) typing_queues.erase(q);
                return;
            }
            piece = std::move(q->second.pieces.front());
            q->second.pieces.pop_front();
        }
        if (piece.pause_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(piece.pause_ms));
        {
            std::unique_lock lock(typing_mutex);
            // Counted 0: the gate only checks whether the link still takes typing and adds nothing
            // to the backlog. On refusal, the popped piece and everything still queued are dropped
            // and their bytes given back.
            if (auto refusal = remote_typing_gate(id, 0)) {
                std::uint64_t rest = piece.bytes.size();
                if (auto q = typing_queues.find(id); q != typing_queues.end()) {
                    rest += bytes_of(q->second.pieces);
                    typing_queues.erase(q);
                }
                lock.unlock();
                typing_backlog_reduce(id, rest);
                write_log_line(fmt::format("[pty] {}: rest of a line not typed ({})", id, remote_class_title(refusal->cls)));
                return;
            }
        }
        bool found = false;
        {
            auto lock = pty_sessions_lock(state);
            auto s = state.sessions.find(id);
            if (s != state.sessions.end()) {
                found = true;
                // A failed write gives back only this piece's bytes; the loop still goes on to the
                // next piece.
                if (!s->second.writer->type(piece.bytes)) typing_backlog_reduce(id, piece.bytes.size());
            }
        }
        // The session is gone, so the rest of the line is dropped with its bytes given back.
        if (!found) {
            std::uint64_t rest = piece.bytes.size();
            {
                std::lock_guard lock(typing_mutex);
                if (auto q = typing_queues.find(id); q != typing_queues.end()) {
                    rest += bytes_of(q->second.pieces);
                    typing_queues.erase(q);
                }
            }
            typing_backlog_reduce(id, rest);
            return;
        }
    }
}

}  // namespace

// A line that is 32 bytes or longer, has more than 32 scalars and ends in CR, LF or CRLF becomes
// pieces; anything else is one piece typed as given. `counted` is the text plus one CR, because a
// CRLF ending is typed as a lone CR. Example: "/fix the failing test in parser now\r" scans "fix"
// and stops at the space, so cut is 5, giving "/fix " (0 ms), "the failing test in parser now"
// (100 ms) and "\r" (250 ms).
TypingPlan typing_plan(std::string_view data) {
    TypingPlan plan;
    const std::size_t len = data.size();
    std::string_view text = data;
    bool has_end = false;
    if (data.ends_with("\r\n")) {
        text = data.substr(0, len - 2);
        has_end = true;
    } else if (data.ends_with('\r') || data.ends_with('\n')) {
        text = data.substr(0, len - 1);
        has_end = true;
    }
    if (!has_end || len < 32 || scalar_count(data) <= 32) {
        plan.pieces.push_back({0, data});
        plan.counted = len;
        return plan;
    }
    plan.enter_apart = true;
    plan.counted = text.size() + 1;
    std::size_t cut = 0;
    if (text.size() >= 2 && text[0] == '/' && ascii_letter(text[1])) {
        std::size_t i = 1;
        while (i < text.size() && name_char(text[i])) ++i;
        // A cut is made only when a space follows the name and something follows that space; "/fix
        // " alone stays one piece.
        if (i < text.size() && text[i] == ' ' && i + 1 < text.size()) cut = i + 1;
    }
    if (cut > 0) {
        plan.pieces.push_back({0, text.substr(0, cut)});
        plan.pieces.push_back({100, text.substr(cut)});
    } else {
        plan.pieces.push_back({0, text});
    }
    plan.pieces.push_back({250, "\r"});
    return plan;
}

// The gate counts the whole plan first. Every early return after it gives those bytes back, since
// nothing is typed.
Status pty_write_block(PtyState& state, const std::string& id, const std::string& data, bool once) {
    TypingPlan plan = typing_plan(data);

    if (auto refusal = remote_typing_gate(id, plan.counted)) return fail(remote_error_value(*refusal));

    if (once) {
        auto lock = pty_sessions_lock(state);
        auto it = state.sessions.find(id);
        if (it == state.sessions.end()) {
            lock.unlock();
            typing_backlog_reduce(id, plan.counted);
            return fail("no such pty");
        }
        BlockSession& s = it->second;
        // The start line is claimed by moving `started` from not-typed to typed. A block already
        // typed answers ok without typing; any other state means the keeper has not reported yet
        // and fails.
        std::uint8_t found = start_not_typed;
        if (!s.shared->started.compare_exchange_strong(found, start_typed)) {
            lock.unlock();
            typing_backlog_reduce(id, plan.counted);
            if (found == start_typed) {
                write_log_line(fmt::format("[pty] {} had its start line: not typed", id));
                return ok();
            }
            return fail("the keeper has not said yet whether its shell had its start line");
        }
        if (s.writer->is_link()) {
            // The keeper remembers the start line for every later page.
            if (auto sent = s.writer->frame('L', ""); !sent) {
                lock.unlock();
                typing_backlog_reduce(id, plan.counted);
                return fail(sent.error());
            }
        }
        // An empty start line only marks the start as typed.
        if (data.empty()) {
            lock.unlock();
            typing_backlog_reduce(id, plan.counted);
            return ok();
        }
    }

    // Looks for CR or LF anywhere in the data, not just at its end, and this decides the "entered"
    // events below.
    const bool line_end = data.find_first_of("\r\n") != std::string::npos;
    bool direct = false;
    bool start_thread = false;
    {
        std::lock_guard lock(typing_mutex);
        // try_emplace creates the entry, so the single-piece direct path erases it again to leave
        // no idle queue behind.
        auto [q, inserted] = typing_queues.try_emplace(id);
        TypingQueue& queue = q->second;
        if (queue.busy || !queue.pieces.empty()) {
            // Queued pieces copy their bytes, because the plan's views point into `data`, which
            // the caller owns only for this call.
            for (const auto& p : plan.pieces) queue.pieces.push_back({p.pause_ms, std::string(p.bytes)});
            start_thread = !queue.busy;
            queue.busy = true;
        } else if (plan.pieces.size() == 1) {
            typing_queues.erase(q);
            direct = true;
        } else {
            direct = true;
            for (std::size_t i = 1; i < plan.pieces.size(); ++i) {
                queue.pieces.push_back({plan.pieces[i].pause_ms, std::string(plan.pieces[i].bytes)});
            }
            queue.busy = true;
            start_thread = true;
        }
    }

    if (direct) {
        Status written = fail("no such pty");
        {
            auto lock = pty_sessions_lock(state);
            auto it = state.sessions.find(id);
            if (it != state.sessions.end()) written = it->second.writer->type(plan.pieces.front().bytes);
        }
        // If the first piece cannot be written, the queued rest is dropped too, so the thread is
        // never started and every counted byte is given back.
        if (!written) {
            std::uint64_t back = plan.pieces.front().bytes.size();
            {
                std::lock_guard lock(typing_mutex);
                if (auto q = typing_queues.find(id); q != typing_queues.end()) {
                    back += bytes_of(q->second.pieces);
                    typing_queues.erase(q);
                }
            }
            typing_backlog_reduce(id, back);
            return written;
        }
    }
    if (start_thread) {
        if (auto started = thread_start("typing", [&state, id] { typing_pieces_run(state, id); }); !started) {
            write_log_line(fmt::format("[pty] typing into {} stopped: {}", id, started.error()));
        }
    }

    if (line_end) {
        pty_json_emit(id, "pty://entered/" + id, Json(nullptr));
        pty_json_emit(id, "pty://entered", Json(id));
    }
    return ok();
}

}  // namespace sorvin
