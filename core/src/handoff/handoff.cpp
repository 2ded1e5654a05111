/*
 * Builds a hand-off summary from an agent's transcript of JSON lines. handoff_read opens the file
 * and streams its lines, either the whole file or its head and tail, through lines_of_range into
 * handoff_line_take. handoff_line_take parses each line and hands it to codex_line or claude_line,
 * which update one shared HandoffState: the first real request, the changed files in first-seen
 * order without repeats, the answers of the turn in progress and the done and seen flags. turn_end
 * folds those answers into `last`. agent_handoff picks the transcript, a status record's
 * transcript_path first and otherwise a Codex log found from the pids, and turns every failure
 * into {"state": "none"}.
 */
#include "handoff/handoff.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/owned_fd.hpp"
#include "base/text.hpp"
#include "base/unicode.hpp"
#include "base/utf8_decode.hpp"
#include "codex/codex.hpp"
#include "ipc/runtime.hpp"
#include "status/status.hpp"
#include "transcript/transcript.hpp"

namespace sorvin {
namespace {

// These are counted in characters and passed to handoff_cut for the "first" and "last" fields of
// the answer.
constexpr std::size_t first_limit = 4000;
constexpr std::size_t last_limit = 8000;
// Caps the "files" array; the count of files beyond it is reported as "more".
constexpr std::size_t files_shown = 40;

// Markers the agent programs put on the person's side of a conversation.
constexpr std::string_view request_markers[] = {
    "<command-name>",         "<command-message>",       "<command-args>",     "<local-command-stdout>",
    "<local-command-caveat>", "<system-reminder>",       "<ide_opened_file>",  "<ide_selection>",
};

// The one answer for every failure and for a transcript with nothing usable.
Json none() { return {{"state", "none"}}; }

// Gives null both for a non-object and for an absent key, so chains such as member(*payload, ...)
// need no separate type checks; the pointer refers into `v`.
const Json* member(const Json& v, std::string_view key) {
    if (!v.is_object()) return nullptr;
    auto it = v.find(key);
    return it == v.end() ? nullptr : &*it;
}

// Null unless the value is a JSON string, which lets callers test and read the text in one step.
const std::string* text_of(const Json* v) {
    return v && v->is_string() ? &v->get_ref<const std::string&>() : nullptr;
}

// An absent or non-boolean value counts as false, so a string "true" does not count.
bool is_true(const Json* v) { return v && v->is_boolean() && v->get<bool>(); }

// Codex keeps only the newest non-blank message as the turn's answer; blank text leaves the
// earlier answer in place.
void answer_replace(HandoffState& s, std::string_view text) {
    std::string_view t = trim_white_space(text);
    if (!t.empty()) s.answers = {std::string(t)};
}

// Joins the turn's answers with blank lines, so answers {"A", "B"} give "A\n\nB". A turn with no
// answers leaves `last` holding the previous turn's text.
void turn_end(HandoffState& s) {
    s.done = true;
    if (s.answers.empty()) return;
    std::string joined;
    for (std::size_t i = 0; i < s.answers.size(); ++i) joined += (i ? "\n\n" : "") + s.answers[i];
    s.last = std::move(joined);
}

// A message made only of picture placeholders ("[Image #1]") says nothing.
bool has_real_words(std::string_view text) {
    // Brackets are stripped from both ends of each word. "[Image #1]" gives "Image" and "#1", and
    // both are skipped, so the result is false; "see [Image #1]" is true because of "see". A lone
    // "#123" also counts as no real words.
    for (std::string_view word : split_white_space(text)) {
        while (!word.empty() && (word.front() == '[' || word.front() == ']')) word.remove_prefix(1);
        while (!word.empty() && (word.back() == '[' || word.back() == ']')) word.remove_suffix(1);
        // Only ASCII letters are lowered, which is enough to compare with "image".
        std::string lower(word);
        for (char& c : lower)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (lower != "image" && !word.starts_with('#')) return true;
    }
    return false;
}

// Only the first accepted candidate is kept, because a non-empty `first` returns at once.
// Marker-led text, placeholder-only text and interruption notices never take the slot, so a later
// real request can.
void request_note(HandoffState& s, std::string_view candidate) {
    std::string_view text = trim_white_space(candidate);
    if (!s.first.empty() || text.empty()) return;
    for (auto marker : request_markers)
        if (text.starts_with(marker)) return;
    if (!has_real_words(text)) return;
    if (text.starts_with("[Request interrupted by user")) return;
    s.first = std::string(text);
}

// When `folder` is set, the path is made relative to it. The literal folder is tried first, then
// its canonical form, which catches symlinked folders. For example, folder "/w/" and path
// "/w/src/a.c" give "src/a.c". `files_seen` rejects repeats while `files` keeps the first-seen
// order.
void file_note(HandoffState& s, std::string_view raw) {
    std::string_view path = trim_white_space(raw);
    std::string result(path);
    if (s.folder) {
        std::string folder = *s.folder;
        while (!folder.empty() && folder.back() == '/') folder.pop_back();
        if (path.starts_with(folder + "/")) {
            result = std::string(path.substr(folder.size() + 1));
        } else {
            std::error_code ec;
            // An empty folder (all slashes) stands for the root. If the folder does not exist,
            // canonical sets `ec` and the path stays as it came.
            auto canonical = std::filesystem::canonical(folder.empty() ? "/" : folder, ec);
            std::string prefix = canonical.string();
            // The root already ends in '/'; appending another would give "//" and match nothing.
            if (prefix != "/") prefix += "/";
            if (!ec && path.starts_with(prefix)) result = std::string(path.substr(prefix.size()));
        }
    }
    // A path equal to the folder itself trims to an empty result and is dropped.
    if (result.empty() || s.files_seen.contains(result)) return;
    s.files_seen.insert(result);
    s.files.push_back(std::move(result));
}

// Joins the "text" members of the item's content array with newlines and skips elements without
// text; a missing or non-array content gives "".
std::string content_text_join(const Json& item) {
    const Json* content = member(item, "content");
    std::string out;
    if (content == nullptr || !content->is_array()) return out;
    bool any = false;
    for (const Json& e : *content) {
        if (const std::string* t = text_of(member(e, "text"))) {
            out += (any ? "\n" : "") + *t;
            any = true;
        }
    }
    return out;
}

// response_item lines give changed files from patches, and event_msg lines drive the turn state. A
// line without both a top-level type and a payload type is ignored.
void codex_line(HandoffState& s, const Json& v) {
    const std::string* type = text_of(member(v, "type"));
    const Json* payload = member(v, "payload");
    const std::string* kind = payload ? text_of(member(*payload, "type")) : nullptr;
    if (!type || !kind) return;
    if (*type == "response_item") {
        if (*kind == "function_call") {
            const std::string* args = text_of(member(*payload, "arguments"));
            // Only arguments containing "*** " can hold patch headers, so other function calls
            // skip the parse.
            if (!args || args->find("*** ") == std::string::npos) return;
            // The parse does not throw. JSON arguments are compacted, which leaves newlines inside
            // strings as the two characters '\' 'n'. The loop below turns those back into real
            // newlines so patch_paths sees one header per line. Arguments that are not JSON are
            // scanned as they are.
            Json parsed = Json::parse(*args, nullptr, false);
            std::string text = parsed.is_discarded() ? *args : json_compact(parsed);
            std::string unescaped;
            for (std::size_t i = 0; i < text.size(); ++i) {
                if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 'n') {
                    unescaped.push_back('\n');
                    ++i;
                } else {
                    unescaped.push_back(text[i]);
                }
            }
            for (const auto& p : patch_paths(unescaped)) file_note(s, p);
        } else if (*kind == "custom_tool_call") {
            const std::string* name = text_of(member(*payload, "name"));
            const std::string* input = text_of(member(*payload, "input"));
            if (name && *name == "apply_patch" && input)
                for (const auto& p : patch_paths(*input)) file_note(s, p);
        }
        return;
    }
    if (*type != "event_msg") return;
    // A new turn clears the previous turn's answers and marks the agent as working.
    if (*kind == "task_started") {
        s.done = false;
        s.seen = true;
        s.answers.clear();
    } else if (*kind == "user_message") {
        s.seen = true;
        if (const std::string* m = text_of(member(*payload, "message"))) request_note(s, *m);
    } else if (*kind == "agent_message") {
        if (const std::string* m = text_of(member(*payload, "message"))) answer_replace(s, *m);
    } else if (*kind == "task_complete") {
        // The final message replaces any streamed answer before turn_end joins it into `last`.
        if (const std::string* m = text_of(member(*payload, "last_agent_message"))) answer_replace(s, *m);
        turn_end(s);
    } else if (*kind == "item_completed") {
        const Json* item = member(*payload, "item");
        const std::string* item_type = item ? text_of(member(*item, "type")) : nullptr;
        if (!item_type) return;
        if (*item_type == "UserMessage") {
            s.seen = true;
            request_note(s, content_text_join(*item));
        } else if (*item_type == "AgentMessage") {
            answer_replace(s, content_text_join(*item));
        } else if (*item_type == "FileChange") {
            const Json* changes = member(*item, "changes");
            if (changes == nullptr || !changes->is_object()) return;
            for (const auto& [path, change] : changes->items()) {  // ascending key order
                file_note(s, path);
                // A moved file is recorded under both its old and its new path.
                if (const std::string* moved = text_of(member(change, "move_path"))) file_note(s, *moved);
            }
        }
    }
}

// Sidechain lines count as activity and may add changed files, but they never touch the request,
// the answers or the done flag. A system turn_duration line ends the turn.
void claude_line(HandoffState& s, const Json& v) {
    const bool side = is_true(member(v, "isSidechain"));
    const std::string* type = text_of(member(v, "type"));
    if (!type) return;
    const Json* content = json_at(v, {"message", "content"});
    if (*type == "system") {
        if (const std::string* sub = text_of(member(v, "subtype")); sub && *sub == "turn_duration") turn_end(s);
    } else if (*type == "user") {
        s.seen = true;
        if (side) return;
        // Every main-chain user line, including a tool reply, starts the answers afresh and marks
        // the turn as running.
        s.answers.clear();
        s.done = false;
        if (is_true(member(v, "isMeta")) || content == nullptr) return;
        if (content->is_string()) {
            request_note(s, content->get_ref<const std::string&>());
        } else if (content->is_array()) {
            // A message carrying any tool_result block is a tool reply, not a request; only the
            // reset above applies to it.
            for (const Json& block : *content) {
                const std::string* t = text_of(member(block, "type"));
                if (t && *t == "tool_result") return;
            }
            // Only the first text block is offered as a request.
            for (const Json& block : *content) {
                const std::string* t = text_of(member(block, "type"));
                if (t && *t == "text") {
                    if (const std::string* text = text_of(member(block, "text"))) request_note(s, *text);
                    break;
                }
            }
        }
    } else if (*type == "assistant") {
        s.seen = true;
        if (content && content->is_array()) {
            for (const Json& block : *content) {
                const std::string* t = text_of(member(block, "type"));
                if (!t) continue;
                // Changed files come from Edit, Write and MultiEdit (file_path) and NotebookEdit
                // (notebook_path); other tools add nothing.
                if (*t == "tool_use") {
                    const std::string* name = text_of(member(block, "name"));
                    const Json* input = member(block, "input");
                    if (!name || !input) continue;
                    const std::string* path = nullptr;
                    if (*name == "Edit" || *name == "Write" || *name == "MultiEdit") path = text_of(member(*input, "file_path"));
                    else if (*name == "NotebookEdit") path = text_of(member(*input, "notebook_path"));
                    if (path) file_note(s, *path);
                } else if (*t == "text" && !side) {
                    if (const std::string* text = text_of(member(block, "text"))) {
                        std::string_view kept = trim_white_space(*text);
                        // Unlike Codex, every non-blank text block of the turn is appended, and
                        // turn_end later joins them all.
                        if (!kept.empty()) s.answers.emplace_back(kept);
                    }
                }
            }
        }
        if (side) return;
        const std::string* stop = text_of(json_at(v, {"message", "stop_reason"}));
        // Only "end_turn" ends the turn; any other stop reason, or none, leaves the agent marked
        // as working.
        if (stop && *stop == "end_turn") turn_end(s);
        else s.done = false;
    }
}

// Feeds the lines of [from, until) to `take`; with `skip_first`, the bytes up
// to and including the first newline are dropped. A line longer than the
// limit is skipped whole. Stops quietly at a read error.
template <class F>
void lines_of_range(int fd, std::uint64_t from, std::optional<std::uint64_t> until, bool skip_first, F&& take) {
    // The read starts from the fd's own offset, which this seek sets.
    if (::lseek(fd, static_cast<off_t>(from), SEEK_SET) < 0) return;
    // With no end, the count is unbounded and the read runs until EOF.
    std::uint64_t left = until ? *until - from : UINT64_MAX;
    std::string line;
    bool skipping = skip_first, overflow = false;
    char buf[8192];
    auto offer = [&](bool overlong) {
        if (!overlong) {
            // Invalid UTF-8 is replaced lossily, and the trailing white-space trim also removes a
            // "\r" before the newline.
            std::string text = is_utf8(line) ? std::move(line) : utf8_lossy(line);
            take(trim_white_space_end(text));
        }
        line.clear();
    };
    while (left > 0) {
        // The read never goes past `left`, so the head stops exactly at `until` even mid-line.
        const ssize_t n = ::read(fd, buf, static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buf, left)));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        left -= static_cast<std::uint64_t>(n);
        std::string_view chunk(buf, static_cast<std::size_t>(n));
        while (!chunk.empty()) {
            const auto nl = chunk.find('\n');
            std::string_view piece = chunk.substr(0, nl);
            // Once a line passes the limit, its buffer is released and the rest of it is discarded
            // up to the next newline, so memory stays bounded.
            if (!skipping && !overflow) {
                if (line.size() + piece.size() > handoff_line_limit) {
                    overflow = true;
                    line.clear();
                    line.shrink_to_fit();
                } else {
                    line.append(piece);
                }
            }
            if (nl == std::string_view::npos) break;
            // When the tail starts mid-line, the first newline ends that partial line, which is
            // dropped.
            if (skipping) skipping = false;
            else offer(overflow);
            overflow = false;
            chunk.remove_prefix(nl + 1);
        }
    }
    // The last line needs no newline (nor does one cut by the head's end).
    if (!skipping && !overflow && !line.empty()) offer(false);
}

}  // namespace

// Lines that are not a JSON object, including unparseable ones, are ignored.
void handoff_line_take(HandoffState& state, std::string_view line) {
    Json v = Json::parse(line, nullptr, false);
    if (!v.is_object()) return;
    if (state.codex) codex_line(state, v);
    else claude_line(state, v);
}

// Lines are left-trimmed and matched against the four header prefixes; the rest is trimmed and
// unquoted. For example, `  *** Move to: "b/c.txt"` gives "b/c.txt".
std::vector<std::string> patch_paths(std::string_view patch) {
    std::vector<std::string> out;
    for_each_line(patch, [&](std::string_view raw) {
        std::string_view line = raw;
        while (!line.empty() && std::isspace(static_cast<unsigned char>(line.front()))) line.remove_prefix(1);
        std::string_view rest;
        bool found = false;
        for (std::string_view head : {"*** Add File: ", "*** Update File: ", "*** Delete File: ", "*** Move to: "}) {
            if (line.starts_with(head)) {
                rest = line.substr(head.size());
                found = true;
                break;
            }
        }
        if (!found) return;
        rest = trim_white_space(rest);
        while (!rest.empty() && rest.front() == '"') rest.remove_prefix(1);
        while (!rest.empty() && rest.back() == '"') rest.remove_suffix(1);
        if (!rest.empty()) out.emplace_back(rest);
    });
    return out;
}

// With limit 4, " abcdef " trims to "abcdef", keeps "abcd" and returns "abcd…". Text within the
// limit comes back only trimmed.
std::string handoff_cut(std::string_view text, std::size_t limit) {
    std::string_view t = trim_white_space(text);
    std::string_view head = utf8_first_chars(t, limit);
    if (head.size() == t.size()) return std::string(t);
    return std::string(trim_white_space_end(head)) + "\u2026";
}

// For example, a 100 MiB file is larger than the whole limit, so bytes [0, 16 MiB) and the last 48
// MiB are read and the middle is never seen; "partial" reports this.
Json handoff_read(const std::filesystem::path& transcript, bool codex, const std::optional<std::string>& folder) {
    OwnedFd fd(::open(transcript.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) return none();
    struct stat st {};
    // The size decides between a whole and a split read, so it is needed before any reading.
    if (::fstat(fd.get(), &st) != 0) return none();
    const auto size = static_cast<std::uint64_t>(st.st_size);
    HandoffState s;
    s.codex = codex;
    s.folder = folder;
    auto take = [&](std::string_view line) { handoff_line_take(s, line); };
    if (size <= handoff_whole_limit) {
        lines_of_range(fd.get(), 0, std::nullopt, false, take);
    } else {
        lines_of_range(fd.get(), 0, handoff_head, false, take);
        if (::lseek(fd.get(), static_cast<off_t>(size - handoff_tail), SEEK_SET) < 0) return none();
        lines_of_range(fd.get(), size - handoff_tail, std::nullopt, true, take);
    }
    // A file where no turn activity was met is not treated as an agent transcript.
    if (!s.seen) return none();
    Json files = Json::array();
    for (std::size_t i = 0; i < s.files.size() && i < files_shown; ++i) files.push_back(s.files[i]);
    // "working" is simply !done, so it is true while the last turn met has not ended.
    return {{"state", "ready"},
            {"agent", codex ? "codex" : "claude"},
            {"first", handoff_cut(s.first, first_limit)},
            {"files", std::move(files)},
            {"more", s.files.size() > files_shown ? s.files.size() - files_shown : 0},
            {"last", handoff_cut(s.last, last_limit)},
            {"working", !s.done},
            {"partial", size > handoff_whole_limit}};
}

// A status record's transcript is read as Claude Code's (codex false); otherwise a Codex log held
// open by one of the pids is used. The work runs through run_blocking, and any exception becomes
// "none".
Json agent_handoff(std::vector<std::uint32_t> pids, std::optional<std::string> cwd) {
    try {
        return run_blocking([&]() -> Json {
            if (auto record = status_record_first(status_dir(), pids)) {
                const std::string* path = text_of(member(*record, "transcript_path"));
                if (!path) return none();
                return handoff_read(*path, false, cwd);
            }
            auto log = codex_transcript_of_pids(pids);
            if (!log) return none();
            return handoff_read(log->path, true, cwd);
        });
    } catch (...) {
        return none();
    }
}

}  // namespace sorvin
