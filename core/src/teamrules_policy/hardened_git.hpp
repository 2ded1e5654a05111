// Git for the rules engine and the bring-back merge, trusting nothing of the
// person's or the project's git set-up: one fixed program, an emptied
// environment, hooks pointed at an empty folder, no HTTP redirects, only the
// https and ssh transports. Also the direct git command for a verified copy
// record and the small folder-relative helpers of private git folders.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/process.hpp"
#include "base/result.hpp"
#include "teamrules_policy/copy_record.hpp"
#include "teamrules_policy/dispatch_child.hpp"

namespace sorvin {

// "/usr/bin/git" in `folder` with only the hardened variables, hooks looked up
// in `folder`/hooks and HTTP redirects refused; not started.
ProcessCall hardened_git(const std::filesystem::path& folder);

// Runs git in the private repository `folder` ("--git-dir=repo" unless the
// first argument is "init") under the dispatch runner: 90 s, 8 MiB.
Result<DispatchOutput> private_repo_git(const std::filesystem::path& folder, const std::vector<std::string>& args,
                                        const CancelFlag& cancel);

// The same, accepting only exit code 0: standard output, or "Git {first
// argument} failed (exit {code})".
Result<std::string> git_failed_text(const std::filesystem::path& folder, const std::vector<std::string>& args,
                                    const CancelFlag& cancel);

// "/usr/bin/git" with only GIT_DIR, GIT_COMMON_DIR and GIT_WORK_TREE of the record.
ProcessCall git_for_record(const CopyGitRecord& record);

// "{pid}-{n}", n from a process-wide counter: never the same twice in a process.
std::string temp_name_pid();

// The lines of a for-each-ref listing that hold a space and whose reference
// name (after the first space) is not excluded, in order.
std::vector<std::string> ref_lines_kept(std::string_view listing, const std::vector<std::string>& excluded);

// Folder-relative removal of `name` (a name holding a NUL byte is refused).
Status unlink_at(int folder_fd, const std::string& name);
// Renames `temp` over "exclude" within the folder, atomically.
Status exclude_rename_at(int folder_fd, const std::string& temp);
// Removes `temp` (its own failure ignored) and answers `error`.
std::string temp_drop_error_text(int folder_fd, const std::string& temp, const std::string& error);

}  // namespace sorvin
