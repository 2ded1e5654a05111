/*
 * Tests how a copy's private folder is kept in step with the project. private_refs_refresh
 * rebuilds the private packed-refs from the project's refs while keeping the copy's own branch
 * line. It answers true only when it wrote something, writes nothing while packed-refs.lock
 * exists, and logs a lock that is old. packed_refs_write is the pure text rebuild.
 * git_exclude_copy mirrors the project's info/exclude into the private folder, and
 * copy_record_refresh refreshes every copy of a project. Each test starts from a hand-built
 * private folder.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/time.h>

#include <filesystem>
#include <string>

#include "support/app_log.hpp"
#include "teamrules_policy/git_fixture.hpp"
#include "teamrules_policy/private_folder.hpp"
#include "teamrules_policy/private_refs.hpp"

namespace sorvin {
namespace {

namespace fs = std::filesystem;
using test::git;
using test::GitProject;
using test::put;

// A packed-refs line for a ref, in the same "id ref" form as the for-each-ref format the folder
// was built with.
std::string line_of(GitProject& p, const std::string& ref) { return git(p.root, {"rev-parse", ref}) + " " + ref; }

TEST(PrivateRefs, ARefreshWritesTheProjectsBranchesAndTagsOnce) {
    GitProject p;
    p.add_copy("a");
    fs::path priv = test::build_private_folder(p, "a");
    CopyGitRecord r = test::record_for(p, "a");
    // The copy's own branch as the private folder has it, unlike the project's.
    std::string own = std::string(40, '1') + " refs/heads/sorvin/a";
    test::write_file(priv / "packed-refs", "# pack-refs with: sorted\n" + own + "\n");
    git(p.root, {"branch", "ветка"});
    git(p.root, {"tag", "v1"});

    EXPECT_EQ(private_refs_refresh(r), true);
    // Lines are sorted by ref name as bytes, so the Cyrillic branch comes after sorvin/a. The
    // copy's own line replaces the project's line for that branch.
    EXPECT_EQ(test::read_file(priv / "packed-refs"), "# pack-refs with: sorted\n" + line_of(p, "refs/heads/main") +
                                                         "\n" + own + "\n" + line_of(p, "refs/heads/ветка") + "\n" +
                                                         line_of(p, "refs/tags/v1") + "\n");
    // The lock used while writing is gone afterwards.
    EXPECT_FALSE(fs::exists(priv / "packed-refs.lock"));
    // Nothing changed, so the second refresh writes nothing and answers false.
    EXPECT_EQ(private_refs_refresh(r), false);

    // While a lock stands nothing is written, however much changed.
    git(p.root, {"tag", "v2"});
    test::write_file(priv / "packed-refs.lock", "");
    std::string before = test::read_file(priv / "packed-refs");
    EXPECT_EQ(private_refs_refresh(r), false);
    EXPECT_EQ(test::read_file(priv / "packed-refs"), before);
    // Another writer's lock is left in place.
    EXPECT_TRUE(fs::exists(priv / "packed-refs.lock"));
    fs::remove(priv / "packed-refs.lock");
    // Once the lock is gone, the delayed tag arrives.
    EXPECT_EQ(private_refs_refresh(r), true);
    EXPECT_NE(test::read_file(priv / "packed-refs").find("refs/tags/v2"), std::string::npos);
}

TEST(PrivateRefs, ALockLeftBehindLongAgoIsReported) {
    GitProject p;
    p.add_copy("a");
    fs::path priv = test::build_private_folder(p, "a");
    git(p.root, {"tag", "новый"});
    test::write_file(priv / "packed-refs.lock", "");
    // Both access and modification times are set one hour back.
    struct timeval old[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
    ASSERT_EQ(::utimes((priv / "packed-refs.lock").c_str(), old), 0);
    EXPECT_EQ(private_refs_refresh(test::record_for(p, "a")), false);
    auto lines = test::log_lines_with((priv / "packed-refs.lock").string());
    // The stale lock is logged exactly once, with its path.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("[git] the private refs of"), std::string::npos) << lines[0];
}

TEST(PrivateRefs, TheExcludeListIsMirroredPrivately) {
    GitProject p;
    p.add_copy("a");
    fs::path priv = test::build_private_folder(p, "a");
    CopyGitRecord r = test::record_for(p, "a");
    fs::path source = p.root / ".git" / "info" / "exclude";
    put(source, "*.tmp\n");
    ASSERT_TRUE(git_exclude_copy(r.commondir, priv));
    EXPECT_EQ(test::read_file(priv / "info" / "exclude"), "*.tmp\n");
    EXPECT_EQ(fs::status(priv / "info" / "exclude").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(fs::status(priv / "info").permissions() & fs::perms::all, fs::perms::owner_all);

    // The same text again: nothing is written, no temporary file is made.
    auto before = fs::last_write_time(priv / "info" / "exclude");
    ASSERT_TRUE(git_exclude_copy(r.commondir, priv));
    // The same text leaves the modification time alone.
    EXPECT_EQ(fs::last_write_time(priv / "info" / "exclude"), before);
    // Only the exclude file is in info, so no temporary file was left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(priv / "info"), fs::directory_iterator()), 1);

    // A project exclude that is a link counts as none: the mirror goes.
    fs::remove(source);
    // The source is now a link, which counts as no exclude at all.
    fs::create_symlink(p.tmp / "elsewhere", source);
    ASSERT_TRUE(git_exclude_copy(r.commondir, priv));
    EXPECT_FALSE(fs::exists(priv / "info" / "exclude"));

    // The private exclude file itself is now a link, while the source has real text to copy.
    fs::create_symlink(p.tmp / "elsewhere", priv / "info" / "exclude");
    put(p.tmp / "elsewhere", "x\n");
    fs::remove(source);
    put(source, "y\n");
    EXPECT_EQ(git_exclude_copy(r.commondir, priv), std::unexpected(std::string("the private Git exclude file was redirected")));
    fs::remove(priv / "info" / "exclude");
    fs::remove(priv / "info");
    // A linked info folder is refused before anything is written through it.
    fs::create_directory_symlink(p.tmp.path(), priv / "info");
    EXPECT_EQ(git_exclude_copy(r.commondir, priv), std::unexpected(std::string("the private Git info directory was redirected")));
}

TEST(PrivateRefs, PackedRefsAreRebuiltFromTheListingAndTheKeptLines) {
    struct Case {
        const char* what;
        std::string current;
        std::vector<std::string> lines;
        std::string want;
    };
    const Case cases[] = {
        {"an empty listing over an empty file", "", {}, "# pack-refs with: sorted\n\n"},
        {"the project's lines replace the old ones; the copy's own and a deleted tag stay",
         "# pack-refs with: peeled\naaa refs/heads/main\n^ppp\nown refs/heads/sorvin/a\nold refs/tags/gone\n",
         {"bbb refs/heads/main", "ccc refs/tags/v1"},
         "# pack-refs with: sorted\nbbb refs/heads/main\nown refs/heads/sorvin/a\nold refs/tags/gone\nccc refs/tags/v1\n"},
        {"repeated lines are written once", "", {"a refs/x", "a refs/x"}, "# pack-refs with: sorted\na refs/x\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(packed_refs_write(c.current, c.lines), c.want) << c.what;
}

TEST(PrivateRefs, RefreshRefusesAWorktreeOffItsBranch) {
    GitProject p;
    fs::path copy = p.add_copy("a");
    test::build_private_folder(p, "a");
    CopyGitRecord r = test::record_for(p, "a");
    // The copy leaves its branch, and the refresh refuses it.
    git(copy, {"checkout", "-q", "--detach"});
    EXPECT_EQ(private_refs_refresh(r), std::unexpected(std::string("the registered worktree is not on its assigned branch")));
}

TEST(PrivateRefs, TheProjectRefreshVisitsEveryVerifiedCopy) {
    GitProject p;
    p.add_copy("a");
    p.add_copy("b");
    fs::path a = test::build_private_folder(p, "a");
    fs::path b = test::build_private_folder(p, "b");
    git(p.root, {"tag", "общий"});
    // One call at the project root reaches both copies' private folders.
    copy_record_refresh(p.root);
    for (const fs::path& priv : {a, b}) {
        EXPECT_NE(test::read_file(priv / "packed-refs").find("refs/tags/общий"), std::string::npos) << priv;
    }
}

}  // namespace
}  // namespace sorvin
