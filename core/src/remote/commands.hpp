// Settings merge and settings text write: the two small operations under the
// settings commands, also used by the Remote work settings command.
#pragma once

#include <filesystem>
#include <string_view>

#include "util/json.hpp"
#include "util/result.hpp"

namespace sorvin {

// Merges `patch` into `target`: when either is not an object the patch
// replaces the target; otherwise each member is merged recursively. A null in
// the patch is stored as null; it never removes a member.
void json_merge_patch(Json& target, const Json& patch);

// Writes the whole text to `path` (its links followed) through the atomic
// writer, unless the file already holds exactly this text, in which case it
// is left untouched, its modification time included.
Status write_settings_text(const std::filesystem::path& path, std::string_view text);

}  // namespace sorvin
