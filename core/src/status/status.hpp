// The window's questions about a block's agent, answered from the files the
// agents and their hooks leave: its status record and hook note
// (`agent_status`), where its current turn stands (`agent_turn`), and the
// newest usage limits any status record holds (`limits_latest`). A block on
// another machine is answered from the facts remote work brought back. The
// commands never fail on account of a file; file work runs on the blocking pool.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/json.hpp"

namespace sorvin {

// <settings>/status and <settings>/notes; neither is created or checked.
std::filesystem::path status_dir();
std::filesystem::path notes_dir();

// The query a hosted block's entry keeps for the host: name, since and cwd,
// each only when it keeps its rule (the query may be empty).
Json turn_query_build(const std::optional<std::string>& name, std::optional<std::uint64_t> since,
                      const std::optional<std::string>& cwd);

// The newest status record in `folder` whose "session_id" is `session`
// (on equal times the one listed later), unchanged.
std::optional<Json> status_record_of_session(const std::filesystem::path& folder, std::string_view session);

// The turn value remote work holds for the hosted block the first hosted pid
// stands for, or {"state":"none"}.
Json hosted_turn_answer(std::span<const std::uint32_t> pids);

// Prunes day-old files of both folders, then the current record of the pids
// with the first hook note that parses as "sorvin_notes"; nothing when neither.
std::optional<Json> status_file_read(const std::filesystem::path& status, const std::filesystem::path& notes,
                                     std::span<const std::uint32_t> pids);

// {"rate_limits", "sorvin_at"} of the newest status record holding rate_limits
// (on equal times the one listed first), or null.
Json limits_latest_in(const std::filesystem::path& folder);

// Commands.
Json agent_turn(std::vector<std::uint32_t> pids, std::optional<std::string> name, std::optional<std::uint64_t> since,
                std::optional<std::string> cwd, std::optional<std::string> session, std::optional<std::string> codex_launch);
Json agent_status(std::vector<std::uint32_t> pids);
Json limits_latest();

}  // namespace sorvin
