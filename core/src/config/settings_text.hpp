// The settings text write under the settings commands, also used by the
// remote work settings command.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/json.hpp"
#include "base/result.hpp"

namespace sorvin {

// Writes the whole text to `path` (its links followed) through the atomic
// writer, unless the file already holds exactly this text, in which case it
// is left untouched, its modification time included.
Status write_settings_text(const std::filesystem::path& path, std::string_view text);

}  // namespace sorvin
