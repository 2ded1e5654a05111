/*
 * Tests the hardened git command and the dispatch runner it runs under. hardened_git builds a
 * ProcessCall whose argv starts with /usr/bin/git and fixed -c options, and whose environment is a
 * fixed set. That keeps user and system config, project hooks, file transport and inherited GIT_
 * variables from reaching the child. run_dispatch_child takes a call, a time limit, a cancel flag,
 * an optional input descriptor and a parent folder. The DispatchChild tests check that it stops
 * the child's whole process group on timeout, overflow or cancel, and that test::rules_folders
 * finds nothing left in the parent. The last tests cover small helpers.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include "support/process_state.hpp"
#include "support/scoped_env.hpp"
#include "teamrules_policy/dispatch_child.hpp"
#include "teamrules_policy/git_fixture.hpp"
#include "teamrules_policy/hardened_git.hpp"

namespace sorvin {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::git;
using test::GitProject;
using test::put;

using test::no_cancel;

// Runs a hardened command in `folder` under the dispatch runner.
Result<DispatchOutput> run_hardened(const fs::path& folder, std::vector<std::string> args) {
    // The caller's arguments go after the fixed -c prefix so those options apply to the
    // subcommand; no cancel, no input, and a 30 s limit.
    ProcessCall call = hardened_git(folder);
    call.argv.insert(call.argv.end(), args.begin(), args.end());
    return run_dispatch_child(std::move(call), 30s, no_cancel(), OwnedFd(), folder);
}

TEST(HardenedGit, ReadsNoUserOrSystemConfiguration) {
    GitProject p;
    test::TempDir home;
    // Both the home config file and the XDG one are set up, so either path leaking would show in
    // the listing.
    put(home / ".gitconfig", "[sorvin]\n\tfromhome = yes\n");
    put(home / ".config" / "git" / "config", "[sorvin]\n\tfromxdg = yes\n");
    test::ScopedEnv env("HOME", home.path().c_str());
    auto listed = run_hardened(p.root, {"config", "--list", "--show-scope"});
    ASSERT_TRUE(listed) << listed.error();
    EXPECT_EQ(listed->code, 0);
    EXPECT_EQ(listed->out.find("fromhome"), std::string::npos) << listed->out;
    EXPECT_EQ(listed->out.find("fromxdg"), std::string::npos) << listed->out;
    // With no global or system scope in the listing, git read neither kind of file.
    EXPECT_EQ(listed->out.find("global"), std::string::npos) << listed->out;
    EXPECT_EQ(listed->out.find("system"), std::string::npos) << listed->out;
    // The repository's own local config still appears, which shows the listing itself worked.
    EXPECT_NE(listed->out.find("local\tcore.repositoryformatversion"), std::string::npos) << listed->out;
}

TEST(HardenedGit, AProjectHookNeverRuns) {
    GitProject p;
    fs::path mark = p.tmp / "hook ran";
    // The hook touches mark, so the mark's existence tells whether the hook ran.
    put(p.root / ".git" / "hooks" / "post-checkout", "#!/bin/sh\ntouch '" + mark.string() + "'\n");
    fs::permissions(p.root / ".git" / "hooks" / "post-checkout", fs::perms::owner_all);
    // The hardened prefix sets core.hooksPath to a hooks folder under the run folder, not the
    // project's .git/hooks.
    auto r = run_hardened(p.root, {"checkout", "-q", "-b", "другая"});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->code, 0);
    EXPECT_FALSE(fs::exists(mark));
    // The hook is real: git run plainly does start it.
    git(p.root, {"checkout", "-q", "main"});
    EXPECT_TRUE(fs::exists(mark));
}

TEST(HardenedGit, OnlyHttpsAndSshTransportsAreAllowed) {
    GitProject p;
    test::TempDir into;
    // The run itself succeeds, but git exits nonzero because file is not in GIT_ALLOW_PROTOCOL.
    auto r = run_hardened(into.path(), {"clone", "-q", "file://" + p.root.string(), "клон"});
    ASSERT_TRUE(r) << r.error();
    EXPECT_NE(r->code, 0);
    EXPECT_FALSE(fs::exists(into / "клон" / "README.md"));
}

TEST(HardenedGit, TheChildGetsOnlyTheHardenedEnvironment) {
    struct Case {
        const char* what;
        const char* home;
        std::set<std::string> want;
    };
    const std::set<std::string> fixed = {"PATH=/usr/bin:/bin", "GIT_CONFIG_NOSYSTEM=1", "GIT_CONFIG_GLOBAL=/dev/null",
                                         "GIT_TERMINAL_PROMPT=0", "GIT_NO_REPLACE_OBJECTS=1",
                                         "GIT_SSH_COMMAND=/usr/bin/ssh -F /dev/null -o BatchMode=yes",
                                         "GIT_ALLOW_PROTOCOL=https:ssh", "SSH_AUTH_SOCK=/run/агент.sock"};
    test::TempDir tmp;
    // Runs once with HOME set and once with nullptr, for which the expected set has no HOME line.
    for (const char* home : {"/home/тест", static_cast<const char*>(nullptr)}) {
        SCOPED_TRACE(home ? home : "no HOME");
        test::ScopedEnv env("HOME", home);
        // SSH_AUTH_SOCK passes through, while GIT_DIR and LANG, also set here, must be dropped.
        env.set("SSH_AUTH_SOCK", "/run/агент.sock");
        env.set("GIT_DIR", "/elsewhere");
        env.set("LANG", "C.UTF-8");
        ProcessCall call = hardened_git(tmp.path());
        // /usr/bin/env replaces git so the child prints its whole environment, one variable per
        // line.
        call.argv = {"/usr/bin/env"};
        auto ran = run_process(call);
        ASSERT_TRUE(ran && ran->succeeded());
        std::set<std::string> got;
        std::istringstream lines(ran->out);
        // Collected into a set, so the comparison ignores order.
        for (std::string line; std::getline(lines, line);) got.insert(line);
        std::set<std::string> want = fixed;
        if (home) want.insert(std::string("HOME=") + home);
        EXPECT_EQ(got, want);
    }
    // The hooks path is built from the folder given, and HTTP redirects are turned off.
    EXPECT_EQ(hardened_git(tmp.path()).argv,
              (std::vector<std::string>{"/usr/bin/git", "-c", "core.hooksPath=" + tmp.path().string() + "/hooks", "-c",
                                        "http.followRedirects=false"}));
}

TEST(HardenedGit, PrivateRepositoryCommandsNameTheRepositoryAndTheirFailures) {
    test::TempDir folder;
    // On success the command's standard output is the value; init prints nothing with -q.
    auto init = git_failed_text(folder.path(), {"init", "-q", "--bare", "--template=", "repo"}, no_cancel());
    ASSERT_TRUE(init) << init.error();
    EXPECT_TRUE(fs::exists(folder / "repo" / "HEAD"));
    auto missing = git_failed_text(folder.path(), {"config", "--get", "нет.такого"}, no_cancel());
    // The failure names the subcommand and exit code: config --get exits 1 when the key is
    // missing.
    EXPECT_EQ(missing, std::unexpected(std::string("Git config failed (exit 1)")));
    auto bare = git_failed_text(folder.path(), {"rev-parse", "--is-bare-repository"}, no_cancel());
    ASSERT_TRUE(bare) << bare.error();
    // The output is kept untrimmed, line feed included.
    EXPECT_EQ(*bare, "true\n");
    EXPECT_TRUE(test::rules_folders(folder.path()).empty());
}

TEST(DispatchChild, AChildPastItsLimitIsStoppedWithItsGroupAndFolder) {
    test::TempDir parent;
    fs::path pid_file = parent / "child pid";
    // The background sleep records its pid; wait keeps sh alive past the 300 ms limit.
    ProcessCall call{.argv = {"sh", "-c", "sleep 60 & echo $! > '" + pid_file.string() + "'; wait"}};
    auto r = run_dispatch_child(call, 300ms, no_cancel(), OwnedFd(), parent.path());
    EXPECT_EQ(r, std::unexpected(std::string("dispatch timed out")));
    // The sleep's end shows the group was stopped along with sh.
    EXPECT_TRUE(test::ended_soon(std::stoi(test::read_file(pid_file))));
    EXPECT_TRUE(test::rules_folders(parent.path()).empty());
}

TEST(DispatchChild, AFloodingChildIsStoppedAtEightMebibytes) {
    test::TempDir parent;
    fs::path pid_file = parent / "child pid";
    // exec makes yes the group's leader while the background sleep lives on.
    ProcessCall call{.argv = {"sh", "-c", "sleep 60 & echo $! > '" + pid_file.string() + "'; exec yes"}};
    auto r = run_dispatch_child(call, 60s, no_cancel(), OwnedFd(), parent.path());
    EXPECT_EQ(r, std::unexpected(std::string("dispatch output exceeded its limit")));
    EXPECT_TRUE(test::ended_soon(std::stoi(test::read_file(pid_file))));
    EXPECT_TRUE(test::rules_folders(parent.path()).empty());
}

TEST(DispatchChild, AChildThatEndsLeavesNothingOfItsGroupBehind) {
    test::TempDir parent;
    fs::path pid_file = parent / "child pid";
    put(parent / "вход", "строка\n");
    // The file becomes the child's standard input; cat copies it to standard output.
    OwnedFd input(::open((parent / "вход").c_str(), O_RDONLY | O_CLOEXEC));
    ProcessCall call{.argv = {"sh", "-c", "sleep 60 & echo $! > '" + pid_file.string() + "'; cat; echo oops >&2; exit 3"}};
    auto r = run_dispatch_child(call, 30s, no_cancel(), std::move(input), parent.path());
    ASSERT_TRUE(r) << r.error();
    // Only standard output is captured, so "oops" on standard error is absent.
    EXPECT_EQ(r->out, "строка\n");  // standard error is discarded
    EXPECT_TRUE(r->exited);
    EXPECT_EQ(r->code, 3);
    // Even after a normal exit, the background sleep left in the group is stopped.
    EXPECT_TRUE(test::ended_soon(std::stoi(test::read_file(pid_file))));
    EXPECT_TRUE(test::rules_folders(parent.path()).empty());
}

TEST(DispatchChild, ACancelFlagStopsItBeforeAndWhileItRuns) {
    test::TempDir parent;
    auto cancel = std::make_shared<std::atomic<bool>>(true);
    ProcessCall call{.argv = {"sleep", "60"}};
    // A flag already set refuses the call before the child starts.
    EXPECT_EQ(run_dispatch_child(call, 30s, cancel, OwnedFd(), parent.path()),
              std::unexpected(std::string("dispatch cancelled")));
    EXPECT_TRUE(test::rules_folders(parent.path()).empty());

    cancel->store(false);
    // The flag is raised 100 ms into a 60 s sleep, which tests cancelling while the child runs.
    std::thread setter([&] {
        std::this_thread::sleep_for(100ms);
        cancel->store(true);
    });
    auto started = std::chrono::steady_clock::now();
    auto r = run_dispatch_child(call, 30s, cancel, OwnedFd(), parent.path());
    setter.join();
    EXPECT_EQ(r, std::unexpected(std::string("dispatch cancelled")));
    // Ending well under the 30 s limit shows that cancellation, not the timeout, stopped it.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
    EXPECT_TRUE(test::rules_folders(parent.path()).empty());
}

// A name is "sorvin-rules-" (13 characters) followed by 64 lowercase hex digits; the folder is
// created with mode 0700.
TEST(DispatchChild, TemporaryNamesAreRandomPrivateFolders) {
    test::TempDir parent;
    auto a = dispatch_temp_name(parent.path());
    auto b = dispatch_temp_name(parent.path());
    ASSERT_TRUE(a && b);
    EXPECT_NE(*a, *b);
    std::string name = a->filename();
    ASSERT_EQ(name.size(), 13u + 64u);
    EXPECT_TRUE(name.starts_with("sorvin-rules-"));
    EXPECT_EQ(name.find_first_not_of("0123456789abcdef", 13), std::string::npos);
    EXPECT_EQ(fs::status(*a).permissions() & fs::perms::all, fs::perms::owner_all);
    // A missing parent makes creation fail.
    EXPECT_FALSE(dispatch_temp_name(parent / "нет"));
}

TEST(HardenedGit, SmallHelpers) {
    // Lines whose ref is in the given set are dropped, and so are lines without a space. The CR is
    // stripped before matching, so "b refs/heads/y\r" goes too.
    EXPECT_EQ(ref_lines_kept("a refs/heads/x\nno-space\nb refs/heads/y\r\nc refs/tags/t\n", {"refs/heads/y"}),
              (std::vector<std::string>{"a refs/heads/x", "c refs/tags/t"}));
    // Two calls differ, and each starts with this process's pid and a dash.
    EXPECT_NE(temp_name_pid(), temp_name_pid());
    EXPECT_TRUE(temp_name_pid().starts_with(std::to_string(::getpid()) + "-"));
    test::TempDir folder;
    OwnedFd dir(::open(folder.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // The length-taking constructor keeps the embedded NUL, which a const char* constructor would
    // stop at.
    EXPECT_EQ(unlink_at(dir.get(), std::string("a\0b", 3)), std::unexpected(std::string("the file name holds a NUL byte")));
    put(folder / "exclude.tmp", "x\n");
    // exclude.tmp is renamed to exclude inside the open directory.
    ASSERT_TRUE(exclude_rename_at(dir.get(), "exclude.tmp"));
    EXPECT_EQ(test::read_file(folder / "exclude"), "x\n");
    put(folder / "t", "y");
    // The temporary file is removed, and the given error text is answered unchanged.
    EXPECT_EQ(temp_drop_error_text(dir.get(), "t", "disk full"), "disk full");
    EXPECT_FALSE(fs::exists(folder / "t"));
}

TEST(HardenedGit, TheRecordCommandCarriesOnlyTheRecordsFolders) {
    // Fields in order: work tree, record gitdir, commondir.
    CopyGitRecord r{"/w", "/c/worktrees/a", "/c"};
    ProcessCall call = git_for_record(r);
    call.argv = {"/usr/bin/env"};
    auto ran = run_process(call);
    ASSERT_TRUE(ran && ran->succeeded());
    // Only these three variables reach the child; nothing else from this process's environment is
    // passed.
    EXPECT_EQ(ran->out, "GIT_COMMON_DIR=/c\nGIT_DIR=/c/worktrees/a\nGIT_WORK_TREE=/w\n");
}

}  // namespace
}  // namespace sorvin
