// Quick commands: lines the person saves once and runs from a block's menu,
// one list per project (every worktree of a repository shares it) and one
// for all projects, each a JSON file in the settings folder. Reads never fail
// on a bad file (the list is empty); changes refuse to replace a file they
// cannot read. Changes are serialised by one process-wide lock. Every function
// may run git or touch files: call them from blocking work.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"

namespace sorvin {

inline constexpr std::size_t quick_list_limit = 200;

// The project root a folder belongs to: its repository's main folder (shared by
// all worktrees), else its top level, else the folder itself; nothing for a
// missing folder, the file system root and the home folder.
std::optional<std::filesystem::path> project_identity(const std::filesystem::path& folder);

// The list file of a project root: "projects/<name>-<FNV-1a 64 of the path>.json".
std::filesystem::path quick_project_file(const std::filesystem::path& settings, const std::filesystem::path& root);

struct QuickScope {
    std::filesystem::path file;
    std::optional<std::filesystem::path> root;  // null for the global list
};

// "global" or "project" (which needs a folder with a project).
Result<QuickScope> quick_scope_resolve(const std::filesystem::path& settings, const std::string& scope,
                                       const std::optional<std::string>& folder);

// An entry as shown: {id, label, kind, text, enter}, or nothing when it is dropped.
std::optional<Json> quick_entry_normalize(const Json& entry);
// The same with an empty id replaced by "h" and the 16-hex FNV-1a of label, LF, text.
std::optional<Json> quick_entry_with_id(const Json& entry);

// The shown entries of a list file: never fails, at most 200, ids unique.
std::vector<Json> quick_list_read_lenient(const std::filesystem::path& file);

// The file as an object to change ({} when missing), or "{name} cannot be read; fix it first".
Result<Json> quick_file_read(const std::filesystem::path& file);
// Its "commands" exactly as stored (none when missing or null).
Result<std::vector<Json>> quick_commands_of(const Json& object, const std::filesystem::path& file);

// Rewrites the list with `entries`, keeping the file's other members.
Status quick_list_write(const std::filesystem::path& file, const std::optional<std::filesystem::path>& root,
                        const std::vector<Json>& entries);

// {global, project, root, name} for a folder, in settings folder `settings`.
Json quick_lists_in(const std::filesystem::path& settings, const std::optional<std::string>& folder);
Result<Json> quick_add_in(const std::filesystem::path& settings, const std::string& scope,
                          const std::optional<std::string>& folder, const Json& command);
Result<Json> quick_remove_in(const std::filesystem::path& settings, const std::string& scope,
                             const std::optional<std::string>& folder, const std::string& id);

// Commands.
Result<Json> quick_read(std::optional<std::string> folder);
Result<Json> quick_add(std::string scope, std::optional<std::string> folder, Json command);
Result<Json> quick_remove(std::string scope, std::optional<std::string> folder, std::string id);

}  // namespace sorvin
