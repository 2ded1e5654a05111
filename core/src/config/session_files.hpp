// Each window's session (its tabs and block trees) and history (recently
// finished runs with their read marks): session.json and history.json for the
// main window, workspaces/<name>.json and workspaces/<name>-history.json for a
// workspace window. The interface composes both values; the core stores and
// returns them whole, saving through the deferred writer with a full flush.
//
// The commands take the settings folder as their first argument; the command
// table passes settings_folder().
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "base/json.hpp"
#include "base/result.hpp"

namespace sorvin {

// The file of a window's session or history; "bad workspace name" for a name
// that is empty or holds a slash or "..". No name: the main window's file.
Result<std::filesystem::path> session_path(const std::filesystem::path& folder, const std::optional<std::string>& name);
Result<std::filesystem::path> history_path(const std::filesystem::path& folder, const std::optional<std::string>& name);

// Queue the body for writing and answer at once; the failure of an earlier
// write of the same file is answered here (this body is queued all the same).
Status session_write(const std::filesystem::path& folder, const std::optional<std::string>& name, const Json& body);
Status history_write(const std::filesystem::path& folder, const std::optional<std::string>& name, const Json& body);

// The stored value once a pending write of the file has landed (waiting at
// most 3 seconds); null when nothing usable is stored.
Result<Json> session_read(const std::filesystem::path& folder, const std::optional<std::string>& name);
Result<Json> history_read(const std::filesystem::path& folder, const std::optional<std::string>& name);

// Stores one session or history file: in the desk's store when a paired
// workshop keeps it, else through the deferred writer.
Status config_write_and_mirror(const std::filesystem::path& folder, const std::filesystem::path& path,
                               std::string text);

}  // namespace sorvin
