// Copy rename: a block's work copy starts on a numbered branch
// ("sorvin/copy-<n>"); once its agent has its first task, the branch takes a
// name made from the task's title. Only a branch this program numbered, that
// the copy really has checked out and that never left the machine is renamed;
// the rename is the one change, after every check. Runs git: call it from
// blocking work.
#pragma once

#include <string>
#include <string_view>

#include "base/json.hpp"
#include "base/result.hpp"
#include "teamcopy/teamcopy.hpp"

namespace sorvin {

// "sorvin/copy-" followed by one or more ASCII digits and nothing else.
bool numbered_branch(std::string_view branch);

// The copy with its branch renamed to "sorvin/<slug of the title>", or the
// sentence why not (or git's own error text).
Result<Copy> copy_rename_run(const Copy& copy, std::string_view title);

// Command: the renamed copy's record.
Result<Json> copy_rename(CopyArg copy, std::string title);

}  // namespace sorvin
