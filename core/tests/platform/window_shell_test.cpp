// The window shell itself, on a private X server: child web views at their
// rectangles, the call bridge's answers, events to labels, and run events.
// Each test runs the real shell; its body runs on a thread of its own and
// reaches the shell through the core's interface, as other modules do.
#include "platform/shell/window_shell.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>

#include "ipc/front_permit.hpp"
#include "ipc/key_chord.hpp"
#include "ipc/shell.hpp"
#include "menu/model.hpp"
#include "platform/shell_driver.hpp"
#include "platform/xvfb.hpp"
#include "support/app_log.hpp"
#include "support/temp_dir.hpp"
#include "base/process.hpp"

namespace sorvin {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Screenshots from save_screen are written here, in a folder the build defines.
const fs::path artifacts = SORVIN_SHELL_ARTIFACTS;

using test::eventually;
using test::page_eval;
using test::run_driven;

// The -1 defaults mean a failed read never counts as red. red() accepts colours close to pure red,
// not only exactly #ff0000.
struct Rgb {
    int r = -1, g = -1, b = -1;
    bool red() const { return r > 200 && g < 60 && b < 60; }
};

// One pixel of the X screen, read with ImageMagick's import.
Rgb screen_pixel(int x, int y) {
    // Crops a 1x1 region at (x, y) of the root window and writes it as raw 8-bit RGB to standard
    // output, so the output is three bytes: R, G, B.
    ProcessCall call;
    call.argv = {"import", "-window", "root", "-crop", "1x1+" + std::to_string(x) + "+" + std::to_string(y),
                 "-depth", "8", "rgb:-"};
    // Without DISPLAY, import would not reach the test's own X server.
    call.env_keep.push_back("DISPLAY");
    auto r = run_process(call);
    // A failed run or short output returns all -1, which red() rejects.
    if (!r || r->out.size() < 3) return {};
    // Each byte is read as unsigned char, so 255 becomes 255 and not -1.
    auto u = [&](int i) { return static_cast<unsigned char>(r->out[static_cast<std::size_t>(i)]); };
    return {u(0), u(1), u(2)};
}

// The result is discarded: a screenshot that cannot be taken does not fail a test.
void save_screen(const std::string& name) {
    fs::create_directories(artifacts);
    ProcessCall call;
    call.argv = {"import", "-window", "root", (artifacts / (name + ".png")).string()};
    call.env_keep.push_back("DISPLAY");
    (void)run_process(call);
}

// The test pages: plain colours, and a page that makes calls.
void serve_test_pages(const SchemeRequest& req, const std::function<void(SchemeResponse)>& respond) {
    SchemeResponse r;
    r.content_type = "text/html; charset=utf-8";
    if (req.path == "/red") {
        // Zero margin lets the red fill the view's whole rectangle, so any pixel inside it is red.
        r.body = "<!doctype html><html><body style='margin:0;background:#ff0000'></body></html>";
    } else if (req.path == "/calls") {
        r.body = "<!doctype html><html><body>calls</body></html>";
    } else {
        // Any other path gets a 404, so a mistyped URL shows up as a page that never turns red.
        r.status = 404;
        r.body = "missing";
    }
    // Answered from another thread, as a handler that reads files would.
    std::thread([respond, r] { respond(r); }).detach();
}

// An empty string stands for no URL, so starts_with checks on the result stay well defined.
std::string main_url() {
    auto u = shell().webview_url("main");
    return u ? *u : "";
}

TEST(WindowShell, ChildWebViewStandsAtItsRectangleMovesAndGoes) {
    test::x_server();
    int rc = run_driven({}, [] {
        ASSERT_TRUE(shell().register_uri_scheme("sorvintest", serve_test_pages, false));
        // Atomic, because on_load runs on the shell's thread while this body polls from its own.
        std::atomic<int> loads{0};
        WebViewOptions o;
        o.label = "web-1";
        o.window = "main";
        o.url = "sorvintest://pages/red";
        // The rectangle is x, y, width, height within the window: its centre is 100 + 300/2 = 250
        // and 120 + 200/2 = 220, which is where `ax` and `ay` look.
        o.rect = {100, 120, 300, 200};
        o.on_load = [&loads](const std::string&, bool finished) {
            if (finished) ++loads;
        };
        ASSERT_TRUE(shell().webview_open(o));
        EXPECT_EQ(shell().webview_window("web-1"), "main");
        auto labels = shell().webview_labels();
        EXPECT_NE(std::find(labels.begin(), labels.end(), "web-1"), labels.end());
        ASSERT_TRUE(eventually([&] { return loads > 0; })) << "the child page did not load";

        auto win = shell().window_outer_rect("main");
        ASSERT_TRUE(win) << win.error();
        // The view's rectangle is relative to the window, while import reads screen coordinates,
        // so each point is offset by the window's outer origin.
        int ox = static_cast<int>(win->x), oy = static_cast<int>(win->y);
        // Centre of the first place, centre of the second, and a point in neither.
        int ax = ox + 250, ay = oy + 220, bx = ox + 650, by = oy + 500, nx = ox + 40, ny = oy + 40;

        EXPECT_TRUE(eventually([&] { return screen_pixel(ax, ay).red(); })) << "not drawn at its rectangle";
        EXPECT_FALSE(screen_pixel(nx, ny).red());
        // (99, 119) is one pixel above and to the left of the rectangle's corner at (100, 120), so
        // red there would mean the view spilled outside it.
        EXPECT_FALSE(screen_pixel(ox + 99, oy + 119).red()) << "drawn outside its rectangle";
        save_screen("child-view-placed");

        // The new rectangle's centre is (650, 500), where `bx` and `by` look; the last argument
        // shows the view.
        ASSERT_TRUE(shell().webview_place("web-1", {500, 400, 300, 200}, true));
        EXPECT_TRUE(eventually([&] { return screen_pixel(bx, by).red() && !screen_pixel(ax, ay).red(); }))
            << "did not move";
        save_screen("child-view-moved");

        // The same rectangle with false hides the view without closing it, and true shows it
        // again.
        ASSERT_TRUE(shell().webview_place("web-1", {500, 400, 300, 200}, false));
        EXPECT_TRUE(eventually([&] { return !screen_pixel(bx, by).red(); })) << "still shown while hidden";
        ASSERT_TRUE(shell().webview_place("web-1", {500, 400, 300, 200}, true));
        EXPECT_TRUE(eventually([&] { return screen_pixel(bx, by).red(); })) << "not shown again";

        ASSERT_TRUE(shell().webview_close("web-1"));
        EXPECT_TRUE(eventually([&] { return !screen_pixel(bx, by).red(); })) << "still there after closing";
        save_screen("child-view-closed");
        labels = shell().webview_labels();
        EXPECT_EQ(std::find(labels.begin(), labels.end(), "web-1"), labels.end());
        // Once closed, the label is unknown, so placing or closing it reports failure.
        EXPECT_FALSE(shell().webview_place("web-1", {0, 0, 10, 10}, true));
        EXPECT_FALSE(shell().webview_close("web-1"));

        // A view over a window that does not exist, or under a taken label.
        o.window = "ws-none";
        // The error names the missing window.
        EXPECT_EQ(shell().webview_open(o).error(), "no window ws-none");
        o.window = "main";
        // "main" is already held by the main window's own view, so a second view under that label
        // is refused.
        o.label = "main";
        EXPECT_FALSE(shell().webview_open(o));
    });
    EXPECT_EQ(rc, 0);
}

TEST(WindowShell, EveryPageCallGetsExactlyOneAnswer) {
    test::x_server();
    std::mutex m;
    std::vector<std::string> callers;
    std::vector<InvokeCall> kept;
    WindowAppSpec spec;
    // This handler is the whole command table for the test; returning true claims a call and false
    // leaves it unclaimed.
    spec.invoke = [&](InvokeCall& call) {
        // The program's own page may be starting meanwhile and ask for its
        // own commands; only the calls this test makes are counted.
        static constexpr std::string_view ours[] = {"echo", "twice", "refuse", "drop", "later", "bytes", "nothing_here"};
        // Only this test's commands are recorded, with the caller's label and window, so the
        // caller can be checked at the end.
        if (std::ranges::find(ours, call.command) != std::end(ours)) {
            std::lock_guard lk(m);
            callers.push_back(call.label + "/" + call.window);
        }
        if (call.command == "echo") {
            // The answer is kept and called from another thread after the handler has returned,
            // and it still reaches the page.
            std::thread([answer = call.answer, args = call.args] { answer(Json{{"echoed", args}}); }).detach();
            return true;
        }
        if (call.command == "twice") {
            // Only the first answer reaches the page ("first"); the second is dropped.
            call.answer(Json("first"));
            call.answer(Json("second"));
            return true;
        }
        if (call.command == "refuse") {
            // A failed answer rejects the page's promise with exactly this sentence.
            call.answer(fail("no block 42"));
            return true;
        }
        // The answer is never called, so the page gets "the command ended without an answer"
        // instead of waiting forever.
        if (call.command == "drop") return true;  // never answered
        if (call.command == "later") {
            // Answered 100 ms later from a detached thread; the page still receives "late".
            std::thread([answer = call.answer] {
                std::this_thread::sleep_for(100ms);
                answer(Json("late"));
            }).detach();
            return true;
        }
        if (call.command == "bytes") {
            // The Uint8Array arrives as binary args with bytes_payload set; its four bytes give
            // size 4.
            call.answer(Json{{"bytes", call.bytes_payload}, {"size", call.args.is_binary() ? call.args.get_binary().size() : 0}});
            return true;
        }
        // An unclaimed call reaches the page as "Command nothing_here not found".
        return false;
    };
    int rc = run_driven(std::move(spec), [&] {
        ASSERT_TRUE(shell().register_uri_scheme("sorvintest", serve_test_pages, true));
        std::atomic<bool> loaded{false};
        WebViewOptions o;
        o.label = "web-calls";
        o.window = "main";
        o.url = "sorvintest://pages/calls";
        o.rect = {0, 0, 200, 100};
        // Once set, `loaded` stays true even if a later report is not finished.
        o.on_load = [&loaded](const std::string&, bool finished) { loaded = loaded || finished; };
        ASSERT_TRUE(shell().webview_open(o));
        ASSERT_TRUE(eventually([&] { return loaded.load(); }));
        // Every call's outcome is mapped to {ok} or {err}, so Promise.all never rejects and the
        // results keep the order of the calls. The script's last value, typeof ipc, shows the
        // bridge exists.
        auto started = page_eval("web-calls", R"JS(
            window.__results = null;
            const ipc = window.__SORVIN_IPC__;
            const run = (cmd, args) => ipc.invoke(cmd, args).then((v) => ({ ok: v }), (e) => ({ err: e }));
            Promise.all([
              run("echo", { blockId: 7, text: "ü\n" }),
              run("twice", {}),
              run("refuse", {}),
              run("drop", {}),
              run("later", {}),
              run("bytes", new Uint8Array([1, 2, 3, 255])),
              run("nothing_here", {}),
              run("plugin:app|version", {}),
            ]).then((r) => { window.__results = r; });
            typeof ipc)JS");
        ASSERT_TRUE(started) << started.error();
        EXPECT_EQ(*started, "\"object\"");
        std::string results;
        // The results come asynchronously, so this polls until the page has stored something other
        // than null.
        ASSERT_TRUE(eventually([&] {
            auto r = page_eval("web-calls", "window.__results");
            if (r && *r != "null") results = *r;
            return !results.empty();
        }));
        auto got = json_parse(results);
        ASSERT_TRUE(got) << results;
        Json expected = Json::parse(R"([
            {"ok": {"echoed": {"blockId": 7, "text": "ü\n"}}},
            {"ok": "first"},
            {"err": "no block 42"},
            {"err": "the command ended without an answer"},
            {"ok": "late"},
            {"ok": {"bytes": true, "size": 4}},
            {"err": "Command nothing_here not found"},
            {"err": "plugin:app|version is not allowed for the page of web-calls"}
        ])");
        EXPECT_EQ(*got, expected);
        std::lock_guard lk(m);
        ASSERT_FALSE(callers.empty());
        // Every recorded call came from web-calls in window main; the main page's own commands are
        // not in the filter, so they never appear here.
        for (const auto& c : callers) EXPECT_EQ(c, "web-calls/main");
    });
    EXPECT_EQ(rc, 0);
}

TEST(WindowShell, EventsReachTheListeningPagesOfTheirLabelInOrder) {
    test::x_server();
    int rc = run_driven({}, [] {
        ASSERT_TRUE(eventually([] { return main_url().starts_with("sorvin://localhost/"); }));
        // The program's own page: it may ask for events.
        ASSERT_TRUE(eventually([] {
            auto r = page_eval("main", "typeof window.__SORVIN_IPC__");
            return r && *r == "\"object\"";
        }));
        // The page collects every event and subscribes to "flood" and "end". __listening is set
        // only after both subscriptions resolve, so no event is sent before the page listens.
        auto r = page_eval("main", R"JS(
            window.__got = [];
            window.__SORVIN_IPC__.onEvent((name, payload) => window.__got.push([name, payload]));
            Promise.all(["flood", "end"].map((event) => window.__SORVIN_IPC__.invoke("plugin:event|listen", { event })))
              .then(() => { window.__listening = true; });
            true)JS");
        ASSERT_TRUE(r) << r.error();
        ASSERT_TRUE(eventually([] {
            auto l = page_eval("main", "window.__listening === true");
            return l && *l == "true";
        }));
        // An unknown label reports false.
        EXPECT_FALSE(shell().emit_to("ws-nobody", "flood", 1)) << "an unknown label reports false";
        constexpr int n = 10000;
        // From several threads at once, as terminal readers send.
        std::vector<std::thread> senders;
        for (int t = 0; t < 4; ++t) {
            // Sender t sends i = t, t+4, t+8 and so on up to n, so the four senders together cover
            // 0 to 9999 once each. Sender 3's last value is 9999.
            senders.emplace_back([t] {
                for (int i = t; i < n; i += 4) {
                    EXPECT_TRUE(shell().emit_to("main", "flood", Json{{"t", t}, {"i", i}}));
                }
            });
        }
        for (auto& s : senders) s.join();
        // No page subscribed to "unheard", so it must not appear; the count below stays n + 1.
        shell().emit_all("unheard", 0);  // nobody listens: never sent
        EXPECT_TRUE(shell().emit_to("main", "end", "done"));
        // "end" is sent after all senders joined, so waiting for it as the last event waits for
        // the whole flood.
        ASSERT_TRUE(eventually([] {
            auto l = page_eval("main", "window.__got.length > 0 && window.__got[window.__got.length - 1][0] === 'end'");
            return l && *l == "true";
        }));
        auto all = page_eval("main", "window.__got");
        ASSERT_TRUE(all);
        Json got = Json::parse(*all);
        ASSERT_EQ(got.size(), static_cast<std::size_t>(n + 1));
        std::vector<int> last(4, -1);
        // Events from different senders may interleave, but each sender's own values must arrive
        // in rising order.
        for (std::size_t k = 0; k + 1 < got.size(); ++k) {
            ASSERT_EQ(got[k][0], "flood");
            int t = got[k][1]["t"], i = got[k][1]["i"];
            EXPECT_GT(i, last[static_cast<std::size_t>(t)]) << "out of order within one sender";
            last[static_cast<std::size_t>(t)] = i;
        }
        // Each sender's last value is n - 4 + t, so none of its events was lost at the end.
        for (int t = 0; t < 4; ++t) EXPECT_EQ(last[static_cast<std::size_t>(t)], n - 4 + t);
    });
    EXPECT_EQ(rc, 0);
}

TEST(WindowShell, ExitRequestsAreHeldUntilAllowed) {
    test::x_server();
    std::mutex m;
    std::vector<std::string> seen;
    std::atomic<bool> allow{false};
    std::vector<std::string> window_events;
    WindowAppSpec spec;
    // Each exit request is recorded with its code, or "none" when it has no code. It is prevented
    // until `allow` is set; the final exit is recorded too.
    spec.run_event = [&](RunEvent& ev) {
        std::lock_guard lk(m);
        if (ev.kind == RunEventKind::exit_requested) {
            seen.push_back("exit_requested:" + (ev.code ? std::to_string(*ev.code) : std::string("none")));
            ev.prevent = !allow;
        } else if (ev.kind == RunEventKind::exit) {
            seen.push_back("exit");
        }
    };
    spec.window_event = [&](const WindowEvent& ev) {
        std::lock_guard lk(m);
        if (ev.kind == WindowEventKind::destroyed) window_events.push_back("destroyed:" + ev.label);
        if (ev.kind == WindowEventKind::close_requested) window_events.push_back("close:" + ev.label);
    };
    auto count = [&] {
        std::lock_guard lk(m);
        return seen.size();
    };
    // run_driven runs the loop on the calling thread, so this id is the loop thread that
    // run_on_main must use.
    std::thread::id loop_thread = std::this_thread::get_id();
    int rc = run_driven(std::move(spec), [&] {
        // The request for 3 is held, so the loop keeps running; the first entry in `seen` comes
        // from it.
        shell().request_exit(3);
        ASSERT_TRUE(eventually([&] { return count() == 1; }));
        // Held: the loop still runs work.
        std::promise<bool> on_loop;
        // The work runs on the loop thread, which shows the loop is still alive while the exit is
        // held.
        shell().run_on_main([&] { on_loop.set_value(std::this_thread::get_id() == loop_thread); });
        EXPECT_TRUE(on_loop.get_future().get());

        // The close button of "main" asks to quit; the window stays.
        ASSERT_TRUE(shell().window_close("main"));
        ASSERT_TRUE(eventually([&] { return count() == 2; }));
        EXPECT_TRUE(shell().window_exists("main"));

        // A signal to end counts as an exit request too.
        std::raise(SIGTERM);
        ASSERT_TRUE(eventually([&] { return count() == 3; }));

        // Another window goes when asked to close (its page does not listen).
        ASSERT_TRUE(shell().window_create({"win-t", "about:blank", "t", 300, 200, false, true}));
        EXPECT_EQ(shell().window_labels(), (std::vector<std::string>{"main", "win-t"}));
        // Closing "win-t" is not an exit request, so `seen` stays at three while the window is
        // destroyed.
        ASSERT_TRUE(shell().window_close("win-t"));
        ASSERT_TRUE(eventually([&] { return !shell().window_exists("win-t"); }));
        // "main" is still in use, so a second window under that label is refused.
        EXPECT_FALSE(shell().window_create({"main", "about:blank", "again", 300, 200, false, true}));

        allow = true;
        // Now allowed, so the program exits with 7. The driver's closing request_exit(0) adds
        // nothing to `seen`.
        shell().request_exit(7);
    });
    EXPECT_EQ(rc, 7);
    EXPECT_EQ(seen, (std::vector<std::string>{"exit_requested:3", "exit_requested:none", "exit_requested:0",
                                              "exit_requested:7", "exit"}));
    // Only "main" asked to close without being destroyed; "win-t" asked and then went.
    EXPECT_EQ(window_events, (std::vector<std::string>{"close:main", "close:win-t", "destroyed:win-t"}));
}

// Runs xdotool with `args` on the test's X server.
void xdo(std::vector<std::string> args) {
    ProcessCall call;
    call.argv = {"xdotool"};
    call.argv.insert(call.argv.end(), args.begin(), args.end());
    call.env_keep.push_back("DISPLAY");
    // A stuck xdotool fails the test after 10 seconds rather than hanging it.
    call.deadline = 10s;
    auto r = run_process(call);
    // The failure message shows xdotool's error output, or why it could not be run.
    ASSERT_TRUE(r && r->succeeded()) << (r ? r->err : r.error());
}

// Presses keys on the X server as a person would.
void press(const std::string& keys) { xdo({"key", keys}); }

// Gives the keyboard to the window titled `title` (there is no window manager).
void focus_window(const std::string& title) { xdo({"search", "--sync", "--name", "^" + title + "$", "windowfocus", "--sync"}); }

TEST(WindowShell, AGlobalKeyReachesItsHandlerUntilCleared) {
    test::x_server();
    int rc = run_driven({}, [] {
        std::mutex m;
        std::vector<bool> got;
        auto count = [&] {
            std::lock_guard lk(m);
            return got.size();
        };
        auto chord = key_chord_parse("Super+Shift+F12");
        ASSERT_TRUE(chord) << chord.error();
        // The handler is called with true on press and false on release.
        ASSERT_TRUE(shell().global_shortcut_register(*chord, [&](bool pressed) {
            std::lock_guard lk(m);
            got.push_back(pressed);
        }));
        press("super+shift+F12");
        // One press of the chord gives two calls: down, then up.
        ASSERT_TRUE(eventually([&] { return count() == 2; }));
        {
            std::lock_guard lk(m);
            EXPECT_EQ(got, (std::vector<bool>{true, false}));
        }
        press("super+F12");  // another chord: not ours
        shell().global_shortcut_clear();
        press("super+shift+F12");
        // Nothing should arrive here, so the test waits a fixed 300 ms in which a wrong call could
        // show up, then checks the count.
        std::this_thread::sleep_for(300ms);
        EXPECT_EQ(count(), 2u);

        // A key name that does not exist may already be refused by the parser; if it parses
        // anyway, registration must fail.
        auto missing = key_chord_parse("Super+NOSUCHKEY");
        if (missing) {
            EXPECT_FALSE(shell().global_shortcut_register(*missing, [](bool) {}));
        }

        // Hidden and shown again.
        ASSERT_TRUE(eventually([] { return shell().window_visible("main"); }));
        shell().app_hide();
        // Checked at once, without polling: app_hide has already hidden "main" when it returns.
        EXPECT_FALSE(shell().window_visible("main"));
        ASSERT_TRUE(shell().window_show("main"));
        EXPECT_TRUE(eventually([] { return shell().window_visible("main"); }));
        // An unknown label is never visible.
        EXPECT_FALSE(shell().window_visible("ws-none"));
    });
    EXPECT_EQ(rc, 0);
}

TEST(WindowShell, MenuKeysReachTheMenuHandlerWhileTheirItemIsEnabled) {
    test::x_server();
    std::mutex m;
    std::vector<std::string> clicked;
    WindowAppSpec spec;
    spec.menu_event = [&](const std::string& id) {
        std::lock_guard lk(m);
        clicked.push_back(id);
    };
    auto clicks = [&] {
        std::lock_guard lk(m);
        return clicked;
    };
    int rc = run_driven(std::move(spec), [&] {
        MenuItem view;
        view.kind = MenuItem::Kind::submenu;
        view.text = "View";
        MenuItem tab;
        tab.id = "tab.new";
        tab.text = "New tab";
        // The test presses Super for CmdOrCtrl, so these accelerators are Super+Shift+T and
        // Super+1.
        tab.accelerator = "CmdOrCtrl+Shift+T";
        MenuItem row;
        row.id = "palette.row:1";
        row.text = "Go to agent 1";
        row.accelerator = "CmdOrCtrl+1";
        MenuItem quit;
        quit.kind = MenuItem::Kind::quit;
        view.items = {tab, row, quit};
        // No menu exists until app_menu_set succeeds.
        EXPECT_FALSE(shell().app_menu_exists());
        ASSERT_TRUE(shell().app_menu_set({view}));
        EXPECT_TRUE(shell().app_menu_exists());
        // The keys go to the focused window: give "main" the keyboard.
        focus_window("sorvin");

        press("super+shift+t");
        ASSERT_TRUE(eventually([&] { return clicks().size() == 1; }));
        press("super+1");
        ASSERT_TRUE(eventually([&] { return clicks().size() == 2; }));
        shell().app_menu_enable("palette.row:1", false);
        // The disabled item gives no click, so the third click must come from the quit item. It is
        // reported as "app.quit" although it has no id.
        press("super+1");
        press("super+q");  // the quit item without an id
        ASSERT_TRUE(eventually([&] { return clicks().size() == 3; }));
        EXPECT_EQ(clicks(), (std::vector<std::string>{"tab.new", "palette.row:1", "app.quit"}));
    });
    EXPECT_EQ(rc, 0);
}

TEST(WindowShell, AMessageDialogAnswersWithTheButtonPressed) {
    test::x_server();
    int rc = run_driven({}, [] {
        struct Case {
            MessageButtons buttons;
            // The key pressed in the dialog, and whether the answer must be yes. Return accepts
            // and Escape declines.
            const char* key;
            bool yes;
        } cases[] = {
            {MessageButtons::ok_cancel, "Return", true},
            {MessageButtons::ok_cancel, "Escape", false},
            {MessageButtons::yes_no, "Return", true},
            {MessageButtons::yes_no, "Escape", false},
            {MessageButtons::ok, "Return", true},
        };
        int n = 0;
        for (const auto& c : cases) {
            std::string title = "Question " + std::to_string(++n);
            std::promise<bool> answer;
            auto got = answer.get_future();
            MessageDialogOptions o;
            o.title = title;
            o.message = "Go on?";
            o.buttons = c.buttons;
            // The callback sets this case's promise; the loop waits on it before `answer` goes out
            // of scope.
            shell().dialog_message(o, [&answer](bool yes) { answer.set_value(yes); });
            // With no window manager, the dialog gets the keyboard only when it is focused by its
            // title, which is unique per case.
            focus_window(title);
            press(c.key);
            // A dialog that never answers fails within 10 seconds instead of hanging the test.
            ASSERT_EQ(got.wait_for(10s), std::future_status::ready) << title;
            EXPECT_EQ(got.get(), c.yes) << title << " " << c.key;
        }
    });
    EXPECT_EQ(rc, 0);
}

// A quiet instance brings no window forward, neither for the program nor for
// a page, except within its front permit; each kind of refusal logs once.
TEST(WindowShell, AQuietInstanceHoldsTheFrontOutsideItsPermit) {
    test::x_server();
    (void)test::app_log_path();  // the log goes to this test's own folder
    const std::string program_line = "[window] a test window: not brought to the front (FM-WINDOW-1200)";
    const std::string page_line = "[window] a test window: a webview's request for the front held (FM-WINDOW-1440)";
    WindowAppSpec spec;
    spec.quiet = true;
    int rc = run_driven(std::move(spec), [&] {
        ASSERT_TRUE(shell().window_create({"win-q", "about:blank", "Quiet other", 300, 200, true, true}));
        // A permit until one minute from now lets the quiet instance focus "win-q".
        front_allow_until(unix_now_ms() + 60'000);
        ASSERT_TRUE(shell().window_focus("win-q"));
        ASSERT_TRUE(eventually([] { return shell().focused_window() == "win-q"; }));

        // A time of 0 ends the permit, so everything below is held.
        front_allow_until(0);
        // Three refusals of the same kind must still log one line; the count is checked after the
        // run.
        for (int i = 0; i < 3; ++i) {
            ASSERT_TRUE(shell().window_show("main"));
            ASSERT_TRUE(shell().window_focus("main"));
        }
        ASSERT_TRUE(eventually([] {
            auto r = page_eval("main", "typeof window.__SORVIN_IPC__");
            return r && *r == "\"object\"";
        }));
        // The promise is not awaited; the trailing 1 gives the script a plain value to return.
        auto asked = page_eval("main", "window.__SORVIN_IPC__.invoke('plugin:window|set_focus', {}); 1");
        ASSERT_TRUE(asked) << asked.error();
        ASSERT_TRUE(eventually([&] { return !test::log_lines_with(page_line).empty(); }));
        std::this_thread::sleep_for(300ms);
        // The page's request was held, so "win-q" still has the focus.
        EXPECT_EQ(shell().focused_window(), "win-q");
    });
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(test::log_lines_with(program_line).size(), 1u);
    EXPECT_EQ(test::log_lines_with(page_line).size(), 1u);
}

// A quiet instance makes its windows without asking for the front at all, so
// the one "not brought to the front" line stands for a real refusal only.
TEST(WindowShell, AQuietInstanceMakesItsWindowsWithoutAskingForTheFront) {
    test::x_server();
    (void)test::app_log_path();
    const std::string program_line = "[window] a test window: not brought to the front (FM-WINDOW-1200)";
    WindowAppSpec spec;
    spec.quiet = true;
    int rc = run_driven(std::move(spec), [&] {
        ASSERT_TRUE(shell().window_create({"win-made", "about:blank", "Made quietly", 300, 200, true, true}));
        ASSERT_TRUE(eventually([] { return shell().window_exists("win-made"); }));
        // Creating a window must not log a refusal.
        EXPECT_TRUE(test::log_lines_with(program_line).empty()) << "making a window is no refusal";
        ASSERT_TRUE(shell().window_show("win-made"));
        // Showing the window does ask for the front, which is refused, and that logs the one line.
        EXPECT_EQ(test::log_lines_with(program_line).size(), 1u);
    });
    EXPECT_EQ(rc, 0);
}

// The input observer sees real clicks with their web view and point, keys
// with their window, and keys another program sent straight to a window as
// posted.
TEST(WindowShell, TheInputObserverSeesClicksAndKeysBeforeThePage) {
    test::x_server();
    // GTK reads input through XInput 2, which drops events sent straight to a
    // window; with core events it takes them, marked, and the mark must show.
    ::setenv("GDK_CORE_DEVICE_EVENTS", "1", 1);
    std::mutex m;
    std::vector<InputFacts> seen;
    auto count = [&] {
        std::lock_guard lk(m);
        return seen.size();
    };
    int rc = run_driven({}, [&] {
        // The observer is installed before the view opens, so the first input recorded is the
        // click below.
        shell().input_observe([&](const InputFacts& f) {
            std::lock_guard lk(m);
            seen.push_back(f);
        });
        std::atomic<bool> loaded{false};
        WebViewOptions o;
        o.label = "web-in";
        o.window = "main";
        o.url = "about:blank";
        o.rect = {100, 120, 300, 200};
        o.on_load = [&loaded](const std::string&, bool finished) { loaded = loaded || finished; };
        ASSERT_TRUE(shell().webview_open(o));
        ASSERT_TRUE(eventually([&] { return loaded.load(); }));
        // The pointer goes to (150, 170) in the main window. The view starts at (100, 120), so the
        // click lands at (50, 50) inside it, which the checks below expect.
        xdo({"search", "--sync", "--name", "^sorvin$", "windowfocus", "--sync", "mousemove", "--window", "%1",
             "150", "170", "click", "1"});
        // A click gives two events: the press and the release.
        ASSERT_TRUE(eventually([&] { return count() >= 2; }));
        xdo({"key", "a"});
        ASSERT_TRUE(eventually([&] { return count() >= 3; }));
        // Straight to a window without the keyboard: xdotool sends it as an event.
        ASSERT_TRUE(shell().window_create({"win-2", "about:blank", "Other", 300, 200, false, true}));
        // `key --window` sends the key straight to "Other", which does not have the keyboard; this
        // is the event the observer must mark as posted.
        xdo({"search", "--sync", "--name", "^Other$", "key", "--window", "%1", "b"});
        ASSERT_TRUE(eventually([&] { return count() >= 4; }));
    });
    EXPECT_EQ(rc, 0);
    // The body's thread has ended, but the lock still orders this read after its writes.
    std::lock_guard lk(m);
    ASSERT_GE(seen.size(), 4u);
    const auto& click = seen[0];
    EXPECT_EQ(click.kind, InputFacts::Kind::click);
    EXPECT_EQ(click.window, "main");
    EXPECT_EQ(click.webview, "web-in");
    // (50, 50) within web-in, with two pixels of slack, and not window coordinates.
    EXPECT_NEAR(click.x, 50, 2);
    EXPECT_NEAR(click.y, 50, 2);
    EXPECT_FALSE(click.posted);
    EXPECT_EQ(seen[1].kind, InputFacts::Kind::release);
    const auto& key = seen[2];
    EXPECT_EQ(key.kind, InputFacts::Kind::key);
    EXPECT_EQ(key.window, "main");
    EXPECT_NE(key.key_code, 0);
    EXPECT_FALSE(key.posted);
    EXPECT_EQ(seen[3].kind, InputFacts::Kind::key);
    EXPECT_EQ(seen[3].window, "win-2");
    // Only the key sent straight to a window is marked posted; the real click and key are not.
    EXPECT_TRUE(seen[3].posted);
}

}  // namespace
}  // namespace sorvin
