/*
 * Finds and reads agents' status records and transcripts to report where each agent's current turn
 * stands. Status records are per-pid JSON files in one folder, chosen by pid, by process start
 * time or by session name. Transcripts are read backward from the end through TailLines, and the
 * records of the last turn are replayed oldest first through ClaudeWalk or CodexWalk. That replay
 * yields a state of none, working, done or failed. Codex logs are found by scanning each pid's
 * open descriptors under /proc, and agent_turn_read ties these steps together for one agent.
 */
#include "transcript/transcript.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <map>

#include <fmt/format.h>

#include "base/text.hpp"
#include "base/utf8_decode.hpp"
#include "codex/codex.hpp"
#include "files/files.hpp"
#include "proc/proc.hpp"
#include "sys/table.hpp"
#include "base/json_read.hpp"

namespace sorvin {
namespace {

// Size of the first backward read in TailLines::fill; later reads grow to match the text already
// held.
constexpr std::size_t first_piece = 64 * 1024;

std::optional<Json> parse_line(std::string_view line) {
    // Invalid UTF-8 is replaced before parsing instead of dropping the line, and a parse failure
    // gives nothing rather than throwing.
    Json v = is_utf8(line) ? Json::parse(line, nullptr, false) : Json::parse(utf8_lossy(line), nullptr, false);
    if (v.is_discarded()) return std::nullopt;
    return v;
}

constexpr auto at = json_member;
constexpr auto text = json_string_text;
constexpr auto is_true = json_true;

std::optional<Json> read_json_file(const std::filesystem::path& path) {
    // UINT64_MAX as the limit reads the whole file, so no partial first line is cut off.
    auto bytes = file_tail_read(path, UINT64_MAX);
    if (!bytes) return std::nullopt;
    Json v = Json::parse(*bytes, nullptr, false);
    if (v.is_discarded()) return std::nullopt;
    return v;
}

std::filesystem::path pid_file(const std::filesystem::path& folder, std::uint32_t pid) {
    return folder / fmt::format("{}.json", pid);
}

// Marks a record with the pid it was read for and, when known, its file's modification time in
// seconds. Records that are not objects are left unchanged.
void stamp(Json& record, std::uint32_t pid, std::optional<std::uint64_t> at) {
    if (!record.is_object()) return;
    record["sorvin_pid"] = pid;
    if (at) record["sorvin_at"] = *at;
}

// The candidate a record gives for the person's last request, or nothing.
std::optional<std::string_view> request_candidate(const Json& rec, AgentProgram program) {
    // Codex: only an event_msg whose payload type is user_message counts, and its message is the
    // candidate.
    if (program == AgentProgram::codex) {
        if (text(at(rec, "type")) != "event_msg" || text(at(at(rec, "payload"), "type")) != "user_message") return std::nullopt;
        return text(at(at(rec, "payload"), "message"));
    }
    // Claude: sidechain and meta user records are skipped. A content array holding any tool_result
    // is a tool reply, not a request; otherwise the first text part decides, and a non-string text
    // gives nothing.
    if (text(at(rec, "type")) != "user" || is_true(at(rec, "isSidechain")) || is_true(at(rec, "isMeta"))) return std::nullopt;
    const Json& content = at(at(rec, "message"), "content");
    if (content.is_string()) return text(content);
    if (!content.is_array()) return std::nullopt;
    for (const auto& el : content)
        if (text(at(el, "type")) == "tool_result") return std::nullopt;
    for (const auto& el : content) {
        if (text(at(el, "type")) == "text") {
            if (!at(el, "text").is_string()) return std::nullopt;
            return text(at(el, "text"));
        }
    }
    return std::nullopt;
}

// White space runs made one space, ends trimmed, the first 200 characters.
std::string request_clean(std::string_view s) {
    std::string out;
    std::size_t chars = 0;
    bool space = false;
    std::size_t i = 0;
    while (i < s.size() && chars < 200) {
        // Decode one character to see whether it is white space.
        unsigned char c = static_cast<unsigned char>(s[i]);
        // The length comes from the lead byte, capped at what remains, and the continuation bits
        // are combined by hand for the white space test; e.g. bytes C2 A0 give (0x02 << 6) | 0x20
        // = 0xA0.
        std::size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        len = std::min(len, s.size() - i);
        char32_t cp = c;
        if (len == 2) cp = ((c & 0x1F) << 6) | (s[i + 1] & 0x3F);
        else if (len == 3) cp = ((c & 0x0F) << 12) | ((s[i + 1] & 0x3F) << 6) | (s[i + 2] & 0x3F);
        else if (len == 4) cp = ((c & 0x07) << 18) | ((s[i + 1] & 0x3F) << 12) | ((s[i + 2] & 0x3F) << 6) | (s[i + 3] & 0x3F);
        if (is_unicode_white_space(cp)) {
            // Leading white space sets no gap. A run between words becomes one space, written only
            // when another character follows, so trailing runs vanish.
            space = !out.empty();
        } else {
            if (space) {
                out.push_back(' ');
                ++chars;
                space = false;
                // The joining space counts as one of the 200 characters.
                if (chars == 200) break;
            }
            out.append(s.substr(i, len));
            ++chars;
        }
        i += len;
    }
    return out;
}

std::string trimmed(std::string_view s) { return std::string(trim_white_space(s)); }

// One Codex record applied to the turn walk.
struct CodexWalk {
    // open means a task_started or task_complete was seen, ended means the last turn completed,
    // and limited means its error was a usage-limit kind.
    bool open = false, ended = false, limited = false;
    std::optional<std::string> error;
    std::string turn, answer;

    void apply(const Json& rec) {
        if (text(at(rec, "type")) != "event_msg") return;
        const Json& p = at(rec, "payload");
        const std::string_view type = text(at(p, "type"));
        // A turn's start clears everything left from an earlier turn, so only the newest turn's
        // outcome survives the walk.
        if (type == "task_started") {
            turn = std::string(text(at(p, "turn_id")));
            open = true;
            ended = false;
            error.reset();
            answer.clear();
        } else if (type == "task_complete") {
            const std::string_view id = text(at(p, "turn_id"));
            // While a turn is open, a completion for a different turn id is ignored; with no turn
            // open, any completion is taken.
            if (open && id != turn) return;  // another turn's end
            turn = std::string(id);
            answer = trimmed(text(at(p, "last_agent_message")));
            open = true;
            ended = true;
            const Json& err = at(p, "error");
            if (!err.is_null()) {
                // An error turn with no id falls back to the record's timestamp, so the failure
                // still has a turn key.
                if (turn.empty()) turn = std::string(text(at(rec, "timestamp")));
                error = at(err, "message").is_string() ? std::string(text(at(err, "message"))) : "Codex reported a turn error";
                limited = at(err, "codex_error_info").is_string() && is_usage_limit_kind(text(at(err, "codex_error_info")));
            } else if (!answer.empty()) {
                error.reset();
            }
        } else if (type == "error") {
            // Only an error inside an open, not yet completed turn counts, and not one marked
            // will_retry or one without a string message.
            if (!open || ended || is_true(at(p, "will_retry")) || !at(p, "message").is_string()) return;
            error = std::string(text(at(p, "message")));
            limited = false;
            ended = false;
        }
    }
};

// One Claude Code record applied to the turn walk.
struct ClaudeWalk {
    // seen means a non-sidechain user record started a turn. ended means the latest assistant
    // message stopped with end_turn, or a turn_duration system record came after it.
    bool seen = false, ended = false;
    std::string turn;
    std::vector<std::string> answers;

    void apply(const Json& rec) {
        if (is_true(at(rec, "isSidechain"))) return;
        const std::string_view type = text(at(rec, "type"));
        // Every non-sidechain user record, tool replies included, starts over and drops the
        // answers gathered before it.
        if (type == "user") {
            answers.clear();
            turn = std::string(text(at(rec, "uuid")));
            seen = true;
            ended = false;
        } else if (type == "assistant") {
            // Each assistant message overwrites ended, so a later message without end_turn reopens
            // the turn.
            ended = text(at(at(rec, "message"), "stop_reason")) == "end_turn";
            const Json& content = at(at(rec, "message"), "content");
            if (!content.is_array()) return;
            for (const auto& el : content) {
                if (text(at(el, "type")) != "text" || !at(el, "text").is_string()) continue;
                auto t = trimmed(text(at(el, "text")));
                if (!t.empty()) answers.push_back(std::move(t));
            }
        } else if (type == "system") {
            if (text(at(rec, "subtype")) == "turn_duration") ended = true;
        }
    }
};

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) out.append(sep);
        out.append(parts[i]);
    }
    return out;
}

// A plain substring test on the raw line, used to skip JSON parsing of lines that cannot matter.
bool holds_any(std::string_view line, std::initializer_list<std::string_view> words) {
    for (auto w : words)
        if (line.find(w) != std::string_view::npos) return true;
    return false;
}

}  // namespace

std::optional<std::uint64_t> file_mtime_secs(const std::filesystem::path& path) {
    struct stat st {};
    // A pre-1970 time gives nothing, as a failed stat does; stat follows a link to its target.
    if (::stat(path.c_str(), &st) != 0 || st.st_mtim.tv_sec < 0) return std::nullopt;
    return static_cast<std::uint64_t>(st.st_mtim.tv_sec);
}

std::optional<std::string> file_tail_read(const std::filesystem::path& path, std::uint64_t limit) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    std::string bytes;
    bool ok = ::fstat(fd, &st) == 0;
    const std::uint64_t size = ok ? static_cast<std::uint64_t>(st.st_size) : 0;
    // Starts limit bytes before the end; e.g. size 100 and limit 30 read from byte 70.
    const std::uint64_t from = size > limit ? size - limit : 0;
    if (ok && ::lseek(fd, static_cast<off_t>(from), SEEK_SET) < 0) ok = false;
    if (ok) {
        // The size is known for regular files; others (a pipe, /proc) grow the buffer as they come.
        bytes.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(size - from, 1u << 30)));
        char buf[65536];
        for (;;) {
            ssize_t n = ::read(fd, buf, sizeof buf);
            if (n > 0) { bytes.append(buf, static_cast<std::size_t>(n)); continue; }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) ok = false;
            break;
        }
    }
    ::close(fd);
    if (!ok) return std::nullopt;
    std::string_view view = bytes;
    // When the read started mid-file, everything through the first newline is dropped as a
    // possibly partial line; with no newline at all, the result is empty.
    if (size > limit) {
        auto nl = view.find('\n');
        if (nl == std::string_view::npos) return std::string();
        view.remove_prefix(nl + 1);
    }
    // Invalid UTF-8 is replaced, so the result is always valid UTF-8.
    return is_utf8(view) ? std::string(view) : utf8_lossy(view);
}

TailLines::TailLines(const std::filesystem::path& path, std::uint64_t limit) {
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (fd_ < 0 || ::fstat(fd_, &st) != 0) {
        failed_ = true;
        return;
    }
    const auto size = static_cast<std::uint64_t>(st.st_size);
    // start_ is the window's first byte and pos_ the first byte not yet read; reading proceeds
    // from the end toward start_.
    start_ = size > limit ? size - limit : 0;
    cut_ = size > limit;
    pos_ = size;
    // Also reached with limit 0, which puts start_ at the end of any file.
    if (size == start_) {
        done_ = true;  // an empty file has no line, not one empty line
        return;
    }
    // A failed first read leaves failed_ set for the caller to see.
    if (!fill()) return;
    // A final line feed ends the last line; it does not begin an empty one.
    if (line_end_ > 0 && buf_[line_end_ - 1] == '\n') --line_end_;
}

TailLines::~TailLines() {
    if (fd_ >= 0) ::close(fd_);
}

// Reads the piece before pos_, as large as what is held (so a long line costs
// a bounded number of copies), keeping the part not yet given out.
bool TailLines::fill() {
    if (pos_ == start_) return false;
    // Reads at least first_piece bytes, or as many as are held, so the held text at least doubles
    // on each fill; e.g. 200 KiB held means a 200 KiB read.
    const std::uint64_t want = std::max<std::uint64_t>(first_piece, line_end_);
    // Never reads before start_.
    const std::uint64_t from = pos_ - std::min(want, pos_ - start_);
    std::string piece(static_cast<std::size_t>(pos_ - from), '\0');
    std::size_t got = 0;
    while (got < piece.size()) {
        ssize_t n = ::pread(fd_, piece.data() + got, piece.size() - got, static_cast<off_t>(from + got));
        if (n < 0 && errno == EINTR) continue;
        // A read that returns 0 before the piece is full also counts as a failure, e.g. when the
        // file shrank after the constructor's fstat.
        if (n <= 0) {
            failed_ = true;
            return false;
        }
        got += static_cast<std::size_t>(n);
    }
    // The new bytes go in front of the held bytes not yet returned, keeping file order.
    piece.append(buf_, 0, line_end_);
    buf_ = std::move(piece);
    line_end_ = buf_.size();
    pos_ = from;
    return true;
}

std::optional<std::string> TailLines::previous() {
    while (!done_ && !failed_) {
        std::string_view held(buf_.data(), line_end_);
        auto nl = held.rfind('\n');
        // Returns the text after the last newline in the held region and shrinks the region to
        // just before that newline, so the next call finds the line before it.
        if (nl != std::string_view::npos) {
            std::string_view line = held.substr(nl + 1);
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            std::string out(line);
            line_end_ = nl;
            return out;
        }
        // At the window's start the held text has no newline left: it is the first line, returned
        // only when the window began at byte 0.
        if (pos_ == start_) {
            done_ = true;
            if (cut_) return std::nullopt;  // the window's first line is most likely cut
            std::string_view line = held;
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            return std::string(line);
        }
        // No newline in what is held, so read further back and look again.
        if (!fill()) break;
    }
    return std::nullopt;
}

bool has_json_extension(std::string_view name) {
    auto dot = name.rfind('.');
    return dot != std::string_view::npos && dot != 0 && name.substr(dot + 1) == "json";
}

// Returns the record of the first pid whose file parses, in the given order, without checking it
// against running processes.
std::optional<Json> status_record_first(const std::filesystem::path& folder, std::span<const std::uint32_t> pids) {
    for (auto pid : pids) {
        const auto file = pid_file(folder, pid);
        auto record = read_json_file(file);
        if (!record) continue;
        stamp(*record, pid, file_mtime_secs(file));
        return record;
    }
    return std::nullopt;
}

std::optional<Json> status_record_current(const std::filesystem::path& folder, std::span<const std::uint32_t> pids) {
    std::vector<std::uint32_t> local;
    // Only pids below hosted_pid_floor take part.
    for (auto pid : pids)
        if (pid < hosted_pid_floor) local.push_back(pid);
    std::optional<std::map<std::uint32_t, std::uint64_t>> started;  // one snapshot, taken at the first record that parses
    for (auto pid : local) {
        const auto file = pid_file(folder, pid);
        auto record = read_json_file(file);
        if (!record) continue;
        if (!started) {
            started.emplace();
            for (auto p : local) {
                // Start times are read for all local pids in one pass, so every comparison uses
                // the same snapshot; a pid that cannot be read gets no entry.
                if (auto info = process_read(p, ProcRefresh{false, false, false})) (*started)[p] = info->start_time;
            }
        }
        auto running = started->find(pid);
        auto at = file_mtime_secs(file);
        // Skipped when the pid has no readable process, the file time is unknown, or the file's
        // time is earlier than the process's start time.
        if (running == started->end() || !at || *at < running->second) continue;
        stamp(*record, pid, at);
        return record;
    }
    return std::nullopt;
}

std::optional<std::string> record_folder(const Json& record) {
    // cwd wins over workspace.current_dir when both are strings.
    if (at(record, "cwd").is_string()) return std::string(text(at(record, "cwd")));
    const Json& dir = at(at(record, "workspace"), "current_dir");
    if (dir.is_string()) return std::string(text(dir));
    return std::nullopt;
}

// Two folders match when they are equal after trailing slashes are stripped, or equal as canonical
// paths. A path that cannot be resolved, e.g. one that no longer exists, matches only textually.
bool same_folder(std::string_view a, std::string_view b) {
    auto strip = [](std::string_view s) {
        while (!s.empty() && s.back() == '/') s.remove_suffix(1);
        return s;
    };
    if (strip(a) == strip(b)) return true;
    std::error_code ea, eb;
    auto ra = std::filesystem::canonical(std::filesystem::path(std::string(a)), ea);
    auto rb = std::filesystem::canonical(std::filesystem::path(std::string(b)), eb);
    if (ea || eb) return false;
    return ra == rb;
}

std::optional<Json> status_record_for_block(const std::filesystem::path& folder, std::span<const std::uint32_t> pids,
                                            const std::optional<std::string>& name, std::optional<std::uint64_t> since,
                                            const std::optional<std::string>& cwd) {
    auto first = status_record_first(folder, pids);
    // A pid match wins; the name search runs only when no pid file parsed and a name was given.
    if (first || !name) return first;
    const std::string_view wanted = trim_white_space(*name);
    if (wanted.empty()) return std::nullopt;
    DIR* d = ::opendir(folder.c_str());
    if (d == nullptr) return std::nullopt;
    std::optional<Json> best;
    std::uint64_t best_at = 0;
    while (dirent* e = ::readdir(d)) {
        if (!has_json_extension(e->d_name)) continue;
        const auto file = folder / e->d_name;
        auto record = read_json_file(file);
        if (!record || !at(*record, "session_name").is_string() || text(at(*record, "session_name")) != wanted) continue;
        const std::uint64_t time = file_mtime_secs(file).value_or(0);
        // Files older than since are skipped; an unreadable time counts as 0 and so fails any
        // positive since.
        if (since && time < *since) continue;
        if (cwd) {
            // A record without a folder of its own is kept; one whose folder differs from cwd is
            // not.
            if (auto own = record_folder(*record); own && !same_folder(*cwd, *own)) continue;
        }
        // The newest match by modification time wins, and on equal times the first in listing
        // order is kept.
        if (!best || time > best_at) {
            best = std::move(record);
            best_at = time;
        }
    }
    ::closedir(d);
    return best;
}

void status_folder_prune(const std::filesystem::path& folder, std::int64_t now_secs) {
    // Hands remove_older_than one day, 86400 s, and the .json name test.
    remove_older_than(folder, 86'400, now_secs, has_json_extension);
}

namespace {

bool is_codex_session_log(std::string_view name) {
    return name.find("/sessions/") != std::string_view::npos && name.find("/rollout-") != std::string_view::npos &&
           name.ends_with(".jsonl");
}

// Whether descriptor `fd` of the process was opened for writing, from the
// octal "flags:" line of its fdinfo.
bool opened_for_writing(int fdinfo_dir, const char* fd) {
    const int f = ::openat(fdinfo_dir, fd, O_RDONLY | O_CLOEXEC);
    if (f < 0) return false;
    char buf[512];
    const ssize_t n = ::read(f, buf, sizeof buf - 1);
    ::close(f);
    if (n <= 0) return false;
    std::string_view text(buf, static_cast<std::size_t>(n));
    const auto at = text.find("flags:");
    if (at == std::string_view::npos) return false;
    auto rest = text.substr(at + 6);
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
    unsigned flags = 0;
    if (std::from_chars(rest.data(), rest.data() + rest.size(), flags, 8).ec != std::errc()) return false;
    // The fdinfo flags are octal; e.g. "flags: 0100001" has access mode O_WRONLY and counts as
    // writing.
    return (flags & O_ACCMODE) == O_WRONLY || (flags & O_ACCMODE) == O_RDWR;
}

}  // namespace

std::optional<CodexLogOpen> codex_transcript_of_pids(std::span<const std::uint32_t> pids) {
    // The kernel's own table of open files: a readlink per descriptor, where a
    // run of lsof per poll cost a third of a core for twenty agents.
    if (std::ranges::any_of(pids, [](auto pid) { return pid >= hosted_pid_floor; })) return std::nullopt;
    std::optional<CodexLogOpen> first;
    for (auto pid : pids) {
        const std::string base = "/proc/" + std::to_string(pid);
        const int fd_dir = ::open((base + "/fd").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd_dir < 0) continue;
        const int info_dir = ::open((base + "/fdinfo").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        DIR* d = ::fdopendir(fd_dir);
        if (d == nullptr) {
            ::close(fd_dir);
            if (info_dir >= 0) ::close(info_dir);
            continue;
        }
        std::optional<CodexLogOpen> found;
        char target[4096];
        while (dirent* e = ::readdir(d)) {
            if (e->d_name[0] == '.') continue;
            const ssize_t n = ::readlinkat(::dirfd(d), e->d_name, target, sizeof target);
            // A target that fills the whole buffer may be truncated, so it is skipped.
            if (n <= 0 || n == static_cast<ssize_t>(sizeof target)) continue;
            std::string_view name(target, static_cast<std::size_t>(n));
            if (!is_codex_session_log(name)) continue;
            // A log this pid holds open for writing wins at once; otherwise the first read-only
            // match across all pids is kept as the fallback.
            if (info_dir >= 0 && opened_for_writing(info_dir, e->d_name)) {
                found = CodexLogOpen{std::string(name), pid, true};
                break;
            }
            if (!first) first = CodexLogOpen{std::string(name), pid, false};
        }
        ::closedir(d);
        if (info_dir >= 0) ::close(info_dir);
        if (found) return found;
    }
    return first;
}

std::string last_request_of(std::string_view tail, AgentProgram program) {
    std::string answer;
    // Walks oldest to newest and keeps the last non-empty cleaned candidate, so the answer is the
    // latest request.
    for_each_line(tail, [&](std::string_view line) {
        auto rec = parse_line(line);
        if (!rec) return;
        auto candidate = request_candidate(*rec, program);
        if (!candidate) return;
        auto clean = request_clean(*candidate);
        if (!clean.empty()) answer = std::move(clean);
    });
    return answer;
}

Json turn_done_record(std::string text_, std::string turn, std::string asked, const std::filesystem::path& path) {
    Json out = {{"state", "done"}, {"text", std::move(text_)}, {"turn", std::move(turn)}, {"asked", std::move(asked)}};
    // at is in milliseconds, built from the file's time in whole seconds.
    if (auto secs = file_mtime_secs(path)) out["at"] = *secs * 1000;
    return out;
}

// Both readings walk the tail backward only as far as the answer needs: to
// the start of the last turn and to the person's last request, whichever
// lies further back. Older lines cannot change either, so the answer is the
// one a walk of the whole tail gives, at the cost of the last turn alone.
Json claude_turn_read(const std::filesystem::path& transcript, std::uint64_t limit) {
    TailLines lines(transcript, limit);
    std::vector<Json> turn_records;  // newest first, back to the last turn's start
    bool turn_start = false;
    std::optional<std::string> asked;
    // Stops once both the turn's start and a request are found, or when the tail runs out.
    while (!(turn_start && asked)) {
        auto line = lines.previous();
        if (!line) break;
        // After the turn start only a request is still wanted, so lines without "user" skip
        // parsing.
        if (turn_start && line->find("\"user\"") == std::string::npos) continue;  // only a request can matter now
        auto rec = parse_line(*line);
        if (!rec) continue;
        if (!asked) {
            if (auto c = request_candidate(*rec, AgentProgram::claude)) {
                auto clean = request_clean(*c);
                if (!clean.empty()) asked = std::move(clean);
            }
        }
        if (turn_start) continue;
        // The user record that starts the turn is kept in turn_records, so the replay begins with
        // it and its reset.
        const bool starts = text(at(*rec, "type")) == "user" && !is_true(at(*rec, "isSidechain"));
        turn_records.push_back(std::move(*rec));
        if (starts) turn_start = true;
    }
    // A failed read counts as an empty tail.
    if (lines.failed()) return {{"state", "none"}};
    ClaudeWalk walk;
    // Replayed oldest first, as the walk expects.
    for (auto it = turn_records.rbegin(); it != turn_records.rend(); ++it) walk.apply(*it);
    if (!walk.seen) return {{"state", "none"}};
    // A turn that was seen but not ended is still running.
    if (!walk.ended) return {{"state", "working"}};
    // The turn's assistant texts are joined by blank lines; asked is empty when no request lies in
    // the tail.
    return turn_done_record(join(walk.answers, "\n\n"), walk.turn, asked.value_or(""), transcript);
}

std::optional<Json> codex_turn_read(const std::filesystem::path& log, std::uint64_t limit) {
    TailLines lines(log, limit);
    std::vector<Json> turn_records;
    bool turn_start = false;
    std::optional<std::string> asked;
    while (!(turn_start && asked)) {
        auto line = lines.previous();
        if (!line) break;
        // Cheap substring tests choose which lines get parsed: turn events until the turn start is
        // found, and user messages until a request is found.
        const bool for_turn = !turn_start && holds_any(*line, {"task_started", "task_complete", "\"error\""});
        const bool for_request = !asked && line->find("user_message") != std::string::npos;
        if (!for_turn && !for_request) continue;
        auto rec = parse_line(*line);
        if (!rec) continue;
        if (for_request) {
            if (auto c = request_candidate(*rec, AgentProgram::codex)) {
                auto clean = request_clean(*c);
                if (!clean.empty()) asked = std::move(clean);
            }
        }
        if (!for_turn) continue;
        const bool starts = text(at(*rec, "type")) == "event_msg" && text(at(at(*rec, "payload"), "type")) == "task_started";
        turn_records.push_back(std::move(*rec));
        if (starts) turn_start = true;
    }
    // Unlike the Claude reading, a failed read gives nothing, which agent_turn_read reports as
    // none.
    if (lines.failed()) return std::nullopt;
    CodexWalk walk;
    for (auto it = turn_records.rbegin(); it != turn_records.rend(); ++it) walk.apply(*it);
    if (!walk.open) return Json{{"state", "none"}};
    // An error outranks a completion, so a turn that ended with an error reports failed.
    if (walk.error) return Json{{"state", "failed"}, {"text", *walk.error}, {"turn", walk.turn}, {"limited", walk.limited}};
    if (walk.ended) return turn_done_record(walk.answer, walk.turn, asked.value_or(""), log);
    return Json{{"state", "working"}};
}

Json agent_turn_read(std::span<const std::uint32_t> pids, const std::optional<Json>& record,
                     const std::optional<std::string>& launch) {
    if (record) {
        const Json& path = at(*record, "transcript_path");
        // With a status record, its transcript_path names the file claude_turn_read reads; without
        // a string path there is nothing to report.
        if (!path.is_string()) return {{"state", "none"}};
        return claude_turn_read(std::string(text(path)));
    }
    // Without a record, the transcript is sought among the pids' open files.
    auto open = codex_transcript_of_pids(pids);
    if (!open) return {{"state", "none"}};
    auto answer = codex_turn_read(open->path);
    if (!answer) return {{"state", "none"}};
    (*answer)["codexRecord"] = is_utf8(open->path) ? open->path : utf8_lossy(open->path);
    // codexOwned is set only for a log the process holds open for writing, from a local pid whose
    // environment carries the launch's value. For example, launch "m1" needs
    // "SORVIN_CODEX_MEMBER=m1".
    if (launch && open->writable && open->pid < hosted_pid_floor) {
        if (auto env = process_environ(open->pid)) {
            const std::string wanted = "SORVIN_CODEX_MEMBER=" + *launch;
            if (std::ranges::find(*env, wanted) != env->end()) (*answer)["codexOwned"] = true;
        }
    }
    return *answer;
}

}  // namespace sorvin
