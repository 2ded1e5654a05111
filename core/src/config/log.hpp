// The app log: log.txt in the settings folder, one line per message, each
// beginning with its bracketed area tag ("[config] ..."). Never fails its caller.
#pragma once

#include <filesystem>
#include <string_view>

namespace sorvin {

// Appends one line to the settings folder's log (cutting the log first when it
// has grown past 512,000 bytes). Safe from any thread.
void write_log_line(std::string_view text);

// The same, for a given log file; the settings folder's log goes through this.
void write_log_line_to(const std::filesystem::path& log_path, std::string_view text);

}  // namespace sorvin
