// A member's copy may have a private git folder beside it (".sorvin-git-" and
// the copy's folder name) so that git in the copy cannot reach the project's
// configuration, hooks or references. These checks decide before each use
// whether that folder, and the copy's object store, are still the ones made
// for this copy. They only read; nothing is repaired.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "base/result.hpp"
#include "teamrules_policy/copy_record.hpp"

namespace sorvin {

// True exactly when the look-up failed because the entry does not exist.
bool io_error_is_absent(const std::error_code& outcome);

// Where the copy's private folder would stand; nothing for a main checkout.
std::optional<std::filesystem::path> private_git_dir_find(const CopyGitRecord& record);

// The private folder when it exists and passes every check; nothing when there
// is none; the refusal sentence when it is there but not what was made.
Result<std::optional<std::filesystem::path>> private_git_check(const CopyGitRecord& record);

// "{device}:{inode}\n" of the record folder itself (not followed), both unsigned decimal.
Result<std::string> worktree_id_check(const std::filesystem::path& record_folder);

// The copy's own object store in its record folder when it exists and passes.
Result<std::optional<std::filesystem::path>> private_objects_dir(const CopyGitRecord& record);

// An object store that borrows the project's objects: its path when it passes,
// nothing when it does not exist, or the refusal sentence.
Result<std::optional<std::filesystem::path>> check_objects_dir(const std::filesystem::path& common,
                                                              const std::filesystem::path& objects);

// The alternates text a store of the project must hold: COMMON/objects and a line feed.
Result<std::string> objects_dir_resolve(const std::filesystem::path& common);

}  // namespace sorvin
