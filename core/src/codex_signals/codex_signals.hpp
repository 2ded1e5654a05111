// Codex's five-hour and weekly usage limits for the whole machine, from the
// newest token_count line among its recent session logs, whichever block
// they belong to. The scan keeps what it read of each of the 20 newest logs
// and reads a log again only where it grew; the whole sessions tree is walked
// at most once a minute. Nothing is stored on disk, logged or reported.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "base/json.hpp"
#include "codex/codex.hpp"

namespace sorvin {

struct SignalWindow {
    double used_percent = 0;
    std::uint64_t resets_at = 0;
};

struct CodexSignals {
    std::optional<SignalWindow> five_hour;
    std::optional<SignalWindow> week;
    std::optional<std::uint64_t> at;  // the record's own time, seconds
    std::optional<std::string> reached;
};

// The scan's memory: when the tree was last walked, and the readings of the
// logs it keeps. One per process in use; tests make their own.
class CodexSignalsScanner {
public:
    // One scan of `sessions` at `now_ms`: blocking file work.
    CodexSignals scan(const std::filesystem::path& sessions, std::uint64_t now_ms);
    // The paths whose readings are kept (at most 20 after a scan).
    std::vector<std::filesystem::path> cached_paths();

private:
    std::mutex walk_lock_;
    std::optional<std::uint64_t> walked_at_;
    std::mutex cache_lock_;
    std::map<std::filesystem::path, RolloutFileState> cache_;
};

// The answer's windows chosen from a known record at second `now`.
CodexSignals codex_signals_from(const LimitsRecord& record, std::uint64_t now);

// The process's scan of <codex home>/sessions, run on the blocking pool and
// awaited (call it from a task, never the main thread); all fields empty
// when the scan fails.
CodexSignals codex_signals_scan();

// {"five_hour": {"used_percent", "resets_at"} or null, "week": …, "reached", "at"}.
Json codex_signals_json(const CodexSignals& signals);

}  // namespace sorvin
