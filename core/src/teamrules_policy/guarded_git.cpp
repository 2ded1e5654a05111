/*
 * Builds git commands that run with a fixed deadline and output cap, hooks and fsmonitor disabled,
 * and a narrowed environment. When the folder lies in a member's copy, GIT_DIR and related
 * variables are also pinned to the copy's verified record. guarded_git_command finds the copy by
 * looking for a copies_folder ancestor with a project folder above it, while
 * guarded_git_command_at is given the copy and project directly. Both go through check_and_pin,
 * which refuses a copy holding a .git that no record names. git_output_text runs a command and
 * turns timeouts, overflows and failures into error texts.
 */
#include "teamrules_policy/guarded_git.hpp"

#include <fmt/format.h>

#include "base/text.hpp"
#include "base/utf8_decode.hpp"
#include "teamrules_policy/dispatch_child.hpp"
#include "teamrules_policy/git_files.hpp"
#include "teamrules_policy/private_git.hpp"

namespace fs = std::filesystem;

namespace sorvin {

using namespace git_files;

namespace {

// The name of the folder that holds member copies; the folder above it is taken as the project.
constexpr std::string_view copies_folder = "копии";

// What git needs from this process besides the usual few: the SSH agent, its
// own config folder and a committer's identity. Nothing that could send git to
// another repository (GIT_DIR, GIT_WORK_TREE, GIT_CONFIG_*, GIT_INDEX_FILE ...)
// passes; those are pinned or left unset here.
const std::vector<std::string>& git_env_keep() {
    // Built once on first use; the language makes the static's initialisation thread-safe.
    static const std::vector<std::string> names = [] {
        std::vector<std::string> n = default_env_keep();
        for (const char* extra : {"SSH_AUTH_SOCK", "XDG_CONFIG_HOME", "GIT_AUTHOR_NAME", "GIT_AUTHOR_EMAIL",
                                  "GIT_COMMITTER_NAME", "GIT_COMMITTER_EMAIL", "EMAIL"}) {
            n.emplace_back(extra);
        }
        return n;
    }();
    return names;
}

ProcessCall plain_command(const fs::path& folder) {
    ProcessCall call;
    // hooksPath=/dev/null keeps repository hooks from running, core.fsmonitor=false keeps git from
    // starting a monitor program, and log.showSignature=false keeps signature checks out of log
    // output.
    call.argv = {"git", "-c", "core.fsmonitor=false", "-c", "core.hooksPath=/dev/null", "-c", "log.showSignature=false"};
    call.cwd = folder;
    call.env_keep = git_env_keep();
    // GIT_TERMINAL_PROMPT=0 makes git fail instead of asking for credentials on a terminal.
    call.env_set = {{"GIT_TERMINAL_PROMPT", "0"}};
    call.deadline = guarded_git_deadline;
    call.kill_grace = std::chrono::milliseconds(0);
    call.output_cap = guarded_git_output_cap;
    call.stop_at_cap = true;
    call.end_group = true;
    return call;
}

std::string unknown_git_entry(const fs::path& copy) {
    return fmt::format(
        "the copy {} has a .git the project's git keeps no record of (its record or its .git was changed); the window "
        "does not run git there — look at the copy before using it",
        copy.string());
}

// The verified record pins the command; no record is refused when a ".git"
// stands between `from` and the copy's root.
Status check_and_pin(ProcessCall& call, const fs::path& from, const fs::path& copy, const fs::path& common) {
    auto record = check_copy_git_record(copy, common);
    if (!record) return fail(record.error());
    // A record that is found pins the environment. A copy with no record runs unpinned, but only
    // when no .git lies between from and the copy's root.
    if (*record) return pin_git_environment(call, **record);
    if (copy_has_git_entry(from, copy)) return fail(unknown_git_entry(copy));
    return ok();
}

}  // namespace

Result<ProcessCall> guarded_git_command(const fs::path& folder) {
    ProcessCall call = plain_command(folder);
    auto resolved = git_files::resolved(folder);
    // A folder that cannot be resolved gets the plain command, with no pinning.
    if (!resolved) return call;

    std::vector<fs::path> up;  // the resolved folder, then each parent up to the root
    for (fs::path p = *resolved;; p = p.parent_path()) {
        up.push_back(p);
        if (p == p.parent_path()) break;
    }
    // up[i] is a copy when its parent up[i+1] is named copies_folder and a project up[i+2] exists
    // above that. For example, for /p/<copies_folder>/x/src, the match is at i=1, the copy is
    // /p/<copies_folder>/x and the project is /p.
    for (std::size_t i = 0; i + 1 < up.size(); ++i) {
        if (up[i + 1].filename() != copies_folder || i + 2 >= up.size()) continue;
        // Among nested copies the outermost wins.
        bool nested = false;
        // Looks for copies_folder above the project, from up[i+3] on; when one is found, this
        // match is skipped so that the outer one is used.
        for (std::size_t j = i + 3; j < up.size() && !nested; ++j) nested = up[j].filename() == copies_folder;
        if (nested) continue;
        auto common = common_git_dir_read(up[i + 2]);
        // A would-be project with no git repository is not a copy, so the search continues upward.
        if (!common) continue;
        // from is the resolved starting folder, so a .git anywhere from it up to the copy's root
        // counts.
        auto pinned = check_and_pin(call, *resolved, up[i], *common);
        if (!pinned) return fail(pinned.error());
        return call;
    }
    return call;
}

Result<ProcessCall> git_command_no_replace(const fs::path& folder) {
    auto call = guarded_git_command(folder);
    // The variable is added only on success; an error passes through unchanged.
    if (call) call->env_set["GIT_NO_REPLACE_OBJECTS"] = "1";
    return call;
}

Result<ProcessCall> guarded_git_command_at(const fs::path& copy, const fs::path& project) {
    ProcessCall call = plain_command(copy);
    auto resolved = resolved_or_error(copy);
    if (!resolved) return fail(copy.string() + ": " + resolved.error());
    // Without a repository for project, only a .git at the copy's root is checked, and one found
    // there is refused as unknown.
    if (auto common = common_git_dir_read(project)) {
        auto pinned = check_and_pin(call, *resolved, *resolved, *common);
        if (!pinned) return fail(pinned.error());
        return call;
    }
    if (exists_following(*resolved / ".git")) return fail(unknown_git_entry(*resolved));
    return call;
}

Result<std::string> git_output_text(const ProcessCall& command) {
    auto ran = run_process(command);
    // The runner's own "could not start git: " prefix is dropped before the text is reworded.
    if (!ran) return fail(git_run_error_text(start_failure_reason(ran.error(), "git")));
    if (ran->timed_out) {
        double seconds = std::chrono::duration<double>(command.deadline).count();
        return fail(fmt::format("git did not finish within {:g} seconds and was stopped", seconds));
    }
    if (ran->out_cut || ran->err_cut) {
        std::size_t cap = command.output_cap;
        // The cap is shown in MiB when it is a whole number of them; for example, 8388608 gives "8
        // MiB" and 1000 gives "1000 bytes".
        std::string size = cap % (1u << 20) == 0 ? fmt::format("{} MiB", cap >> 20) : fmt::format("{} bytes", cap);
        return fail(fmt::format("git printed more than {} and was stopped", size));
    }
    // A failing run reports git's standard error and a successful one its standard output, both
    // decoded lossily and trimmed, so leading and trailing blanks are lost.
    if (!ran->succeeded()) return fail(std::string(trim_white_space(utf8_lossy(ran->err))));
    return std::string(trim_white_space(utf8_lossy(ran->out)));
}

Result<std::string> git_run(const fs::path& folder, const std::vector<std::string>& args) {
    auto call = guarded_git_command(folder);
    if (!call) return fail(call.error());
    call->argv.insert(call->argv.end(), args.begin(), args.end());
    return git_output_text(*call);
}

Result<std::string> git_run_at(const fs::path& copy, const fs::path& project, const std::vector<std::string>& args) {
    auto call = guarded_git_command_at(copy, project);
    if (!call) return fail(call.error());
    call->argv.insert(call->argv.end(), args.begin(), args.end());
    return git_output_text(*call);
}

Status pin_git_environment(ProcessCall& command, const CopyGitRecord& record) {
    auto private_dir = private_git_check(record);
    if (!private_dir) return fail(private_dir.error());
    // A private git folder replaces all four locations, objects included, and replacement objects
    // are turned off in this case. Otherwise the record's own folders are used, with a private
    // objects folder added only when one exists.
    if (*private_dir) {
        for (auto& [name, value] : git_env_pairs(record.worktree, **private_dir)) command.env_set[name] = value;
        command.env_set["GIT_NO_REPLACE_OBJECTS"] = "1";
        return ok();
    }
    command.env_set["GIT_DIR"] = record.gitdir.string();
    command.env_set["GIT_COMMON_DIR"] = record.commondir.string();
    command.env_set["GIT_WORK_TREE"] = record.worktree.string();
    auto objects = private_objects_dir(record);
    if (!objects) return fail(objects.error());
    if (*objects) command.env_set["GIT_OBJECT_DIRECTORY"] = (*objects)->string();
    return ok();
}

std::vector<std::pair<std::string, std::string>> git_env_pairs(const fs::path& worktree, const fs::path& private_dir) {
    // GIT_DIR and GIT_COMMON_DIR name the same folder, so the private folder serves as a whole
    // repository with its own objects subfolder.
    return {{"GIT_DIR", private_dir.string()},
            {"GIT_COMMON_DIR", private_dir.string()},
            {"GIT_WORK_TREE", worktree.string()},
            {"GIT_OBJECT_DIRECTORY", (private_dir / "objects").string()}};
}

std::string git_run_error_text(std::string_view e) { return fmt::format("git could not be run: {}", e); }

Result<bool> head_unchanged(const fs::path& folder, const std::string& commit, const std::string& branch) {
    auto head = git_run(folder, {"rev-parse", "--verify", "HEAD"});
    if (!head) return fail(head.error());
    // HEAD must still be on the given commit and be the symbolic ref refs/heads/<branch>. On a
    // detached HEAD, symbolic-ref fails and that failure is returned as an error.
    if (*head != commit) return false;
    auto ref = git_run(folder, {"symbolic-ref", "--quiet", "HEAD"});
    if (!ref) return fail(ref.error());
    return *ref == "refs/heads/" + branch;
}

std::vector<std::string> porcelain_records(std::string_view text) {
    std::vector<std::string> lines;
    // Lines that are empty or hold only white space are dropped. Trailing white space is removed
    // and leading white space is kept.
    for (std::string_view line : text_lines(text)) {
        if (std::string_view kept = trim_white_space_end(line); !kept.empty()) lines.emplace_back(kept);
    }
    return lines;
}

}  // namespace sorvin
