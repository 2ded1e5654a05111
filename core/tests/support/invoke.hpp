// Calls a named command the way a page does, without a window: through the
// gate and a command table, with a caller label and JSON arguments, waiting
// for the answer and recording the events the command sent meanwhile.
//     auto r = test::invoke("log_front", {{"message", "hi"}});
//     EXPECT_TRUE(r.answer) << r.answer.error();
#pragma once

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib/command_table.hpp"
#include "ipc/commands.hpp"
#include "lib/gate.hpp"
#include "ipc/shell.hpp"
#include "support/main_loop.hpp"

namespace sorvin::test {

struct CallEvent {
    std::string label;  // "*" for an event to every web view
    std::string name;
    Json payload;
};

// The shell while a call runs: the windows the test says are open, and every
// event the command sends, kept in order.
class CallShell : public Shell {
public:
    explicit CallShell(std::vector<std::string> windows) : windows_(std::move(windows)) { set_shell(this); }
    ~CallShell() override { set_shell(nullptr); }

    bool emit_to(std::string_view label, std::string_view event, const Json& payload) override {
        std::lock_guard lock(mutex_);
        events_.push_back({std::string(label), std::string(event), payload});
        for (const auto& w : windows_)
            if (w == label) return true;
        return false;
    }
    void emit_all(std::string_view event, const Json& payload) override {
        std::lock_guard lock(mutex_);
        events_.push_back({"*", std::string(event), payload});
    }
    void run_on_main(std::function<void()> fn) override { main_loop_post(std::move(fn)); }
    std::vector<std::string> window_labels() const override { return windows_; }
    std::vector<CallEvent> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }

private:
    mutable std::mutex mutex_;
    const std::vector<std::string> windows_;
    std::vector<CallEvent> events_;
};

struct Invoked {
    bool handled = false;           // false: the shell would answer "Command {name} not found"
    Result<Json> answer = Json();   // the command's answer, or its error sentence
    std::vector<CallEvent> events;  // what the command sent while the call ran
    std::shared_ptr<std::atomic<int>> answers = std::make_shared<std::atomic<int>>(0);  // must end at 1
};

struct InvokeOptions {
    std::string label = "main";
    std::string window;                  // "" when the caller is a window's own page
    bool bytes_payload = false;
    std::vector<std::string> windows{};  // the open windows; none, as in the developer tool
    std::chrono::seconds patience{30};
};

// Through the gate and `table`.
inline Invoked invoke_in(const CommandTable& table, const std::string& command, Json args = Json::object(),
                         InvokeOptions options = {}) {
    CallShell recorder(options.windows);
    Invoked out;
    auto promise = std::make_shared<std::promise<Result<Json>>>();
    auto done = promise->get_future();
    InvokeCall call;
    call.command = command;
    call.label = options.label;
    call.window = options.window;
    call.args = std::move(args);
    call.bytes_payload = options.bytes_payload;
    call.answer = [promise, counter = out.answers](Result<Json> r) {
        if (counter->fetch_add(1) == 0) promise->set_value(std::move(r));
    };
    // A page's call reaches the gate on the window's loop.
    out.handled = on_main_loop([&] { return command_gate(call, table); });
    if (!out.handled) {
        out.answer = fail(command_not_found(command));
        out.events = recorder.events();
        return out;
    }
    if (done.wait_for(options.patience) != std::future_status::ready) {
        out.answer = fail("no answer within the test's patience");
    } else {
        out.answer = done.get();
    }
    out.events = recorder.events();
    return out;
}

// Through the gate and the program's own table.
inline Invoked invoke(const std::string& command, Json args = Json::object(), InvokeOptions options = {}) {
    return invoke_in(command_table(), command, std::move(args), std::move(options));
}

// The answer of a call that must succeed; a failure fails the test and
// gives an empty value.
inline Json invoke_answer(const std::string& command, Json args = Json::object()) {
    auto r = invoke(command, std::move(args));
    EXPECT_TRUE(r.answer) << command << ": " << r.answer.error();
    return r.answer ? *r.answer : Json();
}

}  // namespace sorvin::test
