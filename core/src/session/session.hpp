// A block's agent session as the block's agent menu copies it: which session
// the block's agent processes hold (`agent_session`) and its conversation as
// plain text cut to a fixed size (`agent_conversation`). Only files are read:
// the status records and Claude Code transcripts, and the Codex session log
// a Codex process has open.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"

namespace sorvin {

// Bytes of a transcript's end read for a copied conversation, and the
// character budget of the text.
inline constexpr std::uint64_t conversation_tail_limit = 8'388'608;
inline constexpr std::size_t conversation_budget = 24'000;
inline constexpr std::size_t conversation_newest_keep = conversation_budget - 64;

struct AgentSession {
    std::string id;
    std::filesystem::path transcript;
    bool codex = false;
};

enum class SessionState { found, none, unsupported };

struct SessionLookup {
    SessionState state = SessionState::none;
    AgentSession session;
};

// Codex: the log one of the pids has open, its id from the name; Claude Code:
// the first status record's session_id and transcript (a ".jsonl" that
// exists); any other agent keeps no session this system can read.
SessionLookup agent_session_find(const std::filesystem::path& status_folder, std::span<const std::uint32_t> pids,
                                 std::string_view agent);

struct ConversationTurn {
    bool user = false;
    std::string text;
};

// Adds a text: trimmed, a user's wrapper texts dropped, joined to the last
// turn when it has the same role.
void conversation_turn_push(std::vector<ConversationTurn>& turns, bool user, std::string_view text);

// The "text" members of the array's objects, joined with blank lines.
std::string content_texts_join(const Json& array);

// The turns of a transcript's tail (Codex: its event messages, else its
// response items).
std::vector<ConversationTurn> conversation_turns(std::string_view tail, bool codex);

// The turns laid out newest first within the budget, oldest first in the text.
std::string conversation_text(const std::vector<ConversationTurn>& turns);

// Commands.
Json agent_session(std::vector<std::uint32_t> pids, std::string agent);
Result<std::string> agent_conversation(std::vector<std::uint32_t> pids, std::string agent);

}  // namespace sorvin
