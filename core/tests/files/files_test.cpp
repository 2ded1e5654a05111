/*
 * Exercises the file helpers in temporary folders. The tests cover batch existence checks, the
 * home lookup, folder tests, sorted listings and the command that opens a folder in the system.
 * The open tests put a script named xdg-open first on PATH, and that script appends its arguments
 * to a record file. The test can then see what was handed over and whether anything ran at all.
 */
#include "files/files.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include <sys/stat.h>

#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace sorvin {
namespace {

using test::ScopedEnv;
using test::TempDir;

TEST(FsExists, AnswersOnePerPathInOrderAndOnlyForAbsolutePaths) {
    TempDir dir;
    const auto file = dir.path() / "a.c";
    std::ofstream(file) << "int main;\n";
    std::filesystem::create_symlink(file, dir.path() / "link");
    std::filesystem::create_symlink(dir.path() / "gone", dir.path() / "dangling");
    // In order, the expected answers are: a real file yes, a missing file no, a folder yes, a link
    // to a file yes. A dangling link is no, since its target is followed. A relative path, the
    // empty string and a path with an embedded NUL are all no, even though /tmp exists.
    const std::vector<std::string> paths = {
        file.string(), (dir.path() / "none.c").string(), dir.path().string(), (dir.path() / "link").string(),
        (dir.path() / "dangling").string(), "a.c", "", std::string("/tmp\0x", 6),
    };
    EXPECT_EQ(fs_exists(paths), (std::vector<bool>{true, false, true, true, false, false, false, false}));
    // An empty batch gives an empty answer.
    EXPECT_TRUE(fs_exists({}).empty());
}

TEST(FsHome, IsHomeElseThePasswordDatabase) {
    {
        ScopedEnv env("HOME", "/home/someone");
        EXPECT_EQ(fs_home(), "/home/someone");
    }
    // With HOME unset, a home must still be found. Only a non-empty answer is checked, since the
    // account differs between machines.
    ScopedEnv none("HOME", nullptr);
    EXPECT_FALSE(fs_home().empty());
}

TEST(FsIsDir, OnlyAnAbsolutePathNamingAFolder) {
    TempDir dir;
    std::ofstream(dir.path() / "f") << "x";
    std::filesystem::create_symlink(dir.path(), dir.path() / "to-dir");
    EXPECT_TRUE(fs_is_dir(dir.path().string()));
    // A link to a folder counts, so links are followed. "." is refused because it is relative.
    EXPECT_TRUE(fs_is_dir((dir.path() / "to-dir").string()));
    EXPECT_FALSE(fs_is_dir((dir.path() / "f").string()));
    EXPECT_FALSE(fs_is_dir((dir.path() / "none").string()));
    EXPECT_FALSE(fs_is_dir("."));
    EXPECT_FALSE(fs_is_dir(""));
}

TEST(FsList, ListsSortedAndHidesDotNamesUnlessAsked) {
    TempDir dir;
    std::filesystem::create_directory(dir.path() / "b");
    std::ofstream(dir.path() / "a") << "x";
    std::ofstream(dir.path() / ".h") << "x";
    auto plain = fs_list(dir.path().string(), false);
    ASSERT_TRUE(plain) << plain.error();
    // Entries come as name and dir objects sorted by name. The dot file appears only when hidden
    // names are asked for, which makes three entries.
    EXPECT_EQ(*plain, Json::parse(R"([{"dir":false,"name":"a"},{"dir":true,"name":"b"}])"));
    auto all = fs_list(dir.path().string(), true);
    ASSERT_TRUE(all);
    EXPECT_EQ(all->size(), 3u);
    EXPECT_FALSE(fs_list((dir.path() / "gone").string(), false));
    EXPECT_EQ(fs_list("rel", false).error(), "not an absolute path");
}

// A stand-in opener on the search path records what it was handed.
class OpenInSystem : public ::testing::Test {
protected:
    TempDir bin;
    std::filesystem::path record = bin.path() / "opened";
    std::unique_ptr<ScopedEnv> path_env;
    // The record file exists only once the script has run, so its absence later proves nothing was
    // launched.
    void SetUp() override {
        const auto opener = bin.path() / "xdg-open";
        std::ofstream(opener) << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" << record.string() << "'\n";
        ::chmod(opener.c_str(), 0755);
        // The temporary folder is searched first, so its xdg-open is found before any system one.
        path_env = std::make_unique<ScopedEnv>("PATH", (bin.path().string() + ":/usr/bin:/bin").c_str());
    }
    // Polls the record every 10 ms until it holds text or the limit passes, since the opener may
    // be started without being waited for. An empty string means nothing was written in time.
    std::string opened_within(std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            std::ifstream in(record);
            std::stringstream text;
            text << in.rdbuf();
            if (!text.str().empty()) return text.str();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return {};
    }
};

TEST_F(OpenInSystem, HandsARealFolderToTheOpener) {
    TempDir dir;
    std::filesystem::create_directory(dir.path() / "work");
    std::filesystem::create_symlink(dir.path() / "work", dir.path() / "link");
    // The link is resolved first, so the opener receives the canonical path of the real folder,
    // followed by a newline.
    ASSERT_TRUE(open_in_system((dir.path() / "link").string()));
    EXPECT_EQ(opened_within(std::chrono::seconds(20)), (std::filesystem::canonical(dir.path() / "work")).string() + "\n");
}

TEST_F(OpenInSystem, RefusesAProgramAFileAndAnythingNotAFolder) {
    TempDir dir;
    std::ofstream(dir.path() / "run.sh") << "#!/bin/sh\n";
    // A script, a system program, a URL, a dash-led option, a relative name and a missing path
    // each get the same message. The record file must never appear.
    for (const std::string& p : {(dir.path() / "run.sh").string(), std::string("/bin/sh"), std::string("https://example.com"),
                                 std::string("-x"), std::string("work"), (dir.path() / "gone").string()}) {
        auto r = open_in_system(p);
        ASSERT_FALSE(r) << p;
        EXPECT_EQ(r.error(), "not a folder: " + p);
    }
    EXPECT_FALSE(std::filesystem::exists(record));
}

}  // namespace
}  // namespace sorvin
