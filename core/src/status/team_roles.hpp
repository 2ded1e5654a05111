// A director's team roles kept as Markdown files in <settings>/team/roles, one
// per role, listed and found by their stems. Hidden files (".x.md"), names
// with a space (the texts plug-ins ship) and other extensions are never
// listed nor found. With a cloud sync under way a role kept on another
// machine may stand only in the cloud's copy: it is listed as still coming and
// brought down when read. Each call looks at the folder afresh.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"

namespace sorvin {

struct CloudSyncContext;

// The role's first non-empty line without leading "#"s, at most 120 characters.
std::string role_first_line(std::string_view text);

// The listed role file names (with ".md"), here and in the cloud's copy,
// ordered by their lower-cased names.
std::vector<std::string> kept_role_names(const std::filesystem::path& folder,
                                         const std::shared_ptr<CloudSyncContext>& cloud);

// [{name, path, about, coming}].
Json team_roles_in(const std::filesystem::path& folder, const std::shared_ptr<CloudSyncContext>& cloud);
// {name, path, text} of the role a loosely written name finds.
Result<Json> team_role_read_in(const std::filesystem::path& folder, std::string_view name,
                               const std::shared_ptr<CloudSyncContext>& cloud);

// Commands.
Result<Json> team_roles();
Result<Json> team_role_read(std::string name);
Result<Json> team_role_write(std::string name, std::string text, std::optional<std::string> host);
Result<Json> team_plugin_role(std::string plugin, std::string shipped);

}  // namespace sorvin
