#include "files/files.hpp"

#include <gtest/gtest.h>

#include <fstream>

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
    const std::vector<std::string> paths = {
        file.string(), (dir.path() / "none.c").string(), dir.path().string(), (dir.path() / "link").string(),
        (dir.path() / "dangling").string(), "a.c", "", std::string("/tmp\0x", 6),
    };
    EXPECT_EQ(fs_exists(paths), (std::vector<bool>{true, false, true, true, false, false, false, false}));
    EXPECT_TRUE(fs_exists({}).empty());
}

TEST(FsHome, IsHomeElseThePasswordDatabase) {
    {
        ScopedEnv env("HOME", "/home/someone");
        EXPECT_EQ(fs_home(), "/home/someone");
    }
    ScopedEnv none("HOME", nullptr);
    EXPECT_FALSE(fs_home().empty());
}

}  // namespace
}  // namespace sorvin
