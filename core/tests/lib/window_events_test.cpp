#include <gtest/gtest.h>

#include <regex>

#include "ipc/app_state.hpp"
#include "lib/window_events.hpp"
#include "menu/build.hpp"
#include "support/app_log.hpp"
#include "support/invoke.hpp"
#include "support/recording_shell.hpp"
#include "teamrules_policy/dispatch.hpp"

namespace sorvin {
namespace {

class WindowEvents : public ::testing::Test {
protected:
    // Resets the settings folder and the last focused window, so a focus recorded in one test does
    // not carry into the next.
    void SetUp() override {
        test::test_settings_folder();
        set_last_focused_window("");
    }
    // Each "menu" entry in the shell's call log stands for one menu build.
    int menu_builds() const {
        auto c = shell_.calls();
        return static_cast<int>(std::count(c.begin(), c.end(), "menu"));
    }
    // The titles of the View menu's tab entries ("tab.<n>").
    std::vector<std::string> tab_entries() const {
        std::vector<std::string> out;
        auto menu = shell_.menu();
        if (!menu) return out;
        // The lambda is held in a std::function so it can call itself, which lets it search
        // submenus at any depth. regex_match needs a full match, so "tab.new" is skipped and
        // "tab.12" is kept.
        std::function<void(const std::vector<MenuItem>&)> walk = [&](const std::vector<MenuItem>& items) {
            for (const auto& i : items) {
                if (std::regex_match(i.id, std::regex("tab\\.[0-9]+"))) out.push_back(i.text);
                walk(i.items);
            }
        };
        walk(*menu);
        return out;
    }
    test::RecordingShell shell_;
};

TEST_F(WindowEvents, FocusRecordsTheWindowAndRebuildsTheMenuForIt) {
    shell_.set_windows({"main", "ws-pexppc"});
    menu_titles_put("ws-pexppc", {"build", "tests"});
    window_event_handler({"ws-pexppc", WindowEventKind::focused});
    EXPECT_EQ(last_focused_window(), "ws-pexppc");
    EXPECT_EQ(tab_entries(), (std::vector<std::string>{"build", "tests"}));

    // A window that never reported titles gets the single entry "1".
    window_event_handler({"main", WindowEventKind::focused});
    EXPECT_EQ(last_focused_window(), "main");
    EXPECT_EQ(tab_entries(), std::vector<std::string>{"1"});

    const int builds = menu_builds();
    window_event_handler({"main", WindowEventKind::blurred});
    window_event_handler({"main", WindowEventKind::moved});
    EXPECT_EQ(last_focused_window(), "main");
    EXPECT_EQ(menu_builds(), builds);
    // Stored titles outlive the test, so they are removed before later tests run.
    menu_titles_remove("ws-pexppc");
}

TEST_F(WindowEvents, ADestroyedWindowLosesItsTitlesAndTheOthersReadStatesAgain) {
    shell_.set_windows({"main"});
    menu_titles_put("ws-abc", {"one"});
    window_event_handler({"ws-abc", WindowEventKind::destroyed});
    // The destroyed window had stored titles, so exactly one rebuild follows.
    EXPECT_EQ(menu_builds(), 1);
    // Returns false because the destroy event already removed these titles.
    EXPECT_FALSE(menu_titles_remove("ws-abc"));
    ASSERT_EQ(shell_.events_named("state://changed").size(), 1u);
    // The event goes out with the label "*" and a null payload rather than to one window.
    EXPECT_EQ(shell_.events_named("state://changed")[0].label, "*");
    EXPECT_TRUE(shell_.events_named("state://changed")[0].payload.is_null());

    // Without titles the menu is left alone.
    window_event_handler({"win-1", WindowEventKind::destroyed});
    EXPECT_EQ(menu_builds(), 1);
    EXPECT_EQ(shell_.events_named("state://changed").size(), 2u);
}

TEST(DispatchSessions, ASessionBelongsToTheWindowItsBlockIsIn) {
    struct Row {
        const char* session;
        const char* label;
        bool belongs;
    };
    // A session belongs to a window only when it begins with the label, then ':', one or more
    // digits, then '/'. "main/x" has no colon, "ws-pexppc:4" lacks the slash, "ws-pexppc:x:4/y"
    // has no digits after the colon, and "mainx:4/y" is a different label.
    const Row rows[] = {
        {"ws-pexppc:4/run", "ws-pexppc", true},
        {"main:4/run", "ws-pexppc", false},
        {"main:4/run/more", "main", true},
        {"main:12/x", "main", true},
        {"main/x", "main", false},
        {"ws-pexppc:4", "ws-pexppc", false},
        {"ws-pexppc:x:4/y", "ws-pexppc", false},
        {"mainx:4/y", "main", false},
    };
    for (const auto& r : rows) EXPECT_EQ(session_of_window(r.session, r.label), r.belongs) << r.session;
}

TEST_F(WindowEvents, ADestroyedWindowCancelsTheDispatchesStartedFromItsBlocks) {
    // Each registration returns an id and a cancel flag. The destroy sets only the flags of
    // sessions that belong to the destroyed window.
    auto [ws_id, ws_flag] = running_dispatch_add("ws-pexppc:4/check");
    auto [main_id, main_flag] = running_dispatch_add("main:4/check");
    window_event_handler({"ws-pexppc", WindowEventKind::destroyed});
    EXPECT_TRUE(ws_flag->load());
    EXPECT_FALSE(main_flag->load());
    // Both entries are removed so the registry is empty for later tests.
    running_dispatch_remove(ws_id);
    running_dispatch_remove(main_id);
}

TEST_F(WindowEvents, TheBadgeGoesOnlyWithTheLastWindowThatShowsWork) {
    // A page window goes while main is there: the badge stays.
    shell_.set_windows({"main", "win-1"});
    // The badge lands on main, which outlives the page window "win-1".
    ASSERT_TRUE(dock_badge(3, std::nullopt));
    window_event_handler({"win-1", WindowEventKind::destroyed});
    EXPECT_EQ(shell_.window("main").badge, "3");

    // The last work window goes while page windows remain: cleared on them.
    shell_.set_windows({"ws-pexppc", "win-1", "win-2"});
    // The badge is set on win-1 directly. Once the last work window goes, a clear reaches every
    // remaining page window; the call log shows one for win-2 even though it had no badge.
    shell_.edit_window("win-1", [](auto& w) { w.badge = "3"; });
    window_event_handler({"ws-pexppc", WindowEventKind::destroyed});
    EXPECT_EQ(shell_.window("win-1").badge, std::nullopt);
    auto c = shell_.calls();
    EXPECT_NE(std::find(c.begin(), c.end(), "badge win-2 -"), c.end());
}

TEST_F(WindowEvents, DockBadgeShowsALabelOrACount) {
    struct Row {
        const char* what;
        std::uint32_t count;
        std::optional<std::string> label;
        std::optional<std::string> shown;
    };
    // A label is trimmed and wins over the count. A blank label falls back to the count, and a
    // count of 0 without a label clears the badge.
    const Row rows[] = {
        {"a padded label", 0, "  3 new  ", "3 new"},
        {"a label wins over the count", 7, "ask", "ask"},
        {"a blank label and 0 clear", 0, "   ", std::nullopt},
        {"no label and a count", 5, std::nullopt, "5"},
        {"a blank label falls back to the count", 2, " \t", "2"},
        {"no label and 0 clear", 0, std::nullopt, std::nullopt},
    };
    shell_.set_windows({"main", "ws-pexppc", "win-1"});
    for (const auto& r : rows) {
        ASSERT_TRUE(dock_badge(r.count, r.label)) << r.what;
        EXPECT_EQ(shell_.window("main").badge, r.shown) << r.what;
        EXPECT_EQ(shell_.window("ws-pexppc").badge, r.shown) << r.what;
        // The page window "win-1" never receives the badge; only "main" and "ws-" windows do.
        EXPECT_EQ(shell_.window("win-1").badge, std::nullopt) << r.what;
    }
}

TEST_F(WindowEvents, DockBadgeNeedsAWindow) {
    shell_.set_windows({});
    // With no windows at all there is nowhere to show a badge, so the call fails.
    auto none = dock_badge(1, std::nullopt);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), "no window");
}

TEST(DockBadgeCommand, CountIsARequiredUnsignedNumber) {
    // Argument checks happen at the command layer. A missing count yields this exact message, and
    // -1 fails because count must be unsigned.
    auto missing = test::invoke("dock_badge", Json::object(), {.windows = {"main"}});
    ASSERT_FALSE(missing.answer);
    EXPECT_EQ(missing.answer.error(),
              "invalid args `count` for command `dock_badge`: command dock_badge missing required key count");
    auto negative = test::invoke("dock_badge", {{"count", -1}}, {.windows = {"main"}});
    EXPECT_FALSE(negative.answer);
}

}  // namespace
}  // namespace sorvin
