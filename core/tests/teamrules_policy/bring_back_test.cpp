#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/scoped_env.hpp"
#include "teamrules_policy/bring_back.hpp"
#include "teamrules_policy/git_fixture.hpp"

namespace sorvin {
namespace {

namespace fs = std::filesystem;
using test::git;
using test::GitProject;
using test::put;

// A project in the given object format with the copy "a" on sorvin/a.
struct BringBackFixture {
    GitProject p;
    fs::path copy;
    // The copy is added in the constructor, so every test starts with the worktree on sorvin/a at
    // the project's first commit.
    explicit BringBackFixture(const std::string& format) : p(format) { copy = p.add_copy("a"); }

    // The branch here must match the one add_copy created, or the merge is refused as being on
    // another branch.
    Copy copy_info() const { return Copy{.path = copy, .branch = "sorvin/a", .root = p.root}; }

    // Commits in the copy and answers the Work a caller would measure.
    Work commit_in_copy(const std::vector<std::pair<std::string, std::string>>& files) {
        Work w;
        // Each file gets its own commit, so w.commits and w.files line up in the order given, and
        // the last entry is the copy's tip.
        for (const auto& [path, text] : files) {
            put(copy / path, text);
            git(copy, {"add", path});
            git(copy, {"commit", "-q", "-m", "правка " + path});
            w.commits.push_back(git(copy, {"rev-parse", "HEAD"}));
            w.files.push_back(path);
        }
        return w;
    }

    Result<BroughtBack> bring_back(Work w, const BringBackSeams& seams = {}) {
        // The target branch is "main" and the member branch is "sorvin/a"; the seams default to
        // empty, so no hook runs between checks.
        return bring_back_merge(p.root, copy_info(), std::move(w), "main", "Анна", "sorvin/a", seams);
    }

    // The project's branch, commit, index and work tree, to see that nothing moved.
    std::string state() {
        // The parts are joined with "|" so that any single change to branch, commit, index, status
        // or README text makes the strings differ. symbolic-ref fails, and so fails the test, when
        // HEAD is detached, so call this only while the project is on a branch.
        return git(p.root, {"symbolic-ref", "HEAD"}) + "|" + p.head() + "|" + git(p.root, {"ls-files", "-s"}) + "|" +
               git(p.root, {"status", "--porcelain"}) + "|" + test::read_file(p.root / "README.md");
    }
};

class BringBack : public testing::TestWithParam<const char*> {};

TEST_P(BringBack, TwoCommitsAreMergedWithTheirMessage) {
    BringBackFixture f(GetParam());
    Work w = f.commit_in_copy({{"src/main.c", "int main() {}\n"}, {"docs/руководство.md", "# Руководство\n"}});
    auto r = f.bring_back(w);
    ASSERT_TRUE(r) << r.error();
    Json json = bring_back_result_json(*r);
    // The hash is the short form of the new HEAD, and the files come in commit order, not sorted.
    EXPECT_EQ(json, (Json{{"merged", true},
                          {"hash", git(f.p.root, {"rev-parse", "--short", "HEAD"})},
                          {"commits", 2},
                          {"files", {"src/main.c", "docs/руководство.md"}},
                          {"conflicts", Json::array()}}));
    EXPECT_EQ(git(f.p.root, {"log", "-1", "--format=%s"}), "Bring back Анна's work (sorvin/a)");
    // The second parent of the merge commit is the copy's last commit, so the whole range came in.
    EXPECT_EQ(git(f.p.root, {"rev-parse", "HEAD^2"}), w.commits.back());
    EXPECT_EQ(test::read_file(f.p.root / "src" / "main.c"), "int main() {}\n");
}

TEST_P(BringBack, ARangeTouchingProtectedConfigurationIsRefused) {
    BringBackFixture f(GetParam());
    // Only .husky/pre-commit and docs/CLAUDE.md are protected. The message lists them sorted, with
    // .husky first, although docs was committed first, and the plain src file is not named.
    Work w = f.commit_in_copy({{"docs/CLAUDE.md", "rules\n"}, {"src/a.c", "x\n"}, {".husky/pre-commit", "#!/bin/sh\n"}});
    std::string before = f.state();
    auto r = f.bring_back(w);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "the member range changes protected configuration (.husky/pre-commit, docs/CLAUDE.md); "
                         "submit the registered merge for one-use Touch ID approval in Rules");
    EXPECT_EQ(f.state(), before);
}

TEST_P(BringBack, AConflictAnswersWithItsPathsAndLeavesTheProjectAsItWas) {
    BringBackFixture f(GetParam());
    Work w = f.commit_in_copy({{"README.md", "from the copy\n"}});
    // Both sides change README.md away from the shared "hello\n", so the merge must conflict.
    put(f.p.root / "README.md", "from the project\n");
    git(f.p.root, {"commit", "-q", "-am", "project edit"});
    std::string before = f.state();
    auto r = f.bring_back(w);
    ASSERT_TRUE(r) << r.error();
    // A conflict is an answer, not an error: merged is false, the hash is empty and the
    // conflicting paths are listed.
    EXPECT_EQ(bring_back_result_json(*r), (Json{{"merged", false},
                                                {"hash", ""},
                                                {"commits", 1},
                                                {"files", {"README.md"}},
                                                {"conflicts", {"README.md"}}}));
    EXPECT_EQ(f.state(), before);
    // The absence of MERGE_HEAD shows that no merge was left in progress after the conflict was
    // found.
    EXPECT_FALSE(fs::exists(f.p.root / ".git" / "MERGE_HEAD"));
}

TEST_P(BringBack, ADirtyCopyAndAProjectOnAnotherBranchAreRefused) {
    BringBackFixture f(GetParam());
    Work w = f.commit_in_copy({{"a.txt", "a\n"}});
    Work dirty = w;
    // One dirty file gives the singular "1 file" and the path in brackets; the check happens
    // before any branch check.
    dirty.dirty = {"b.txt"};
    EXPECT_EQ(f.bring_back(dirty), std::unexpected(std::string(
                                       "Анна has 1 file not committed in its copy (b.txt); tell it to commit, then "
                                       "bring its work back")));
    // A project on another branch is refused by that branch's name, and a detached HEAD is called
    // "no branch".
    git(f.p.root, {"checkout", "-q", "-b", "другая"});
    EXPECT_EQ(f.bring_back(w), std::unexpected(std::string("the project is on другая, and Анна's copy came from main; "
                                                           "switch the project back to main")));
    git(f.p.root, {"checkout", "-q", "--detach", "main"});
    EXPECT_EQ(f.bring_back(w), std::unexpected(std::string("the project is on no branch, and Анна's copy came from "
                                                           "main; switch the project back to main")));
}

// Every TEST_P above runs twice, once with SHA-1 and once with SHA-256 object IDs.
INSTANTIATE_TEST_SUITE_P(ObjectFormats, BringBack, testing::Values("sha1", "sha256"));

TEST(BringBackSteps, RefusalsBeforeAnyGitAndAnEmptyRange) {
    BringBackFixture f("sha1");
    Work gone;
    gone.gone = true;
    gone.commits = {"x"};
    // A branch starting with "-" and an empty branch are both refused with the same sentence
    // before the copy's folder is looked at; with a usable branch, the gone flag gives the
    // not-on-disk sentence instead.
    EXPECT_EQ(bring_back_merge(f.p.root, f.copy_info(), gone, "main", "Анна", "-x"),
              std::unexpected(std::string("Анна's work is on no branch this Mac can merge")));
    EXPECT_EQ(bring_back_merge(f.p.root, f.copy_info(), gone, "main", "Анна", ""),
              std::unexpected(std::string("Анна's work is on no branch this Mac can merge")));
    EXPECT_EQ(f.bring_back(gone), std::unexpected(std::string("Анна's copy is not on disk any more")));

    // An empty Work succeeds without merging, with zero counts and empty lists.
    auto nothing = f.bring_back(Work{});
    ASSERT_TRUE(nothing) << nothing.error();
    EXPECT_EQ(bring_back_result_json(*nothing),
              (Json{{"merged", false}, {"hash", ""}, {"commits", 0}, {"files", Json::array()}, {"conflicts", Json::array()}}));

    // Untracked files in the project do not stop it; changed tracked ones do,
    // a rename listed under its new name.
    put(f.p.root / "untracked.txt", "u\n");
    ASSERT_TRUE(f.bring_back(Work{}));
    // The staged rename makes a tracked change, and the message names only the new path.
    git(f.p.root, {"mv", "README.md", "READ-ME.md"});
    EXPECT_EQ(f.bring_back(Work{}), std::unexpected(std::string("the project has 1 file not committed (READ-ME.md); "
                                                                "commit or put them aside first — nothing was merged")));
}

TEST(BringBackSteps, TheTargetMovingBetweenChecksIsCaught) {
    {
        BringBackFixture f("sha1");
        Work w = f.commit_in_copy({{"a.txt", "a\n"}});
        // The seam adds a commit on main between the first read of the target and the range check,
        // so the target's tip no longer matches.
        BringBackSeams seams{.before_range_check = [&] { git(f.p.root, {"commit", "-q", "--allow-empty", "-m", "moved"}); }};
        EXPECT_EQ(f.bring_back(w, seams),
                  std::unexpected(std::string("the target branch changed while the member range was checked")));
    }
    {
        BringBackFixture f("sha1");
        Work w = f.commit_in_copy({{"a.txt", "a\n"}});
        // Switching branches before the merge check is caught. HEAD is then the new branch, still
        // at the first commit, so a count of 1 shows that no merge commit landed.
        BringBackSeams seams{.before_merge_check = [&] { git(f.p.root, {"checkout", "-q", "-b", "другая"}); }};
        EXPECT_EQ(f.bring_back(w, seams),
                  std::unexpected(std::string("the target branch changed while the merge was checked")));
        EXPECT_EQ(git(f.p.root, {"rev-list", "--count", "HEAD"}), "1");
    }
}

TEST(BringBackSteps, AMergeGitStopsIsPutBackAndSaidSoOnlyWhenItWas) {
    BringBackFixture f("sha1");
    Work w = f.commit_in_copy({{"new.txt", "from the copy\n"}});
    // An untracked file in the project at the path the copy adds makes git stop the merge. The
    // error carries git's own text after the fixed prefix, and the untracked file keeps its
    // content.
    put(f.p.root / "new.txt", "untracked in the project\n");
    auto r = f.bring_back(w);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("the merge stopped and the project was put back as it was: error: The following "
                                      "untracked working tree files would be overwritten by merge:"))
        << r.error();
    EXPECT_FALSE(fs::exists(f.p.root / ".git" / "MERGE_HEAD"));
    EXPECT_EQ(test::read_file(f.p.root / "new.txt"), "untracked in the project\n");
}

TEST(BringBackSteps, AMergeThatCannotBeUndoneSaysWhatIsLeftAndWhere) {
    BringBackFixture f("sha1");
    Work w = f.commit_in_copy({{"README.md", "from the copy\n"}});
    put(f.p.root / "README.md", "from the project\n");
    git(f.p.root, {"commit", "-q", "-am", "project edit"});
    // A git that calls every test merge clean and cannot abort: the real merge
    // then stops on its conflict with the merge left in progress.
    test::TempDir bin;
    put(bin / "git", "#!/bin/sh\n"
                     "for a in \"$@\"; do\n"
                     "  case \"$a\" in\n"
                     "    merge-tree) echo 0000000000000000000000000000000000000000; exit 0;;\n"
                     "    --abort) echo 'fatal: the abort was refused' >&2; exit 128;;\n"
                     "  esac\n"
                     "done\n"
                     "exec /usr/bin/git \"$@\"\n");
    fs::permissions(bin / "git", fs::perms::owner_all);
    test::ScopedEnv env("PATH", (bin.path().string() + ":" + std::getenv("PATH")).c_str());
    auto r = f.bring_back(w);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("the merge stopped and the project could not be put back: ")) << r.error();
    EXPECT_NE(r.error().find(f.p.root.string() + " is left as git left it (git merge --abort said: fatal: the abort "
                                                 "was refused) — look at it with git status before going on"),
              std::string::npos)
        << r.error();
    // MERGE_HEAD stays because the abort was refused, which is what the message tells the person
    // to inspect.
    EXPECT_TRUE(fs::exists(f.p.root / ".git" / "MERGE_HEAD"));
}

TEST(BringBackSteps, TextHelpers) {
    EXPECT_EQ(files_count_text(1), "1 file");
    // Only 1 takes the singular; 0 and 7 both take "files".
    EXPECT_EQ(files_count_text(0), "0 files");
    EXPECT_EQ(files_count_text(7), "7 files");
    std::vector<std::string> seven = {"a", "b", "c", "d", "e", "f", "g"};
    // Five names are shown, then the rest are counted: 7 − 5 gives "and 2 more".
    EXPECT_EQ(list_and_more(seven, 7), "a, b, c, d, e and 2 more");
    EXPECT_EQ(list_and_more({"a", "b"}, 2), "a, b");
    EXPECT_EQ(text_list_take(seven, 2), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(text_list_take({"a"}, 3), (std::vector<std::string>{"a"}));
    EXPECT_EQ(rename_arrow_list(" M src/a.c\nR  old.txt -> new.txt\n!! ignored\nA  b.c\nMM\n?? x\n"),
              (std::vector<std::string>{"src/a.c", "new.txt", "b.c", "", "x"}));
}

}  // namespace
}  // namespace sorvin
