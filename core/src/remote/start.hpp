// The start of remote work when the Remote work plug-in is installed, and the
// status of remote work that "remote://state" carries.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "base/json.hpp"

namespace sorvin {

// Starts remote work in the role settings.json names (host or desk); answers
// what it started, one text each.
std::vector<std::string> remote_begin(const std::filesystem::path& settings, const std::string& home);

// The status of remote work as it is now.
Json remote_status_now();

}  // namespace sorvin
