// Bringing a member's work back: the commits of the member's copy merged into
// the branch the copy came from, in the project's main worktree. The range is
// first rebuilt in a private repository (its objects validated, the files it
// touches listed without touching the project), a range touching protected
// configuration is refused, and the project must stay on the measured commit
// of the target branch, checked right before the test merge and right before
// the real one. Starts many git processes one after another: call it from
// blocking work.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"

namespace sorvin {

// A team copy as the bring-back reads it.
struct Copy {
    std::filesystem::path path;       // the copy's folder
    std::string branch;               // the copy's branch
    std::filesystem::path root;       // the project's main worktree
    std::optional<std::string> host;  // set for a copy kept on a workshop
    bool trusted = false;
};

// The state of a copy's work as the caller measured it.
struct Work {
    bool gone = false;                // the copy's folder is no longer on disk
    std::vector<std::string> commits; // one per commit of the copy's range (only counted)
    std::vector<std::string> files;   // paths those commits change (passed through)
    std::vector<std::string> dirty;   // paths not committed in the copy
};

struct BroughtBack {
    bool merged = false;
    std::string hash;  // short id of the project's HEAD after the merge
    std::uint64_t commits = 0;
    std::vector<std::string> files;
    std::vector<std::string> conflicts;
};

// Points where the project may move under the bring-back: before the check
// ahead of the test merge and before the check ahead of the real merge. Only
// tests set them, to move the target at exactly those points.
struct BringBackSeams {
    std::function<void()> before_range_check;
    std::function<void()> before_merge_check;
};

// Merges the copy's work into `target` of `project`, or answers why not.
Result<BroughtBack> bring_back_merge(const std::filesystem::path& project, const Copy& copy, Work work,
                                     const std::string& target, const std::string& member,
                                     const std::string& member_branch, const BringBackSeams& seams = {});

// {"merged", "hash", "commits", "files", "conflicts"}.
Json bring_back_result_json(BroughtBack result);

// "1 file", else "{n} files".
std::string files_count_text(std::size_t n);
// The first five joined with ", ", then " and {n - 5} more" past five.
std::string list_and_more(const std::vector<std::string>& list, std::size_t n);
// Copies of the first k texts.
std::vector<std::string> text_list_take(const std::vector<std::string>& list, std::size_t k);
// The paths `git status --porcelain` names, a rename under its new name.
std::vector<std::string> rename_arrow_list(std::string_view porcelain);

}  // namespace sorvin
