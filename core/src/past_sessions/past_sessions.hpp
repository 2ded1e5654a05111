// The "Past conversations" list of every agent: earlier sessions of Claude
// Code and Codex grouped by project folder, newest first, read from the
// agents' own files without starting them. Each read is bounded so the list
// comes quickly however many sessions an agent kept; what cannot be read is
// left out and the answer is always a list.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"

namespace sorvin {

// What one Codex log told while it was read.
struct SessionFacts {
    std::optional<std::string> cwd;
    std::optional<std::string> source;
    std::optional<std::string> title;
    std::size_t lines = 0;
};

// Takes one line of a Codex log; false once reading can stop.
bool codex_rollout_line(std::string_view line, SessionFacts& facts);

// A user message as a title: white space made single, first 90 characters;
// nothing for an empty one or one the agent's program injected.
std::optional<std::string> codex_title_clean(std::string_view message);

// The groups [{project, path, items}] of Claude Code's projects folder and of
// Codex's sessions folder, each cut to `limit` items.
Json claude_session_groups(const std::filesystem::path& claude_home, std::size_t limit);
Json codex_session_groups(const std::filesystem::path& codex_home, std::size_t limit);

// Command: "claude" or "codex"; anything else answers [].
Json agent_sessions_all(std::optional<std::string> agent, std::optional<std::uint64_t> limit);

}  // namespace sorvin
