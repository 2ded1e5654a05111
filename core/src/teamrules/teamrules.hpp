// Team rules and members' roles: the role files a director's hires name, and
// the small text helpers the rules' gathering shares.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace sorvin {

struct CloudSyncContext;

// The text without the leading and trailing characters that are `a` or `b`.
std::string_view trim_pair(std::string_view text, char a, char b);

// A role's name as a file stem: letters and digits of any script and "._-"
// kept as they are, every other character one "-"; as many characters as the name.
std::string role_slug(std::string_view name);

// Writes the whole file plainly (created or truncated, no temporary): role
// and rule texts are files the person edits in place.
Status text_file_write(const std::filesystem::path& path, std::string_view bytes);

// <settings>/team/roles; neither created nor checked.
std::filesystem::path team_roles_folder();

// Writes a role's text into `folder` as "<slug>.md", or, when that file holds
// another text, as "<slug>-<FNV-1a 32 of the text, 8 hex>.md", never
// overwriting a different role; the path written. With a cloud context the
// file is first brought down. "a role needs a name" when the slug is nothing
// but dashes and dots.
Result<std::string> role_file_write(const std::filesystem::path& folder, std::string_view name, std::string_view text,
                                    const std::shared_ptr<CloudSyncContext>& cloud);

}  // namespace sorvin
