// The app log: log.txt in the settings folder, one line per message, each
// beginning with its bracketed area tag ("[config] ..."). Never fails its caller.
#pragma once

#include <filesystem>
#include <string_view>

namespace sorvin {

// Appends one line to the settings folder's log, cutting the log back to its
// last ~256,000 bytes first when it has grown past 512,000. While the folder's
// window store lives on a paired workshop, the line goes there instead, except
// "[remote]" lines, which always stay here. Safe from any thread.
void write_log_line(std::string_view text);

// The same for a given settings folder.
void write_log_line_in(const std::filesystem::path& folder, std::string_view text);

// Appends to the settings folder's log with no cut and no hand-over: for the
// remote link's own lines, which must never travel over that link.
void remote_log_line(std::string_view text);

}  // namespace sorvin
