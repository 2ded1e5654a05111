/*
 * Covers screenshots of a block, from the numbers the page sends to the file or clipboard that
 * receives the picture. shot_region turns a page place plus a content rectangle into a rounded
 * screen region that is clipped at the monitor when one is known, and shot_region_text prints that
 * region for the log. shot_stamp and shot_file name the picture by the local time, numbering names
 * that are already taken, while shot_folder picks the Downloads of HOME or the settings folder's
 * shots folder for agents. block_snapshot_run joins all of these through a recording window shell
 * that fakes screen capture and the clipboard, and the shots folder of agents is pruned by age
 * with remove_older_than.
 */
#include "shots/shots.hpp"

#include <sys/stat.h>
#include <utime.h>

#include <chrono>
#include <regex>

#include <gtest/gtest.h>

#include "files/files.hpp"
#include "support/app_log.hpp"
#include "support/invoke.hpp"
#include "support/recording_shell.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace sorvin {
namespace {

namespace fs = std::filesystem;

TEST(ShotRegion, MovesByThePageRoundsHalvesAwayFromZeroAndCutsAtTheMonitor) {
    struct Case {
        const char* what;
        PagePlace place;
        double left, top, width, height;
        ShotRegion want;
    };
    const Rect monitor{0, 0, 1000, 800};
    const Case cases[] = {
        {"content at physical 200,100 on scale 2: halves go up", {100, 50, 2, std::nullopt}, 10.4, 20.5, 300.5, 200,
         {110, 71, 301, 200}},
        {"a negative half goes down, away from zero", {-10, 0, 1, std::nullopt}, -0.5, 0, 10, 10, {-11, 0, 10, 10}},
        {"past the right and bottom edges: cut there", {900, 700, 1, monitor}, 0, 0, 300, 300, {900, 700, 100, 100}},
        {"starting past the edge: a width of 1", {1200, 0, 1, monitor}, 0, 0, 300, 30, {1200, 0, 1, 30}},
        {"no monitor known: nothing is cut", {900, 700, 1, std::nullopt}, 0, 0, 300, 300, {900, 700, 300, 300}},
        {"the origin is never moved onto the monitor", {-50, -20, 1, monitor}, 0, 0, 40, 10, {-50, -20, 40, 10}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(shot_region(c.place, c.left, c.top, c.width, c.height), c.want) << c.what;
    }
    // The text form is x,y,width,height as whole numbers joined by commas, with a minus sign kept.
    EXPECT_EQ(shot_region_text({-11, 0, 10, 10}), "-11,0,10,10");
}

// Whole values print with no ".0", while fractions keep their shortest decimal form.
TEST(ShotNumberText, ShortestFormWithoutAFractionWhenWhole) {
    EXPECT_EQ(shot_number_text(400), "400");
    EXPECT_EQ(shot_number_text(300.5), "300.5");
    EXPECT_EQ(shot_number_text(0.1), "0.1");
    EXPECT_EQ(shot_number_text(-2), "-2");
}

// Names are "sorvin-" + stamp + ".png"; with the plain name and -2 already taken, the first free
// number is 3.
TEST(ShotFile, TakenNamesGetTheFirstFreeNumber) {
    test::TempDir dir;
    EXPECT_EQ(shot_file(dir.path(), "2026-03-04-091530"), dir / "sorvin-2026-03-04-091530.png");
    test::write_file(dir / "sorvin-now.png", "x");
    test::write_file(dir / "sorvin-now-2.png", "x");
    EXPECT_EQ(shot_file(dir.path(), "now"), dir / "sorvin-now-3.png");
    // A link to nothing does not hold its name: only what the status call finds does.
    fs::create_symlink(dir / "missing", dir / "sorvin-dangling.png");
    EXPECT_EQ(shot_file(dir.path(), "dangling"), dir / "sorvin-dangling.png");
}

// With the plain name and every number from 2 to 999 taken, the plain name is returned again.
TEST(ShotFile, WhenEveryNumberIsTakenTheFirstNameIsUsedAgain) {
    test::TempDir dir;
    test::write_file(dir / "sorvin-s.png", "x");
    for (int n = 2; n <= 999; ++n) test::write_file(dir / ("sorvin-s-" + std::to_string(n) + ".png"), "x");
    EXPECT_EQ(shot_file(dir.path(), "s"), dir / "sorvin-s.png");
}

// When the program that prints the stamp cannot be found through PATH, the stamp falls back to the
// word "now".
TEST(ShotStamp, IsTheLocalTimeAsDatePrintsIt) {
    EXPECT_TRUE(std::regex_match(shot_stamp(), std::regex(R"(\d{4}-\d{2}-\d{2}-\d{6})"))) << shot_stamp();
    test::ScopedEnv no_path("PATH", "/nonexistent");
    EXPECT_EQ(shot_stamp(), "now");
}

// People's shots go to HOME/Downloads. An unset HOME, or a HOME that is not valid UTF-8, falls
// back to /tmp, and agents' shots go to the settings folder.
TEST(ShotFolder, DownloadsOfHomeElseOfTmpAndShotsInTheSettingsFolder) {
    test::test_settings_folder();
    {
        test::ScopedEnv home("HOME", "/home/someone");
        EXPECT_EQ(shot_folder(false), fs::path("/home/someone/Downloads"));
    }
    {
        test::ScopedEnv home("HOME", nullptr);
        EXPECT_EQ(shot_folder(false), fs::path("/tmp/Downloads"));
    }
    {
        test::ScopedEnv home("HOME", "/home/\xff");
        EXPECT_EQ(shot_folder(false), fs::path("/tmp/Downloads"));
    }
    EXPECT_EQ(shot_folder(true), settings_folder() / "shots");
}

// Sets both the access time and the modification time to now minus by, so a negative by dates the
// file in the future. The ASSERT here only returns from this helper, not from the calling test.
void age(const fs::path& p, std::chrono::seconds by) {
    const auto when = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now() - by);
    struct utimbuf t {when, when};
    ASSERT_EQ(::utime(p.c_str(), &t), 0);
}

// With an age limit of 86,400 seconds, 25 hours old is removed while 23 hours old and a future
// time are kept.
TEST(RemoveOlderThan, DeletesOnlyEntriesPastTheAge) {
    test::TempDir dir;
    test::write_file(dir / "old.png", "x");
    test::write_file(dir / "young.png", "x");
    test::write_file(dir / "future.png", "x");
    fs::create_directory(dir / "old-folder");
    age(dir / "old.png", std::chrono::hours(25));
    age(dir / "young.png", std::chrono::hours(23));
    age(dir / "future.png", -std::chrono::hours(5));
    age(dir / "old-folder", std::chrono::hours(25));
    remove_older_than(dir.path(), 86'400);
    EXPECT_FALSE(fs::exists(dir / "old.png"));
    EXPECT_TRUE(fs::exists(dir / "young.png"));
    EXPECT_TRUE(fs::exists(dir / "future.png"));
    EXPECT_TRUE(fs::exists(dir / "old-folder"));  // unlink fails on a folder; ignored
    remove_older_than(dir / "not-there", 1);      // nothing to read: nothing happens
}

// A window shell whose screen is a picture of a known size and whose clipboard
// keeps the last picture.
class ScreenShell : public test::RecordingShell {
public:
    // The page origin is at 100,50 with scale 1, on a 1280x1024 monitor.
    PagePlace place{100, 50, 1, Rect{0, 0, 1280, 1024}};
    // When this is set, every capture fails with this very sentence, which lets the tests check
    // that the error is passed through unchanged.
    std::optional<std::string> refuse_capture;
    std::vector<Rect> captured;
    std::string clipboard;

    // Only windows given to set_windows have a place; any other label fails.
    Result<PagePlace> window_page_place(std::string_view label) const override {
        if (!window_exists(label)) return fail("the window is gone");
        return place;
    }
    // Each region is recorded, and the returned bytes name the rounded size, so the written file
    // shows which region was taken.
    Result<std::string> screen_capture_png(Rect region) override {
        if (refuse_capture) return fail(*refuse_capture);
        captured.push_back(region);
        return std::string("\x89PNG picture of ") + std::to_string(int(region.width)) + "x" +
               std::to_string(int(region.height));
    }
    // The clipboard keeps only the last picture, and the call always answers 7.
    Result<std::int64_t> clipboard_write_png(std::string_view png) override {
        clipboard = png;
        return 7;
    }
};

// Runs twice in a row with the same region in a temporary HOME, so both files land in its
// Downloads.
TEST(BlockSnapshot, WritesTheRegionToDownloadsWithTwoNamesInOneSecondAndLogsIt) {
    test::test_settings_folder();
    test::TempDir home;
    test::ScopedEnv env("HOME", home.path().c_str());
    ScreenShell shell;
    shell.set_windows({"main"});

    auto first = block_snapshot_run("main", 10.4, 20.5, 300.5, 200, false, false);
    ASSERT_TRUE(first) << first.error();
    auto second = block_snapshot_run("main", 10.4, 20.5, 300.5, 200, false, false);
    ASSERT_TRUE(second) << second.error();
    const fs::path one(*first), two(*second);
    EXPECT_EQ(one.parent_path(), home / "Downloads");
    EXPECT_TRUE(std::regex_match(one.filename().string(), std::regex(R"(sorvin-(\d{4}-\d\d-\d\d-\d{6})\.png)")));
    // Within one second the second name carries a number; else a new stamp.
    EXPECT_TRUE(two.filename() == one.stem().string() + "-2.png" || two.filename() != one.filename());
    EXPECT_EQ(test::read_file(one), "\x89PNG picture of 301x200");
    ASSERT_EQ(shell.captured.size(), 2u);
    // Worked: 100 + 10.4 = 110.4 gives 110, and 50 + 20.5 = 70.5 rounds up to 71.
    EXPECT_EQ(shell.captured[0], (Rect{110, 71, 301, 200}));
    // The window was asked to the front before the picture.
    auto calls = shell.calls();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "focus main"), calls.end());
    // The log line gives the rounded region, the requested size as the page sent it, the webview
    // origin and the scale.
    EXPECT_FALSE(test::log_lines_with("[snapshot] window main: region 110,71,301,200 of 300.5×200, webview 100,50, scale 1").empty());
}

// A clipboard run by an agent answers with a sentence rather than a path, and it still removes the
// 25-hour-old file from the shots folder.
TEST(BlockSnapshot, ClipboardAnswersOnTheClipboardAndAgentShotsArePruned) {
    test::test_settings_folder();
    ScreenShell shell;
    shell.set_windows({"main"});
    const fs::path shots = settings_folder() / "shots";
    fs::create_directories(shots);
    test::write_file(shots / "stale.png", "x");
    age(shots / "stale.png", std::chrono::hours(25));

    auto r = block_snapshot_run("main", 0, 0, 40, 30, true, true);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, "on the clipboard");
    EXPECT_EQ(shell.clipboard, "\x89PNG picture of 40x30");
    EXPECT_FALSE(fs::exists(shots / "stale.png"));

    // The same agent run without the clipboard writes its file into the settings folder's shots
    // folder, not into Downloads.
    auto file = block_snapshot_run("main", 0, 0, 40, 30, false, true);
    ASSERT_TRUE(file) << file.error();
    EXPECT_EQ(fs::path(*file).parent_path(), shots);
    EXPECT_EQ(test::read_file(*file), "\x89PNG picture of 40x30");
}

TEST(BlockSnapshot, FailuresAreTheirSentences) {
    test::test_settings_folder();
    test::TempDir home;
    test::ScopedEnv env("HOME", home.path().c_str());
    ScreenShell shell;
    shell.set_windows({"main"});
    // The window check comes first, so an unknown label fails before any capture.
    EXPECT_EQ(block_snapshot_run("ws-gone", 0, 0, 10, 10, false, false).error(), "no such window");
    shell.refuse_capture = "nothing of the region 5,5,10,10 is on the screen";
    EXPECT_EQ(block_snapshot_run("main", 0, 0, 10, 10, false, false).error(),
              "nothing of the region 5,5,10,10 is on the screen");
    // A Downloads that cannot be made is the system's sentence.
    test::write_file(home / "Downloads", "a file in the way");
    auto blocked = block_snapshot_run("main", 0, 0, 10, 10, false, false);
    ASSERT_FALSE(blocked);
    EXPECT_FALSE(blocked.error().empty());
}

// An integer 400 passes as a number while the string "400" is refused with a message that names
// the field. The accepted call still fails, because no window exists here.
TEST(BlockSnapshot, TheCommandTakesWholeNumbersAndRefusesOtherTypes) {
    // Without a window of that name the command runs to its first step; a
    // width sent as the integer 400 is read as a number like 400.0.
    auto r = test::invoke("block_snapshot", {{"left", 0}, {"top", 0}, {"width", 400}, {"height", 300.5},
                                             {"toClipboard", false}});
    ASSERT_FALSE(r.answer);
    EXPECT_EQ(r.answer.error(), "no such window");
    auto bad = test::invoke("block_snapshot", {{"left", 0}, {"top", 0}, {"width", "400"}, {"height", 1},
                                               {"toClipboard", false}});
    ASSERT_FALSE(bad.answer);
    EXPECT_NE(bad.answer.error().find("width"), std::string::npos) << bad.answer.error();
}

}  // namespace
}  // namespace sorvin
