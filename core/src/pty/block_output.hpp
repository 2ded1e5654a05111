// A block's output on its way to the page: one reader thread per block turns
// bytes into text (an incomplete UTF-8 tail waits for the next read), passes
// them through the block's gatherer and sends them as "pty://output/<id>";
// a keeper's kept output on a re-attach comes as "pty://replay/<id>" and the
// shell's end as "pty://exit/<id>". A block's events go only to the windows
// labelled as the text before the first colon of its session id.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "base/owned_fd.hpp"
#include "base/pseudo_terminal.hpp"
#include "pty/sessions.hpp"
#include "base/json.hpp"
#include "base/result.hpp"

namespace sorvin {

// The gathering interval from settings.json's term.gatherMs (read afresh):
// a whole number 0 to 32, else 0 (off).
unsigned gather_ms_read();

// Sends one block event with a text or an exit code as payload; never fails
// its caller (an undelivered event is logged).
void pty_event_emit(const std::string& id, const std::string& event, std::string_view text);
void pty_exit_emit(const std::string& id, const std::string& event, std::int32_t code);
// Any payload, to the same target.
void pty_json_emit(const std::string& id, const std::string& event, const Json& payload);

// True while SORVIN_TIMING is set; the time spent sending block events is
// then added up, and a block's end logs the totals.
bool pty_timing_on();
void pty_timing_add_micros(std::uint64_t micros);

// Collects a block's output text and sends it as "pty://output/<id>": at once
// with an interval of 0, else at most once per interval from a flusher
// thread, and at once when more than 65,535 bytes wait. Sends are serialised,
// so the page sees the text in the order it was pushed.
class OutputGatherer {
public:
    // Starts the flusher thread when the interval is above 0.
    static std::shared_ptr<OutputGatherer> make(std::string id, unsigned interval_ms);

    void push(std::string_view text);
    void flush();
    // Flushes, logs the timing totals when timing, and stops the flusher and
    // waits for it. Once. The gatherer's end does the same.
    void finish();
    // Drops what waits (a detach: the text is already in the backlog).
    void discard();
    // Sends an event of the block other than output (a replay, the exit) in
    // order with the output, unless the gatherer was silenced.
    void emit(const std::string& event, const Json& payload);
    // From now on nothing of this gatherer reaches the page, and what waits is
    // dropped: once a connection has been let go, none of its events may
    // follow, since the page may already be listening for the next one under
    // the same names. Returns after any send in progress has finished.
    void silence();

    unsigned interval_ms() const { return interval_ms_; }

private:
    OutputGatherer(std::string id, unsigned interval_ms);
    void flusher(std::stop_token stop);

    std::string id_;
    std::string event_;
    unsigned interval_ms_;
    std::mutex send_mutex_;  // held from taking pending text until it is sent
    std::mutex pending_mutex_;
    std::string pending_;
    std::atomic<bool> finished_{false};
    bool silenced_ = false;  // under send_mutex_
    std::mutex wake_mutex_;
    std::condition_variable_any wake_;
    // Last, so it is joined before anything it uses goes.
    std::jthread flusher_;
};

// Files the session of a connected link to a keeper (or to a block on another
// machine) and starts its reader. `started`: this spawn started the shell.
// Takes the link; on failure it is closed and nothing is filed. A link that
// ends without the shell's exit code (the keeper was killed or is gone) ends
// the session: the page gets "pty://exit/<id>" with lost_keeper_code, and the
// next spawn of the id starts a fresh shell.
inline constexpr std::int32_t lost_keeper_code = -1;
Status block_output_start(PtyState& state, const std::string& id, OwnedFd link, bool started);

// Everything the reader of a block the window holds itself needs.
struct OwnPtyReader {
    std::string id;
    std::shared_ptr<OwnedFd> master;
    std::shared_ptr<PtyChild> child;
    std::shared_ptr<Backlog> backlog;
    std::shared_ptr<BlockShared> shared;
    std::shared_ptr<OutputGatherer> gatherer;
    OwnedFd record;  // SORVIN_RECORD's file, when open
};

// Starts the reader thread of a block the window holds itself; fails with the
// reason when no thread can be made.
Status own_pty_reader_start(OwnPtyReader reader);

// Cuts a backlog's text to its newest `Backlog::limit` bytes, at a character start.
void backlog_append(std::string& bytes, std::string_view text);

}  // namespace sorvin
