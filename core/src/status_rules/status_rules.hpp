// The rule texts plug-ins ship in rule sets, kept per set in
// <settings>/team/rules/<set>/<rule>.md beside the mark ".<rule>.shipped", so
// that the person's edit of a rule survives plug-in updates and an untouched
// copy follows them.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "base/result.hpp"

namespace sorvin {

struct CloudSyncContext;

// 1 to 64 bytes: a lower-case ASCII letter, then ASCII letters and digits.
bool rule_name_valid(std::string_view rule);

// {path, text, edited} of one rule in settings folder `settings`; `reset`
// empties the kept copy first so the shipped text comes back.
Result<Json> team_plugin_rule_in(const std::filesystem::path& settings, const std::string& set, const std::string& rule,
                                 const std::string& shipped, bool reset, const std::shared_ptr<CloudSyncContext>& cloud);

// Command.
Result<Json> team_plugin_rule(std::string set, std::string rule, std::string shipped, std::optional<bool> reset);

}  // namespace sorvin
