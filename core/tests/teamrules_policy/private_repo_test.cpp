/*
 * Prepares a member's private Git repository beside the project's object store and checks what it
 * yields. A copy's commit, made through the guarded runner, is packed, its changed files are
 * listed by range, and its objects are imported into the project. The private folder is gone once
 * the prepared value leaves scope. Tips that are not commits and redirected object stores (an
 * alternates file or a symlinked objects folder) are refused and leave no folder behind. Short,
 * upper-case or symbolic revisions are refused before any git runs. The project's hook settings
 * and include files, read up to the 32-file cap, decide what protected_path_scan reports.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>

#include "teamrules_policy/git_fixture.hpp"
#include "teamrules_policy/git_meta.hpp"
#include "teamrules_policy/guarded_git.hpp"
#include "teamrules_policy/private_folder.hpp"
#include "teamrules_policy/private_repo.hpp"
#include "teamrules_policy/protected_paths.hpp"

namespace sorvin {
namespace {

namespace fs = std::filesystem;
using test::git;
using test::GitProject;
using test::put;

using test::no_cancel;

// Passes the project root as both paths to get the record of the project's own worktree. On
// failure it records a non-fatal expectation and returns an empty record, so the calling test goes
// on and fails at its own checks.
CopyGitRecord main_record(GitProject& p) {
    auto r = registered_worktree_check(p.root, p.root, false);
    EXPECT_TRUE(r) << r.error();
    return r ? *r : CopyGitRecord{};
}

TEST(PrivateRepo, AMembersOwnObjectsArePackedValidatedAndPromoted) {
    GitProject p;
    fs::path copy = p.add_copy("a");
    test::build_private_folder(p, "a");
    CopyGitRecord r = test::record_for(p, "a");
    // Work in the copy goes through the guarded runner into the private folder.
    ASSERT_TRUE(git_run(copy, {"read-tree", "HEAD"}));
    // A Cyrillic name with a space checks that non-ASCII paths survive add, commit and the
    // NUL-separated file list.
    put(copy / "новый файл.txt", "текст\n");
    ASSERT_TRUE(git_run(copy, {"add", "новый файл.txt"}));
    // Passing the identity with -c lets the commit succeed without any user or global Git
    // configuration.
    auto committed = git_run(copy, {"-c", "user.name=Т", "-c", "user.email=t@example.org", "commit", "-q", "-m", "работа"});
    ASSERT_TRUE(committed) << committed.error();
    // The copy "a" commits on refs/heads/sorvin/a; this reads that branch through the record
    // rather than from the copy.
    auto tip = registered_branch_tip(r, "refs/heads/sorvin/a");
    ASSERT_TRUE(tip) << tip.error();
    // The project does not have the member's commit yet.
    EXPECT_FALSE(run_process({.argv = {"git", "cat-file", "-e", *tip}, .cwd = p.root})->succeeded());

    // Declared outside the block so that the folder can be checked after the prepared repo is
    // destroyed.
    fs::path folder;
    {
        // The tip exists only in the copy, so preparation must produce a member pack. Its folder
        // is created directly inside the project's commondir.
        auto repo = private_repo_prepare(r, *tip, no_cancel());
        ASSERT_TRUE(repo) << repo.error();
        folder = repo->folder;
        EXPECT_EQ(folder.parent_path(), r.commondir);
        ASSERT_TRUE(repo->member_pack.has_value());
        EXPECT_TRUE(fs::exists(*repo->member_pack));
        // The expected value is built with sizeof, which counts the UTF-8 bytes plus the literal's
        // terminating NUL. The listing is therefore each path followed by one NUL.
        auto files = member_range_files(repo->folder, p.head(), *tip, no_cancel());
        ASSERT_TRUE(files) << files.error();
        EXPECT_EQ(*files, std::string("новый файл.txt\0", sizeof("новый файл.txt")));
        // After the import, the project's own repository can resolve the member's tip, which it
        // could not before.
        ASSERT_TRUE(member_objects_import(*repo, r.commondir, no_cancel()));
        EXPECT_TRUE(run_process({.argv = {"git", "cat-file", "-e", *tip}, .cwd = p.root})->succeeded());
    }
    // Leaving the block destroyed the PrivateRepo, which removed its folder. rules_folders being
    // empty shows that nothing else was left in commondir.
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_TRUE(test::rules_folders(r.commondir).empty());
}

TEST(PrivateRepo, TheObjectFormatFollowsTheTip) {
    // Each format gets a fresh project, and SCOPED_TRACE tags any failure with the format being
    // run.
    for (const char* format : {"sha1", "sha256"}) {
        SCOPED_TRACE(format);
        GitProject p(format);
        auto repo = private_repo_prepare(main_record(p), p.head(), no_cancel());
        ASSERT_TRUE(repo) << repo.error();
        // HEAD is already in the project, so there is nothing to pack and member_pack stays empty.
        EXPECT_FALSE(repo->member_pack.has_value());
        // An import with no pack must still succeed and still set up the folder's repository for
        // the format check.
        ASSERT_TRUE(member_objects_import(*repo, main_record(p).commondir, no_cancel()));
        // The private repository lives in the "repo" subfolder of the prepared folder, and its
        // object format must match that of the tip's project.
        auto shown = git(repo->folder, {"--git-dir=repo", "rev-parse", "--show-object-format"});
        EXPECT_EQ(shown, format);
    }
}

TEST(PrivateRepo, RedirectedStoresAndNonCommitTipsAreRefusedAndLeaveNothing) {
    GitProject p;
    CopyGitRecord r = main_record(p);
    // A tree id is a valid object in the store but not a commit, so preparation refuses it.
    std::string tree = git(p.root, {"rev-parse", "HEAD^{tree}"});
    EXPECT_EQ(private_repo_prepare(r, tree, no_cancel()),
              std::unexpected(std::string("the registered branch does not point to a commit")));
    // Any alternates file makes the object store count as redirected, whatever path it names.
    put(p.root / ".git" / "objects" / "info" / "alternates", "/elsewhere\n");
    EXPECT_EQ(private_repo_prepare(r, p.head(), no_cancel()),
              std::unexpected(std::string("the registered object directory is redirected")));
    // Neither refusal may leave a private folder in commondir.
    EXPECT_TRUE(test::rules_folders(r.commondir).empty());

    // A second project whose objects folder is replaced by a symlink to a folder elsewhere is
    // refused with the same message as the alternates case.
    GitProject linked;
    fs::path moved = linked.tmp / "objects elsewhere";
    fs::rename(linked.root / ".git" / "objects", moved);
    fs::create_directory_symlink(moved, linked.root / ".git" / "objects");
    EXPECT_EQ(private_repo_prepare(main_record(linked), linked.head(), no_cancel()),
              std::unexpected(std::string("the registered object directory is redirected")));
}

TEST(PrivateRepo, RangesMustNameImmutableRevisions) {
    test::TempDir folder;
    // The refused cases are 39 lower-case hex characters (too short), 40 upper-case ones, and the
    // ref name "main". A nullopt base does not save a bad tip.
    const std::string refused = "the Git range does not name immutable revisions";
    EXPECT_EQ(member_range_files(folder.path(), std::string(39, 'a'), std::string(40, 'a'), no_cancel()),
              std::unexpected(refused));
    EXPECT_EQ(member_range_files(folder.path(), std::nullopt, std::string(40, 'A'), no_cancel()),
              std::unexpected(refused));
    EXPECT_EQ(member_range_files(folder.path(), std::nullopt, "main", no_cancel()), std::unexpected(refused));
    // The check happens before any process runs, so the empty folder stays empty.
    EXPECT_TRUE(fs::is_empty(folder.path()));  // no git ran there
}

TEST(PrivateRepo, TheProjectsHookConfigurationIsFound) {
    // Each case sets config keys in the project, then compares the recorded hook paths and root
    // flag, and scans one path.
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> config;  // key, value in the project's .git/config
        std::vector<std::string> hook_paths;
        bool root_hooks;
        const char* path;  // a path of a member's range, and whether it is then protected
        bool is_protected;
    };
    // The cases cover these behaviours. "." sets root_hooks, so bare hook names like pre-commit
    // become protected. A folder outside the project records nothing. "Tools/Hooks" is stored
    // lower-cased and matched case-insensitively. A tilde include records nothing.
    const Case cases[] = {
        {"nothing configured", {}, {}, false, "pre-commit", false},
        {"a hooks folder in the project", {{"core.hooksPath", ".githooks"}}, {".githooks"}, false, ".githooks/x", true},
        {"the project folder itself", {{"core.hooksPath", "."}}, {}, true, "pre-commit", true},
        {"a folder outside the project", {{"core.hooksPath", "/usr/share/hooks"}}, {}, false, "pre-commit", false},
        {"capital letters", {{"core.hooksPath", "Tools/Hooks"}}, {"tools/hooks"}, false, "tools/Hooks/x", true},
        {"an include beginning with a tilde", {{"include.path", "~/.gitconfig-extra"}}, {}, false, "pre-commit", false},
    };
    // Each case starts from a fresh project, so config from one case cannot reach the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        GitProject p;
        for (const auto& [key, value] : c.config) git(p.root, {"config", key, value});
        auto repo = private_repo_prepare(main_record(p), p.head(), no_cancel());
        ASSERT_TRUE(repo) << repo.error();
        EXPECT_EQ(repo->hooks.hook_paths, c.hook_paths);
        EXPECT_EQ(repo->hooks.root_hooks, c.root_hooks);
        EXPECT_EQ(protected_path_scan(*repo, c.path), c.is_protected) << c.path;
    }
}

TEST(PrivateRepo, IncludedFilesAreRecordedAndScannedInTurn) {
    GitProject p;
    git(p.root, {"config", "include.path", "extra.cfg"});
    // extra.cfg lives in .git, and its includeIf path "../conf/more.cfg" is resolved relative to
    // it, giving conf/more.cfg in the project. Both hooksPath values are recorded, as is each
    // include file, relative to the project root.
    put(p.root / ".git" / "extra.cfg", "[core]\n\thooksPath = ci/hooks\n[includeIf \"onbranch:main\"]\n\tpath = ../conf/more.cfg\n");
    put(p.root / "conf" / "more.cfg", "[core]\n\thooksPath = more-hooks\n");
    auto repo = private_repo_prepare(main_record(p), p.head(), no_cancel());
    ASSERT_TRUE(repo) << repo.error();
    // The list interleaves include files and hook folders in the order the scan meets them:
    // extra.cfg, its hooks folder, the file it includes, then that file's hooks folder.
    EXPECT_EQ(repo->hooks.hook_paths,
              (std::vector<std::string>{".git/extra.cfg", "ci/hooks", "conf/more.cfg", "more-hooks"}));
    EXPECT_TRUE(protected_path_scan(*repo, "ci/hooks/pre-push"));
    // An include file is itself protected, because changing it could redirect the hooks.
    EXPECT_TRUE(protected_path_scan(*repo, "conf/more.cfg"));
}

TEST(PrivateRepo, TheScanStopsAfterThirtyTwoFiles) {
    // git itself follows includes only ten deep, so the many files come side by
    // side: the project includes c1 ... c40, each of which includes its d file.
    GitProject p;
    // Forty side-by-side includes, each one level deep, are enough to pass the 32-file cap.
    for (int i = 1; i <= 40; ++i) {
        std::string n = std::to_string(i);
        git(p.root, {"config", "--add", "include.path", "c" + n + ".cfg"});
        put(p.root / ".git" / ("c" + n + ".cfg"), "[include]\n\tpath = d" + n + ".cfg\n");
        put(p.root / ".git" / ("d" + n + ".cfg"), "[core]\n\thooksPath = h" + n + "\n");
    }
    auto repo = private_repo_prepare(main_record(p), p.head(), no_cancel());
    ASSERT_TRUE(repo) << repo.error();
    // A membership test on the recorded paths, since their full order is not asserted here.
    auto has = [&](const std::string& path) {
        const auto& paths = repo->hooks.hook_paths;
        return std::find(paths.begin(), paths.end(), path) != paths.end();
    };
    // Taken from the top of the stack: config, c40, d40, c39, d39 ... c26, d26
    // (31 files), then c25 as the 32nd: it records d25, which is never read.
    EXPECT_TRUE(has(".git/d25.cfg"));
    // c24 is never read within the cap, so its d24 include is never recorded.
    EXPECT_FALSE(has(".git/d24.cfg"));
    // c1 is still recorded, because the project's config, read first, lists every c file.
    EXPECT_TRUE(has(".git/c1.cfg"));
    EXPECT_TRUE(has("h1"));  // found through the project's own includes
}

}  // namespace
}  // namespace sorvin
