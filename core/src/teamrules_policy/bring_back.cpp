/*
 * Merges a member's committed range into the target branch of the project, and holds text helpers
 * the refusals share. bring_back_merge measures the target's tip as base and the member's tip,
 * rebuilds the range in a private repository, and refuses a range that touches protected paths. It
 * then checks for uncommitted member files, the project's current branch and tracked changes. Once
 * the objects are imported it confirms the target still points at base, runs merge-tree as a trial
 * merge that lists conflicts, confirms again, and only then merges. A failed merge goes to
 * merge_stopped, which tries to put the project back.
 */
#include "teamrules_policy/bring_back.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <memory>

#include "base/text.hpp"
#include "base/utf8_decode.hpp"
#include "teamrules_policy/dispatch_child.hpp"
#include "teamrules_policy/git_files.hpp"
#include "teamrules_policy/git_meta.hpp"
#include "teamrules_policy/guarded_git.hpp"
#include "teamrules_policy/private_refs.hpp"
#include "teamrules_policy/private_repo.hpp"
#include "teamrules_policy/protected_paths.hpp"

namespace fs = std::filesystem;

namespace sorvin {

namespace {

// The protected paths of the range, for the refusal: sorted, once each, five shown.
Result<std::string> protected_list(const PrivateRepo& repo, const std::string& base, const std::string& tip,
                                   const CancelFlag& cancel) {
    // The file list is read again from the private repository, then sorted and deduplicated so the
    // count covers distinct paths. For example, seven distinct paths show five names and " and 2
    // more".
    auto files = member_range_files(repo.folder, base, tip, cancel);
    if (!files) return fail(files.error());
    std::vector<std::string> paths = protected_paths_in(repo, *files);
    std::sort(paths.begin(), paths.end());
    paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
    return list_and_more(paths, paths.size());
}

bool range_touches_protected(const PrivateRepo& repo, std::string_view files) {
    // Empty pieces are skipped. A path that is not valid UTF-8 counts as touching protected
    // configuration, the same as a path the scan matches.
    for (std::string_view path : git_files::nul_pieces(files)) {
        if (!path.empty() && (!is_utf8(path) || protected_path_scan(repo, path))) return true;
    }
    return false;
}

// After a failed merge: put back when git can, and say so only when it did.
std::string merge_stopped(const fs::path& project, const std::string& base, const std::string& git_error) {
    // With -q a stopped merge may say nothing on its error stream.
    const std::string error = git_error.empty() ? "git gave no reason" : git_error;
    // The abort is tried first; when it succeeds the project is back and the message says so.
    auto abort = git_command_no_replace(project);
    std::optional<std::string> abort_error;
    if (abort) {
        abort->argv.insert(abort->argv.end(), {"merge", "--abort"});
        auto aborted = git_output_text(*abort);
        if (aborted) return "the merge stopped and the project was put back as it was: " + error;
        abort_error = aborted.error();
    }
    // git may have refused before it began (an untracked file in the way):
    // then no merge is in progress and nothing moved.
    auto merging = git_run(project, {"rev-parse", "-q", "--verify", "MERGE_HEAD"});
    auto head = git_run(project, {"rev-parse", "--verify", "HEAD"});
    auto changed = git_run(project, {"status", "--porcelain", "--untracked-files=no"});
    // Without a successful abort, the project counts as put back only when there is no MERGE_HEAD,
    // HEAD equals base and no tracked file has changed.
    if (!merging && head && *head == base && changed && changed->empty()) {
        return "the merge stopped and the project was put back as it was: " + error;
    }
    // The abort's own reason is added only when the abort ran and failed, and an empty reason
    // reads "nothing".
    return fmt::format("the merge stopped and the project could not be put back: {}; {} is left as git left it{} — "
                       "look at it with git status before going on",
                       error, project.string(),
                       abort_error ? fmt::format(" (git merge --abort said: {})",
                                                 abort_error->empty() ? "nothing" : *abort_error)
                                   : std::string());
}

}  // namespace

Result<BroughtBack> bring_back_merge(const fs::path& project, const Copy& copy, Work work, const std::string& target,
                                     const std::string& member, const std::string& member_branch,
                                     const BringBackSeams& seams) {
    // An empty branch name is refused, and so is a name starting with "-", which git could read as
    // an option.
    if (member_branch.empty() || member_branch.starts_with('-')) {
        return fail(fmt::format("{}'s work is on no branch this Mac can merge", member));
    }
    if (work.gone) return fail(fmt::format("{}'s copy is not on disk any more", member));

    // Never set: the bring-back runs to its end once started.
    const CancelFlag cancel = std::make_shared<std::atomic<bool>>(false);
    std::optional<PrivateRepo> repo;
    std::string base, tip;
    fs::path common;
    // With no commits, base, tip and repo stay empty; the project-side checks below still run
    // before the empty result is returned.
    if (!work.commits.empty()) {
        auto measured = git_commit_of(project, "refs/heads/" + target);
        if (!measured) return fail(measured.error());
        base = *measured;
        // A copy kept on a workshop is checked through the project itself, and its tip is read
        // from member_branch. A local copy is checked at its own path, and its tip comes from the
        // record's entry for copy.branch.
        Result<CopyGitRecord> record = copy.host ? registered_worktree_check(project, project, false)
                                                 : registered_worktree_check(project, copy.path, true);
        if (!record) return fail(record.error());
        auto member_tip = copy.host ? git_commit_of(project, member_branch)
                                    : registered_branch_tip(*record, "refs/heads/" + copy.branch);
        if (!member_tip) return fail(member_tip.error());
        tip = *member_tip;
        common = record->commondir;
        auto prepared = private_repo_prepare(*record, tip, cancel);
        if (!prepared) return fail(prepared.error());
        repo.emplace(std::move(*prepared));
        auto files = member_range_files(repo->folder, base, tip, cancel);
        if (!files) return fail(files.error());
        if (range_touches_protected(*repo, *files)) {
            auto list = protected_list(*repo, base, tip, cancel);
            if (!list) return fail(list.error());
            return fail(fmt::format("the member range changes protected configuration ({}); submit the registered "
                                    "merge for one-use Touch ID approval in Rules",
                                    *list));
        }
    }

    // This check comes after the range check, so a protected range is refused even when the copy
    // also has uncommitted files.
    if (!work.dirty.empty()) {
        return fail(fmt::format("{} has {} not committed in its copy ({}); tell it to commit, then bring its work back",
                                member, files_count_text(work.dirty.size()),
                                list_and_more(work.dirty, work.dirty.size())));
    }
    auto current = git_run(project, {"branch", "--show-current"});
    if (!current) return fail(current.error());
    // A detached HEAD prints as an empty name and is reported as "no branch".
    if (*current != target) {
        return fail(fmt::format("the project is on {}, and {}'s copy came from {}; switch the project back to {}",
                                current->empty() ? "no branch" : *current, member, target, target));
    }
    auto status = git_run(project, {"status", "--porcelain", "--untracked-files=no"});
    if (!status) return fail(status.error());
    // Untracked files do not block the merge; any tracked change does, with renames listed under
    // their new path.
    if (auto changed = rename_arrow_list(*status); !changed.empty()) {
        return fail(fmt::format("the project has {} not committed ({}); commit or put them aside first — nothing was "
                                "merged",
                                files_count_text(changed.size()), list_and_more(changed, changed.size())));
    }
    if (work.commits.empty()) return BroughtBack{};

    // This runs only for a non-empty range, the case in which repo was set above.
    if (auto imported = member_objects_import(*repo, common, cancel); !imported) return fail(imported.error());

    // Tests may move the target here; head_unchanged then reports false and nothing is merged.
    if (seams.before_range_check) seams.before_range_check();
    auto still = head_unchanged(project, base, target);
    if (!still) return fail(still.error());
    if (!*still) return fail("the target branch changed while the member range was checked");

    auto test_merge = git_command_no_replace(project);
    if (!test_merge) return fail(test_merge.error());
    // merge-tree --write-tree merges without touching the worktree or index. Exit 1 means
    // conflicts, with the tree id on the first line and the conflicted paths after it.
    test_merge->argv.insert(test_merge->argv.end(),
                            {"merge-tree", "--write-tree", "--name-only", "--no-messages", base, tip});
    auto tried = run_process(*test_merge);
    if (!tried) return fail(git_run_error_text(start_failure_reason(tried.error(), "git")));
    // A conflict list is taken only from the complete output of a run that finished.
    if (!tried->timed_out && !tried->out_cut && tried->exit_code == 1) {
        std::vector<std::string> lines = porcelain_records(utf8_lossy(tried->out));
        if (!lines.empty()) lines.erase(lines.begin());  // the tree id
        // std::unique drops only adjacent repeats.
        lines.erase(std::unique(lines.begin(), lines.end()), lines.end());
        // merged is false and hash is empty, but the commit count and files are still returned.
        return BroughtBack{false, "", work.commits.size(), std::move(work.files), std::move(lines)};
    }
    // Exit 0 means the trial merge was clean; any other outcome stops here.
    if (!tried->succeeded() || tried->out_cut) {
        return fail("git could not tell whether the work merges cleanly; nothing was merged");
    }

    if (seams.before_merge_check) seams.before_merge_check();
    still = head_unchanged(project, base, target);
    if (!still) return fail(still.error());
    if (!*still) return fail("the target branch changed while the merge was checked");

    auto merge = git_command_no_replace(project);
    if (!merge) return fail(merge.error());
    // --no-ff always makes a merge commit, and "--" keeps tip from being read as an option.
    merge->argv.insert(merge->argv.end(), {"merge", "--no-ff", "--no-edit", "-q", "-m",
                                           fmt::format("Bring back {}'s work ({})", member, copy.branch), "--", tip});
    if (auto merged = git_output_text(*merge); !merged) return fail(merge_stopped(project, base, merged.error()));

    // This runs only after a successful merge, before HEAD is read for the short hash.
    copy_record_refresh(project);
    auto hash = git_run(project, {"rev-parse", "--short", "HEAD"});
    if (!hash) return fail(hash.error());
    return BroughtBack{true, *hash, work.commits.size(), std::move(work.files), {}};
}

Json bring_back_result_json(BroughtBack result) {
    return Json{{"merged", result.merged},
                {"hash", std::move(result.hash)},
                {"commits", result.commits},
                {"files", std::move(result.files)},
                {"conflicts", std::move(result.conflicts)}};
}

// For example, 0 gives "0 files", 1 gives "1 file" and 3 gives "3 files".
std::string files_count_text(std::size_t n) { return n == 1 ? "1 file" : fmt::format("{} files", n); }

// n is the total to report and may exceed list.size(): three names with n = 10 show those three,
// then " and 5 more".
std::string list_and_more(const std::vector<std::string>& list, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < std::min<std::size_t>({n, 5, list.size()}); ++i) {
        if (i > 0) out += ", ";
        out += list[i];
    }
    if (n > 5) out += fmt::format(" and {} more", n - 5);
    return out;
}

std::vector<std::string> text_list_take(const std::vector<std::string>& list, std::size_t k) {
    // The min keeps a k past the end from reaching beyond the list.
    return {list.begin(), list.begin() + static_cast<std::ptrdiff_t>(std::min(k, list.size()))};
}

// Each record starts with a two-byte status, and ignored entries ("!!") are skipped.
std::vector<std::string> rename_arrow_list(std::string_view porcelain) {
    std::vector<std::string> paths;
    for (const auto& line : porcelain_records(porcelain)) {
        if (line.starts_with("!!")) continue;
        std::string rest;
        if (line.size() > 2) {
            // When the third byte is not a space, the path starts at the third byte.
            std::size_t cut = line[2] == ' ' ? 3 : 2;
            // A cut inside a character gives an empty path rather than half a character.
            bool boundary = cut >= line.size() || (static_cast<unsigned char>(line[cut]) & 0xC0) != 0x80;
            // If the status is not two ASCII bytes, the path stays empty but still takes a slot,
            // so the count holds.
            bool clean = (static_cast<unsigned char>(line[0]) < 0x80) && (static_cast<unsigned char>(line[1]) < 0x80);
            if (boundary && clean) rest = line.substr(cut);
        }
        // For example, "R  old.txt -> new.txt" gives "new.txt".
        if (auto arrow = rest.find(" -> "); arrow != std::string::npos) rest = rest.substr(arrow + 4);
        paths.push_back(std::move(rest));
    }
    return paths;
}

}  // namespace sorvin
