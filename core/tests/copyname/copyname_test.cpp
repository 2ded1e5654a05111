// Copy rename on real worktrees: the title's name, and every refusal leaving
// the branch where it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "copyname/copyname.hpp"
#include "pretrust/pretrust.hpp"
#include "support/invoke.hpp"
#include "teamrules_policy/git_fixture.hpp"

namespace fs = std::filesystem;
using namespace sorvin;

namespace {

// Each fixture makes its own project with one worktree copy on the numbered branch sorvin/copy-3.
// The Copy record points at that worktree and at the project root, with its optional field empty
// and its flag false.
struct CopyFixture {
    test::GitProject p;
    fs::path path = p.add_copy("copy-3");
    Copy copy{path, "sorvin/copy-3", p.root, std::nullopt, false};

    // Reads the branch checked out in the copy, so a test can confirm that a rename moved it or
    // that a refusal left it in place.
    std::string current() { return test::git(path, {"branch", "--show-current"}); }
};

}  // namespace

TEST(CopyRename, ATitleBecomesTheBranchsName) {
    CopyFixture f;
    // The title is lowercased, spaces become hyphens, and trailing punctuation is dropped. So "Fix
    // the login page!" becomes fix-the-login-page under the sorvin/ prefix.
    auto r = copy_rename_run(f.copy, "Fix the login page!");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->branch, "sorvin/fix-the-login-page");
    EXPECT_EQ(r->path, f.copy.path);
    EXPECT_EQ(f.current(), "sorvin/fix-the-login-page");
    // A second ask finds the branch no longer numbered.
    EXPECT_EQ(copy_rename_run(*r, "again").error(), "sorvin/fix-the-login-page is not a branch this program numbered");
}

TEST(CopyRename, OnlyBranchesThisProgramNumbered) {
    // A numbered branch needs the exact prefix sorvin/copy- followed only by ASCII digits, at
    // least one of them. Other digit scripts, a trailing letter or space, or another prefix fail,
    // but leading zeros pass.
    for (const char* b : {"sorvin/copy-", "sorvin/copy-12a", "sorvin/copy-١٢", "other/copy-1", "sorvin/copy-1 "})
        EXPECT_FALSE(numbered_branch(b)) << b;
    for (const char* b : {"sorvin/copy-1", "sorvin/copy-0042"}) EXPECT_TRUE(numbered_branch(b)) << b;
}

TEST(CopyRename, RefusalsChangeNothing) {
    CopyFixture f;
    struct Case {
        const char* what;
        std::function<void(CopyFixture&)> arrange;
        std::string title;
        std::string error;
    };
    const Case cases[] = {
        {"a remote-tracking ref of the name", [](CopyFixture& f) {
             test::git(f.p.root, {"update-ref", "refs/remotes/origin/sorvin/copy-3", "HEAD"});
         }, "Fix it", "sorvin/copy-3 has been pushed"},
        {"a merge upstream without a remote", [](CopyFixture& f) {
             // A merge upstream in the branch config also counts as pushed, though no remote is
             // set.
             test::git(f.path, {"config", "branch.sorvin/copy-3.merge", "refs/heads/x"});
         }, "Fix it", "sorvin/copy-3 has been pushed"},
        {"a title of punctuation", [](CopyFixture&) {}, " ?! … ", "the task leaves no name"},
        {"a name that is taken", [](CopyFixture& f) { test::git(f.p.root, {"branch", "sorvin/fix-it"}); },
         "Fix it", "sorvin/fix-it is already a branch"},
    };
    for (const auto& c : cases) {
        // Each case gets a fresh fixture so one arrangement cannot leak into the next. The outer f
        // stays untouched for the checks after the loop.
        CopyFixture fx;
        c.arrange(fx);
        auto r = copy_rename_run(fx.copy, c.title);
        ASSERT_FALSE(r) << c.what;
        EXPECT_EQ(r.error(), c.error) << c.what;
        EXPECT_EQ(fx.current(), "sorvin/copy-3") << c.what;
    }

    // A ref of a longer number under a remote is another branch.
    test::git(f.p.root, {"update-ref", "refs/remotes/origin/sorvin/copy-33", "HEAD"});
    // The pushed check compares whole names, so a remote ref for copy-33 does not block renaming
    // copy-3.
    EXPECT_TRUE(copy_rename_run(f.copy, "Fine"));

    CopyFixture g;
    // Once the worktree is on another branch, the record no longer matches the disk, and the
    // rename is refused before anything changes.
    test::git(g.path, {"checkout", "-q", "-b", "elsewhere"});
    EXPECT_EQ(copy_rename_run(g.copy, "x").error(), "the copy is on elsewhere, not sorvin/copy-3");
    Copy gone = g.copy;
    gone.path = g.p.root / "nowhere";
    // A record whose path no longer exists is refused, and the message names that path.
    EXPECT_EQ(copy_rename_run(gone, "x").error(), gone.path.string() + " is not on disk");
}

TEST(CopyRename, TheCommandAnswersTheCopysRecord) {
    CopyFixture f;
    // The command takes the copy record and the title as JSON. In the answer the cleanup field is
    // dropped and the null host is left out. Cyrillic letters stay in the slug, lowercased.
    auto r = test::invoke("copy_rename", {{"copy", {{"path", f.path.string()}, {"branch", "sorvin/copy-3"},
                                                    {"root", f.p.root.string()}, {"trusted", false},
                                                    {"host", nullptr}, {"cleanup", "x"}}},
                                          {"title", "Рецензент №2"}});
    ASSERT_TRUE(r.answer) << r.answer.error();
    EXPECT_EQ(*r.answer, (Json{{"path", f.path.string()}, {"branch", "sorvin/рецензент-2"},
                               {"root", f.p.root.string()}, {"trusted", false}}));
    // A copy record that lacks its other fields makes the command fail instead of answering.
    auto bad = test::invoke("copy_rename", {{"copy", {{"path", "x"}}}, {"title", "t"}});
    EXPECT_FALSE(bad.answer);
}

TEST(MemberSlug, NamesBecomeFolderWords) {
    // Surrounding spaces are trimmed and non-ASCII letters are lowercased and kept. A name with no
    // letters or digits falls back to "member". A long name is cut, and the cut leaves no trailing
    // hyphen.
    const std::pair<const char*, const char*> cases[] = {
        {"  Front End Dev  ", "front-end-dev"}, {"Рецензент №2", "рецензент-2"}, {"***", "member"},
        {"Fix the login page!", "fix-the-login-page"}, {"ÄÖ Straße", "äö-straße"},
        {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa bbb", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"},
    };
    for (auto [in, out] : cases) EXPECT_EQ(member_slug(in), out) << in;
}
