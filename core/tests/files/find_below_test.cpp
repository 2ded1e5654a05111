/*
 * Tests the lookup that maps a relative path, as printed in terminal output, to exactly one file
 * below a project folder. The lookup may answer while its index of a folder is still being built,
 * and it marks such answers unsettled. So settled repeats the call until every answer is settled
 * or twenty seconds pass. Each Tree points HOME at a folder that does not exist, so the refusal of
 * the home folder and its ancestors cannot touch the temporary project.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "files/files.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace sorvin {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnv;
using test::TempDir;
using test::write_file;

// Asks as the terminal view does: again while an index is still being walked.
std::vector<FoundBelow> settled(const std::vector<std::string>& bases, const std::vector<std::string>& rels) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
        auto out = find_below_run(bases, rels);
        bool all = true;
        for (const auto& f : out) all = all && f.settled;
        // After the deadline the last answers are returned even if unsettled, and the callers'
        // settled checks then fail.
        if (all || std::chrono::steady_clock::now() > until) return out;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

std::string found(const std::vector<FoundBelow>& out, std::size_t i) {
    return out.at(i).path.value_or("<none>");
}

struct Tree {
    TempDir dir;
    ScopedEnv home{"HOME", "/nonexistent-home/person"};
    fs::path base = dir.path() / "project";
    // Creates the file and its parent folders and returns the canonical path, which is what the
    // lookup reports.
    fs::path at(const std::string& rel) {
        const auto p = base / rel;
        fs::create_directories(p.parent_path());
        write_file(p, "x\n");
        return fs::canonical(p);
    }
};

TEST(FsFindBelow, FindsTheOneFileARelativePathNamesWithinThreeLevels) {
    Tree t;
    const auto deep = t.at("a/b/c/src/deep/x.c");  // three parts under a folder three levels down
    const auto shallow = t.at("lib/util.h");
    t.at("vendor/node_modules/src/hidden.c");
    t.at("out/build/gen.c");
    t.at(".cache/seen.c");
    t.at("Tool.app/inside.c");
    // x.c is found through its last three parts, and both ./util.h and lib/util.h reach
    // lib/util.h. Files under node_modules, out/build, a dot folder or a .app folder are not
    // found. Missing, parent-relative, absolute and "." names also find nothing.
    const auto out = settled({t.base.string()}, {"src/deep/x.c", "./util.h", "lib/util.h", "src/hidden.c", "gen.c",
                                                  "seen.c", "inside.c", "missing.c", "../util.h", "/lib/util.h", "."});
    const std::vector<std::string> want = {deep.string(), shallow.string(), shallow.string(), "<none>", "<none>",
                                           "<none>",      "<none>",        "<none>",         "<none>", "<none>", "<none>"};
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(found(out, i), want[i]) << "rel " << i;
        EXPECT_TRUE(out[i].settled) << "rel " << i;
    }
}

TEST(FsFindBelow, TwoDifferentFilesGiveNoAnswerButTwoLinksToOneFileGiveIt) {
    Tree t;
    t.at("one/src/twice.c");
    t.at("two/src/twice.c");
    const auto real = t.at("real/src/once.c");
    fs::create_directory_symlink(t.base / "real" / "src", t.base / "alias");
    fs::create_directories(t.base / "other");
    fs::create_symlink(real, t.base / "other" / "once.c");
    // Two distinct src/twice.c files make the answer ambiguous, so it is none. once.c is reachable
    // as the real file, through the folder link and through the file link. All three resolve to
    // one canonical file, so that file is returned.
    const auto out = settled({t.base.string()}, {"src/twice.c", "once.c"});
    EXPECT_EQ(found(out, 0), "<none>");
    EXPECT_EQ(found(out, 1), real.string());
}

TEST(FsFindBelow, NeverUsesTheHomeFolderItsAncestorsOrShallowFolders) {
    TempDir dir;
    const auto home = dir.path() / "home";
    ScopedEnv env("HOME", home.string().c_str());
    fs::create_directories(home / "src");
    write_file(home / "src" / "a.c", "x\n");
    // The bases are home, home with a trailing slash, its parent, the root, /tmp, a relative
    // folder and the empty string. Each must answer none and still be settled, so the refusal is
    // immediate rather than pending.
    const std::vector<std::string> bases = {home.string(), home.string() + "/", dir.path().string(), "/", "/tmp", "relative/folder", ""};
    for (const auto& base : bases) {
        const auto out = settled({base}, {"src/a.c"});
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(found(out, 0), "<none>") << base;
        EXPECT_TRUE(out[0].settled) << base;
    }
    // With no relative paths the answer is empty, not one entry per base.
    EXPECT_TRUE(find_below_run({home.string()}, {}).empty());
}

TEST(FsFindBelow, TheCommandAnswersFromTheBlockingPool) {
    Tree t;
    const auto file = t.at("pkg/mod/x.py");
    std::vector<FoundBelow> out;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // This is the command form of the lookup, polled the same way until its first answer settles.
    do out = fs_find_below({t.base.string()}, {"mod/x.py"});
    while (!out.at(0).settled && std::chrono::steady_clock::now() < until);
    EXPECT_EQ(found(out, 0), file.string());
    // A FoundBelow converts to JSON with exactly a path field and a settled field.
    Json j = out[0];
    EXPECT_EQ(j, (Json{{"path", file.string()}, {"settled", true}}));
}

}  // namespace
}  // namespace sorvin
