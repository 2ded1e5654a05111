/*
 * Tests the checks on a copy's private git folder, built by test::build_private_folder as
 * .sorvin-git-<name> under the project's copies folder. private_git_check takes the copy's
 * CopyGitRecord and answers the canonical private folder, no folder, or a refusal sentence. Each
 * way the folder can differ from what was built is a case that must also make git_run refuse the
 * copy with the same sentence. Further tests cover the worktree id, which is the record folder's
 * device and inode, a copy's own object store under its record, canonical object paths, and which
 * I/O errors count as absent.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>

#include "teamrules_policy/git_fixture.hpp"
#include "teamrules_policy/guarded_git.hpp"
#include "teamrules_policy/private_folder.hpp"
#include "teamrules_policy/private_git.hpp"

namespace sorvin {
namespace {

namespace fs = std::filesystem;
using test::git;
using test::GitProject;
using test::put;

// Several different changes share this one sentence.
constexpr const char* mismatch = "the private Git metadata does not match the registered worktree";

TEST(PrivateGit, AHandBuiltFolderPasses) {
    GitProject p;
    p.add_copy("a");
    fs::path priv = test::build_private_folder(p, "a");
    CopyGitRecord r = test::record_for(p, "a");
    auto checked = private_git_check(r);
    ASSERT_TRUE(checked) << checked.error();
    ASSERT_TRUE(checked->has_value());
    // The answer is canonical, so it is compared against the canonical copies folder.
    EXPECT_EQ(**checked, fs::canonical(p.copies) / ".sorvin-git-a");
    EXPECT_EQ(private_git_dir_find(r), **checked);
}

TEST(PrivateGit, TheWorktreeIdIsTheRecordFoldersDeviceAndInode) {
    GitProject p;
    p.add_copy("a");
    CopyGitRecord r = test::record_for(p, "a");
    ProcessCall stat_call{.argv = {"stat", "-c", "%d:%i", r.gitdir.string()}};
    auto ran = run_process(stat_call);
    ASSERT_TRUE(ran && ran->succeeded());
    // worktree_id_check answers "device:inode" with a line feed, exactly as stat -c %d:%i prints
    // it.
    EXPECT_EQ(worktree_id_check(r.gitdir), ran->out);  // stat prints the same line feed
    put(p.tmp / "файл", "x");
    // A plain file in place of the record folder is refused.
    EXPECT_EQ(worktree_id_check(p.tmp / "файл"), std::unexpected(std::string("the registered worktree record changed")));
}

TEST(PrivateGit, AFolderThatIsNotWhatWasMadeIsRefused) {
    struct Case {
        const char* what;
        void (*change)(GitProject&, const fs::path& priv);
        const char* sentence;
    };
    const Case cases[] = {
        {"the folder replaced by a link to a real git folder",
         [](GitProject& p, const fs::path& priv) {
             fs::rename(priv, p.copies / "настоящая");
             // The private path now leads through a link, which is refused even though it reaches
             // a real git folder.
             fs::create_directory_symlink(p.copies / "настоящая", priv);
         },
         "the private Git directory was redirected"},
        {"a hard link to the project's config",
         [](GitProject& p, const fs::path& priv) {
             fs::remove(priv / "config");
             // The content matches a git config, but the file is the project's own, reached
             // through a hard link.
             fs::create_hard_link(p.root / ".git" / "config", priv / "config");
         },
         mismatch},
        {"an empty hooks folder", [](GitProject&, const fs::path& priv) { fs::create_directory(priv / "hooks"); },
         mismatch},
        {"a worktree id without its line feed",
         [](GitProject&, const fs::path& priv) {
             std::string id = test::read_file(priv / "worktree-id");
             // The id is compared byte for byte, so dropping the line feed is enough to refuse.
             test::write_file(priv / "worktree-id", id.substr(0, id.size() - 1));
         },
         mismatch},
        {"the worktree id of another record folder",
         [](GitProject& p, const fs::path& priv) { test::write_file(priv / "worktree-id", *worktree_id_check(p.root)); },
         mismatch},
        {"a commondir file", [](GitProject&, const fs::path& priv) { put(priv / "commondir", "../..\n"); }, mismatch},
        {"an alternates file with an extra blank line",
         [](GitProject&, const fs::path& priv) {
             fs::path alt = priv / "objects" / "info" / "alternates";
             // The alternates text must match exactly; one extra blank line is refused.
             test::write_file(alt, test::read_file(alt) + "\n");
         },
         "the member's Git object alternate changed"},
        {"an alternates file without its line feed",
         [](GitProject&, const fs::path& priv) {
             fs::path alt = priv / "objects" / "info" / "alternates";
             std::string text = test::read_file(alt);
             test::write_file(alt, text.substr(0, text.size() - 1));
         },
         "the member's Git object alternate changed"},
        {"an http-alternates file",
         [](GitProject&, const fs::path& priv) { put(priv / "objects" / "info" / "http-alternates", "x\n"); },
         "the member's Git object alternate changed"},
        {"the objects folder removed",
         [](GitProject&, const fs::path& priv) { fs::remove_all(priv / "objects"); },
         "the private Git object directory is missing"},
        {"the objects folder a link",
         [](GitProject& p, const fs::path& priv) {
             fs::rename(priv / "objects", p.copies / "objs");
             // The store is moved and linked back, so its contents are unchanged but it is no
             // longer a real directory.
             fs::create_directory_symlink(p.copies / "objs", priv / "objects");
         },
         "the member's Git object store is not a real directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        GitProject p;
        fs::path copy = p.add_copy("a");
        fs::path priv = test::build_private_folder(p, "a");
        c.change(p, priv);
        // The record is read again, after the change.
        auto checked = private_git_check(test::record_for(p, "a"));
        ASSERT_FALSE(checked);
        EXPECT_EQ(checked.error(), c.sentence);
        // The guarded runner refuses the copy with the same sentence.
        auto r = git_run(copy, {"status"});
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), c.sentence);
    }
}

TEST(PrivateGit, AMainCheckoutHasNoPrivateFolderWhateverLiesBesideIt) {
    GitProject p;
    auto common = *common_git_dir_read(p.root);
    // The main checkout's record has the common dir as both gitdir and commondir.
    CopyGitRecord main{p.root, common, common};
    // A folder named like a private folder, placed beside the main checkout, must be ignored.
    fs::create_directories(p.root.parent_path() / ".sorvin-git-P");
    EXPECT_EQ(private_git_dir_find(main), std::nullopt);
    EXPECT_EQ(test::got(private_git_check(main)), std::optional<fs::path>());
    // Each check succeeds and finds no folder.
    EXPECT_EQ(test::got(private_objects_dir(main)), std::optional<fs::path>());
}

TEST(PrivateGit, ACopysOwnObjectStoreIsCheckedAndPinned) {
    GitProject p;
    fs::path copy = p.add_copy("a");
    CopyGitRecord r = test::record_for(p, "a");
    // No store: no GIT_OBJECT_DIRECTORY.
    auto plain = guarded_git_command(copy);
    ASSERT_TRUE(plain) << plain.error();
    EXPECT_FALSE(plain->env_set.contains("GIT_OBJECT_DIRECTORY"));

    fs::create_directories(r.gitdir / "objects" / "pack");
    // The alternates file gets the exact text objects_dir_resolve produces, so the check accepts
    // it.
    put(r.gitdir / "objects" / "info" / "alternates", *objects_dir_resolve(r.commondir));
    auto pinned = guarded_git_command(copy);
    ASSERT_TRUE(pinned) << pinned.error();
    EXPECT_EQ(pinned->env_set["GIT_OBJECT_DIRECTORY"], (r.gitdir / "objects").string());
    // HEAD resolves, which shows git reaches the project's objects through the alternates file.
    auto head = git_run(copy, {"rev-parse", "HEAD"});
    ASSERT_TRUE(head) << head.error();

    fs::remove(r.gitdir / "objects" / "info" / "alternates");
    // A store without its alternates file is refused.
    EXPECT_EQ(private_objects_dir(r), std::unexpected(std::string("the member's Git object alternate changed")));
}

TEST(PrivateGit, TheProjectsObjectPathMustBeCanonical) {
    GitProject p;
    fs::path link = p.tmp / "ссылка.git";
    fs::create_directory_symlink(p.root / ".git", link);
    // A linked path to .git is refused, because the object path has to be canonical already.
    EXPECT_EQ(objects_dir_resolve(link), std::unexpected(std::string("the common Git object store changed")));
    auto ok = objects_dir_resolve(fs::canonical(p.root / ".git"));
    ASSERT_TRUE(ok);
    // The answer is the objects folder followed by a line feed, the form written into alternates.
    EXPECT_EQ(*ok, (fs::canonical(p.root / ".git") / "objects").string() + "\n");
    // A line feed inside the path would split the line-based alternates file, so it is refused.
    EXPECT_EQ(objects_dir_resolve(p.tmp / "a\nb"), std::unexpected(std::string("the common Git object path is invalid")));
}

TEST(PrivateGit, OnlyAnAbsentEntryCountsAsAbsent) {
    EXPECT_TRUE(io_error_is_absent(std::make_error_code(std::errc::no_such_file_or_directory)));
    // Only "no such file" counts as absent; permission denied and an empty error code do not.
    EXPECT_FALSE(io_error_is_absent(std::make_error_code(std::errc::permission_denied)));
    EXPECT_FALSE(io_error_is_absent(std::error_code()));
}

}  // namespace
}  // namespace sorvin
