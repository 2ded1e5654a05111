// A Shell that records what the core sends to windows, for tests that check
// events without a display. Its windows are whatever the test says is open.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "lib/shell.hpp"

namespace sorvin::test {

struct SentEvent {
    std::string label;  // "*" for an event to every web view
    std::string name;
    Json payload;
};

class RecordingShell : public Shell {
public:
    RecordingShell() { set_shell(this); }
    ~RecordingShell() override { set_shell(nullptr); }

    bool emit_to(std::string_view label, std::string_view event, const Json& payload) override {
        std::lock_guard lock(mutex_);
        bool open = false;
        for (const auto& w : windows_) open = open || w == label;
        events_.push_back({std::string(label), std::string(event), payload});
        return open;
    }
    void emit_all(std::string_view event, const Json& payload) override {
        std::lock_guard lock(mutex_);
        events_.push_back({"*", std::string(event), payload});
    }
    void run_on_main(std::function<void()> fn) override { fn(); }
    std::vector<std::string> window_labels() const override {
        std::lock_guard lock(mutex_);
        return windows_;
    }
    std::string focused_window() const override {
        std::lock_guard lock(mutex_);
        return focused_;
    }
    void request_exit(int code) override {
        std::lock_guard lock(mutex_);
        exit_codes_.push_back(code);
    }

    void set_windows(std::vector<std::string> labels) {
        std::lock_guard lock(mutex_);
        windows_ = std::move(labels);
    }
    void set_focused(std::string label) {
        std::lock_guard lock(mutex_);
        focused_ = std::move(label);
    }
    std::vector<SentEvent> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    std::vector<SentEvent> events_named(const std::string& name) const {
        std::vector<SentEvent> out;
        for (auto& e : events())
            if (e.name == name) out.push_back(e);
        return out;
    }
    std::vector<int> exit_codes() const {
        std::lock_guard lock(mutex_);
        return exit_codes_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> windows_{"main"};
    std::string focused_;
    std::vector<SentEvent> events_;
    std::vector<int> exit_codes_;
};

}  // namespace sorvin::test
