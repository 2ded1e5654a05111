// The default texts of the person-edited settings files and the licence
// notices, carried in the executable, and the tidy-up that puts them in the
// settings folder. The texts are written out byte for byte: a freshly
// installed buttons.json keeps its one-space indentation until an upgrade
// rewrites it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace sorvin {

// The shipped text of "settings.json", "keys.json", "buttons.json" or
// "agents.json"; nothing for any other name.
std::optional<std::string_view> shipped_default_text(std::string_view file_name);

// NOTICES.md as the executable carries it.
std::string_view shipped_notices_text();

// Tidies the settings folder: deletes stale copies of shipped themes and of
// the shipped skin, deletes the obsolete inbox.json, makes NOTICES.md equal to
// the built-in text and writes each of the four default settings files that is
// missing. Answers the names written, in the order buttons.json, agents.json,
// settings.json, keys.json; fails with the file-system error's text when the
// folder, NOTICES.md or a missing default cannot be written.
Result<std::vector<std::string>> shipped_files_install();
Result<std::vector<std::string>> shipped_files_install(const std::filesystem::path& folder);

}  // namespace sorvin
