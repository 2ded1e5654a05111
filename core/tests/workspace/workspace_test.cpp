/*
 * Tests workspace windows. Names are checked, turned into page addresses and window labels, and
 * opened as 1100×760 windows, or shown and focused when a window is already open. After a window
 * is created, a separate thread sizes it one point wider and back. window_show and window_center
 * pick main when no name is given. Deletion closes the workspace's window and waits for it. It
 * then removes the three files named after the workspace and ends the keepers whose sockets carry
 * the window's label.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "config/folder.hpp"
#include "keeper/keeper_client.hpp"
#include "keeper/keepers_folder.hpp"
#include "ipc/window_moves.hpp"
#include "support/app_log.hpp"
#include "support/invoke.hpp"
#include "support/recording_shell.hpp"
#include "support/temp_dir.hpp"
#include "ipc/window_moves.hpp"
#include "workspace/workspace.hpp"

namespace sorvin {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Threads a command starts (the nudge) may still use the shell after the test
// has ended, so each test's shell lives on; only its installation ends.
class Workspaces : public ::testing::Test {
protected:
    // Each test gets a new RecordingShell, the one in force from then on. TearDown only clears the
    // installation, leaving the object alive for late nudge threads.
    void SetUp() override {
        test::test_settings_folder();
        shell_ = new test::RecordingShell();
    }
    void TearDown() override { set_shell(nullptr); }

    fs::path dir() const { return settings_folder() / "workspaces"; }
    // A workspace is three files: the tabs, the history and the state, each named from the
    // workspace name.
    void write_workspace(const std::string& name) {
        test::write_file(dir() / (name + ".json"), "{\"tabs\":[]}\n");
        test::write_file(dir() / (name + "-history.json"), "[]\n");
        test::write_file(dir() / (name + "-state.json"), "{}\n");
    }
    // Returns how many of the three files are still present, from 0 to 3.
    int files_left(const std::string& name) const {
        int n = 0;
        for (const char* suffix : {".json", "-history.json", "-state.json"}) n += fs::exists(dir() / (name + suffix));
        return n;
    }

    test::RecordingShell* shell_ = nullptr;
};

// Letters, digits and -._~ are kept. Every other byte becomes %XX in uppercase hex, so "%" turns
// into %25 and a two-byte character turns into two escapes.
TEST(WorkspaceNames, AddressesAreTheNamesPercentEncodedByteByByte) {
    struct Row {
        const char* name;
        const char* address;
    };
    const Row rows[] = {
        {"work", "index.html?ws=work"},
        {"\xC3\xA9", "index.html?ws=%C3%A9"},
        {"a b&c=d", "index.html?ws=a%20b%26c%3Dd"},
        {"Keep-._~09", "index.html?ws=Keep-._~09"},
        {"50%", "index.html?ws=50%25"},
    };
    for (const auto& r : rows) EXPECT_EQ(workspace_page_address(r.name), r.address) << r.name;
    EXPECT_EQ(workspace_window_label("\xC3\xA9"), "ws-tz86ys");
}

TEST_F(Workspaces, BadNamesAreRefusedByOpenAndDeleteAndTouchNothing) {
    // A slash, "..", any name containing "..", and the empty name are all refused. Both commands
    // refuse before making any shell call.
    for (const char* name : {"a/b", "..", "x..y", ""}) {
        auto opened = workspace_open(name);
        ASSERT_FALSE(opened) << name;
        EXPECT_EQ(opened.error(), "bad workspace name");
        auto deleted = workspace_delete(name);
        ASSERT_FALSE(deleted) << name;
        EXPECT_EQ(deleted.error(), "bad workspace name");
    }
    EXPECT_TRUE(shell_->calls().empty());
    EXPECT_TRUE(workspace_name_ok("a.b"));
    EXPECT_TRUE(workspace_open("a.b"));
}

TEST_F(Workspaces, OpenMakesTheWindowOnceAndShowsItAfterwards) {
    ASSERT_TRUE(workspace_open("work"));
    ASSERT_EQ(shell_->window_labels(), (std::vector<std::string>{"main", "ws-pexppc"}));
    auto w = shell_->window("ws-pexppc");
    EXPECT_EQ(w.title, "sorvin \u2014 work");
    EXPECT_EQ(w.url, "index.html?ws=work");
    EXPECT_EQ(w.outer.width, 1100);
    EXPECT_EQ(w.outer.height, 760);
    // The new window takes focus unless quiet_window() says otherwise.
    EXPECT_EQ(w.focus, !quiet_window());

    // The second open finds the window and creates nothing, so only one create call is recorded.
    ASSERT_TRUE(workspace_open("work"));
    EXPECT_EQ(shell_->window_labels().size(), 2u);
    auto calls = shell_->calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "create ws-pexppc"), 1);
    // The second call shows first, then focuses.
    auto show = std::find(calls.begin(), calls.end(), "show ws-pexppc");
    auto focus = std::find(calls.begin(), calls.end(), "focus ws-pexppc");
    ASSERT_NE(show, calls.end());
    ASSERT_NE(focus, calls.end());
    EXPECT_LT(show, focus);
}

TEST_F(Workspaces, OpenNudgesTheNewWindowOnePointWiderAndBack) {
    ASSERT_TRUE(workspace_open("nudged"));
    const std::string label = workspace_window_label("nudged");
    // The nudge runs on its own thread, so the test polls for up to five seconds until the
    // restoring size call shows up.
    ASSERT_TRUE(keeper_test::eventually([&] {
        auto c = shell_->calls();
        return std::count(c.begin(), c.end(), "size " + label + " 1100x760") == 1;
    }, 5000ms));
    auto c = shell_->calls();
    auto wider = std::find(c.begin(), c.end(), "size " + label + " 1101x760");
    ASSERT_NE(wider, c.end());
    // The widening to 1101 must come before the return to 1100.
    EXPECT_LT(wider, std::find(c.begin(), c.end(), "size " + label + " 1100x760"));
}

TEST_F(Workspaces, AFailedCreateAnswersWithTheShellsSentence) {
    shell_->fail_create("the display went away");
    auto opened = workspace_open("gone");
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), "the display went away");
}

TEST_F(Workspaces, ShowPicksMainWithoutANameAndRefusesUnknownWindows) {
    shell_->set_windows({"main", "ws-pexppc"});
    // A missing name and an empty name both mean main.
    for (std::optional<std::string> name : {std::optional<std::string>(), std::optional<std::string>("")}) {
        ASSERT_TRUE(window_show(name));
        EXPECT_EQ(shell_->calls().back(), "focus main");
    }
    ASSERT_TRUE(window_show("work"));
    EXPECT_EQ(shell_->calls().back(), "focus ws-pexppc");
    auto missing = window_show("elsewhere");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "no such window");
}

TEST_F(Workspaces, AShowThatFailsIsNotFollowedByFocus) {
    shell_->fail_action("show main", "the window is being destroyed");
    auto shown = window_show(std::nullopt);
    ASSERT_FALSE(shown);
    EXPECT_EQ(shown.error(), "the window is being destroyed");
    // The failed show is the only call. No focus follows it.
    EXPECT_EQ(shell_->calls(), std::vector<std::string>{"show main"});
}

TEST_F(Workspaces, CentringPlacesTheWindowInTheMiddleOfThePrimaryScreen) {
    struct Row {
        const char* what;
        std::vector<Rect> screens;
        Rect window;
        std::string move;
    };
    // The centre is screen origin plus half the leftover space. For a 1440×900 screen and an
    // 800×600 window that gives 320,150, and for 1001×701 with 500×400 it gives 250.5,150.5, cut
    // to 250,150. The first screen listed is primary: 1920 + (1000−400)/2 = 2220. A window larger
    // than the screen goes to the screen origin.
    const Row rows[] = {
        {"a window left off every screen", {{0, 0, 1440, 900}}, {-3000, 5000, 800, 600}, "move main 320,150"},
        {"the primary screen comes first", {{1920, 0, 1000, 800}, {0, 0, 1920, 1080}}, {0, 0, 400, 300}, "move main 2220,250"},
        {"a screen smaller than the window", {{100, 50, 640, 480}}, {0, 0, 800, 600}, "move main 100,50"},
        {"odd halves are cut toward zero", {{0, 0, 1001, 701}}, {0, 0, 500, 400}, "move main 250,150"},
    };
    for (const auto& r : rows) {
        shell_->set_screens(r.screens);
        shell_->edit_window("main", [&](auto& w) { w.outer = r.window; });
        ASSERT_TRUE(window_center(std::nullopt)) << r.what;
        EXPECT_EQ(shell_->calls().back(), r.move) << r.what;
    }
    // This log line is the one left by the row with the screen smaller than the window.
    EXPECT_FALSE(test::log_lines_with("[window] main: brought back into view at 100,50").empty());
}

TEST_F(Workspaces, CentringRefusals) {
    auto none = window_center("ws-nothing");
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), "no window ws-nothing");

    // An empty screen list leaves nowhere to centre onto.
    shell_->set_screens({});
    auto dark = window_center(std::nullopt);
    ASSERT_FALSE(dark);
    EXPECT_EQ(dark.error(), "no display to bring the window back onto");

    shell_->set_screens({{0, 0, 1440, 900}});
    shell_->edit_window("main", [](auto& w) { w.size_unreadable = true; });
    auto unread = window_center(std::nullopt);
    ASSERT_FALSE(unread);
    EXPECT_EQ(unread.error(), "the size of main cannot be read");
}

// A window whose size cannot be read is not touched at all, not even with a first size call.
TEST_F(Workspaces, AWindowWhoseSizeCannotBeReadIsNotNudged) {
    shell_->edit_window("main", [](auto& w) { w.size_unreadable = true; });
    window_nudge("main");
    EXPECT_TRUE(shell_->calls().empty());
}

// The nudge waits on a thread of its own; a window shell that ends meanwhile
// (its loop over, the next one in force) must never be touched by it.
TEST_F(Workspaces, ANudgeActsOnTheShellInForceNotOnOneThatEnded) {
    ASSERT_TRUE(workspace_open("handed"));
    const std::string label = workspace_window_label("handed");
    test::RecordingShell* ended = shell_;
    // The new shell replaces the first one, which is kept only to check afterwards that it
    // received nothing.
    shell_ = new test::RecordingShell();  // in force from here on
    WindowOptions same;
    same.label = label;
    same.width = 1100;
    same.height = 760;
    // The same label is created in the new shell so that the nudge has a window to size there.
    ASSERT_TRUE(shell_->window_create(same));
    ASSERT_TRUE(keeper_test::eventually([&] {
        auto c = shell_->calls();
        return std::count(c.begin(), c.end(), "size " + label + " 1100x760") == 1;
    }, 5000ms));
    for (const auto& call : ended->calls()) EXPECT_FALSE(call.starts_with("size ")) << call;
}

TEST_F(Workspaces, DeletingAClosedWorkspaceRemovesItsFilesWithoutAsking) {
    write_workspace("closed-one");
    ASSERT_TRUE(workspace_delete("closed-one"));
    EXPECT_EQ(files_left("closed-one"), 0);
    EXPECT_TRUE(shell_->calls().empty());
    auto lines = test::log_lines_with("[workspace] closed-one:");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "[workspace] closed-one: deleted");
}

TEST_F(Workspaces, DeletingAnOpenWorkspaceClosesItsWindowFirst) {
    write_workspace("open-one");
    shell_->set_windows({"main", workspace_window_label("open-one")});
    ASSERT_TRUE(workspace_delete("open-one"));
    EXPECT_EQ(shell_->calls(), std::vector<std::string>{"close " + workspace_window_label("open-one")});
    EXPECT_EQ(files_left("open-one"), 0);
    EXPECT_EQ(test::log_lines_with("[workspace] open-one: deleted, window was open").size(), 1u);
}

// A window set to keep itself on close stays open. The delete waits about three seconds for it,
// then refuses and leaves all three files and the log untouched.
TEST_F(Workspaces, ADeleteWaitsForAWindowThatAsksAndThenKeepsEverything) {
    write_workspace("asking");
    const std::string label = workspace_window_label("asking");
    shell_->set_windows({"main", label});
    shell_->edit_window(label, [](auto& w) { w.keeps_on_close = true; });
    const auto started = std::chrono::steady_clock::now();
    auto deleted = workspace_delete("asking");
    const auto waited = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(deleted);
    EXPECT_EQ(deleted.error(),
              "the asking window did not close: it is asking whether to. Answer it there, then delete again");
    EXPECT_GE(waited, 2900ms);
    EXPECT_EQ(files_left("asking"), 3);
    EXPECT_TRUE(test::log_lines_with("[workspace] asking:").empty());
}

TEST_F(Workspaces, TabsSavedAgainByAClosingPageAreRemovedAgain) {
    write_workspace("resaved");
    shell_->set_windows({"main", workspace_window_label("resaved")});
    // The closing page saves its tabs again each time they are removed, twice.
    std::atomic<bool> stop{false};
    // Stands in for a closing page. After each removal of the tabs file, it waits 20 ms and writes
    // the file again, at most twice.
    std::thread page([&] {
        for (int i = 0; i < 2 && !stop; ++i) {
            while (!stop && fs::exists(dir() / "resaved.json")) std::this_thread::sleep_for(1ms);
            if (stop) return;
            std::this_thread::sleep_for(20ms);
            test::write_file(dir() / "resaved.json", "{\"tabs\":[1]}\n");
        }
    });
    auto deleted = workspace_delete("resaved");
    // Ends the thread even if the delete returned before both rewrites.
    stop = true;
    page.join();
    ASSERT_TRUE(deleted);
    EXPECT_EQ(files_left("resaved"), 0);
}

TEST_F(Workspaces, DeleteEndsTheWorkspacesKeepersAndSparesOthers) {
    write_workspace("kept");
    const std::string label = workspace_window_label("kept");
    // The keeper keyed with this window's label belongs to the workspace. The keeper keyed
    // "main:7" must survive the delete.
    const fs::path ours = keeper_socket_path(settings_folder(), label + ":1");
    const fs::path main_socket = keeper_socket_path(settings_folder(), "main:7");
    fs::create_directories(ours.parent_path());
    auto keeper = keeper_test::keeper_start(ours, {"/bin/sh"});
    auto other = keeper_test::keeper_start(main_socket, {"/bin/sh"});
    ASSERT_TRUE(keeper_test::eventually([&] { return keeper_test::path_exists(ours) && keeper_test::path_exists(main_socket); }));

    ASSERT_TRUE(workspace_delete("kept"));
    // wait yields a value once the keeper's process has ended.
    EXPECT_TRUE(keeper.wait().has_value()) << "the workspace's keeper still runs";
    EXPECT_TRUE(other.running());
    EXPECT_EQ(test::log_lines_with("[workspace] kept: 1 keeper(s) ended with it").size(), 1u);
    EXPECT_EQ(files_left("kept"), 0);
}

TEST_F(Workspaces, CommandsReadTheirArgumentsByKey) {
    auto missing = test::invoke("workspace_open", Json::object());
    ASSERT_FALSE(missing.answer);
    EXPECT_EQ(missing.answer.error(),
              "invalid args `name` for command `workspace_open`: command workspace_open missing required key name");
    auto bad = test::invoke("workspace_delete", {{"name", "a/b"}});
    ASSERT_FALSE(bad.answer);
    EXPECT_EQ(bad.answer.error(), "bad workspace name");
    // No window at all in the call's shell: the show refuses in its own words.
    auto show = test::invoke("window_show", {{"name", nullptr}});
    ASSERT_FALSE(show.answer);
    EXPECT_EQ(show.answer.error(), "no such window");
}

}  // namespace
}  // namespace sorvin
