/*
 * Builds git commands that ignore the person's and the project's git set-up, and runs them on a
 * private repository folder. hardened_git makes the base command. private_repo_git adds
 * "--git-dir=repo" and hands it to the dispatch runner with a 90 s limit. git_failed_text accepts
 * only exit 0 from that. git_for_record is the separate, bare command for a verified copy record.
 * The remaining helpers give unique temporary names and remove or rename files relative to an open
 * folder descriptor.
 */
#include "teamrules_policy/hardened_git.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>

#include "teamrules_policy/git_files.hpp"

namespace fs = std::filesystem;

namespace sorvin {

namespace {

// A fixed path, so a PATH search cannot pick another program named git.
constexpr const char* fixed_git = "/usr/bin/git";

// The C calls below stop at the first NUL, so such a name would address a shorter, different file;
// it is refused instead.
bool holds_nul(const std::string& name) { return name.find('\0') != std::string::npos; }

}  // namespace

ProcessCall hardened_git(const fs::path& folder) {
    ProcessCall call;
    // The "-c" options hold for this run only. Hooks come from `folder`/hooks, so that folder must
    // stay empty when no hook may run; private_repo_prepare creates it empty.
    call.argv = {fixed_git, "-c", "core.hooksPath=" + folder.string() + "/hooks", "-c", "http.followRedirects=false"};
    // Only these two are taken from this process, and only when set.
    call.env_keep = {"HOME", "SSH_AUTH_SOCK"};
    // Skips the system config, points the global config at /dev/null, forbids prompts, ignores
    // replace refs, runs ssh without a config file and in batch mode, and allows only the https
    // and ssh transports.
    call.env_set = {
        {"PATH", "/usr/bin:/bin"},
        {"GIT_CONFIG_NOSYSTEM", "1"},
        {"GIT_CONFIG_GLOBAL", "/dev/null"},
        {"GIT_TERMINAL_PROMPT", "0"},
        {"GIT_NO_REPLACE_OBJECTS", "1"},
        {"GIT_SSH_COMMAND", "/usr/bin/ssh -F /dev/null -o BatchMode=yes"},
        {"GIT_ALLOW_PROTOCOL", "https:ssh"},
    };
    call.cwd = folder;
    return call;
}

Result<DispatchOutput> private_repo_git(const fs::path& folder, const std::vector<std::string>& args,
                                        const CancelFlag& cancel) {
    ProcessCall call = hardened_git(folder);
    // "init" creates "repo" itself, so it gets no --git-dir. Every other command targets the bare
    // "repo": for example {"cat-file", "-t", tip} becomes git -c … --git-dir=repo cat-file -t tip.
    if (args.empty() || args.front() != "init") call.argv.push_back("--git-dir=repo");
    call.argv.insert(call.argv.end(), args.begin(), args.end());
    // The empty descriptor stands where other callers pass the child's standard input.
    return run_dispatch_child(std::move(call), std::chrono::seconds(90), cancel, OwnedFd(), folder);
}

Result<std::string> git_failed_text(const fs::path& folder, const std::vector<std::string>& args,
                                    const CancelFlag& cancel) {
    auto ran = private_repo_git(folder, args, cancel);
    if (!ran) return fail(ran.error());
    if (ran->exited && ran->code == 0) return std::move(ran->out);
    // A git ended by a signal has no exit code; "signal" says so in its place.
    std::string code = ran->exited ? std::to_string(ran->code) : "signal";
    // For example, args {"log", …} ending with code 128 give "Git log failed (exit 128)".
    return fail("Git " + (args.empty() ? std::string() : args.front()) + " failed (exit " + code + ")");
}

ProcessCall git_for_record(const CopyGitRecord& record) {
    ProcessCall call;
    // No -c options and no PATH are given. The three variables below tie git to the record's
    // folders, whatever a ".git" in the working folder says.
    call.argv = {fixed_git};
    call.env_keep = {};
    call.env_set = {
        {"GIT_DIR", record.gitdir.string()},
        {"GIT_COMMON_DIR", record.commondir.string()},
        {"GIT_WORK_TREE", record.worktree.string()},
    };
    return call;
}

std::string temp_name_pid() {
    // It is static and atomic, so concurrent callers each get a distinct number. Relaxed order is
    // enough because only uniqueness matters.
    static std::atomic<std::uint64_t> counter{0};
    // For example, the third call in process 4120 gives "4120-2".
    return std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1, std::memory_order_relaxed));
}

std::vector<std::string> ref_lines_kept(std::string_view listing, const std::vector<std::string>& excluded) {
    std::vector<std::string> kept;
    for (std::string_view line : git_files::text_lines(listing)) {
        std::size_t space = line.find(' ');
        // Lines without a space carry no reference name and are dropped.
        if (space == std::string_view::npos) continue;
        // In "abc123 refs/heads/main" the name is "refs/heads/main"; it must match an excluded
        // entry exactly to be dropped.
        std::string_view name = line.substr(space + 1);
        if (std::find(excluded.begin(), excluded.end(), name) == excluded.end()) kept.emplace_back(line);
    }
    return kept;
}

Status unlink_at(int folder_fd, const std::string& name) {
    if (holds_nul(name)) return fail("the file name holds a NUL byte");
    // Flag 0 removes only a non-directory entry.
    if (::unlinkat(folder_fd, name.c_str(), 0) != 0) return fail(errno_text(errno));
    return ok();
}

Status exclude_rename_at(int folder_fd, const std::string& temp) {
    if (holds_nul(temp)) return fail("the file name holds a NUL byte");
    // Both names lie in the same folder, so renameat replaces an existing "exclude" in one step.
    if (::renameat(folder_fd, temp.c_str(), folder_fd, "exclude") != 0) return fail(errno_text(errno));
    return ok();
}

std::string temp_drop_error_text(int folder_fd, const std::string& temp, const std::string& error) {
    (void)unlink_at(folder_fd, temp);
    return error;
}

}  // namespace sorvin
