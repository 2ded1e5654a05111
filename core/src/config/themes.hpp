// The built-in themes, looks and monitor skin (files under core/shipped/,
// packed at build time). They live only in
// memory: the person's files in themes/, looks/ and skins/ are laid over them
// when the configuration loads, and nothing here is ever written to disk.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.hpp"

namespace sorvin {

using ShippedItems = std::vector<std::pair<std::string, Json>>;

// The built-in items of "themes", "looks" or "skins" as (id, value), in the
// order of their file names; an empty list for any other folder name. The table
// is built once, on first use, and shared read-only afterwards.
const ShippedItems& shipped_file_text(std::string_view folder);

// The ids of the shipped themes, in table order (the stale-copy sweep uses them).
std::vector<std::string> shipped_theme_ids();

}  // namespace sorvin
