// The documents the program carries for the person: the guide and the change
// notes (packed per interface language) and the notices file, plus the switch
// that asks for timing lines in the log.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace sorvin {

// One of the 40 interface language codes, else "en".
std::string document_language(std::string_view language);

// The settings folder's NOTICES.md, whether or not it exists.
std::string notices_path(const std::filesystem::path& settings_folder);

// Writes the guide in `language` to GUIDE.md in the settings folder and
// answers its path; fails only with the system's error text of the write.
Result<std::string> guide_path(const std::filesystem::path& settings_folder, std::string_view language);

// The change notes in `language` as Markdown ("" when the packed text is damaged).
std::string changes_text(std::string_view language);

// True when SORVIN_TIMING is in the environment, whatever its value.
bool timing_on();

// The page's commands, on the process's settings folder.
std::string notices_path_command();
Result<std::string> guide_path_command(std::string language);
std::string changes_text_command(std::string language);

}  // namespace sorvin
