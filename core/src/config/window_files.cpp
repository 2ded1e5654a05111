/*
 * Keeps the per-window files of the settings folder: state.json, workspaces/<name>-state.json, the
 * events.jsonl log and numbered notes. state_write accepts only the state whose window label
 * matches the caller's, seals team blocks and hands the text to write_later. event_append numbers
 * each record one past the last, reusing a cached number while the log's size is unchanged, and
 * trims the log to its last 1,000 lines once it passes 2 MiB; a throw inside poisons later
 * appends.
 */
#include "config/window_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <system_error>

#include <fmt/format.h>

#include "config/atomic_write.hpp"
#include "config/desk_store.hpp"
#include "config/file_read.hpp"
#include "config/later.hpp"
#include "ipc/workspace_label.hpp"
#include "config/block_proof.hpp"
#include "base/text.hpp"
#include "base/pseudo_terminal.hpp"

namespace fs = std::filesystem;

namespace sorvin {
namespace {

// Compared with the size before an append, so the trim runs on the first append after the log
// passes 2 MiB.
constexpr std::uint64_t trim_above = 2'097'152;
constexpr std::size_t trim_keep_lines = 1'000;
constexpr std::size_t scan_tail = 65'536;


// Seals each team block the state names with a digest of its proof, so that a
// state file written by hand cannot claim blocks this machine never proved.
void seal_team_blocks(Json& body) {
    // Applies only when teamBlocks is an array; teamSeal is then replaced with one digest per
    // string id, in order, and other ids are skipped.
    if (!body.is_object()) return;
    auto blocks = body.find("teamBlocks");
    if (blocks == body.end() || !blocks->is_array()) return;
    Json seal = Json::array();
    for (const Json& id : *blocks) {
        if (id.is_string()) seal.push_back(sha256_hex(block_proof_hex(id.get<std::string>())));
    }
    body["teamSeal"] = std::move(seal);
}

// The event log's last sequence number per file, with the file's size after
// the append that gave it: while the size still matches, nobody else touched
// the log and the next number needs no read.
struct SequenceCache {
    std::uint64_t size = 0;
    std::uint64_t seq = 0;
};

// append_lock serialises whole appends in this process and also covers append_poisoned; cache_lock
// guards sequence_cache, keyed by the log path's text.
std::mutex append_lock;
bool append_poisoned = false;
std::mutex cache_lock;
std::map<std::string, SequenceCache> sequence_cache;

// A missing log reads as 0, which never matches a cached size, since those are taken after a
// non-empty write.
std::uint64_t size_of(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return 0;
    return static_cast<std::uint64_t>(st.st_size);
}

// The lines of a text the way a line reader splits them: at each line feed,
// a carriage return before it removed, nothing after a final line feed.
std::vector<std::string_view> split_lines(std::string_view text) {
    // A text "a", CR, LF, "b", LF gives lines a and b; "a", LF, LF, "b" gives a, an empty line and
    // b; an empty text gives no lines.
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t nl = text.find('\n', start);
        std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        out.push_back(line);
        if (nl == std::string_view::npos) break;
        start = nl + 1;
    }
    return out;
}

// One more than the last line that carries a sequence number; only the last
// 64 KiB are read, from their first line start.
std::uint64_t scan_next_sequence(const fs::path& log) {
    std::ifstream in(log, std::ios::binary);
    if (!in) return 1;
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    std::string tail;
    // Past 64 KiB only the tail is read, and the text up to its first line feed is dropped, since
    // that line may be cut; a tail with no line feed scans nothing and answers 1.
    if (size > static_cast<std::streamoff>(scan_tail)) {
        in.seekg(size - static_cast<std::streamoff>(scan_tail));
        tail.resize(scan_tail);
        in.read(tail.data(), static_cast<std::streamsize>(scan_tail));
        tail.resize(static_cast<std::size_t>(in.gcount()));
        auto nl = tail.find('\n');
        tail = nl == std::string::npos ? std::string() : tail.substr(nl + 1);
    } else {
        in.seekg(0);
        std::ostringstream all;
        all << in.rdbuf();
        tail = std::move(all).str();
    }
    auto lines = split_lines(tail);
    // Walks back from the last line, skipping lines that are not objects with an unsigned seq: a
    // last valid seq of 41 gives 42.
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
        Json line = Json::parse(*it, nullptr, false);
        if (line.is_discarded() || !line.is_object()) continue;
        auto seq = line.find("seq");
        if (seq != line.end() && seq->is_number_unsigned()) return seq->get<std::uint64_t>() + 1;
    }
    return 1;
}

// Keeps the log's last 1,000 lines. Bytes that are not UTF-8 are kept as they
// are: the cut is by line feeds only, so nothing but the oldest lines is lost.
Status trim_event_log(const fs::path& log) {
    FileRead text = file_read(log);
    if (!text.ok()) return fail(text.error_text());
    // split_lines drops a carriage return before each line feed, so the kept lines are joined by
    // bare line feeds, with one after the last.
    auto lines = split_lines(text.bytes);
    std::size_t from = lines.size() > trim_keep_lines ? lines.size() - trim_keep_lines : 0;
    std::string kept;
    for (std::size_t i = from; i < lines.size(); ++i) {
        if (i > from) kept.push_back('\n');
        kept.append(lines[i]);
    }
    if (!kept.empty()) kept.push_back('\n');
    return atomic_write(log, kept, false, full_sync);
}

std::uint64_t now_millis() {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::system_clock::now().time_since_epoch())
                  .count();
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

Result<std::uint64_t> event_append_locked(const fs::path& log, std::string_view kind, const Json& body,
                                          std::string_view caller_label) {
    // The size is read first and decides both the cache hit and the trim. With a cached {size
    // 5000, seq 41} and the log still at 5000 bytes, the next number is 42; any other size means
    // the log was written elsewhere, so the tail is scanned.
    const std::uint64_t size = size_of(log);
    const std::string key = log.string();
    std::optional<std::uint64_t> seq;
    {
        std::lock_guard lk(cache_lock);
        auto it = sequence_cache.find(key);
        if (it != sequence_cache.end() && it->second.size == size) seq = it->second.seq + 1;
    }
    if (!seq) seq = scan_next_sequence(log);

    Json record = Json::object();
    record["seq"] = *seq;
    record["at"] = now_millis();
    record["window"] = caller_label.empty() ? std::string("main") : std::string(caller_label);
    record["kind"] = std::string(kind);
    // Body fields are copied in, but they cannot replace seq, at, window or kind.
    if (body.is_object()) {
        for (const auto& [name, value] : body.items()) {
            if (!record.contains(name)) record[name] = value;
        }
    }
    std::string line = json_compact(record);
    line.push_back('\n');

    // The number is chosen before trimming, and the trim keeps the newest lines, so the numbering
    // runs on across the cut.
    if (size > trim_above) {
        if (Status s = trim_event_log(log); !s) return fail(s.error());
    }

    // O_APPEND puts each write at the end; the loop retries after EINTR and carries on after a
    // partial write.
    int fd = ::open(log.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return fail(errno_text(errno));
    std::size_t off = 0;
    while (off < line.size()) {
        ssize_t n = ::write(fd, line.data() + off, line.size() - off);
        if (n < 0) {
            if (errno == EINTR) continue;
            int err = errno;
            ::close(fd);
            return fail(errno_text(err));
        }
        off += static_cast<std::size_t>(n);
    }
    struct stat st {};
    // The size after the append is cached with its number; if fstat fails, the entry is erased so
    // the next append scans.
    const bool sized = ::fstat(fd, &st) == 0;
    ::close(fd);
    {
        std::lock_guard lk(cache_lock);
        if (sized) {
            sequence_cache[key] = SequenceCache{static_cast<std::uint64_t>(st.st_size), *seq};
        } else {
            sequence_cache.erase(key);
        }
    }
    return *seq;
}

std::optional<std::string> utf8_name(const fs::path& p) {
    std::string s = p.string();
    if (!is_utf8(s)) return std::nullopt;
    return s;
}

std::vector<fs::path> sorted_entries(const fs::path& dir) {
    std::vector<fs::path> out;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) out.push_back(it->path());
    std::sort(out.begin(), out.end());
    return out;
}

// A note file numbered by the window for this run: a decimal number (an
// optional "+", digits only, within 32 bits) of at least 2^30, then ".json".
bool per_run_note(const std::string& name) {
    if (!name.ends_with(".json")) return false;
    std::string_view digits = std::string_view(name).substr(0, name.size() - 5);
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty()) return false;
    std::uint64_t n = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return false;
        n = n * 10 + static_cast<std::uint64_t>(c - '0');
        if (n > 0xFFFFFFFFull) return false;
    }
    return n >= 1'073'741'824ull;
}

}  // namespace

Status state_write(const fs::path& folder, const std::optional<std::string>& name, Json body,
                   std::string_view caller_label) {
    // An absent or empty name means the main window. The caller's label must equal the label of
    // the window named, or the write fails before any path is built.
    const bool main_window = !name || name->empty();
    const std::string expected = main_window ? std::string("main") : workspace_window_label(*name);
    if (caller_label != expected) {
        return fail(fmt::format("{} may not write the state of {}", caller_label,
                                name ? *name : std::string("the main window")));
    }
    fs::path target;
    if (main_window) {
        target = folder / "state.json";
    } else {
        if (name->find('/') != std::string::npos || name->find("..") != std::string::npos) {
            return fail("bad workspace name");
        }
        std::error_code ec;
        fs::create_directories(folder / "workspaces", ec);
        target = folder / "workspaces" / (*name + "-state.json");
    }
    seal_team_blocks(body);
    // write_later answers an error text when it has one, and that becomes the failure.
    if (auto earlier = write_later(target, json_pretty(body), write_unflushed)) return fail(std::move(*earlier));
    return ok();
}

Result<std::uint64_t> event_append(const fs::path& folder, std::string_view kind, const Json& body,
                                   std::string_view caller_label) {
    // Once an append throws, append_poisoned stays set for the rest of the process, and every
    // later append fails with the same text without touching the log.
    std::lock_guard lk(append_lock);
    if (append_poisoned) return fail("poisoned lock: another task failed inside");
    try {
        return event_append_locked(folder / "events.jsonl", kind, body, caller_label);
    } catch (...) {
        append_poisoned = true;
        return fail("poisoned lock: another task failed inside");
    }
}

std::vector<WindowStateEntry> window_states_read(const fs::path& folder) {
    std::vector<WindowStateEntry> out;
    // The main state comes first with no name, then the workspace files in path order, each named
    // by its stem minus -state, so dev-state.json gives dev; files json_file_read rejects are
    // skipped.
    if (auto main = json_file_read(folder / "state.json")) out.push_back({std::nullopt, std::move(*main)});
    for (const fs::path& entry : sorted_entries(folder / "workspaces")) {
        auto stem = utf8_name(entry.stem());
        if (!stem || !utf8_name(entry.filename()) || stem->size() < 6 || !stem->ends_with("-state")) continue;
        if (auto state = json_file_read(entry)) {
            out.push_back({stem->substr(0, stem->size() - 6), std::move(*state)});
        }
    }
    return out;
}

Json states_read(const fs::path& folder, const Shell& app) {
    const auto open_labels = app.window_labels();
    Json out = Json::array();
    for (auto& entry : window_states_read(folder)) {
        const bool named = entry.name && !entry.name->empty();
        const std::string label = named ? workspace_window_label(*entry.name) : std::string("main");
        const bool open = std::find(open_labels.begin(), open_labels.end(), label) != open_labels.end();
        out.push_back(Json{{"name", entry.name ? Json(*entry.name) : Json(nullptr)},
                           {"state", std::move(entry.state)},
                           {"open", open}});
    }
    return out;
}

// Takes the stems of the .json files in workspaces/ and drops X-state and X-history when X itself
// is there: dev.json, dev-state.json, dev-history.json and old-state.json give dev and old-state.
std::vector<std::string> workspace_list(const fs::path& folder) {
    std::set<std::string> names;
    for (const fs::path& entry : sorted_entries(folder / "workspaces")) {
        if (entry.extension() != ".json") continue;
        auto stem = utf8_name(entry.stem());
        if (!stem) continue;
        names.insert(*stem);
    }
    std::vector<std::string> out;
    for (const std::string& name : names) {
        bool own_file = false;
        for (std::string_view suffix : {"-state", "-history"}) {
            if (name.ends_with(suffix) && names.contains(name.substr(0, name.size() - suffix.size()))) {
                own_file = true;
            }
        }
        if (!own_file) out.push_back(name);
    }
    return out;  // a std::set walks in byte order already
}

void window_files_clear(const fs::path& folder) {
    if (!desk_pair_cached(folder)) return;
    per_run_files_remove(folder);
}

void per_run_files_remove(const fs::path& folder) {
    std::error_code ec;
    // Removes the main per-run files, each workspace -state.json and the numbered notes, ignoring
    // every removal error.
    for (const char* name : {"state.json", "events.jsonl", "signal.json"}) fs::remove(folder / name, ec);
    for (const fs::path& entry : sorted_entries(folder / "workspaces")) {
        if (entry.filename().string().ends_with("-state.json")) fs::remove(entry, ec);
    }
    const fs::path notes = folder / "notes";
    for (const fs::path& entry : sorted_entries(notes)) {
        if (per_run_note(entry.filename().string())) fs::remove(entry, ec);
    }
    // notes/ goes only when it is a directory, is empty after the sweep, and neither check failed.
    if (fs::is_directory(notes, ec) && fs::is_empty(notes, ec) && !ec) fs::remove(notes, ec);
}

}  // namespace sorvin
