// The road by which the system runs git on a project folder or a member's
// copy. Every call carries options that switch off the file-system monitor,
// hooks and signature display; inside a copy ("P/копии/C") git runs only after
// the copy's record and private git folder are verified, with GIT_DIR and its
// kin pinned to them, so a rewritten ".git" cannot lead git elsewhere. Calls
// block until git ends or its deadline passes: run them on blocking workers.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/process.hpp"
#include "base/result.hpp"
#include "teamrules_policy/copy_record.hpp"

namespace sorvin {

// How long a guarded git may run and how much output it may print before it
// and its process group are stopped; a caller may change them on its command.
inline constexpr std::chrono::minutes guarded_git_deadline{10};
inline constexpr std::size_t guarded_git_output_cap = 64u << 20;

// "git" (from PATH) in `folder` with the fixed options, the copy's variables
// pinned when `folder` lies in a copy; or the refusal sentence, before any git starts.
Result<ProcessCall> guarded_git_command(const std::filesystem::path& folder);
// As above with GIT_NO_REPLACE_OBJECTS=1.
Result<ProcessCall> git_command_no_replace(const std::filesystem::path& folder);
// For a copy's root `copy` of project `project`, without the ancestor walk.
Result<ProcessCall> guarded_git_command_at(const std::filesystem::path& copy, const std::filesystem::path& project);

// Runs the command: git's standard output trimmed on exit 0, else its standard
// error trimmed (invalid UTF-8 replaced), or "git could not be run: {e}".
Result<std::string> git_output_text(const ProcessCall& command);
// guarded_git_command, `args`, git_output_text.
Result<std::string> git_run(const std::filesystem::path& folder, const std::vector<std::string>& args);
Result<std::string> git_run_at(const std::filesystem::path& copy, const std::filesystem::path& project,
                               const std::vector<std::string>& args);

// Pins the command's git variables to the verified record (and its private folder).
Status pin_git_environment(ProcessCall& command, const CopyGitRecord& record);
// GIT_DIR, GIT_COMMON_DIR, GIT_WORK_TREE and GIT_OBJECT_DIRECTORY for a private folder, in that order.
std::vector<std::pair<std::string, std::string>> git_env_pairs(const std::filesystem::path& worktree,
                                                               const std::filesystem::path& private_dir);
// "git could not be run: {e}".
std::string git_run_error_text(std::string_view e);

// Whether `folder`'s HEAD still names `commit` and stands on `branch`.
Result<bool> head_unchanged(const std::filesystem::path& folder, const std::string& commit, const std::string& branch);

// Lines of git's output, trailing white space removed, empty ones dropped,
// leading blanks kept (porcelain status lines begin with meaningful blanks).
std::vector<std::string> porcelain_records(std::string_view text);

}  // namespace sorvin
