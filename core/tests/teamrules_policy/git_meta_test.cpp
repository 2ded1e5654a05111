/*
 * Tests the Git metadata readers the dispatch guards rely on. It covers the strict reference name
 * rule; reading files under a Git folder without following links, within a size limit and as
 * UTF-8; exact-name lookup in packed-refs; resolving a registered worktree's branch tip from loose
 * refs, packed refs and a private folder; checking that registered worktrees are real; and
 * resolving commits through the guarded runner. Most cases build real repositories with GitProject
 * and compare whole Results, errors included.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "teamrules_policy/git_fixture.hpp"
#include "teamrules_policy/git_meta.hpp"
#include "teamrules_policy/private_folder.hpp"

namespace sorvin {
namespace {

namespace fs = std::filesystem;
using test::git;
using test::GitProject;
using test::put;

// Wrapping the sentence as an unexpected Result lets each check compare the whole answer in one
// EXPECT_EQ.
Result<std::string> failed(const char* sentence) { return std::unexpected(std::string(sentence)); }

TEST(GitMeta, ReferenceNamesFollowTheStrictRule) {
    struct Case {
        std::string name;
        bool valid;
    };
    // "refs/heads/" is 11 bytes, so long_ok is exactly 1024 bytes and is accepted, while one byte
    // more is refused.
    const std::string long_ok = "refs/heads/" + std::string(1024 - 11, 'x');
    // Non-ASCII names are allowed. Rejected names have an empty component, a component starting
    // with a dot, a ".lock" suffix, a trailing dot, "..", "@{", a space, a tab, "~", ":", DEL, or
    // no "refs/" prefix.
    const Case cases[] = {
        {"refs/heads/main", true},
        {"refs/heads/ветка", true},
        {"refs/tags/v1.0", true},
        {long_ok, true},
        {long_ok + "x", false},
        {"refs/", false},
        {"refs//x", false},
        {"refs/heads/.x", false},
        {"refs/heads/x.lock", false},
        {"refs/heads/x.", false},
        {"refs/heads/a..b", false},
        {"refs/heads/a@{1}", false},
        {"refs/heads/a b", false},
        {"refs/heads/a\tb", false},
        {"refs/heads/a~1", false},
        {"refs/heads/a:b", false},
        {"refs/heads/a\x7f", false},
        {"heads/main", false},
    };
    for (const auto& c : cases) EXPECT_EQ(ref_name_valid(c.name), c.valid) << c.name;
}

TEST(GitMeta, MetadataIsReadWithoutFollowingLinks) {
    test::TempDir base;
    put(base / "refs" / "heads" / "x", std::string(40, 'a') + "\n");
    EXPECT_EQ(test::got(git_meta_read(base.path(), "refs/heads/x")), std::optional<std::string>(std::string(40, 'a') + "\n"));
    // A missing file or missing top folder answers an empty optional, not an error.
    EXPECT_EQ(test::got(git_meta_read(base.path(), "refs/heads/нет")), std::optional<std::string>());
    EXPECT_EQ(test::got(git_meta_read(base.path(), "нет/heads/x")), std::optional<std::string>());

    test::TempDir linked;
    fs::create_directories(linked / "refs");
    // A linked refs/heads is refused as a changed directory, and a HEAD that is itself a link is
    // refused as not a regular file.
    fs::create_directory_symlink(base / "refs" / "heads", linked / "refs" / "heads");
    EXPECT_EQ(git_meta_read(linked.path(), "refs/heads/x"),
              std::unexpected(std::string("Git ref directory changed")));
    fs::create_symlink(base / "refs" / "heads" / "x", linked / "HEAD");
    EXPECT_EQ(git_meta_read(linked.path(), "HEAD"), std::unexpected(std::string("Git metadata is not a regular file")));
    put(base / "bad", std::string("\xff\xfe"));
    EXPECT_EQ(git_meta_read(base.path(), "bad"), std::unexpected(std::string("stream did not contain valid UTF-8")));
    // The limit is 16 << 20 = 16777216 bytes, so one byte over is refused.
    test::write_file(base / "big", std::string((16u << 20) + 1, 'a'));
    EXPECT_EQ(git_meta_read(base.path(), "big"), std::unexpected(std::string("Git metadata exceeded its limit")));
}

TEST(GitMeta, PackedRefsLinesAreFoundByExactName) {
    // The header ends in CRLF, and "^cccc" is a peeled line following the tag; neither may be
    // taken as a match.
    const std::string packed = "# pack-refs with: peeled fully-peeled sorted\r\n"
                               "aaaa refs/heads/main\n"
                               "bbbb refs/tags/v1\n"
                               "^cccc\n"
                               "dddd refs/heads/main2\n";
    EXPECT_EQ(packed_ref_find("refs/heads/main", packed), "aaaa");
    EXPECT_EQ(packed_ref_find("refs/heads/main2", packed), "dddd");
    // A name that is only a prefix of a packed name is not found, and neither is a peeled "^{}"
    // form.
    EXPECT_EQ(packed_ref_find("refs/heads/ma", packed), std::nullopt);
    EXPECT_EQ(packed_ref_find("refs/tags/v1^{}", packed), std::nullopt);
}

TEST(GitMeta, BranchTipsAreReadFromLooseAndPackedRefs) {
    GitProject p;
    p.add_copy("a");
    CopyGitRecord r = test::record_for(p, "a");
    std::string tip = git(p.copies / "a", {"rev-parse", "HEAD"});
    EXPECT_EQ(registered_branch_tip(r, "refs/heads/sorvin/a"), tip);

    // pack-refs moves the loose ref into packed-refs, and the assertion confirms the loose file is
    // gone, so the second read must come from packed-refs.
    git(p.root, {"pack-refs", "--all"});
    ASSERT_FALSE(fs::exists(p.root / ".git" / "refs" / "heads" / "sorvin" / "a"));
    EXPECT_EQ(registered_branch_tip(r, "refs/heads/sorvin/a"), tip);

    std::string packed = test::read_file(p.root / ".git" / "packed-refs");
    std::string upper = tip;
    // The uppercased copy of the tip is refused as not naming an object ID directly, so only the
    // lowercase form passes.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    test::write_file(p.root / ".git" / "packed-refs", packed.replace(packed.find(tip + " refs/heads/sorvin/a"), tip.size(), upper));
    EXPECT_EQ(registered_branch_tip(r, "refs/heads/sorvin/a"),
              failed("the registered branch does not name an object ID directly"));

    // The record belongs to sorvin/a, so main is refused as not the assigned branch; a tag and an
    // empty branch name are not registered branches at all.
    EXPECT_EQ(registered_branch_tip(r, "refs/heads/main"),
              failed("the registered worktree is no longer on its assigned branch"));
    EXPECT_EQ(registered_branch_tip(r, "refs/tags/x"), failed("dispatch requires a registered branch"));
    EXPECT_EQ(registered_branch_tip(r, "refs/heads/"), failed("dispatch requires a registered branch"));
    // Detaching the copy's HEAD is refused like being on the wrong branch.
    git(p.copies / "a", {"checkout", "-q", "--detach"});
    EXPECT_EQ(registered_branch_tip(r, "refs/heads/sorvin/a"),
              failed("the registered worktree is no longer on its assigned branch"));
}

TEST(GitMeta, ThePrivateFolderWinsOverTheProject) {
    GitProject p;
    p.add_copy("a");
    fs::path priv = test::build_private_folder(p, "a");
    CopyGitRecord r = test::record_for(p, "a");
    std::string own = std::string(40, 'e');
    // A ref written only into the private folder takes precedence over the project's value for the
    // same branch.
    test::write_file(priv / "refs" / "heads" / "sorvin" / "a", own + "\n");
    EXPECT_EQ(registered_branch_tip(r, "refs/heads/sorvin/a"), own);
    test::write_file(priv / "HEAD", "ref: refs/heads/main\n");
    EXPECT_EQ(registered_branch_tip(r, "refs/heads/sorvin/a"),
              failed("the registered worktree is no longer on its assigned branch"));
    EXPECT_EQ(registered_branch_tip(r, "refs/heads/main"), p.head());
    // Without the private packed-refs, main no longer resolves, and the mismatch is reported
    // instead of the project's value being used.
    fs::remove(priv / "packed-refs");
    EXPECT_EQ(registered_branch_tip(r, "refs/heads/main"),
              failed("the private Git metadata does not match the registered worktree"));
}

TEST(GitMeta, RegisteredWorktreesAreWhatTheyClaim) {
    GitProject p;
    fs::path copy = p.add_copy("a");
    // true checks the folder as a member's linked worktree and false as the director's main
    // worktree; for the main worktree, gitdir and commondir are the same folder.
    auto member = registered_worktree_check(p.root, copy, true);
    ASSERT_TRUE(member) << member.error();
    EXPECT_EQ(member->gitdir, fs::canonical(p.record_of("a")));

    auto director = registered_worktree_check(p.root, p.root, false);
    ASSERT_TRUE(director) << director.error();
    EXPECT_EQ(director->gitdir, director->commondir);
    EXPECT_EQ(director->worktree, p.root);

    // A linked worktree offered as the director's folder is refused.
    EXPECT_EQ(registered_worktree_check(p.root, copy, false),
              std::unexpected(std::string("the director's registered folder is not the main worktree")));
    EXPECT_EQ(registered_worktree_check(p.root, p.copies / "нет", true),
              std::unexpected(std::string("the registered worktree is absent")));
    test::TempDir empty;
    EXPECT_EQ(registered_worktree_check(empty.path(), empty.path(), false),
              std::unexpected(std::string("the registered project has no Git repository")));

    // A project whose .git is a link to a folder elsewhere is no main checkout.
    GitProject linked;
    fs::path moved = linked.tmp / "настоящий.git";
    fs::rename(linked.root / ".git", moved);
    // The .git folder is moved aside and replaced by a link to it, and that is enough for the
    // main-worktree check to refuse it.
    fs::create_directory_symlink(moved, linked.root / ".git");
    EXPECT_EQ(registered_worktree_check(linked.root, linked.root, false),
              std::unexpected(std::string("the director's registered folder is not the main worktree")));
}

TEST(GitMeta, CommitsAreResolvedThroughTheGuardedRunner) {
    GitProject p;
    EXPECT_EQ(git_commit_of(p.root, "refs/heads/main"), p.head());
    git(p.root, {"tag", "-a", "-m", "t", "v1"});
    // An annotated tag resolves to the commit it points at, not to the tag object.
    EXPECT_EQ(git_commit_of(p.root, "v1"), p.head());
    // An argument shaped like a git option is refused rather than passed on.
    auto bad = git_commit_of(p.root, "--output=/tmp/x");
    EXPECT_FALSE(bad);
}

}  // namespace
}  // namespace sorvin
