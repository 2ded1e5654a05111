/*
 * Tests the folder watcher and the settings watcher loop built on it, mostly end to end on real
 * temporary folders. Watching runs settings_watch_loop on its own thread over a TempDir, with
 * hooks that count inbox runs, reloads and polls and collect each handled burst's paths, while
 * TimedShell records every event the loop sends together with its time. Tests write files, then
 * wait by polling the recorded events, or call settle, which writes a marker file and waits until
 * its burst is handled, so counts read afterwards are final. The later tests call the inbox window
 * command, the config-changed emitter and the stop-token driven watcher directly.
 */
#include "config/watch.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <future>
#include <thread>

#include "config/atomic_write.hpp"
#include "config/folder.hpp"
#include "ipc/shell.hpp"
#include "support/app_log.hpp"
#include "support/recording_shell.hpp"
#include "support/temp_dir.hpp"
#include "support/main_loop.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace sorvin {
namespace {

// Events as the windows would receive them, each with the time it was sent.
class TimedShell : public Shell {
public:
    // One recorded send: the event name and the steady-clock time it was handed over, so tests can
    // measure gaps between events.
    struct Sent {
        std::string event;
        Clock::time_point at;
    };
    // Sends to one window are recorded like broadcasts; the label and payload are ignored and the
    // send always reports success.
    bool emit_to(std::string_view, std::string_view event, const Json&) override {
        record(event);
        return true;
    }
    // Every broadcast in these tests is expected to carry a null payload; a non-null one fails the
    // test but is still recorded.
    void emit_all(std::string_view event, const Json& payload) override {
        EXPECT_TRUE(payload.is_null()) << event;
        record(event);
    }
    // Work meant for the main thread goes to the test's main loop instead of running on the
    // watcher thread.
    void run_on_main(std::function<void()> fn) override { test::main_loop_post(std::move(fn)); }
    std::vector<std::string> window_labels() const override { return {"main"}; }

    // Returns a copy taken under the lock, so the test thread can walk it while the watcher thread
    // keeps appending.
    std::vector<Sent> sent() const {
        std::lock_guard lk(m_);
        return sent_;
    }
    // Filters one snapshot and keeps send order; count and the timing checks build on it.
    std::vector<Sent> named(std::string_view event) const {
        std::vector<Sent> out;
        for (auto& s : sent())
            if (s.event == event) out.push_back(s);
        return out;
    }
    std::size_t count(std::string_view event) const { return named(event).size(); }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (auto& s : sent()) out.push_back(s.event);
        return out;
    }

private:
    // Stamps the time of the send under the same lock that sent() copies under.
    void record(std::string_view event) {
        std::lock_guard lk(m_);
        sent_.push_back({std::string(event), Clock::now()});
    }
    mutable std::mutex m_;
    std::vector<Sent> sent_;
};

// The watcher loop on a temporary settings folder, on a thread of its own;
// the reload after a settings change is counted instead of run.
struct Watching {
    test::TempDir dir;
    TimedShell app;
    // Bumped by the hooks from the watcher thread, hence atomic; reloads stands in for the real
    // reload and grows once per config_changed call.
    std::atomic<int> inbox_runs{0};
    std::atomic<int> reloads{0};
    WatchHooks hooks;
    std::unique_ptr<FolderWatch> watch;
    std::thread loop;

    // before_start runs first, on the bare folder, so the files it writes already exist when the
    // watch and the loop start; tests use it for files the loop must find at startup rather than
    // through events.
    explicit Watching(const std::function<void(const fs::path&)>& before_start = nullptr) {
        if (before_start) before_start(dir.path());
        hooks.inbox_command = [this] { ++inbox_runs; };
        hooks.config_changed = [this] {
            ++reloads;
            app.emit_all("config://changed", nullptr);
        };
        // Keeps every path of every handled burst; settle looks for its marker here.
        hooks.burst_handled = [this](const std::vector<fs::path>& paths) {
            std::lock_guard lk(handled_mutex);
            for (const auto& p : paths) handled.insert(p);
        };
        hooks.inbox_polled = [this] { ++polls; };
        // Members declared further down, such as handled and polls, are already constructed here,
        // because all members are built before the constructor body runs, so the hooks may touch
        // them once the thread starts.
        watch = FolderWatch::start(dir.path());
        // A null watch means the folder cannot be watched; throwing ends the setup before any
        // thread is started.
        if (!watch) throw std::runtime_error("no watch");
        loop = std::thread([this] { settings_watch_loop(dir.path(), app, *watch, hooks); });
    }
    // Close comes before join: join waits for the loop thread to return, and closing the watch is
    // what ends its wait, as ClosingEndsAWaitAtOnce checks.
    ~Watching() {
        watch->close();
        loop.join();
    }

    // Waits (polling) until `event` was sent `n` times; false after 5 seconds.
    bool wait_for(std::string_view event, std::size_t n = 1) const {
        // Checks the running total every 10 ms, so with n = 2 it passes once a second matching
        // event has arrived, however long ago the first came.
        const auto deadline = Clock::now() + 5s;
        while (Clock::now() < deadline) {
            if (app.count(event) >= n) return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }
    // Waits until every change made so far has been handled: a marker file
    // that sends no event is written, and its burst awaited. Bursts are
    // handled in order, so an event the earlier changes were to send has been
    // sent by then; no sleep stands in for "nothing more will come".
    void settle() {
        // A fresh name on each call, so a marker handled for an earlier settle cannot end this
        // wait.
        const fs::path marker = dir / ("marker-" + std::to_string(++markers) + ".txt");
        test::write_file(marker, "m");
        const auto deadline = Clock::now() + 5s;
        for (;;) {
            {
                std::lock_guard lk(handled_mutex);
                // The lock is held only for the lookup, so the burst_handled hook on the watcher
                // thread is not held up through the sleep.
                if (handled.contains(marker)) return;
            }
            // ASSERT in a void member returns from settle on failure and marks the test failed;
            // the test body itself goes on.
            ASSERT_LT(Clock::now(), deadline) << "the watcher never handled " << marker;
            std::this_thread::sleep_for(10ms);
        }
    }
    // Waits until the inbox has been polled `n` more times; false after 5 seconds.
    bool wait_polls(int n) {
        // The target is counted from the polls seen so far, so wait_polls(2) waits for two more
        // polls after this moment, not two in total.
        const int target = polls + n;
        const auto deadline = Clock::now() + 5s;
        while (polls < target) {
            if (Clock::now() >= deadline) return false;
            std::this_thread::sleep_for(10ms);
        }
        return true;
    }
    // handled_mutex guards handled, which the watcher thread fills and settle reads.
    std::mutex handled_mutex;
    std::set<fs::path> handled;
    std::atomic<int> polls{0};
    // Only settle touches markers, and only from the test thread, so it needs no lock.
    int markers = 0;

    void write(const std::string& rel, const std::string& text = "{}") const {
        // rel is relative to the watched folder and the default text is an empty JSON object; a
        // failed write fails the test and names the path.
        ASSERT_TRUE(atomic_write(dir / rel, text, false, no_sync)) << rel;
    }
};

// The sub-folders are made after the watch started, so seeing their files shows new folders join
// the watch; made-at-once.json may land before that happens, made-later.json after 100 ms.
TEST(FolderWatch, FilesInASubFolderMadeAfterTheStartAreSeen) {
    test::TempDir dir;
    auto watch = FolderWatch::start(dir.path());
    ASSERT_TRUE(watch);
    fs::create_directories(dir / "a" / "b" / "c");
    test::write_file(dir / "a" / "b" / "c" / "made-at-once.json", "{}");
    std::this_thread::sleep_for(100ms);
    test::write_file(dir / "a" / "b" / "c" / "made-later.json", "{}");

    // Collects paths until 3 seconds pass or 5 distinct paths were seen; each next waits at most
    // 200 ms, so a quiet watcher still lets the deadline be checked.
    std::set<fs::path> seen;
    FolderEvent ev;
    const auto deadline = Clock::now() + 3s;
    while (Clock::now() < deadline && seen.size() < 5) {
        if (watch->next(200ms, ev) == FolderWatch::Wait::event) {
            for (auto& p : ev.paths) seen.insert(p);
        }
    }
    EXPECT_TRUE(seen.contains(dir / "a" / "b" / "c" / "made-at-once.json"));
    EXPECT_TRUE(seen.contains(dir / "a" / "b" / "c" / "made-later.json"));
}

TEST(FolderWatch, ALostQueueOfEventsSaysEverythingChanged) {
    test::TempDir dir;
    auto watch = FolderWatch::start(dir.path());
    ASSERT_TRUE(watch);
    // More events than the kernel keeps while nobody reads them.
    for (int i = 0; i < 20'000; ++i) test::write_file(dir / ("f" + std::to_string(i)), "x");
    // The loop below stops at the first event marked everything, or once 500 ms pass with no
    // event, reading past ordinary events in the backlog to the overflow report.
    bool everything = false;
    FolderEvent ev;
    while (!everything && watch->next(500ms, ev) == FolderWatch::Wait::event) everything = ev.everything;
    EXPECT_TRUE(everything);
}

TEST(FolderWatch, ClosingEndsAWaitAtOnce) {
    test::TempDir dir;
    auto watch = FolderWatch::start(dir.path());
    ASSERT_TRUE(watch);
    // Close is called from another thread while next blocks on this one.
    std::thread closer([&] {
        std::this_thread::sleep_for(100ms);
        watch->close();
    });
    FolderEvent ev;
    const auto start = Clock::now();
    // Ten seconds is the wait's own limit; returning closed in under 2 s shows the close woke it.
    EXPECT_EQ(watch->next(10s, ev), FolderWatch::Wait::closed);
    EXPECT_LT(Clock::now() - start, 2s);
    closer.join();
    // start gives an empty pointer for a folder that does not exist.
    EXPECT_FALSE(FolderWatch::start(dir / "missing")) << "a missing folder cannot be watched";
}

TEST(SettingsWatch, PathRules) {
    const fs::path folder = "/cfg";
    struct Case {
        std::string path;
        bool settings, signal;
    };
    for (const auto& c : std::vector<Case>{
             {"/cfg/settings.json", true, false},
             {"/cfg/keys.json", true, false},
             {"/cfg/buttons.json", true, false},
             {"/cfg/agents.json", true, false},
             {"/cfg/themes/x.json", true, false},
             {"/cfg/looks/y.json", true, false},
             {"/cfg/skins/z.json", true, false},
             {"/cfg/themes/.x.json", false, false},
             {"/cfg/themes/x.txt", false, false},
             {"/cfg/themes/deep/x.json", false, false},
             {"/cfg/plugins/p/settings.json", false, false},
             {"/cfg/.settings.json.12.0.new", false, false},
             {"/cfg/signal.json", false, true},
             {"/cfg/notes/signal.json", false, false},
             {"/elsewhere/settings.json", false, false},
         }) {
        EXPECT_EQ(settings_file_test(folder, c.path), c.settings) << c.path;
        // signal_file_changed takes a list of paths; each case passes a list of one.
        EXPECT_EQ(signal_file_changed(folder, {c.path}), c.signal) << c.path;
    }
}

TEST(SettingsWatch, GoneStateFilesAreTheMissingStateFilesSortedOnce) {
    test::TempDir dir;
    test::write_file(dir / "state.json", "{}");
    // b-state.json is given twice, state.json exists, and gone.json and the temporary sibling are
    // not state files; only the two missing state files come back, once each, sorted by path, so
    // a-state.json in the folder comes before workspaces/b-state.json.
    auto gone = gone_state_files({dir / "workspaces" / "b-state.json", dir / "state.json", dir / "a-state.json",
                                  dir / "workspaces" / "b-state.json", dir / "gone.json",
                                  dir / ".state.json.1.2.new"});
    EXPECT_EQ(gone, (std::vector<fs::path>{dir / "a-state.json", dir / "workspaces" / "b-state.json"}));
}

TEST(SettingsWatch, ASettingsChangeSendsOneConfigEventPerBurstAndLogsWhatChanged) {
    Watching w;
    // The log collects lines across tests, so the count is taken first and the check below wants
    // exactly one more.
    const auto before = test::log_lines_with("[config] changed: settings.json").size();
    // Three quick writes fall in one burst, which must give one event, one reload and one log
    // line.
    for (int i = 0; i < 3; ++i) w.write("settings.json", "{\"n\": " + std::to_string(i) + "}");
    ASSERT_TRUE(w.wait_for("config://changed"));
    w.settle();
    EXPECT_EQ(w.app.count("config://changed"), 1u);
    EXPECT_EQ(w.reloads, 1);
    EXPECT_EQ(test::log_lines_with("[config] changed: settings.json").size(), before + 1);

    w.write("themes/x.json");
    ASSERT_TRUE(w.wait_for("config://changed", 2));
    EXPECT_FALSE(test::log_lines_with("[config] changed: themes/x.json").empty());

    // A hidden theme and a plugin's settings are not settings files, so after settle the count is
    // still 2.
    w.write("themes/.x.json");
    w.write("plugins/p/settings.json");
    w.settle();
    EXPECT_EQ(w.app.count("config://changed"), 2u);
}

TEST(SettingsWatch, SignalFileWrittenFromOutsideGivesOneEventPerBurst) {
    // The write below goes through the shell's printf and mv, a separate process that writes a
    // temporary file and renames it over signal.json.
    Watching w;
    // Another process's write: the temporary sibling, then the rename over it.
    ASSERT_EQ(std::system(("printf '{\"from\":\"main:1\"}' > '" + (w.dir / ".signal.tmp").string() + "' && mv '" +
                           (w.dir / ".signal.tmp").string() + "' '" + (w.dir / "signal.json").string() + "'")
                              .c_str()),
              0);
    ASSERT_TRUE(w.wait_for("signal://changed"));
    w.settle();
    EXPECT_EQ(w.app.count("signal://changed"), 1u);
    // A signal change sends no config or state events.
    EXPECT_EQ(w.app.count("config://changed"), 0u);
    EXPECT_EQ(w.app.count("state://changed"), 0u);
}

TEST(SettingsWatch, WritesEveryTenthOfASecondStillGiveAnEventAboutEveryHalfSecond) {
    Watching w;
    const auto start = Clock::now();
    // Twenty writes 100 ms apart keep the folder busy for about 2 s; if a burst only ended after a
    // quiet spell, this would give one late event.
    for (int i = 0; i < 20; ++i) {
        w.write("signal.json", "{\"n\":" + std::to_string(i) + "}");
        std::this_thread::sleep_for(100ms);
    }
    const auto last_write = Clock::now();
    w.settle();
    auto events = w.app.named("signal://changed");
    // Each gap, the first event after the start and the last event after the final write must stay
    // under 900 ms, the margin allowed around the expected half second.
    ASSERT_GE(events.size(), 3u) << "the bursts did not end while writes kept coming";
    EXPECT_LT(events.front().at - start, 900ms);
    for (std::size_t i = 1; i < events.size(); ++i) {
        EXPECT_LT(events[i].at - events[i - 1].at, 900ms) << "gap before event " << i;
    }
    EXPECT_LT(events.back().at - last_write, 900ms);
}

TEST(SettingsWatch, ADeletedStateFileIsChangedThenGoneButOneWrittenBackIsOnlyChanged) {
    // Both state files exist before the watch starts, so only the removal below is a change the
    // loop sees.
    Watching w([](const fs::path& d) {
        test::write_file(d / "workspaces" / "w-state.json", "{}");
        test::write_file(d / "state.json", "{}");
    });
    fs::remove(w.dir / "workspaces" / "w-state.json");
    ASSERT_TRUE(w.wait_for("state://gone"));
    auto names = w.app.names();
    // The recorded names must be exactly these two in this order: the deleted file is reported as
    // changed first, then as gone.
    EXPECT_EQ(names, (std::vector<std::string>{"state://changed", "state://gone"}));

    w.settle();
    fs::remove(w.dir / "state.json");
    w.write("state.json");
    ASSERT_TRUE(w.wait_for("state://changed", 2));
    w.settle();
    EXPECT_EQ(w.app.count("state://gone"), 1u);
}

TEST(SettingsWatch, StatusAndNotesInOneBurstGiveOneStatusEvent) {
    Watching w;
    // A status file and a notes file in one burst give one status event, not two.
    w.write("status/a.json");
    w.write("notes/b.json");
    ASSERT_TRUE(w.wait_for("status://changed"));
    w.settle();
    EXPECT_EQ(w.app.count("status://changed"), 1u);
}

TEST(SettingsWatch, ANewSubFoldersFilesAreWatched) {
    Watching w;
    // Folders made while watching, at any depth: plugins/p/asks and team/status are new here, and
    // files in them must still send their events.
    fs::create_directories(w.dir / "plugins" / "p" / "asks");
    w.write("plugins/p/asks/q.json");
    ASSERT_TRUE(w.wait_for("asks://arrived"));
    fs::create_directories(w.dir / "team" / "status");
    w.write("team/status/s.json");
    ASSERT_TRUE(w.wait_for("status://changed"));
}

TEST(SettingsWatch, AQuestionIsSentAtOnceWithoutWaitingForTheBurstToEnd) {
    Watching w;
    // The question and the status file are written together; below, the question must have gone
    // out at least 100 ms before the status event.
    w.write("asks/q.json");
    w.write("status/s.json");
    ASSERT_TRUE(w.wait_for("status://changed"));
    auto asks = w.app.named("asks://arrived");
    ASSERT_FALSE(asks.empty());
    // The status event waits for the burst's quiet 120 ms; the question does not.
    EXPECT_LE(asks.front().at + 100ms, w.app.named("status://changed").front().at);
}

TEST(SettingsWatch, AStateFilesTemporarySiblingAloneIsNoStateChange) {
    Watching w;
    // Files named like the temporary siblings of state.json and workspaces/w-state.json change no
    // state on their own.
    test::write_file(w.dir / ".state.json.99.0.new", "{}");
    test::write_file(w.dir / "workspaces" / ".w-state.json.99.1.new", "{}");
    w.settle();
    EXPECT_EQ(w.app.count("state://changed"), 0u);
}

TEST(SettingsWatch, AnInboxCommandIsReportedAtItsEventAtTheBurstsEndAndByThePoll) {
    Watching w;
    w.write("inbox/1-2-3.json", "{\"cmd\":\"action\"}");
    // Three reports of one command, as the test's name lists them: at its file event, at the
    // burst's end and by the poll; each also runs the inbox hook.
    ASSERT_TRUE(w.wait_for("inbox://arrived", 3));
    EXPECT_GE(w.inbox_runs, 3);
    w.settle();
    // Taken after settle, so the count includes everything the write caused.
    const auto reported = w.app.count("inbox://arrived");
    // The file is still there, but the poll reports only names it had not seen.
    ASSERT_TRUE(w.wait_polls(2));
    EXPECT_EQ(w.app.count("inbox://arrived"), reported);
}

TEST(SettingsWatch, ThePollReportsCommandsWaitingBeforeTheStartButNotHiddenOnes) {
    // The command exists before the start, so only the poll can report it: one report and one
    // inbox run.
    Watching w([](const fs::path& d) { test::write_file(d / "inbox" / "early.json", "{}"); });
    ASSERT_TRUE(w.wait_for("inbox://arrived"));
    EXPECT_EQ(w.inbox_runs, 1);

    // A second watcher on its own temporary folder, alive alongside the first.
    Watching hidden([](const fs::path& d) {
        test::write_file(d / "inbox" / ".hidden.json", "{}");
        test::write_file(d / "inbox" / "note.txt", "{}");
    });
    // Two polls after the start with nothing reported: a hidden .json name and a .txt file are not
    // commands to the poll.
    ASSERT_TRUE(hidden.wait_polls(2));
    EXPECT_EQ(hidden.app.count("inbox://arrived"), 0u);
    // Its file events still run the inbox work.
    test::write_file(hidden.dir / "inbox" / ".hidden.json", "{\"again\":1}");
    ASSERT_TRUE(hidden.wait_for("inbox://arrived"));
}

TEST(SettingsWatch, ConfigChangedEmitSendsTheEventAndRebuildsFromTheReloadedKeys) {
    test::RecordingShell app;
    std::vector<Json> rebuilt;
    // The hook captures the local vector by reference, so it is cleared right after the call; left
    // set, a later reload would write through a dangling reference.
    set_config_reload_hook([&](const Json& keys) { rebuilt.push_back(keys); });
    config_changed_emit(app);
    set_config_reload_hook(nullptr);
    auto events = app.events_named("config://changed");
    ASSERT_EQ(events.size(), 1u);
    // The event goes out under the label "*" with a null payload.
    EXPECT_EQ(events[0].label, "*");
    EXPECT_TRUE(events[0].payload.is_null());
    ASSERT_EQ(rebuilt.size(), 1u);
    // The rebuild hook is called once, with an object or null.
    EXPECT_TRUE(rebuilt[0].is_object() || rebuilt[0].is_null());
}

// A display with screens and windows at given places, in points.
class PlacedShell : public test::RecordingShell {
public:
    // Screens and window frames as x, y, width, height in points; moved keeps the last position
    // each window was sent to, by label.
    std::vector<Rect> screen_rects;
    std::map<std::string, Rect> windows;
    std::map<std::string, std::pair<double, double>> moved;
    // When true, every move fails with the message the log check expects.
    bool refuse_moves = false;

    std::vector<Rect> screens() const override { return screen_rects; }
    bool window_exists(std::string_view label) const override { return windows.contains(std::string(label)); }
    Result<Rect> window_outer_rect(std::string_view label) const override {
        auto it = windows.find(std::string(label));
        // An unknown label fails rather than giving a made-up frame.
        if (it == windows.end()) return fail("no window " + std::string(label));
        return it->second;
    }
    Status window_set_position(std::string_view label, double x, double y) override {
        if (refuse_moves) return fail("the window manager refused");
        moved[std::string(label)] = {x, y};
        return ok();
    }
    // Replaces every window and tells the recording shell the same labels, so both views of which
    // windows exist agree.
    void place(std::map<std::string, Rect> w) {
        windows = std::move(w);
        std::vector<std::string> labels;
        for (auto& [l, r] : windows) labels.push_back(l);
        set_windows(labels);
    }
};

TEST(InboxWindowCommand, BringsBackOnlyWindowsOffEveryScreenAndThenDeletesTheCommand) {
    test::TempDir dir;
    const fs::path cmd = dir / "inbox" / "1.json";
    const std::string center = R"({"cmd":"action","name":"window.center"})";
    PlacedShell app;
    // Two screens side by side: 1920 by 1080 at the origin, and 1280 by 1024 starting at x 1920.
    app.screen_rects = {{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}};

    // An overlap of 60 by 60 points is still on screen: the interface centres itself.
    test::write_file(cmd, center);
    // main spans x 1860 to 2660 and y 1020 to 1620, so it shares x 1860 to 1920 and y 1020 to 1080
    // with the first screen, 60 by 60 points; it counts as on screen and the command stays.
    app.place({{"main", {1860, 1020, 800, 600}}});
    inbox_window_command(app, dir.path());
    EXPECT_TRUE(fs::exists(cmd));
    EXPECT_TRUE(app.moved.empty());

    // 59 points are not.
    app.place({{"main", {-741, 100, 800, 600}}, {"ws-1", {100, 100, 400, 300}}});
    inbox_window_command(app, dir.path());
    EXPECT_FALSE(fs::exists(cmd));
    ASSERT_EQ(app.moved.size(), 1u);
    EXPECT_EQ(app.moved["main"], (std::pair<double, double>{560, 240}));

    // Other commands are the interface's.
    test::write_file(cmd, R"({"cmd":"action","name":"tab.new"})");
    // Cleared so the check below sees only this call's moves.
    app.moved.clear();
    inbox_window_command(app, dir.path());
    EXPECT_TRUE(fs::exists(cmd));
    EXPECT_TRUE(app.moved.empty());
}

TEST(InboxWindowCommand, AWindowThatCannotBeMovedIsLoggedAndTheCommandKept) {
    test::TempDir dir;
    const fs::path cmd = dir / "inbox" / "2.json";
    test::write_file(cmd, R"({"cmd":"action","name":"window.center"})");
    PlacedShell app;
    app.screen_rects = {{0, 0, 1920, 1080}};
    // At 5000, 5000 the window lies off the only screen, so a move is tried and refused.
    app.place({{"main", {5000, 5000, 800, 600}}});
    app.refuse_moves = true;
    // The log is shared across tests, so the count is taken before the call and must grow by one.
    const auto before = test::log_lines_with("[window] could not bring main back: the window manager refused").size();
    inbox_window_command(app, dir.path());
    EXPECT_TRUE(fs::exists(cmd));
    EXPECT_EQ(test::log_lines_with("[window] could not bring main back: the window manager refused").size(),
              before + 1);

    // Without screens nothing is decided.
    app.screen_rects.clear();
    app.refuse_moves = false;
    inbox_window_command(app, dir.path());
    EXPECT_TRUE(fs::exists(cmd));
    EXPECT_TRUE(app.moved.empty());
}

TEST(SettingsWatch, TheWatcherThreadEndsWhenAskedToStop) {
    // settings_watch_event watches the real settings folder, so it must exist first.
    ASSERT_TRUE(fs::is_directory(settings_folder()));
    TimedShell app;
    std::stop_source stop;
    // launch::async runs the watcher on its own thread; the future's status tells whether it has
    // returned.
    auto watching = std::async(std::launch::async, [&] { settings_watch_event(app, stop.get_token()); });
    // It watches until told otherwise.
    EXPECT_EQ(watching.wait_for(100ms), std::future_status::timeout);
    stop.request_stop();
    // After request_stop the call must return within 5 s.
    EXPECT_EQ(watching.wait_for(5s), std::future_status::ready);
}

}  // namespace
}  // namespace sorvin
