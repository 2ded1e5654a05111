// Driving the real window shell from a thread of its own, as the core's other
// modules do: for the window tests and the window benchmarks.
#pragma once

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "ipc/shell.hpp"
#include "platform/shell/window_shell.hpp"

namespace sorvin::test {

// Runs the shell with `spec`; `body` runs on its own thread once the loop
// starts, and the shell is asked to end with 0 when it returns (unless the
// body ended it itself). The program's exit status.
inline int run_driven(WindowAppSpec spec, std::function<void()> body) {
    std::thread driver;
    auto setup = spec.setup;
    spec.setup = [&]() -> Status {
        if (setup) {
            if (auto st = setup(); !st) return st;
        }
        driver = std::thread([&] {
            body();
            shell().request_exit(0);
        });
        return ok();
    };
    int rc = run_window_app(std::move(spec));
    if (driver.joinable()) driver.join();
    return rc;
}

// Polls until `pred` holds or the deadline passes; the last answer.
inline bool eventually(const std::function<bool()>& pred, std::chrono::milliseconds deadline = std::chrono::seconds(15),
                       std::chrono::milliseconds every = std::chrono::milliseconds(30)) {
    auto end = std::chrono::steady_clock::now() + deadline;
    while (std::chrono::steady_clock::now() < end) {
        if (pred()) return true;
        std::this_thread::sleep_for(every);
    }
    return pred();
}

// A script's value in the page of `label`, as JSON text. The promise is
// shared, so an answer after the deadline lands nowhere harmful.
inline Result<std::string> page_eval(const std::string& label, const std::string& script,
                                     std::chrono::seconds limit = std::chrono::seconds(10)) {
    auto p = std::make_shared<std::promise<Result<std::string>>>();
    auto f = p->get_future();
    shell().webview_eval(label, script, [p](Result<std::string> r) { p->set_value(std::move(r)); });
    if (f.wait_for(limit) != std::future_status::ready) return fail("the script did not finish");
    return f.get();
}

// Waits until the page's expression is true.
inline bool page_until(const std::string& label, const std::string& expr, std::chrono::seconds limit) {
    return eventually(
        [&] {
            auto r = page_eval(label, expr);
            return r && *r == "true";
        },
        limit, std::chrono::milliseconds(20));
}

// A page expression's value parsed, or null when it has none.
inline Json page_value(const std::string& label, const std::string& expr) {
    auto r = page_eval(label, expr);
    if (!r) return Json();
    auto parsed = json_parse(*r);
    return parsed ? *parsed : Json();
}

}  // namespace sorvin::test
