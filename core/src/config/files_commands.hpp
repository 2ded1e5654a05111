// The window-file commands as the command table calls them: the settings
// folder of this process, the calling web view's label and the window shell
// filled in around the plain functions of window_files and session_files.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ipc/commands.hpp"
#include "base/json.hpp"
#include "base/result.hpp"

namespace sorvin {

Status state_write_command(std::optional<std::string> name, Json body, const Caller& caller);
Result<std::uint64_t> event_append_command(std::string kind, Json body, const Caller& caller);
Json states_read_command();
std::vector<std::string> workspace_list_command();

Status session_write_command(std::optional<std::string> name, Json body);
Status history_write_command(std::optional<std::string> name, Json body);
Result<Json> session_read_command(std::optional<std::string> name);
Result<Json> history_read_command(std::optional<std::string> name);

}  // namespace sorvin
