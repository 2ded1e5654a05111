// A member's copy is a linked git worktree whose ".git" file anyone in the copy
// can rewrite. These checks read the copy's record in the project's shared git
// folder without running git and tell whether the record and the copy still
// point at each other and at the project.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "base/result.hpp"

namespace sorvin {

// The verified git record of a working folder: three canonical absolute paths.
struct CopyGitRecord {
    std::filesystem::path worktree;   // the copy's root folder
    std::filesystem::path gitdir;     // COMMON/worktrees/ID (COMMON itself for a main checkout)
    std::filesystem::path commondir;  // the project's shared git folder
    bool operator==(const CopyGitRecord&) const = default;
};

// The canonical shared git folder of the repository holding `folder` (walking
// up to the first ".git"), or nothing.
std::optional<std::filesystem::path> common_git_dir_read(const std::filesystem::path& folder);

// The record of the project whose shared git folder is `common` that names the
// copy `copy` (both canonical): the verified record, nothing when no record
// names the copy, or the "git record was changed" sentence when one does but
// no longer checks out.
Result<std::optional<CopyGitRecord>> check_copy_git_record(const std::filesystem::path& copy,
                                                           const std::filesystem::path& common);

// Whether a ".git" entry of any kind stands in `folder` or in a folder above it
// up to and including `copy` (links followed).
bool copy_has_git_entry(const std::filesystem::path& folder, const std::filesystem::path& copy);

}  // namespace sorvin
