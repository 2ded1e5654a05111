/*
 * Tests the quit question. leaving_start sends a "leaving" event, and each window then answers
 * with leaving_report, naming what is busy and what is unsaved. When every window has reported and
 * nothing is at stake, the program exits with code 0. Otherwise one window receives "leaving-ask"
 * with the gathered arrays. leaving_answer settles the question: false stays and sends "staying",
 * true exits. A timer given to leaving_start decides for windows that never report.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "config/folder.hpp"
#include "ipc/app_state.hpp"
#include "support/recording_shell.hpp"
#include "support/temp_dir.hpp"
#include "workspace/workspace_leaving.hpp"

namespace sorvin {
namespace {

using namespace std::chrono_literals;

// A long timer keeps the forced decision out of the way unless a test wants it.
constexpr auto no_timer = std::chrono::milliseconds(60'000);

class Leaving : public ::testing::Test {
protected:
    // Each test starts from a lowered question, with no last-focused window and no log file, so
    // log() sees only that test's lines.
    void SetUp() override {
        leaving_lower();
        set_last_focused_window("");
        std::filesystem::remove(settings_folder() / "log.txt");
    }
    std::string log() const { return test::read_file(settings_folder() / "log.txt"); }
    test::RecordingShell shell_;
};

const Json nothing = Json::array();
const Json agent = Json::array({Json{{"kind", "agent"}, {"name", "claude"}}});
const Json file = Json::array({"notes.md"});

TEST_F(Leaving, NothingRunningLeavesAtTheLastReport) {
    shell_.set_windows({"main", "ws-1"});
    leaving_start(no_timer);
    EXPECT_TRUE(is_leaving());
    ASSERT_EQ(shell_.events_named("leaving").size(), 1u);
    leaving_report("main", nothing, nothing);
    EXPECT_TRUE(shell_.exit_codes().empty());
    // Json::array() equals `nothing`. The exit comes only with this last window's report, not with
    // main's.
    leaving_report("ws-1", nothing, Json::array());
    EXPECT_EQ(shell_.exit_codes(), std::vector<int>{0});
    EXPECT_NE(log().find("[leaving] nothing running anywhere, leaving\n"), std::string::npos);
    EXPECT_TRUE(shell_.events_named("leaving-ask").empty());
}

// From the rows, the choice is made in this order: the focused window, then the last focused
// window while it is still open, then main, and finally the window that has something to lose.
TEST_F(Leaving, WhoIsAsked) {
    struct Row {
        const char* what;
        std::vector<std::string> windows;
        std::string focused, last_focused;
        std::vector<LeavingReport> reports;
        std::string asked;
    };
    const Row rows[] = {
        {"main has a running agent", {"main", "ws-1"}, "", "", {{"main", agent, nothing}, {"ws-1", nothing, nothing}}, "main"},
        {"the focused window reported, though only main loses", {"main", "ws-1"}, "ws-1", "",
         {{"ws-1", nothing, nothing}, {"main", nothing, file}}, "ws-1"},
        {"the last focused window is still open", {"main", "ws-1"}, "", "ws-1",
         {{"main", nothing, file}, {"ws-1", nothing, nothing}}, "ws-1"},
        {"a workspace loses, main is asked", {"main", "ws-1"}, "", "", {{"ws-1", agent, nothing}, {"main", nothing, nothing}}, "main"},
        {"without main the loser is asked", {"ws-1", "ws-2"}, "", "", {{"ws-2", nothing, nothing}, {"ws-1", agent, nothing}}, "ws-1"},
    };
    for (const auto& row : rows) {
        shell_.set_windows(row.windows);
        shell_.set_focused(row.focused);
        set_last_focused_window(row.last_focused);
        leaving_start(no_timer);
        // Events pile up across rows in the one shell, so each row counts only the asks it adds.
        const auto before = shell_.events_named("leaving-ask").size();
        for (const auto& r : row.reports) leaving_report(r.label, r.busy, r.unsaved);
        auto asks = shell_.events_named("leaving-ask");
        ASSERT_EQ(asks.size(), before + 1) << row.what;
        EXPECT_EQ(asks.back().label, row.asked) << row.what;
        EXPECT_EQ(leaving_target(), row.asked) << row.what;
        EXPECT_TRUE(shell_.exit_codes().empty()) << row.what;
        // Answering "stay" lowers the question, so the next row's leaving_start begins a fresh
        // one.
        leaving_answer(false);
    }
    EXPECT_NE(log().find("[leaving] asked main\n"), std::string::npos);
}

TEST_F(Leaving, SummaryGathersArraysOnlyAndTheAskIsRenewedByLateReports) {
    shell_.set_windows({"main", "ws-1"});
    leaving_start(no_timer);
    // Values that are not arrays are dropped from the summary. The unsaved value `true` and ws-1's
    // busy object both leave nothing behind.
    leaving_report("main", agent, true);
    leaving_report("ws-1", Json{{"odd", 1}}, nothing);
    auto asks = shell_.events_named("leaving-ask");
    ASSERT_EQ(asks.size(), 1u);
    EXPECT_EQ(asks[0].payload, (Json{{"busy", agent}, {"unsaved", Json::array()}}));

    // A report arriving after the ask sends a second ask to the same window, carrying the newer
    // unsaved list.
    leaving_report("ws-1", nothing, file);
    asks = shell_.events_named("leaving-ask");
    ASSERT_EQ(asks.size(), 2u);
    EXPECT_EQ(asks[1].label, "main");
    EXPECT_EQ(asks[1].payload["unsaved"], file);
}

TEST_F(Leaving, BusyThatIsNotAnArrayCountsAsNothing) {
    shell_.set_windows({"main"});
    leaving_start(no_timer);
    leaving_report("main", true, Json{{"a", 1}});
    EXPECT_EQ(shell_.exit_codes(), std::vector<int>{0});
}

TEST_F(Leaving, TheTimerDecidesWhenAWindowNeverAnswers) {
    shell_.set_windows({"main", "win-3"});
    leaving_start(50ms);
    leaving_report("main", agent, nothing);
    EXPECT_TRUE(shell_.events_named("leaving-ask").empty());
    // Polls for up to 200 × 10 ms, which is enough for the 50 ms timer to decide for the silent
    // win-3.
    for (int i = 0; i < 200 && shell_.events_named("leaving-ask").empty(); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(shell_.events_named("leaving-ask").size(), 1u);
    EXPECT_EQ(shell_.events_named("leaving-ask")[0].label, "main");
}

TEST_F(Leaving, NoWindowOpenLeavesAfterTheDelay) {
    shell_.set_windows({});
    leaving_start(30ms);
    for (int i = 0; i < 200 && shell_.exit_codes().empty(); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(shell_.exit_codes(), std::vector<int>{0});
}

TEST_F(Leaving, StayThenQuitAgainStartsAFreshQuestion) {
    shell_.set_windows({"main"});
    leaving_start(no_timer);
    leaving_report("main", agent, nothing);
    leaving_answer(false);
    EXPECT_FALSE(is_leaving());
    EXPECT_EQ(shell_.events_named("staying").size(), 1u);
    EXPECT_EQ(leaving_target(), std::nullopt);

    // A late report after "stay" is kept but sends nothing.
    leaving_report("main", nothing, file);
    EXPECT_EQ(shell_.events_named("leaving-ask").size(), 1u);

    leaving_start(no_timer);
    leaving_report("main", nothing, nothing);
    EXPECT_EQ(shell_.exit_codes(), std::vector<int>{0});
}

TEST_F(Leaving, AnswersLeaveAndSaveAll) {
    // Answering true exits even when no question was started. Save-all is sent to the label "*".
    leaving_answer(true);
    EXPECT_EQ(shell_.exit_codes(), std::vector<int>{0});
    leaving_save_all();
    ASSERT_EQ(shell_.events_named("leaving-save").size(), 1u);
    EXPECT_EQ(shell_.events_named("leaving-save")[0].label, "*");
}

}  // namespace
}  // namespace sorvin
