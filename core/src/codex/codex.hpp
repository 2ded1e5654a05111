// Codex's session logs ("rollouts"): where they are, which of their lines
// are read, and a reader that keeps up with one growing log cheaply. The
// first reading takes only the end of a log, every later one only the bytes
// appended since. Nothing here writes, logs or fails: what cannot be read is
// simply absent from the answer. Every function does blocking file work:
// call them on the blocking pool.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"

namespace sorvin {

// CODEX_HOME when set, UTF-8 and not blank (used untrimmed); else $HOME/.codex;
// the relative ".codex" when HOME is unset or not UTF-8.
std::filesystem::path codex_home();

// The existing day folders (YYYY/MM/DD) below `sessions` of today and of 24
// hours ago, each by the UTC date and by the local date, without repeats:
// today UTC, today local, yesterday UTC, yesterday local.
std::vector<std::filesystem::path> codex_day_folders(const std::filesystem::path& sessions, std::uint64_t now_ms);

struct RolloutFile {
    std::string id;                 // the 36-character session id of the name
    std::filesystem::path path;
    std::uint64_t modified_ms = 0;  // 0 when the time lies before 1970
};

// Every session log in `folder` and up to five levels below it; links are
// never followed into. The order is not defined.
std::vector<RolloutFile> rollout_files_walk(const std::filesystem::path& folder);

// The session id of a log's file name ("rollout-…-<uuid>.jsonl"), or nothing.
std::optional<std::string> rollout_file_id(std::string_view name);

// Modification time in milliseconds (links followed); nothing before 1970.
std::optional<std::uint64_t> file_mtime_ms(const std::filesystem::path& path);

struct LinesRead {
    std::string text;      // whole lines only, invalid UTF-8 replaced
    std::uint64_t offset;  // just after the last "\n" taken
};

// The complete lines from `offset` on; with `skip_first` the first (cut)
// line is left out. A line still being written is never consumed.
std::optional<LinesRead> file_lines_from(const std::filesystem::path& path, std::uint64_t offset, bool skip_first);

struct LimitWindow {
    std::optional<std::uint64_t> window_minutes;
    std::optional<std::uint64_t> resets_at;  // seconds since 1970
    double used_percent = 0;                 // finite, not negative
};

// The newest rate-limit record of one log.
struct LimitsRecord {
    enum class Kind { none, unreadable, known };
    Kind kind = Kind::none;
    std::optional<std::uint64_t> at;   // the line's time, seconds
    std::vector<LimitWindow> windows;  // ascending byte order of their keys
    std::optional<std::string> plan_type;
    std::optional<std::string> reached;
};

struct TurnContext {
    std::uint64_t used = 0;  // input tokens of the last request
    std::uint64_t size = 0;  // the model's context window
};

struct TurnStopped {
    std::optional<std::uint64_t> at;
    std::optional<std::string> reached;
};

struct TurnModel {
    std::string model;  // never empty
    std::optional<std::string> effort;
};

struct TurnSignals {
    std::optional<TurnContext> context;
    std::optional<TurnStopped> stopped;  // the last finished turn ended at a usage limit
    std::optional<std::string> pending_reached;
    std::optional<TurnModel> turn;
};

// What is remembered of one log between readings; its owner keys it by path.
struct RolloutFileState {
    TurnSignals turn;
    LimitsRecord limits;
    std::uint64_t offset = 0;
};

// Bytes read first from the end of a log, and the wider window read when the
// first holds no rate-limit record; also the most a log may grow between two
// incremental readings.
inline constexpr std::uint64_t rollout_first_window = 1'048'576;
inline constexpr std::uint64_t rollout_wide_window = 16'777'216;

// The log's reading brought up to date from its cached state (or afresh).
RolloutFileState rollout_file_read(const std::filesystem::path& path, const std::optional<RolloutFileState>& cached);

// The newest usable rate-limit record of these lines (none when there is none).
LimitsRecord rate_limits_scan(std::string_view text);

// The turn signals carried through these lines, starting from `start`.
TurnSignals turn_signals_scan(std::string_view text, TurnSignals start);

// "spend_control_reached" when that member is set, else rate_limit_reached_type.
std::optional<std::string> limit_reached_kind(const Json& rate_limits);

// usage_limit_reached, UsageLimitExceeded, usage-limit-exceeded, …
bool is_usage_limit_kind(std::string_view kind);

// Seconds since 1970 of an ISO-8601 UTC time ending in "Z"; nothing before 1970.
std::optional<std::uint64_t> iso_utc_parse(std::string_view text);

// Calls `line` for each line of `text` (split at "\n", a final "\r" removed;
// a last line without "\n" counts).
template <class F>
void for_each_line(std::string_view text, F&& line) {
    while (!text.empty()) {
        auto nl = text.find('\n');
        std::string_view l = text.substr(0, nl);
        if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
        line(l);
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
}

// A JSON number written as a non-negative integer that fits in 64 bits.
std::optional<std::uint64_t> json_uint(const Json* value);

// The member's text, or nothing when it is missing or not text.
std::optional<std::string> json_text(const Json* value);

}  // namespace sorvin
