/*
 * Carries a block's terminal output to its window from either of two readers: one reads frames
 * from a keeper over a link socket, and the other reads this program's own pseudo-terminal master.
 * Both cut the bytes at whole UTF-8 characters, carry a partial character to the next read, and
 * hand the text to an OutputGatherer. The gatherer sends each piece at once, or, when settings
 * give a gather interval, collects pieces for a flusher thread that sends them each interval or
 * sooner when they grow too large. Exit, replay and lost-keeper events pass through the same
 * gatherer, so they follow all output pushed before them. block_output_start registers the session
 * under its id, replacing any earlier one.
 */
#include "pty/block_output.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cstdlib>
#include <thread>

#include <fmt/format.h>

#include "config/file_read.hpp"
#include "config/folder.hpp"
#include "config/log.hpp"
#include "keeper/frame.hpp"
#include "ipc/shell.hpp"
#include "base/json.hpp"
#include "base/utf8_decode.hpp"
#include "base/thread.hpp"

namespace sorvin {
namespace {

using Clock = std::chrono::steady_clock;

// Pending text beyond this many bytes is sent at once by the pushing thread instead of waiting for
// the flusher.
constexpr std::size_t overflow_bytes = 65'535;
// Bytes asked for in each read of the pseudo-terminal master.
constexpr std::size_t own_read_size = 8'192;

// Totals across all blocks for the timing log line, counted only while timing is on.
std::atomic<std::uint64_t> timing_micros{0};
std::atomic<std::uint64_t> timing_bytes{0};

// Sends an event to the block's window, timing it when asked.
void emit(const std::string& id, const std::string& event, const Json& payload) {
    const bool timing = pty_timing_on();
    const auto begin = timing ? Clock::now() : Clock::time_point{};
    // An id with no window part before a ':' goes to every window.
    if (auto label = session_window(id)) {
        // A window that is not open is not an error: output of a block whose
        // window has gone simply has nobody to reach.
        (void)shell().emit_to(*label, event, payload);
    } else {
        shell().emit_all(event, payload);
    }
    if (timing) {
        pty_timing_add_micros(static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - begin).count()));
    }
}

// Parses the whole string as a decimal, allowing one leading '+'; e.g. "+42" gives 42, while
// "42x", "" and out-of-range values give nothing.
template <class Int>
std::optional<Int> parse_decimal(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    Int v{};
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return v;
}

// Everything a keeper-link thread owns: its own duplicate of the link descriptor and shares of the
// block's state and gatherer.
struct LinkReader {
    PtyState* state;
    std::string id;
    OwnedFd fd;
    std::shared_ptr<BlockShared> shared;
    std::shared_ptr<OutputGatherer> gatherer;
};

// The keeper went without a word of its shell's end: the block is over, and
// its id is free for a fresh shell.
void keeper_lost(LinkReader& r, const std::string& exit_event) {
    // A detached block sends no exit and keeps its session entry.
    if (r.shared->detached.load()) return;
    BlockSession dropped;
    {
        auto lock = pty_sessions_lock(*r.state);
        auto it = r.state->sessions.find(r.id);
        // The entry may already belong to a newer session under the same id, and only this
        // reader's own session is removed.
        if (it == r.state->sessions.end() || it->second.shared != r.shared) return;
        // Moved out so the session's descriptors close when dropped goes out of scope, after the
        // lock is released.
        dropped = std::move(it->second);
        r.state->sessions.erase(it);
    }
    write_log_line(fmt::format("[pty] the keeper of {} is gone without its shell's exit code: the block has ended", r.id));
    r.gatherer->emit(exit_event, Json(lost_keeper_code));
}

// Reads frames until the link ends or an 'X' frame arrives. 'O' carries output, 'S' a replay plus
// a typed start, 'P' a decimal pid, 'L' the start flag ("1" for typed) and 'X' the exit code.
void keeper_link_read(LinkReader r) {
    const std::string replay_event = "pty://replay/" + r.id;
    const std::string exit_event = "pty://exit/" + r.id;
    std::string carry;
    for (;;) {
        auto frame = keeper_frame_read(r.fd.get());
        if (!frame) break;
        switch (frame->tag) {
        case 'O': {
            // A frame can end inside a UTF-8 character, so its leading bytes wait in carry for the
            // next frame.
            carry.append(frame->payload);
            Utf8Split s = utf8_split(carry);
            carry = std::move(s.carry);
            r.gatherer->push(s.text);
            break;
        }
        case 'S': {
            std::uint8_t expected = start_unknown;
            // Only an unknown start becomes typed, so a value already set by an 'L' frame stays.
            r.shared->started.compare_exchange_strong(expected, start_typed);
            Utf8Split s = utf8_split(frame->payload);
            // A replay is split on its own, and any incomplete trailing character in it is not
            // sent.
            if (!s.text.empty()) r.gatherer->emit(replay_event, Json(std::move(s.text)));
            break;
        }
        case 'P': {
            if (auto pid = parse_decimal<std::uint32_t>(utf8_lossy(frame->payload))) r.shared->pid.store(*pid);
            break;
        }
        case 'L':
            r.shared->started.store(frame->payload == "1" ? start_typed : start_not_typed);
            break;
        case 'X': {
            r.gatherer->finish();
            // An unreadable exit code counts as 0.
            std::int32_t code = parse_decimal<std::int32_t>(utf8_lossy(frame->payload)).value_or(0);
            if (!r.shared->detached.load()) r.gatherer->emit(exit_event, Json(code));
            // Returning here skips keeper_lost, because the block ended with a known code.
            return;
        }
        default:
            break;
        }
    }
    // The link closed or a frame failed to read before any exit frame arrived.
    r.gatherer->finish();
    keeper_lost(r, exit_event);
}

void own_pty_read(OwnPtyReader r) {
    const std::string exit_event = "pty://exit/" + r.id;
    std::string carry;
    std::string buf(own_read_size, '\0');
    for (;;) {
        // The master is non-blocking (typing must never wait on it), so wait here.
        pollfd p{r.master->get(), POLLIN, 0};
        int pr = ::poll(&p, 1, -1);
        if (pr < 0) {
            if (errno == EINTR) continue;
            break;
        }
        ssize_t n = ::read(r.master->get(), buf.data(), buf.size());
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
            break;  // EIO: every holder of the terminal's other side has gone
        }
        // End of file also ends the loop.
        if (n == 0) break;
        std::string_view bytes(buf.data(), static_cast<std::size_t>(n));
        // The raw bytes are copied to the recording descriptor when there is one, and a failed
        // write is ignored.
        if (r.record.valid()) (void)!::write(r.record.get(), bytes.data(), bytes.size());
        carry.append(bytes);
        Utf8Split s = utf8_split(carry);
        carry = std::move(s.carry);
        std::lock_guard lock(r.backlog->mutex);
        backlog_append(r.backlog->bytes, s.text);
        // Pushed under the backlog's lock, so a re-attach that replays the
        // backlog sees every piece exactly once: in the replay or after it.
        if (r.backlog->attached) r.gatherer->push(s.text);
    }
    // Output is flushed before waiting for the child, so all text goes out ahead of the exit
    // event.
    r.gatherer->finish();
    auto waited = r.child->wait();
    // A failed wait reports 0.
    const std::int32_t code = waited ? *waited : 0;
    bool attached;
    {
        // The exit is stored under the backlog lock, so an attach sees either a running block or
        // its final code.
        std::lock_guard lock(r.backlog->mutex);
        r.backlog->exited = true;
        r.backlog->code = code;
        attached = r.backlog->attached;
    }
    // Only an attached block that is not detached is told of the exit here.
    if (attached && !r.shared->detached.load()) pty_exit_emit(r.id, exit_event, code);
}

}  // namespace

// Gives the part before the first ':' in an id such as "main:3"; nothing when the colon is
// missing, first or last.
std::optional<std::string> session_window(const std::string& id) {
    auto colon = id.find(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == id.size()) return std::nullopt;
    return id.substr(0, colon);
}

// Reads the gather interval from settings.json at term.gatherMs, keeping only whole numbers 0 to
// 32; e.g. 16 gives 16, while 40, -5, 16.0 or a missing file give 0, which means no gathering.
unsigned gather_ms_read() {
    auto settings = json_file_read(settings_folder() / "settings.json");
    const Json* ms = settings ? json_at(*settings, {"term", "gatherMs"}) : nullptr;
    if (!ms) return 0;
    if (ms->is_number_unsigned()) {
        auto v = ms->get<std::uint64_t>();
        return v < 33 ? static_cast<unsigned>(v) : 0;
    }
    if (ms->is_number_integer()) {
        auto v = ms->get<std::int64_t>();
        return v >= 0 && v < 33 ? static_cast<unsigned>(v) : 0;
    }
    return 0;  // a fraction, even a whole one written as such, or not a number
}

bool pty_timing_on() { return std::getenv("SORVIN_TIMING") != nullptr; }

void pty_timing_add_micros(std::uint64_t micros) { timing_micros.fetch_add(micros); }

void pty_json_emit(const std::string& id, const std::string& event, const Json& payload) { emit(id, event, payload); }

void pty_event_emit(const std::string& id, const std::string& event, std::string_view text) {
    emit(id, event, Json(std::string(text)));
}

void pty_exit_emit(const std::string& id, const std::string& event, std::int32_t code) {
    emit(id, event, Json(code));
}

void backlog_append(std::string& bytes, std::string_view text) {
    bytes.append(text);
    if (bytes.size() <= Backlog::limit) return;
    // Keeps the last Backlog::limit bytes and moves the cut past any continuation bytes
    // (10xxxxxx), so the backlog never starts mid-character and may end a few bytes under the
    // limit.
    std::size_t cut = bytes.size() - Backlog::limit;
    while (cut < bytes.size() && (static_cast<unsigned char>(bytes[cut]) & 0xC0) == 0x80) ++cut;
    bytes.erase(0, cut);
}

std::shared_ptr<OutputGatherer> OutputGatherer::make(std::string id, unsigned interval_ms) {
    auto g = std::shared_ptr<OutputGatherer>(new OutputGatherer(std::move(id), interval_ms));
    if (interval_ms > 0) {
        // Without its flusher the gatherer passes every piece on as it comes.
        // The flusher holds no share of the gatherer: the gatherer's end stops it.
        auto started = loop_start("block-gather", [raw = g.get()](std::stop_token stop) { raw->flusher(std::move(stop)); });
        if (started) {
            g->flusher_ = std::move(*started);
        } else {
            write_log_line("[pty] output of " + g->id_ + " is sent ungathered: " + started.error());
            g->interval_ms_ = 0;
        }
    }
    return g;
}

OutputGatherer::OutputGatherer(std::string id, unsigned interval_ms)
    : id_(std::move(id)), event_("pty://output/" + id_), interval_ms_(interval_ms) {}

void OutputGatherer::push(std::string_view text) {
    if (text.empty()) return;
    if (pty_timing_on()) timing_bytes.fetch_add(text.size());
    if (interval_ms_ == 0) {
        std::lock_guard send(send_mutex_);
        if (!silenced_) pty_event_emit(id_, event_, text);
        return;
    }
    bool overflow;
    {
        std::lock_guard lock(pending_mutex_);
        // The overflow test includes the new text; e.g. 60,000 bytes pending plus 6,000 new
        // exceeds 65,535, so this push flushes all 66,000 at once.
        overflow = pending_.size() + text.size() > overflow_bytes;
        pending_.append(text);
    }
    if (overflow) flush();
}

void OutputGatherer::flush() {
    // The send lock spans the take and the send: a flush from the flusher
    // thread and one from an overflow on the reader cannot swap their texts.
    std::lock_guard send(send_mutex_);
    std::string text;
    {
        std::lock_guard lock(pending_mutex_);
        text.swap(pending_);
    }
    if (!text.empty() && !silenced_) pty_event_emit(id_, event_, text);
}

void OutputGatherer::emit(const std::string& event, const Json& payload) {
    // Flushing first keeps a control event behind all output pushed before it.
    flush();
    std::lock_guard send(send_mutex_);
    if (!silenced_) pty_json_emit(id_, event, payload);
}

// After this nothing more is sent, neither output nor events, and pending text is dropped; discard
// drops pending text but keeps sending.
void OutputGatherer::silence() {
    std::lock_guard send(send_mutex_);
    silenced_ = true;
    // The send lock is taken before the pending lock, the same order as in flush, so the two
    // cannot deadlock.
    std::lock_guard lock(pending_mutex_);
    pending_.clear();
}

void OutputGatherer::discard() {
    std::lock_guard send(send_mutex_);
    std::lock_guard lock(pending_mutex_);
    pending_.clear();
}

void OutputGatherer::finish() {
    // exchange makes every call after the first return at once.
    if (finished_.exchange(true)) return;
    flush();
    if (pty_timing_on()) {
        // Rounded to the nearest millisecond: 1,499 µs logs 1 and 1,500 logs 2.
        const auto ms = (timing_micros.load() + 500) / 1000;
        write_log_line(fmt::format("[timing] handing output to the window: {} ms for {} bytes", ms, timing_bytes.load()));
    }
    // The stop request wakes the flusher's wait, and after the join no flush runs from that
    // thread; with no flusher started, joinable is false.
    flusher_.request_stop();
    if (flusher_.joinable()) flusher_.join();
}

void OutputGatherer::flusher(std::stop_token stop) {
    while (!stop.stop_requested()) {
        {
            std::unique_lock lock(wake_mutex_);
            // The predicate is never true, so the wait ends only on timeout or a stop request, and
            // either way one flush follows, including a last one after stop.
            wake_.wait_for(lock, stop, std::chrono::milliseconds(interval_ms_), [] { return false; });
        }
        flush();
    }
}

Status block_output_start(PtyState& state, const std::string& id, OwnedFd link, bool started) {
    // Makes two duplicates of the link, one for the reading thread and one for the writer, while
    // the session keeps the original, so each descriptor closes on its own.
    OwnedFd for_reader(::fcntl(link.get(), F_DUPFD_CLOEXEC, 0));
    if (!for_reader) return fail(errno_text(errno));
    OwnedFd for_writer(::fcntl(link.get(), F_DUPFD_CLOEXEC, 0));
    if (!for_writer) return fail(errno_text(errno));

    auto shared = std::make_shared<BlockShared>();
    // A caller that already knows the start marks it not typed; otherwise the keeper's 'S' or 'L'
    // frames decide it.
    shared->started.store(started ? start_not_typed : start_unknown);
    auto gatherer = OutputGatherer::make(id, gather_ms_read());

    BlockSession session;
    session.writer = BlockWriter::over_link(std::move(for_writer), id);
    session.shared = shared;
    session.link = std::make_shared<OwnedFd>(std::move(link));
    session.gatherer = gatherer;

    // The reader starts before the session is registered, so a failed start leaves nothing
    // registered.
    auto reading = thread_start("keeper-link", [reader = LinkReader{&state, id, std::move(for_reader), shared,
                                                                    gatherer}]() mutable {
        keeper_link_read(std::move(reader));
    });
    if (!reading) return fail("the block's output could not be read: " + reading.error());

    BlockSession replaced;
    {
        auto lock = pty_sessions_lock(state);
        // operator[] creates the slot when it is absent; an existing session is moved out into
        // replaced and overwritten.
        auto& slot = state.sessions[id];
        replaced = std::move(slot);
        slot = std::move(session);
    }
    // The replaced session's descriptors close here, outside the lock.
    return ok();
}

Status own_pty_reader_start(OwnPtyReader reader) {
    auto started = thread_start("pty-read", [reader = std::move(reader)]() mutable { own_pty_read(std::move(reader)); });
    if (!started) return fail("the block's output could not be read: " + started.error());
    return ok();
}

}  // namespace sorvin
