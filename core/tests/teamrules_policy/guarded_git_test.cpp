/*
 * Tests the guarded git runner. guarded_git_command works out which copy a folder lies in and pins
 * GIT_DIR, GIT_COMMON_DIR and GIT_WORK_TREE to it, adding GIT_OBJECT_DIRECTORY and
 * GIT_NO_REPLACE_OBJECTS when a private folder is present. git_run and git_run_at refuse a copy
 * whose record was changed before any git process starts. git_output_text enforces a deadline and
 * an output cap on the call it is given. Each test builds a fresh GitProject, adds copies with
 * add_copy, and either inspects the command or runs it. A FakeGit placed first on PATH records its
 * arguments, so refusal tests can show that no git started, and runaway tests can drive a child
 * that misbehaves.
 */
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <string>

#include "support/process_state.hpp"
#include "support/scoped_env.hpp"
#include "teamrules_policy/git_fixture.hpp"
#include "teamrules_policy/guarded_git.hpp"
#include "teamrules_policy/private_folder.hpp"

namespace sorvin {
namespace {

namespace fs = std::filesystem;
using test::git;
using test::GitProject;
using test::put;

// The expected refusal when a copy's .git leads to a git dir the project has no record of;
// with_path fills {} with the copy's canonical path.
constexpr const char* unknown_git =
    "the copy {} has a .git the project's git keeps no record of (its record or its .git was changed); the window "
    "does not run git there — look at the copy before using it";

// Replaces only the first "{}"; a sentence without one would give find npos, and replace then
// throws std::out_of_range.
std::string with_path(const char* sentence, const fs::path& p) {
    std::string s = sentence;
    return s.replace(s.find("{}"), 2, p.string());
}

// A "git" earlier on PATH that only leaves a mark (and the arguments it got):
// whether a refused call started any git at all.
struct FakeGit {
    // The folder holding the fake script; it is prepended to PATH below.
    test::TempDir bin;
    // Declared after bin so bin is already built when mark is initialised from it.
    fs::path mark = bin / "ran";
    test::ScopedEnv env;
    explicit FakeGit(const std::string& body = "") {
        // Each run appends its arguments as one line to mark, then runs body, so a test can make
        // the fake hang or flood.
        put(bin / "git", "#!/bin/sh\necho \"$@\" >> '" + mark.string() + "'\n" + body);
        fs::permissions(bin / "git", fs::perms::owner_all);
        // guarded_git_command puts the bare name "git" in argv, so a PATH lookup finds this script
        // first; the ScopedEnv member holds the change.
        env.set("PATH", bin.path().string() + ":" + std::getenv("PATH"));
    }
    // The mark exists once the script has run at least once.
    bool ran() const { return fs::exists(mark); }
};

// A sub-folder whose name has spaces and non-ASCII letters has to resolve to the copy's own
// record, both when git runs and in the environment that pins it.
TEST(GuardedGit, CopyFromASubFolderRunsWithItsRecordPinned) {
    GitProject p;
    fs::path copy = p.add_copy("a");
    fs::path sub = copy / "папка с пробелом";
    fs::create_directories(sub);

    auto branch = git_run(sub, {"rev-parse", "--abbrev-ref", "HEAD"});
    ASSERT_TRUE(branch) << branch.error();
    EXPECT_EQ(*branch, "sorvin/a");
    auto git_dir = git_run(sub, {"rev-parse", "--absolute-git-dir"});
    ASSERT_TRUE(git_dir) << git_dir.error();
    // Plain git inside the copy already reaches the record, so the pins below are checked against
    // what git itself reports.
    EXPECT_EQ(fs::path(*git_dir), fs::canonical(p.record_of("a")));

    auto call = guarded_git_command(sub);
    ASSERT_TRUE(call) << call.error();
    EXPECT_EQ(call->env_set["GIT_DIR"], fs::canonical(p.record_of("a")).string());
    EXPECT_EQ(call->env_set["GIT_COMMON_DIR"], fs::canonical(p.root / ".git").string());
    EXPECT_EQ(call->env_set["GIT_WORK_TREE"], fs::canonical(copy).string());
    // No private folder was built here, so this variable stays unset; the private folder test
    // shows the case where it is set.
    EXPECT_FALSE(call->env_set.contains("GIT_NO_REPLACE_OBJECTS"));
    // cwd keeps the spelling the caller gave, while the pinned paths are canonical.
    EXPECT_EQ(call->cwd, sub);  // the folder as given, not resolved
    // Besides the bare name "git", the fixed prefix turns off fsmonitor, hooks and signature
    // display for every guarded call.
    const std::vector<std::string> fixed = {"git", "-c", "core.fsmonitor=false", "-c", "core.hooksPath=/dev/null",
                                            "-c", "log.showSignature=false"};
    EXPECT_EQ(call->argv, fixed);
}

// Builds the refusal sentence for a changed record. It always names the record of the copy called
// "a" under the project's canonical .git/worktrees, so it serves only cases that use that copy.
std::string record_changed(GitProject& p, const fs::path& copy, const char* reason) {
    return "the copy " + fs::canonical(copy).string() + "'s git record was changed (" + reason +
           "); the window does not run git there — look at " +
           (fs::canonical(p.root / ".git") / "worktrees" / "a").string() + " before using the copy";
}

TEST(GuardedGit, ChangedRecordsAreRefusedBeforeAnyGitStarts) {
    struct Case {
        const char* what;
        // Makes the copy to be refused and answers it with the expected sentence.
        std::pair<fs::path, std::string> (*make)(GitProject&);
    };
    // Each case gives a different way a copy's record or .git can stop matching the project.
    const Case cases[] = {
        {"a config.worktree written into its record",
         [](GitProject& p) {
             fs::path copy = p.add_copy("a");
             // A config.worktree inside the record could carry settings such as hooksPath into
             // every git run in the copy.
             put(p.record_of("a") / "config.worktree", "[core]\n\thooksPath = h\n");
             return std::pair{copy, record_changed(p, copy, "a config.worktree was written into it")};
         }},
        {"a commondir pointing elsewhere",
         [](GitProject& p) {
             fs::path copy = p.add_copy("a");
             fs::path other = p.root.parent_path() / "другой";
             fs::create_directories(other);
             git(other, {"init", "-q"});
             // The record's commondir now points at an unrelated repository's .git.
             put(p.record_of("a") / "commondir", (other / ".git").string() + "\n");
             return std::pair{copy, record_changed(p, copy, "its commondir leads somewhere else than the project's .git")};
         }},
        {"a .git file pointing into another repository",
         [](GitProject& p) {
             // A worktree of another repository, standing among the project's copies.
             fs::path other = p.root.parent_path() / "чужой";
             fs::create_directories(other);
             // The foreign repository needs a commit before worktree add can create a branch.
             git(other, {"init", "-q", "-b", "main"});
             git(other, {"commit", "-q", "--allow-empty", "-m", "x"});
             fs::path copy = p.copies / "a";
             // The worktree goes where a project copy would be and uses the same branch name, but
             // the project's git keeps no record of it, so the unknown_git sentence is expected.
             git(other, {"worktree", "add", "-q", "-b", "sorvin/a", copy.string()});
             return std::pair{copy, with_path(unknown_git, fs::canonical(copy))};
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets a fresh project, so one case's changes cannot affect the next.
        GitProject p;
        auto [copy, sentence] = c.make(p);
        fs::create_directories(copy / "sub");
        // FakeGit is made after make(p), so the fixture's own git calls above still reach the real
        // git.
        FakeGit fake;
        // The refusal must hold from the copy itself and from a folder beneath it.
        for (const fs::path& from : {copy, copy / "sub"}) {
            auto r = git_run(from, {"status"});
            // If the call wrongly succeeds, its output is printed.
            ASSERT_FALSE(r) << *r;
            EXPECT_EQ(r.error(), sentence);
        }
        auto at = git_run_at(copy, p.root, {"status"});
        ASSERT_FALSE(at);
        EXPECT_EQ(at.error(), sentence);
        // Only the real git would pass the checks, so the fake's missing mark shows that no git
        // started for any of the three calls.
        EXPECT_FALSE(fake.ran());
    }
}

// Only the copy's .git file is rewritten; the record itself is intact, so the copy is not refused.
// The pinned GIT_DIR overrides the file, and git still reports the record.
TEST(GuardedGit, ARewrittenDotGitCannotLeadGitAwayFromTheRecord) {
    GitProject p;
    fs::path copy = p.add_copy("a");
    fs::path other = p.root.parent_path() / "чужой";
    fs::create_directories(other);
    git(other, {"init", "-q"});
    put(copy / ".git", "gitdir: " + (other / ".git").string() + "\n");
    auto git_dir = git_run(copy, {"rev-parse", "--absolute-git-dir"});
    ASSERT_TRUE(git_dir) << git_dir.error();
    EXPECT_EQ(fs::path(*git_dir), fs::canonical(p.record_of("a")));
}

// The counterpart to the refusal test: on a sound copy the fake does run, so its missing mark
// there carries meaning.
TEST(GuardedGit, TheFakeGitDoesRunWhereNothingIsRefused) {
    GitProject p;
    fs::path copy = p.add_copy("a");
    FakeGit fake;
    auto r = git_run(copy, {"status"});
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(fake.ran());
    // The fake recorded the fixed -c options, which shows the guarded prefix reaches the started
    // git.
    EXPECT_NE(test::read_file(fake.mark).find("core.hooksPath=/dev/null"), std::string::npos);
}

// A missing folder has no copy to pin, so the command is built plain. Only the start fails, with
// the "git could not be run: " prefix.
TEST(GuardedGit, AFolderThatIsNotThereGetsNoChecksAndGitCannotStartInIt) {
    test::TempDir tmp;
    auto r = git_run(tmp / "нет такой", {"status"});
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("git could not be run: ")) << r.error();
    auto call = guarded_git_command(tmp / "нет такой");
    ASSERT_TRUE(call);
    EXPECT_FALSE(call->env_set.contains("GIT_DIR"));
}

// A folder under a copy's "копии" sub-folder is pinned to the outer copy "a", not to "b".
TEST(GuardedGit, NestedCopiesPinTheOutermostAndACopyWithoutGitRunsPlain) {
    GitProject p;
    fs::path copy = p.add_copy("a");
    fs::path inner = copy / "копии" / "b";
    fs::create_directories(inner);
    auto call = guarded_git_command(inner);
    ASSERT_TRUE(call) << call.error();
    EXPECT_EQ(call->env_set["GIT_WORK_TREE"], fs::canonical(copy).string());

    // A folder under copies without any .git is not treated as a copy; no variables are pinned.
    fs::path bare = p.copies / "без git";
    fs::create_directories(bare);
    auto plain = guarded_git_command(bare);
    ASSERT_TRUE(plain) << plain.error();
    EXPECT_FALSE(plain->env_set.contains("GIT_DIR"));
    EXPECT_FALSE(plain->env_set.contains("GIT_WORK_TREE"));
}

// The pins follow the canonical target of the link, while cwd keeps the link path as given.
TEST(GuardedGit, AFolderGivenThroughALinkIsJudgedByWhereItLeads) {
    GitProject p;
    fs::path copy = p.add_copy("a");
    fs::path link = p.tmp / "ссылка";
    fs::create_directory_symlink(copy, link);
    auto call = guarded_git_command(link);
    ASSERT_TRUE(call) << call.error();
    EXPECT_EQ(call->env_set["GIT_WORK_TREE"], fs::canonical(copy).string());
    EXPECT_EQ(call->cwd, link);
}

// With a private folder, GIT_DIR and GIT_COMMON_DIR both point at it, objects come from its own
// store, and replace refs are switched off.
TEST(GuardedGit, APrivateFolderPinsItselfAndSwitchesReplaceObjectsOff) {
    GitProject p;
    fs::path copy = p.add_copy("a");
    fs::path priv = test::build_private_folder(p, "a");
    auto call = guarded_git_command(copy);
    ASSERT_TRUE(call) << call.error();
    EXPECT_EQ(call->env_set["GIT_DIR"], fs::canonical(priv).string());
    EXPECT_EQ(call->env_set["GIT_COMMON_DIR"], fs::canonical(priv).string());
    EXPECT_EQ(call->env_set["GIT_OBJECT_DIRECTORY"], (fs::canonical(priv) / "objects").string());
    EXPECT_EQ(call->env_set["GIT_NO_REPLACE_OBJECTS"], "1");
    // HEAD still resolves to the project's commit through the private store's alternates file.
    auto head = git_run(copy, {"rev-parse", "HEAD"});
    ASSERT_TRUE(head) << head.error();
    EXPECT_EQ(*head, p.head());
}

TEST(GuardedGit, OutputIsTrimmedAndInvalidBytesReplaced) {
    GitProject p;
    // The literal is split so that \xff ends before 'b'; otherwise the hex escape would try to
    // take 'b' as another digit.
    put(p.root / "bytes", std::string("a\xff" "b\n\n"));
    put(p.root / "blank", "\n\n  \n");
    git(p.root, {"add", "bytes", "blank"});
    git(p.root, {"commit", "-q", "-m", "bytes"});
    auto bytes = git_run(p.root, {"show", "HEAD:bytes"});
    ASSERT_TRUE(bytes) << bytes.error();
    // The invalid byte becomes U+FFFD (EF BF BD), and the trailing blank lines are cut.
    EXPECT_EQ(*bytes, "a\xEF\xBF\xBD" "b");
    auto blank = git_run(p.root, {"show", "HEAD:blank"});
    ASSERT_TRUE(blank) << blank.error();
    // Text made only of blank lines and spaces trims to empty.
    EXPECT_EQ(*blank, "");
    auto failed = git_run(p.root, {"rev-parse", "--verify", "нет-такой"});
    ASSERT_FALSE(failed);
    // On failure the error is git's trimmed standard error text.
    EXPECT_EQ(failed.error(), "fatal: Needed a single revision");
}

// head_unchanged answers true only when HEAD is both on the given branch and at the given commit.
TEST(GuardedGit, HeadUnchangedAnswersForCommitBranchAndDetachedHead) {
    GitProject p;
    std::string first = p.head();
    EXPECT_EQ(head_unchanged(p.root, first, "main"), true);
    EXPECT_EQ(head_unchanged(p.root, first, "other"), false);
    // A commit id that is not HEAD answers false, even on the right branch.
    EXPECT_EQ(head_unchanged(p.root, std::string(40, '0'), "main"), false);
    git(p.root, {"checkout", "-q", "--detach"});
    auto detached = head_unchanged(p.root, first, "main");
    ASSERT_FALSE(detached);
    // A detached HEAD is an error rather than false, and its text is empty.
    EXPECT_EQ(detached.error(), "");
}

TEST(GuardedGit, AStuckGitIsStoppedWithItsProcessGroup) {
    GitProject p;
    // The fake starts a background sleep, records its pid, and waits, so it never ends by itself.
    FakeGit fake("sleep 60 &\necho $! > '" + (p.tmp / "child").string() + "'\nwait\n");
    auto call = guarded_git_command(p.root);
    ASSERT_TRUE(call);
    call->deadline = std::chrono::milliseconds(300);
    auto r = git_output_text(*call);
    ASSERT_FALSE(r);
    // The 300 ms deadline appears in the message as 0.3 seconds.
    EXPECT_EQ(r.error(), "git did not finish within 0.3 seconds and was stopped");
    pid_t child = std::stoi(test::read_file(p.tmp / "child"));
    // The background sleep was a separate process, so its end shows the whole process group was
    // stopped, not only the fake.
    EXPECT_TRUE(test::ended_soon(child));
}

TEST(GuardedGit, AFloodingGitIsStoppedAtItsCap) {
    GitProject p;
    // The script replaces itself with yes, which prints without end.
    FakeGit fake("exec yes\n");
    auto call = guarded_git_command(p.root);
    ASSERT_TRUE(call);
    call->output_cap = 64 * 1024;
    auto r = git_output_text(*call);
    ASSERT_FALSE(r);
    // The cap of 64 × 1024 bytes is reported as 65536.
    EXPECT_EQ(r.error(), "git printed more than 65536 bytes and was stopped");
}

TEST(GuardedGit, PorcelainRecordsKeepLeadingBlanksAndDropEmptyLines) {
    // Each record loses its trailing CR and spaces but keeps its leading blank, which is part of
    // the status column; "R  b -> c  " becomes "R  b -> c".
    EXPECT_EQ(porcelain_records(" M a.txt\r\n\nR  b -> c  \n"),
              (std::vector<std::string>{" M a.txt", "R  b -> c"}));
    EXPECT_EQ(porcelain_records(""), std::vector<std::string>{});
    EXPECT_EQ(porcelain_records("   \n\t\n"), std::vector<std::string>{});
}

TEST(GuardedGit, EnvironmentPairsOfAPrivateFolderComeInTheirOrder) {
    // Pairs for a private folder, with /w as the work tree and /p as the folder; the object dir is
    // /p/objects, and order is part of the contract.
    auto pairs = git_env_pairs("/w", "/p");
    std::vector<std::pair<std::string, std::string>> want = {
        {"GIT_DIR", "/p"}, {"GIT_COMMON_DIR", "/p"}, {"GIT_WORK_TREE", "/w"}, {"GIT_OBJECT_DIRECTORY", "/p/objects"}};
    EXPECT_EQ(pairs, want);
}

// GIT_DIR and the GIT_CONFIG_COUNT/KEY/VALUE trio, set in this process, would point git elsewhere
// or add a config entry if the child inherited them.
TEST(GuardedGit, GitVariablesOfThisProcessDoNotReachTheChild) {
    GitProject p;
    test::TempDir elsewhere;
    test::ScopedEnv env;
    env.set("GIT_DIR", (elsewhere / "x.git").string());
    env.set("GIT_CONFIG_COUNT", "1");
    env.set("GIT_CONFIG_KEY_0", "sorvin.leaked");
    env.set("GIT_CONFIG_VALUE_0", "yes");
    auto top = git_run(p.root, {"rev-parse", "--show-toplevel"});
    ASSERT_TRUE(top) << top.error();
    EXPECT_EQ(fs::path(*top), p.root);
    // config --get fails when the key is absent, so the run failing shows the injected entry never
    // reached git.
    EXPECT_FALSE(git_run(p.root, {"config", "--get", "sorvin.leaked"}));
}

}  // namespace
}  // namespace sorvin
