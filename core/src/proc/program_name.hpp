// The name a person would call a running program, and whether such a name
// stands for a wanted agent. The rules are the same for the window's process
// views, the monitor, agent stops and the facts of hosted blocks.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "sys/table.hpp"

namespace sorvin {

// Worked out from the executable's path and the command line: an executable
// named after its version is named by argv[0] or its folder, and a script
// runtime (node, python, …) by the script it runs when that can be told.
std::optional<std::string> process_program_name(const ProcessInfo& p);

// Both lower-cased: the candidate begins with the non-empty wanted name and
// the rest (a trailing ".exe" dropped) is empty or a platform triple
// ("-x86_64-unknown-linux-gnu").
bool names_match(std::string_view candidate, std::string_view wanted);

// "1.2.3", "v2.0.1-beta": at least two dot-separated runs of digits.
bool name_is_version(std::string_view n);

// node, deno, ruby, bun, nodejs, python with any digits and dots after it.
bool name_is_runtime(std::string_view n);

// The name of the folder holding the path's last part, or nothing.
std::optional<std::string> parent_folder_name(std::string_view path);

}  // namespace sorvin
