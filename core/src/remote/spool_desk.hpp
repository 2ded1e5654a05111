// The desk's intake of commands into the window's inbox: the command files
// that the window's inbox reader takes up, one JSON object each.
#pragma once

#include <filesystem>

#include "base/json.hpp"
#include "base/result.hpp"

namespace sorvin {

// Writes `command` as one compact JSON line into a new file of the settings
// folder's inbox/, named "<ms since 1970>-<pid>-<counter>.json" (the counter
// grows by one per file in this process), through a hidden sibling and a
// rename so the reader never sees half a file. Makes inbox/ when missing.
Status inbox_new_file(const std::filesystem::path& settings, const Json& command);

}  // namespace sorvin
