// The raw material of a hand-off from an agent whose conversation ran out of
// room: the person's first real request, the files the agent changed and its
// last answer, with whether it is still in the middle of a turn. Read from
// the agent's own transcript (Claude Code's, named by the block's status
// record, or the Codex session log one of the block's processes holds open);
// at most 64 MiB of it, the head and the tail of a larger one. Never fails:
// nothing usable gives {"state": "none"}.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"

namespace sorvin {

// A transcript up to this size is read whole; a larger one is read as its
// first `handoff_head` and last `handoff_tail` bytes.
inline constexpr std::uint64_t handoff_whole_limit = 67'108'864;
inline constexpr std::uint64_t handoff_head = 16'777'216;
inline constexpr std::uint64_t handoff_tail = 50'331'648;
// A longer line is skipped, never collected.
inline constexpr std::size_t handoff_line_limit = 16'777'216;

// What one reading has gathered so far.
struct HandoffState {
    std::string first;
    std::vector<std::string> files;
    std::string last;
    bool done = false;
    bool seen = false;  // some turn activity was met
    std::vector<std::string> answers;  // of the turn in progress
    std::set<std::string> files_seen;
    std::optional<std::string> folder;  // changed paths below it are made relative
    bool codex = false;
};

// Takes one transcript line into the state (Codex's rules or Claude Code's).
void handoff_line_take(HandoffState& state, std::string_view line);

// The paths a Codex patch's headers name, in order.
std::vector<std::string> patch_paths(std::string_view patch);

// Trimmed; beyond `limit` characters, its first `limit` without trailing
// white space and "…".
std::string handoff_cut(std::string_view text, std::size_t limit);

// Reads a transcript into an answer: {"state": "ready", "agent", "first",
// "files" (40 at most), "more", "last", "working", "partial"}, or {"state": "none"}.
Json handoff_read(const std::filesystem::path& transcript, bool codex, const std::optional<std::string>& folder);

// Command: the hand-off of the agent among a block's processes.
Json agent_handoff(std::vector<std::uint32_t> pids, std::optional<std::string> cwd);

}  // namespace sorvin
