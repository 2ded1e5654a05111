// The desk's store of window files and log lines kept on a paired workshop:
// while this machine, as a desk, is paired with a workshop for a settings
// folder, its log and team-history lines wait here in memory until the
// remote link hands them over. Without a pair every line stays local.
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace sorvin {

struct PendingLine {
    std::string file;  // "log.txt" or "team/history.jsonl"
    std::uint64_t seq = 0;
    std::string text;
};

// What waits for the workshop for one settings folder.
struct DeskStoreState {
    std::uint64_t seq = 0;                     // the last sequence number given out
    std::deque<PendingLine> lines;             // in order of arrival
    std::map<std::string, std::string> files;  // settings-relative name -> whole text
};

// Longest line handed over, in bytes; longer ones are cut on a character boundary.
inline constexpr std::size_t desk_line_max = 786'431;
// The pending bytes of one folder are trimmed back to this, oldest log lines first.
inline constexpr std::size_t desk_pending_max = 2'097'152;

// Runs `visit` on the folder's record (created empty on first use) under the
// store's own lock, which no caller sees: keep `visit` short, and call nothing
// of the store from inside it.
void desk_store_visit(const std::filesystem::path& folder, const std::function<void(DeskStoreState&)>& visit);

// The workshop this desk is paired with for the folder, looked up once per
// folder and kept for the run; none when there is no such pair.
std::optional<std::string> desk_pair_cached(const std::filesystem::path& folder);

// Replaces the kept answer of `desk_pair_cached` for a folder: for the pairing
// code when a pair is made or undone during the run.
void desk_pair_cache_put(const std::filesystem::path& folder, std::optional<std::string> pair);

// Files lines of "log.txt" or "team/history.jsonl" for the folder's workshop and
// answers true; false (the caller writes locally) when the folder has no
// workshop or the file is another one.
bool desk_store_line_append(const std::filesystem::path& folder, const std::string& file_name,
                            const std::vector<std::string>& lines);

// Numbers the lines, cuts each to `desk_line_max` bytes and queues them.
void desk_store_add_lines(DeskStoreState& state, const std::string& file_name,
                          const std::vector<std::string>& lines);

// Drops the oldest pending lines, log lines before any other, until the
// pending bytes are at most `desk_pending_max` or no line is left.
void desk_store_trim(DeskStoreState& state);

}  // namespace sorvin
