// The build step that packs the shipped data: a theme that does not parse
// stops the build, naming the file; sound files are packed byte for byte.
#include <gtest/gtest.h>

#include "config/shipped_files.hpp"
#include "config/themes.hpp"
#include "support/run_program.hpp"
#include "support/temp_dir.hpp"

namespace sorvin {
namespace {

// The packer's path comes from the build as SORVIN_PACK_SHIPPED_EXE; each run passes the output
// file first, then the folders to pack.
const std::filesystem::path packer = SORVIN_PACK_SHIPPED_EXE;

TEST(ShippedPack, AThemeThatDoesNotParseFailsTheBuild) {
    test::TempDir dir;
    test::write_file(dir / "themes" / "good.json", "{\"name\": \"Good\"}\n");
    test::write_file(dir / "themes" / "broken.json", "{\"name\": \"Broken\",}\n");
    test::write_file(dir / "looks" / "plain.json", "{}\n");
    // broken.json has a trailing comma; the run must end with status 1, name that file, never
    // mention good.json, and leave no out.cpp behind.
    auto ran = test::run_program(packer, {(dir / "out.cpp").string(), (dir / "themes").string(), (dir / "looks").string()},
                                 dir.path());
    EXPECT_EQ(ran.status, 1);
    EXPECT_NE(ran.err.find((dir / "themes" / "broken.json").string() + " is not valid JSON: "), std::string::npos)
        << ran.err;
    EXPECT_EQ(ran.err.find("good.json"), std::string::npos) << ran.err;
    EXPECT_FALSE(std::filesystem::exists(dir / "out.cpp"));
}

TEST(ShippedPack, AnEmptyFolderFailsTheBuildAndSoundOnesArePacked) {
    test::TempDir dir;
    std::filesystem::create_directories(dir / "skins");
    // A folder holding nothing fails the build on its own.
    auto empty = test::run_program(packer, {(dir / "out.cpp").string(), (dir / "skins").string()}, dir.path());
    EXPECT_EQ(empty.status, 1);
    EXPECT_NE(empty.err.find("holds nothing to ship"), std::string::npos) << empty.err;

    test::write_file(dir / "skins" / "one.json", "{\"a\": 1}\n");
    auto packed = test::run_program(packer, {(dir / "out.cpp").string(), (dir / "skins").string()}, dir.path());
    EXPECT_EQ(packed.status, 0) << packed.err;
    const std::string source = test::read_file(dir / "out.cpp");
    // Each file becomes a text entry whose size is sizeof minus one, leaving out the terminating
    // zero, and the folder name selects its table.
    EXPECT_NE(source.find("{\"one.json\", {text_0, sizeof text_0 - 1}}"), std::string::npos) << source;
    EXPECT_NE(source.find("if (folder == \"skins\") return skins_table;"), std::string::npos) << source;
}

// What the program carries is what lies under core/shipped/, byte for byte.
TEST(ShippedPack, TheProgramCarriesTheShippedFilesAsTheyStand) {
    const std::filesystem::path shipped = std::filesystem::path(SORVIN_SOURCE_DIR) / "core" / "shipped";
    for (const char* folder : {"themes", "looks", "skins", "defaults"}) {
        std::size_t on_disk = 0;
        // is_regular_file converts to 0 or 1, so this counts regular files only; the packed folder
        // must hold as many, each text equal to the file on disk.
        for (const auto& e : std::filesystem::directory_iterator(shipped / folder)) on_disk += e.is_regular_file();
        auto files = shipped_folder(folder);
        EXPECT_EQ(files.size(), on_disk) << folder;
        for (const auto& f : files) EXPECT_EQ(f.text, test::read_file(shipped / folder / f.name)) << f.name;
    }
    // An unknown folder has no files, and shipped_file_text has one entry per packed theme.
    EXPECT_TRUE(shipped_folder("elsewhere").empty());
    EXPECT_EQ(shipped_file_text("themes").size(), shipped_folder("themes").size());
}

}  // namespace
}  // namespace sorvin
