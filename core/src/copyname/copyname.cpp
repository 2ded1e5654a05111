/*
 * Renames a work copy's numbered branch after its task title and refuses at the first check that
 * fails. copy_rename_run asks git in the copy's own folder whether the branch is numbered and
 * checked out there, whether it has any upstream or remote counterpart, and whether the title
 * gives a valid, unused branch name; only after all of these does it run git branch -m.
 * copy_rename runs the same steps on the blocking pool and turns the renamed copy into its record.
 */
#include "copyname/copyname.hpp"

#include <fmt/format.h>

#include <system_error>

#include "base/unicode.hpp"
#include "base/utf8_decode.hpp"
#include "ipc/runtime.hpp"
#include "pretrust/pretrust.hpp"
#include "teamrules_codex/managed_codex.hpp"
#include "teamrules_policy/guarded_git.hpp"

namespace fs = std::filesystem;

namespace sorvin {

namespace {

constexpr std::string_view numbered_prefix = "sorvin/copy-";

// A decoded character counts only when it is a letter or digit; the replacement character is
// skipped, so a title made only of spaces, punctuation or undecodable bytes leaves no name.
bool has_letter_or_digit(std::string_view title) {
    for (std::size_t i = 0; i < title.size();) {
        const char32_t c = utf8_next(title, i);
        if (c != U'\uFFFD' && is_alphanumeric(c)) return true;
    }
    return false;
}

// Pushed or tracked: an upstream or remote configured, or a remote-tracking
// ref of the same name under any remote.
bool branch_left_machine(const fs::path& folder, const std::string& branch) {
    // git config --get exits non-zero when the key is unset, so a success here means a remote or a
    // merge target is configured for the branch.
    if (git_run(folder, {"config", "--get", "branch." + branch + ".remote"})) return true;
    if (git_run(folder, {"config", "--get", "branch." + branch + ".merge"})) return true;
    // @{u} resolves only when an upstream is set.
    if (git_run(folder, {"rev-parse", "--abbrev-ref", branch + "@{u}"})) return true;
    auto refs = git_run(folder, {"for-each-ref", "--format=%(refname)", "refs/remotes"});
    if (!refs) return false;
    const std::string tail = "/" + branch;
    for (const auto& line : porcelain_records(*refs)) {
        // For branch "sorvin/x" a ref such as "refs/remotes/origin/sorvin/x" matches through its
        // "/sorvin/x" tail, whatever the remote is called.
        if (line.starts_with("refs/remotes/") && line.size() > tail.size() && line.ends_with(tail)) return true;
    }
    return false;
}

}  // namespace

bool numbered_branch(std::string_view branch) {
    // "sorvin/copy-12" passes; "sorvin/copy-" (nothing after the prefix) and "sorvin/copy-1a" do
    // not.
    if (!branch.starts_with(numbered_prefix) || branch.size() == numbered_prefix.size()) return false;
    for (char c : branch.substr(numbered_prefix.size()))
        if (c < '0' || c > '9') return false;
    return true;
}

Result<Copy> copy_rename_run(const Copy& copy, std::string_view title) {
    const std::string& branch = copy.branch;
    if (!numbered_branch(branch)) return std::unexpected(fmt::format("{} is not a branch this program numbered", branch));
    std::error_code ec;
    if (!fs::is_directory(copy.path, ec))
        return std::unexpected(fmt::format("{} is not on disk", utf8_lossy(copy.path.native())));
    auto current = git_run(copy.path, {"branch", "--show-current"});
    if (!current) return std::unexpected(current.error());
    // Renaming a branch the copy is not on would move a branch other than the one the copy is
    // working on, so a mismatch stops here.
    if (*current != branch) return std::unexpected(fmt::format("the copy is on {}, not {}", *current, branch));
    if (branch_left_machine(copy.path, branch)) return std::unexpected(fmt::format("{} has been pushed", branch));
    if (!has_letter_or_digit(title)) return std::unexpected("the task leaves no name");
    const std::string renamed = "sorvin/" + member_slug(title);
    // The slug is checked as a branch name before anything changes, so git's own refusal text is
    // what comes back.
    if (auto ok = git_run(copy.path, {"check-ref-format", "--branch", renamed}); !ok) return std::unexpected(ok.error());
    if (git_run(copy.path, {"show-ref", "--verify", "--quiet", "refs/heads/" + renamed}))
        return std::unexpected(fmt::format("{} is already a branch", renamed));
    // The rename is the only step that changes the repository; every refusal above returns before
    // it.
    if (auto moved = git_run(copy.path, {"branch", "-m", branch, renamed}); !moved) return std::unexpected(moved.error());
    Copy out = copy;
    out.branch = renamed;
    return out;
}

Result<Json> copy_rename(CopyArg copy, std::string title) {
    // The lambda's result is returned directly, so copy and title, which it captures by reference,
    // are still alive while it runs.
    return run_blocking([&]() -> Result<Json> {
        auto renamed = copy_rename_run(copy.copy, title);
        if (!renamed) return std::unexpected(renamed.error());
        return write_copy_json(*renamed);
    });
}

}  // namespace sorvin
