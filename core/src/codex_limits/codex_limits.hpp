// How close Codex is to its usage limits, for one block (`codex_limits`: the
// session log its process writes) and for the whole machine
// (`codex_limit_now`); and every Codex session of the last day with its
// running token total and weekly window (`team_codex_sessions`), which the
// team's cost view shares among members. Logs are read where they grew since
// the last reading, through caches held in memory only; nothing is written,
// logged or reported, and no command fails on account of a file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "codex/codex.hpp"

namespace sorvin {

// {"state": "none"|"changed"|"told"}; a told record adds "windows"
// ({"minutes", "used", "resetsAt"}), "plan", "at" and "reached".
Json codex_rate_limit_record(const LimitsRecord& record);

// The readings of the logs `codex_limits` was asked about, keyed by path; at
// most `codex_readings_kept` (emptied when a new log would pass that).
inline constexpr std::size_t codex_readings_kept = 64;
class CodexReadings {
public:
    // The log's reading brought up to date (continued from the last one).
    RolloutFileState read(const std::filesystem::path& log);
    std::size_t size();
    bool holds(const std::filesystem::path& log);

private:
    std::mutex lock_;
    std::map<std::filesystem::path, RolloutFileState> table_;
};

// The answer for one log and its reading: the record with a told record's
// missing "at" filled from the log's time, and "hit", "context", "turn" and
// "record" as the reading holds them.
Json codex_limits_answer(const std::filesystem::path& log, const RolloutFileState& reading);

// Commands.
// The limits of the Codex session one of the block's processes writes, or {"state": "none"}.
Json codex_limits(std::vector<std::uint32_t> pids);
// {"five_hour", "week", "reached", "at"} of the newest Codex session logs.
Json codex_limit_now();

// ---- team sessions ----

// The total tokens of the last token_count line of `text` that gives one.
std::optional<std::uint64_t> total_tokens_of_text(std::string_view text);

struct TeamCodexSession {
    std::string record;  // the log's path
    std::uint64_t tokens = 0;
    std::optional<LimitWindow> week;
};

// The scan's memory: the readings of the last day's logs and when the whole
// sessions tree was last walked. One per process in use; tests make their own.
class TeamCodexScanner {
public:
    // Every log of `sessions` modified within a day of `now_ms` that has a
    // token total, sorted by path. Blocking file work.
    std::vector<TeamCodexSession> scan(const std::filesystem::path& sessions, std::uint64_t now_ms);
    std::vector<std::filesystem::path> cached_paths();

private:
    struct Entry {
        std::optional<std::uint64_t> tokens;
        LimitsRecord record;
        std::uint64_t offset = 0;
    };
    std::mutex walk_lock_;
    std::optional<std::uint64_t> walked_at_;
    std::mutex cache_lock_;
    std::map<std::filesystem::path, Entry> cache_;
};

// [{"record", "tokens", "week": {"minutes", "used", "resetsAt"} or null}].
Json team_codex_sessions_json(const std::vector<TeamCodexSession>& sessions);

// Command: the last day's Codex sessions with their token totals.
Json team_codex_sessions();

}  // namespace sorvin
