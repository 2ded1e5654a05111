// What the rules engine must know before it lets a team operation run, read
// straight from git's own files and never through a link a member could have
// planted: valid reference names, small metadata files, the check that a
// registered project and worktree are what they claim, and a branch's tip.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "teamrules_policy/copy_record.hpp"

namespace sorvin {

// The strict reference-name rule: "refs/...", 5 to 1024 bytes, no "..", "@{",
// control bytes, blanks or " *:?[\\^~", no component empty, dotted or ".lock".
bool ref_name_valid(std::string_view name);

// The file `relative` (slash-separated) under `base`, read without following
// any link on the way: its text, nothing when absent, or the refusal.
Result<std::optional<std::string>> git_meta_read(const std::filesystem::path& base, std::string_view relative);

// The object id before `name` on its packed-refs line, or nothing.
std::optional<std::string> packed_ref_find(std::string_view name, std::string_view packed_refs);

// The commit `revision` names in `folder`, through the guarded runner with replace objects off.
Result<std::string> git_commit_of(const std::filesystem::path& folder, const std::string& revision);

// The verified record of a registered worktree: a member's copy (`member`) or
// the director's main checkout of `project`.
Result<CopyGitRecord> registered_worktree_check(const std::filesystem::path& project,
                                                const std::filesystem::path& worktree, bool member);

// The object id the branch `ref` ("refs/heads/...") names for the record, read
// from its (private) git files without running git.
Result<std::string> registered_branch_tip(const CopyGitRecord& record, const std::string& ref);

}  // namespace sorvin
