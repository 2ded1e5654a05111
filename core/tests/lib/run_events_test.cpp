/*
 * Tests the handler for run events (exit requests, restarts, opened links, reopen) and the steps
 * taken at exit, using a RecordingShell that records windows, calls, events and exit codes. An
 * exit request opens a question whose own timer ends the run, so a test that opens it waits for
 * the exit code before it ends. Opened links become command files in the settings folder's inbox,
 * one JSON line each. The exit steps write out what write_later put off. When a workshop is
 * paired, they also log the store entries it did not take and remove the run's window files.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <regex>
#include <thread>

#include "config/desk_store.hpp"
#include "config/folder.hpp"
#include "config/later.hpp"
#include "keeper/keeper_client.hpp"
#include "ipc/app_state.hpp"
#include "lib/run_events.hpp"
#include "remote/spool_desk.hpp"
#include "remote/tailnet.hpp"
#include "support/app_log.hpp"
#include "support/recording_shell.hpp"
#include "support/temp_dir.hpp"

namespace sorvin {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Gives the entries of folder/inbox sorted by path. A missing inbox gives an empty list, because
// the error code takes the failure instead of an exception.
std::vector<fs::path> inbox_files(const fs::path& folder) {
    std::vector<fs::path> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder / "inbox", ec)) out.push_back(e.path());
    std::sort(out.begin(), out.end());
    return out;
}

class RunEvents : public ::testing::Test {
protected:
    // Each test starts from the test settings folder with leaving_lower called, no last focused
    // window, no inbox and no log file. The inbox file counts and log line counts therefore belong
    // to that test alone.
    void SetUp() override {
        test::test_settings_folder();
        leaving_lower();
        set_last_focused_window("");
        std::error_code ec;
        fs::remove_all(settings_folder() / "inbox", ec);
        fs::remove(settings_folder() / "log.txt", ec);
    }
    test::RecordingShell shell_;
};

// The first request sets prevent so the run goes on, raises is_leaving, and sends one "leaving"
// event to every window under the label "*".
TEST_F(RunEvents, TheFirstExitRequestIsHeldAndLaterOnesGoThrough) {
    RunEvent first{RunEventKind::exit_requested};
    run_event_handler(first);
    EXPECT_TRUE(first.prevent);
    EXPECT_TRUE(is_leaving());
    ASSERT_EQ(shell_.events_named("leaving").size(), 1u);
    EXPECT_EQ(shell_.events_named("leaving")[0].label, "*");

    // While the question is open, a further request is let through and asks nothing new.
    RunEvent again{RunEventKind::exit_requested, 0};
    run_event_handler(again);
    EXPECT_FALSE(again.prevent);
    EXPECT_EQ(shell_.events_named("leaving").size(), 1u);

    // Nobody reports: the question is decided 1.5 s after it opened, and leaves.
    const auto opened = std::chrono::steady_clock::now();
    // eventually polls for up to 5 s. The 1300 ms lower bound is below 1.5 s because "opened" is
    // taken after the question has already opened.
    ASSERT_TRUE(keeper_test::eventually([&] { return !shell_.exit_codes().empty(); }, 5000ms));
    EXPECT_GE(std::chrono::steady_clock::now() - opened, 1300ms);
    EXPECT_EQ(shell_.exit_codes(), std::vector<int>{0});
}

TEST_F(RunEvents, ARestartIsNeverHeldYetTheWindowsHearOfIt) {
    // A restart code lets the request through unheld, yet it still raises leaving and sends the
    // windows one event.
    RunEvent restart{RunEventKind::exit_requested, restart_exit_code};
    run_event_handler(restart);
    EXPECT_FALSE(restart.prevent);
    EXPECT_TRUE(is_leaving());
    EXPECT_EQ(shell_.events_named("leaving").size(), 1u);
    // Let the question's timer end before the next test.
    ASSERT_TRUE(keeper_test::eventually([&] { return !shell_.exit_codes().empty(); }, 5000ms));
}

// Only the query counts, and it ends at "#". Pairs split on "&" with empty pairs skipped, and
// names and values are percent-decoded with "+" as a space. A bad escape such as "%zz" is kept as
// written. A bare "path" with no "=" gives an empty path, while a link with no path pair gives no
// value.
TEST(OpenedUrls, ThePathIsTheFirstPathPairOfTheQuery) {
    struct Row {
        const char* url;
        std::optional<std::string> path;
    };
    const Row rows[] = {
        {"sorvin://open?path=%2FUsers%2Fa%20b&path=%2Fother", "/Users/a b"},
        {"sorvin://open?path=/Users/a+b", "/Users/a b"},
        {"sorvin://open?x=1&&path=/p#path=/not", "/p"},
        {"sorvin://open?path=", ""},
        {"sorvin://open?path", ""},
        {"sorvin://open?pat%68=/encoded-name", "/encoded-name"},
        {"sorvin://open?path=%zz%2", "%zz%2"},
        {"sorvin://open?path=%C3%A9", "\xC3\xA9"},
        {"sorvin://open", std::nullopt},
        {"sorvin://open?paths=/x&q=1", std::nullopt},
        {"sorvin://open#?path=/x", std::nullopt},
    };
    for (const auto& r : rows) EXPECT_EQ(opened_url_path(r.url), r.path) << r.url;
}

// The middle link has no path, so only two inbox files appear. Each opened path shows and then
// focuses the last focused window, which gives two show and focus pairs. The commands are sorted
// by name so the check does not rest on file name order.
TEST_F(RunEvents, AnOpenedPathBecomesANewTabCommandAndBringsAWindowForward) {
    shell_.set_windows({"main", "ws-pexppc"});
    set_last_focused_window("ws-pexppc");
    RunEvent ev{RunEventKind::opened};
    ev.paths = {"sorvin://open?path=%2Fsrv%2Fone", "sorvin://open", "sorvin://open?path=/srv/two+2"};
    run_event_handler(ev);

    auto files = inbox_files(settings_folder());
    ASSERT_EQ(files.size(), 2u);
    std::vector<Json> commands;
    for (const auto& f : files) commands.push_back(*json_parse(test::read_file(f)));
    std::sort(commands.begin(), commands.end(), [](const Json& a, const Json& b) { return a["name"] < b["name"]; });
    EXPECT_EQ(commands[0], (Json{{"cmd", "action"}, {"name", "tab.new:/srv/one"}}));
    EXPECT_EQ(commands[1], (Json{{"cmd", "action"}, {"name", "tab.new:/srv/two 2"}}));
    EXPECT_EQ(test::log_lines_with("[open] /srv/one").size(), 1u);
    EXPECT_EQ(test::log_lines_with("[open] /srv/two 2").size(), 1u);
    EXPECT_EQ(shell_.calls(), (std::vector<std::string>{"show ws-pexppc", "focus ws-pexppc", "show ws-pexppc",
                                                        "focus ws-pexppc"}));
}

// With no "main" window open, reopen makes no call at all. Once main exists, it is shown and then
// focused.
TEST_F(RunEvents, ReopenShowsMainOnlyWhenItIsOpen) {
    shell_.set_windows({"ws-pexppc"});
    RunEvent ev{RunEventKind::reopen};
    run_event_handler(ev);
    EXPECT_TRUE(shell_.calls().empty());
    shell_.set_windows({"main"});
    run_event_handler(ev);
    EXPECT_EQ(shell_.calls(), (std::vector<std::string>{"show main", "focus main"}));
}

// A name is a number, the process id and a counter. Two writes in a row from one process get
// counters one apart, say 7 then 8. The body is compact JSON with a single trailing newline.
TEST(InboxFiles, EachCommandIsOneCompactLineInAFileOfItsOwn) {
    test::TempDir dir;
    const Json command{{"cmd", "action"}, {"name", "tab.new:/a b"}};
    ASSERT_TRUE(inbox_new_file(dir.path(), command));
    ASSERT_TRUE(inbox_new_file(dir.path(), command));
    auto files = inbox_files(dir.path());
    ASSERT_EQ(files.size(), 2u);
    const std::regex name("([0-9]+)-" + std::to_string(::getpid()) + "-([0-9]+)\\.json");
    std::vector<long> counters;
    for (const auto& f : files) {
        std::smatch m;
        const std::string n = f.filename().string();
        ASSERT_TRUE(std::regex_match(n, m, name)) << n;
        counters.push_back(std::stol(m[2]));
        EXPECT_EQ(test::read_file(f), "{\"cmd\":\"action\",\"name\":\"tab.new:/a b\"}\n");
    }
    std::sort(counters.begin(), counters.end());
    EXPECT_EQ(counters[1], counters[0] + 1);
}

// A plain file named inbox keeps the folder from being made, so the write reports failure.
TEST(InboxFiles, AFolderThatCannotBeMadeIsAnError) {
    test::TempDir dir;
    test::write_file(dir / "inbox", "a file where the folder should be");
    EXPECT_FALSE(inbox_new_file(dir.path(), Json{{"cmd", "action"}}));
}

// Entries come in path order with their byte counts, so "history.json" comes before
// "workspaces/dev.json". After them comes one total of the added lines. An empty state gives no
// entries.
TEST(DeskLeftovers, FilesInNameOrderThenTheLineCount) {
    DeskStoreState state;
    state.files["workspaces/dev.json"] = std::string(97, 'x');
    state.files["history.json"] = std::string(812, 'x');
    desk_store_add_lines(state, "log.txt", {"a", "b", "c", "d", "e"});
    EXPECT_EQ(desk_store_leftovers(state), (std::vector<std::string>{"history.json (812 bytes)", "workspaces/dev.json (97 bytes)",
                                                                     "5 log and history lines"}));
    EXPECT_TRUE(desk_store_leftovers(DeskStoreState{}).empty());
}

TEST_F(RunEvents, TheExitDrainsTheDeferredWriter) {
    const fs::path file = settings_folder() / "workspaces" / "drained-state.json";
    // All twenty writes go to one file as write_unflushed, so none needs to reach disk before
    // exit_steps. Only the last body, n 19, must be left.
    for (int i = 0; i < 20; ++i) (void)write_later(file, "{\"n\":" + std::to_string(i) + "}\n", write_unflushed);
    exit_steps();
    EXPECT_EQ(test::read_file(file), "{\"n\":19}\n");
}

// With no pair cached, the exit leaves state.json in place.
TEST_F(RunEvents, WithoutAWorkshopTheWindowFilesStay) {
    test::write_file(settings_folder() / "state.json", "{}\n");
    exit_steps();
    EXPECT_TRUE(fs::exists(settings_folder() / "state.json"));
}

// A pair id cached for the settings folder makes the exit steps treat the run as paired with a
// workshop. TearDown empties the store and clears the cache so that later tests see no pair.
class WorkshopExit : public RunEvents {
protected:
    void SetUp() override {
        RunEvents::SetUp();
        desk_pair_cache_put(settings_folder(), "abcdefgh");
    }
    void TearDown() override {
        desk_store_visit(settings_folder(), [](DeskStoreState& state) { state = DeskStoreState{}; });
        desk_pair_cache_put(settings_folder(), std::nullopt);
    }
};

TEST_F(WorkshopExit, WhatTheWorkshopDidNotTakeIsNamedAndTheRunsFilesGo) {
    desk_store_visit(settings_folder(), [](DeskStoreState& state) {
        state.files["history.json"] = std::string(812, 'h');
        state.files["workspaces/dev.json"] = std::string(97, 'd');
        desk_store_add_lines(state, "log.txt", {"1", "2", "3", "4", "5"});
    });
    test::write_file(settings_folder() / "state.json", "{}\n");
    const auto started = std::chrono::steady_clock::now();
    // Nothing answers for the workshop here, so the exit waits at least the 400 ms given as
    // store_back before it names what was left.
    exit_steps({.links_undo = 5000ms, .store_back = 400ms, .store_pause = 50ms});
    EXPECT_GE(std::chrono::steady_clock::now() - started, 400ms);
    // The line puts a fixed lead before the desk_store_leftovers entries, joined with ", ".
    EXPECT_EQ(test::log_lines_with("[remote] the workshop did not answer at exit; not kept: history.json (812 bytes), "
                                   "workspaces/dev.json (97 bytes), 5 log and history lines")
                  .size(),
              1u);
    EXPECT_FALSE(fs::exists(settings_folder() / "state.json"));
}

// An empty store has nothing to name, so no line is logged, yet the window file still goes.
TEST_F(WorkshopExit, NothingWaitingWritesNoLine) {
    test::write_file(settings_folder() / "state.json", "{}\n");
    exit_steps({.links_undo = 5000ms, .store_back = 2000ms, .store_pause = 50ms});
    EXPECT_TRUE(test::log_lines_with("[remote] the workshop did not answer").empty());
    EXPECT_FALSE(fs::exists(settings_folder() / "state.json"));
}

// A folder is listed only when its pair.json is JSON whose id matches the folder name. Here
// "dddddddd" and "eeeeeeee" drop out, and so does "notes" even though its id matches. Records come
// in ascending "at", and the two at 20 come in id order. temp_until is read only when the record
// has it.
TEST(PairList, ReadableRecordsInTheOrderTheyWereMade) {
    test::TempDir dir;
    RemotePaths paths;
    paths.settings = dir.path();
    EXPECT_TRUE(list_pair_ids(paths).empty());
    auto pair = [&](const std::string& id, const std::string& body) {
        test::write_file(dir / ("remote/pairs/" + id + "/pair.json"), body);
    };
    pair("bbbbbbbb", R"({"id":"bbbbbbbb","at":20,"temp_until":99})");
    pair("aaaaaaaa", R"({"id":"aaaaaaaa","at":20})");
    pair("cccccccc", R"({"id":"cccccccc","at":5})");
    pair("dddddddd", R"({"id":"someone-else","at":1})");
    pair("notes", R"({"id":"notes","at":1})");
    pair("eeeeeeee", "not json");
    auto list = list_pair_ids(paths);
    std::vector<std::string> ids;
    for (const auto& r : list) ids.push_back(r.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"cccccccc", "aaaaaaaa", "bbbbbbbb"}));
    EXPECT_EQ(list[2].temp_until, 99u);
    EXPECT_FALSE(list[1].temp_until);
}

}  // namespace
}  // namespace sorvin
