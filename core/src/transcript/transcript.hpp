// The agents' own files as the window reads them: the status records that
// the status-line script leaves per agent process (<settings>/status/<pid>.json),
// Claude Code's transcripts, and the Codex session log a Codex process has
// open (found through /proc). From them: the turn state of a block's agent and
// the person's last request. Only reads (the one-day prune aside); nothing is
// logged and nothing fails: what is missing or malformed is left out. Every
// function blocks on files or /proc: call them on the blocking pool.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"

namespace sorvin {

// Bytes of a transcript's end read for a turn state.
inline constexpr std::uint64_t turn_tail_limit = 4'194'304;
// A pid at or above this stands for a block on another machine.
inline constexpr std::uint32_t hosted_pid_floor = 0x4000'0000;

// Modification time in whole seconds (links followed); nothing before 1970.
std::optional<std::uint64_t> file_mtime_secs(const std::filesystem::path& path);

// The last `limit` bytes as text (invalid UTF-8 replaced); when the file is
// longer, the first (cut) line is dropped. Nothing on any read failure.
std::optional<std::string> file_tail_read(const std::filesystem::path& path, std::uint64_t limit);

// The same tail, line by line from the newest, read backward in growing
// pieces so that a caller who stops early reads only what it looked at.
class TailLines {
public:
    TailLines(const std::filesystem::path& path, std::uint64_t limit);
    TailLines(const TailLines&) = delete;
    TailLines& operator=(const TailLines&) = delete;
    ~TailLines();

    // The line before the last one given (without "\n" or a final "\r"), or
    // nothing at the tail's start or when a read failed (see failed()).
    std::optional<std::string> previous();
    // The file could not be opened, examined or read.
    bool failed() const { return failed_; }

private:
    bool fill();
    int fd_ = -1;
    bool failed_ = false;
    bool done_ = false;
    bool cut_ = false;            // the window starts inside the file: its first line is dropped
    std::uint64_t start_ = 0;     // the window's first byte
    std::uint64_t pos_ = 0;       // the first byte held in buf_
    std::string buf_;             // bytes [pos_, pos_ + line_end_) not yet given out
    std::size_t line_end_ = 0;
};

// Whether a file name ends in ".json" after a dot that is not its first character.
bool has_json_extension(std::string_view name);

// The status record of the first pid whose file parses, with "sorvin_pid"
// and "sorvin_at" added to an object; no age or process check.
std::optional<Json> status_record_first(const std::filesystem::path& folder, std::span<const std::uint32_t> pids);

// As above, but only a record whose process still runs and whose file is not
// older than the process (a pid reused by a newer process is not fooled).
// Pids of hosted blocks are left out.
std::optional<Json> status_record_current(const std::filesystem::path& folder, std::span<const std::uint32_t> pids);

// The first pid's record; else, by session name, the newest record with that
// "session_name" not older than `since` and in the same folder as `cwd`.
std::optional<Json> status_record_for_block(const std::filesystem::path& folder, std::span<const std::uint32_t> pids,
                                            const std::optional<std::string>& name, std::optional<std::uint64_t> since,
                                            const std::optional<std::string>& cwd);

// The record's "cwd", else its workspace.current_dir.
std::optional<std::string> record_folder(const Json& record);

// Equal once trailing slashes are gone, or equal once both resolve.
bool same_folder(std::string_view a, std::string_view b);

// Deletes the ".json" files of `folder` last modified more than a day before
// `now_secs` (exactly 86,400 s stays); silent on every failure.
void status_folder_prune(const std::filesystem::path& folder, std::int64_t now_secs);

// A Codex session log that one of the processes has open.
struct CodexLogOpen {
    std::string path;
    std::uint32_t pid = 0;
    bool writable = false;
};

// The Codex session log the processes have open, from /proc: the first one
// open for writing, else the first open at all; nothing for an empty list, a
// hosted pid or processes that are gone.
std::optional<CodexLogOpen> codex_transcript_of_pids(std::span<const std::uint32_t> pids);

enum class AgentProgram { claude, codex };

// The person's last request in a tail: white space runs made single, its
// first 200 characters; empty when there is none.
std::string last_request_of(std::string_view tail, AgentProgram program);

// {"state": "done", "text", "turn", "asked"} and "at" (the file's time, ms).
Json turn_done_record(std::string text, std::string turn, std::string asked, const std::filesystem::path& path);

// The turn state of a block's agent: Claude Code's, from the transcript its
// status record names; without a record, Codex's, from the log one of the
// pids has open ("codexRecord", and "codexOwned" when that process carries
// SORVIN_CODEX_MEMBER=<launch>).
Json agent_turn_read(std::span<const std::uint32_t> pids, const std::optional<Json>& record,
                     const std::optional<std::string>& launch);

// The same two readings over a tail of the given size, for callers that
// already hold the log's path.
Json claude_turn_read(const std::filesystem::path& transcript, std::uint64_t limit = turn_tail_limit);
std::optional<Json> codex_turn_read(const std::filesystem::path& log, std::uint64_t limit = turn_tail_limit);

}  // namespace sorvin
