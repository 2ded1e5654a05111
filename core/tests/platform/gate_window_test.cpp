// The command gate and table behind the real window: pages call through the
// shell's bridge, and the label the shell gives each view decides what it may
// call. Runs the real shell on a private X server with the entry's handler of
// page calls.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "lib/app_main.hpp"
#include "pty/spawn.hpp"
#include "ipc/shell.hpp"
#include "platform/shell/window_shell.hpp"
#include "platform/shell_driver.hpp"
#include "platform/xvfb.hpp"
#include "support/app_log.hpp"

namespace sorvin {
namespace {

using namespace std::chrono_literals;

// The whole program's page loads here, under whatever else the machine runs.
constexpr auto patience = 20s;

int run_with_gate(std::function<void()> body) {
    // The whole program's page starts keepers for its terminal blocks.
    keeper_executable_set(SORVIN_EXE);
    WindowAppSpec spec;
    spec.invoke = window_app_spec().invoke;
    return test::run_driven(std::move(spec), std::move(body));
}

// Starts a call in the view and waits for its outcome: {"ok": value} or {"err": sentence}.
Json call_from(const std::string& label, const std::string& command, const Json& args) {
    auto started = test::page_eval(label, "window.__gateResult = undefined; window.__SORVIN_IPC__.invoke(" +
                                   json_compact(Json(command)) + ", " + json_compact(args) +
                                   ").then((v) => { window.__gateResult = { ok: v }; },"
                                   " (e) => { window.__gateResult = { err: String(e) }; }); true");
    if (!started) return Json{{"script", started.error()}};
    Json outcome;
    test::eventually([&] {
        auto r = test::page_eval(label, "window.__gateResult === undefined ? null : window.__gateResult");
        if (!r || *r == "null") return false;
        auto parsed = json_parse(*r);
        if (parsed) outcome = *parsed;
        return parsed.has_value();
    }, patience);
    return outcome;
}

void serve_page(const SchemeRequest&, const std::function<void(SchemeResponse)>& respond) {
    SchemeResponse r;
    r.content_type = "text/html; charset=utf-8";
    r.body = "<!doctype html><html><body>a page over a block</body></html>";
    respond(r);
}

TEST(GateInTheWindow, TheMainPageCallsThroughAndOtherViewsAreRefused) {
    test::x_server();
    test::app_log_path();
    const std::string marker = "gate window " + std::to_string(::getpid());
    int rc = run_with_gate([&] {
        ASSERT_TRUE(test::eventually([] {
            auto r = test::page_eval("main", "typeof window.__SORVIN_IPC__");
            return r && *r == "\"object\"";
        }, patience)) << "the main page never got its bridge";

        // The main window's own page: log_front reaches the table.
        EXPECT_EQ(call_from("main", "log_front", {{"message", marker}}), (Json{{"ok", nullptr}}));
        EXPECT_EQ(test::log_lines_with(marker), std::vector<std::string>{"[ui] " + marker});
        EXPECT_EQ(call_from("main", "log_front", Json::object()),
                  (Json{{"err", "invalid args `message` for command `log_front`: command log_front missing "
                                "required key message"}}));
        EXPECT_EQ(call_from("main", "not_a_command", Json::object()),
                  (Json{{"err", "Command not_a_command not found"}}));

        // Views over a block: a page view may call nothing, a panel its own list.
        ASSERT_TRUE(shell().register_uri_scheme("sorvingate", serve_page, true));
        for (const char* label : {"web-7", "plugin-x"}) {
            // Shared: the view outlives this loop turn and may report loads later.
            auto loaded = std::make_shared<std::atomic<bool>>(false);
            WebViewOptions o;
            o.label = label;
            o.window = "main";
            o.url = "sorvingate://pages/block";
            o.rect = {0, 0, 200, 100};
            o.on_load = [loaded](const std::string&, bool finished) {
                if (finished) *loaded = true;
            };
            ASSERT_TRUE(shell().webview_open(o));
            ASSERT_TRUE(test::eventually([&] { return loaded->load(); }, patience)) << label;
            EXPECT_EQ(call_from(label, "log_front", {{"message", marker + " from " + label}}),
                      (Json{{"err", std::string(label) + " may not call log_front"}}));
        }
        // A panel may call only the rows the table opens to panels; a plug-in
        // command the table does not hold is refused at the gate.
        EXPECT_EQ(call_from("plugin-x", "plugin_log", {{"plugin", "x"}, {"line", "l"}}),
                  (Json{{"err", "plugin-x may not call plugin_log"}}));
        EXPECT_EQ(test::log_lines_with(marker).size(), 1u) << "refused calls never ran";
        EXPECT_EQ(test::log_lines_with("[gate] refused \u2014 web-7 may not call log_front").size(), 1u);
        EXPECT_TRUE(shell().webview_close("web-7"));
        EXPECT_TRUE(shell().webview_close("plugin-x"));

        // Keepers outlive the window by design: the page's terminal block
        // started one, which this test must end itself.
        Json alive;
        EXPECT_TRUE(test::eventually([&] {
            alive = call_from("main", "keepers_alive", Json::object());
            return alive.contains("ok") && !alive["ok"].empty();
        }, patience)) << "the page's terminal block never started its keeper: " << json_compact(alive);
        call_from("main", "keepers_sweep", {{"keep", Json::array()}});
        EXPECT_TRUE(test::eventually([&] {
            alive = call_from("main", "keepers_alive", Json::object());
            return alive == Json{{"ok", Json::array()}};
        }, patience)) << json_compact(alive);
    });
    EXPECT_EQ(rc, 0);
}

}  // namespace
}  // namespace sorvin
