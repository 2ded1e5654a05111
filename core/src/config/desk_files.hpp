// The whole-file side of the desk's store: while this machine, as a desk,
// keeps a settings folder's window store on a paired workshop, the windows'
// session and history files live there, and their newest texts wait in the
// store (config/desk_store.hpp) until the remote link hands them over.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "base/result.hpp"

namespace sorvin {

// The settings-relative name of `path` when the desk's store keeps such a file:
// session.json, history.json, and a workspace's session and history under a
// plain name (1 to 128 bytes, no slash, "..", control character or leading
// dot, not ending "-state" or "-history"). Nothing otherwise.
std::optional<std::string> desk_store_relative(const std::filesystem::path& folder,
                                               const std::filesystem::path& path);

// Files `text` as the newest content of `name` for the folder's workshop,
// replacing a text of that name still waiting. Nothing is written here.
void notes_file_mirror(const std::filesystem::path& folder, const std::string& name, const std::string& text);

// A settings file's text: the store's copy when the folder has a workshop that
// keeps the file, else the file on disk. Missing or unreadable is an error.
Result<std::string> desk_store_read(const std::filesystem::path& folder, const std::filesystem::path& path);

}  // namespace sorvin
