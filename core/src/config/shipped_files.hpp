// The data the program ships, as files under core/shipped/ packed into the
// executable at build time (themes/, looks/, skins/ and defaults/, the last
// holding the default settings files and NOTICES.md). The build refuses a
// .json file that does not parse, so every text here is sound JSON.
#pragma once

#include <span>
#include <string_view>

namespace sorvin {

struct ShippedFile {
    std::string_view name;  // the file name, "ayu-dark.json"
    std::string_view text;  // its bytes exactly as they stand in the file
};

// The files of one folder under core/shipped/ in file-name order; empty for
// any other name.
std::span<const ShippedFile> shipped_folder(std::string_view folder);

}  // namespace sorvin
