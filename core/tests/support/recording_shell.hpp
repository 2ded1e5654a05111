// A Shell that records what the core sends to windows, for tests that check
// events without a display. Its windows are whatever the test says is open;
// window operations act on a small model of them and are recorded as lines
// such as "show main" or "size ws-1 801x600".
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ipc/shell.hpp"
#include "menu/model.hpp"
#include "support/main_loop.hpp"

namespace sorvin::test {

// One event as the core sent it, in the order it was sent.
struct SentEvent {
    std::string label;  // "*" for an event to every web view
    std::string name;
    Json payload;
};

// Registers itself as the shell on construction and clears the registration on destruction, so it
// must exist before the code under test sends anything.
class RecordingShell : public Shell {
public:
    RecordingShell() { set_shell(this); }
    ~RecordingShell() override { set_shell(nullptr); }

    // The event is recorded even when no open window has that label; the return value only tells
    // whether one did.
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
    // Work handed to the main thread is queued on the test loop and runs later, never inline.
    void run_on_main(std::function<void()> fn) override { main_loop_post(std::move(fn)); }
    std::vector<std::string> window_labels() const override {
        std::lock_guard lock(mutex_);
        return windows_;
    }
    std::string focused_window() const override {
        std::lock_guard lock(mutex_);
        return focused_;
    }
    // Only records the code; the process keeps running.
    void request_exit(int code) override {
        std::lock_guard lock(mutex_);
        exit_codes_.push_back(code);
    }

    // ---- windows ----

    struct FakeWindow {
        std::string url;
        std::string title;
        // Default geometry for a window a test names without creating it; window_create replaces
        // it with origin 0,0 and the requested size.
        Rect outer{100, 100, 800, 600};
        bool focus = true;            // asked to take the focus when made
        // A close of such a window succeeds but leaves its label open.
        bool keeps_on_close = false;  // its page answers a close request by staying
        // Makes both rect reads fail for this window.
        bool size_unreadable = false;
        std::optional<std::string> badge;
    };

    // The call is recorded before any check; a forced failure wins over the duplicate check, and
    // the new model replaces any earlier edits for this label.
    Status window_create(const WindowOptions& o) override {
        std::lock_guard lock(mutex_);
        calls_.push_back("create " + o.label);
        if (fail_create_) return std::unexpected<std::string>(*fail_create_);
        for (const auto& w : windows_)
            if (w == o.label) return std::unexpected<std::string>("a window " + o.label + " exists already");
        windows_.push_back(o.label);
        FakeWindow& w = details_[o.label];
        w = FakeWindow{o.url, o.title, Rect{0, 0, o.width, o.height}, o.focus};
        return {};
    }
    bool window_exists(std::string_view label) const override {
        std::lock_guard lock(mutex_);
        return open_locked(label);
    }
    Status window_show(std::string_view label) override { return act("show", label); }
    Status window_focus(std::string_view label) override { return act("focus", label); }
    // A kept-open window returns success, and its model stays either way, so a later create of the
    // same label resets it.
    Status window_close(std::string_view label) override {
        std::lock_guard lock(mutex_);
        calls_.push_back("close " + std::string(label));
        if (!open_locked(label)) return no_window(label);
        if (!details_[std::string(label)].keeps_on_close) std::erase(windows_, std::string(label));
        return {};
    }
    // Recorded as "size <label> <w>x<h>" with trimmed numbers; unlike show and focus, fail_action
    // does not apply here.
    Status window_set_size(std::string_view label, double width, double height) override {
        std::lock_guard lock(mutex_);
        calls_.push_back("size " + std::string(label) + " " + num(width) + "x" + num(height));
        if (!open_locked(label)) return no_window(label);
        auto& r = details_[std::string(label)].outer;
        r.width = width;
        r.height = height;
        return {};
    }
    Status window_set_position(std::string_view label, double x, double y) override {
        std::lock_guard lock(mutex_);
        calls_.push_back("move " + std::string(label) + " " + num(x) + "," + num(y));
        if (!open_locked(label)) return no_window(label);
        auto& r = details_[std::string(label)].outer;
        r.x = x;
        r.y = y;
        return {};
    }
    // Outer and inner rects are the same rectangle in this model.
    Result<Rect> window_outer_rect(std::string_view label) const override { return rect_of(label); }
    Result<Rect> window_inner_rect(std::string_view label) const override { return rect_of(label); }
    std::vector<Rect> screens() const override {
        std::lock_guard lock(mutex_);
        return screens_;
    }
    // A cleared badge is recorded as "-".
    Status window_set_badge(std::string_view label, std::optional<std::string> text) override {
        std::lock_guard lock(mutex_);
        calls_.push_back("badge " + std::string(label) + " " + text.value_or("-"));
        if (!open_locked(label)) return no_window(label);
        details_[std::string(label)].badge = std::move(text);
        return {};
    }
    Status app_menu_set(const std::vector<MenuItem>& items) override {
        std::lock_guard lock(mutex_);
        calls_.push_back("menu");
        // A forced failure leaves the last menu in place.
        if (fail_menu_) return std::unexpected<std::string>(*fail_menu_);
        menu_ = items;
        return {};
    }

    // Replaces the open list wholesale; window models are kept.
    void set_windows(std::vector<std::string> labels) {
        std::lock_guard lock(mutex_);
        windows_ = std::move(labels);
    }
    // The model of a window, made with defaults when the test names it first.
    FakeWindow window(const std::string& label) {
        // operator[] creates a model with defaults for a label the test has not created.
        std::lock_guard lock(mutex_);
        return details_[label];
    }
    void edit_window(const std::string& label, const std::function<void(FakeWindow&)>& edit) {
        std::lock_guard lock(mutex_);
        // Runs under the lock, and std::mutex is not recursive, so the callback must not call back
        // into this shell.
        edit(details_[label]);
    }
    void set_screens(std::vector<Rect> screens) {
        std::lock_guard lock(mutex_);
        screens_ = std::move(screens);
    }
    // Passing nullopt turns the forced failure off again.
    void fail_create(std::optional<std::string> sentence) {
        std::lock_guard lock(mutex_);
        fail_create_ = std::move(sentence);
    }
    void fail_menu(std::optional<std::string> sentence) {
        std::lock_guard lock(mutex_);
        fail_menu_ = std::move(sentence);
    }
    // The key must match act's line exactly, such as "show main"; only show and focus consult it.
    void fail_action(std::string action_and_label, std::string sentence) {
        std::lock_guard lock(mutex_);
        failing_[std::move(action_and_label)] = std::move(sentence);
    }
    // The window operations in order ("show main", "size ws-1 801x600", ...).
    std::vector<std::string> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    std::optional<std::vector<MenuItem>> menu() const {
        std::lock_guard lock(mutex_);
        return menu_;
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
        // Filters a copy taken through events(), outside the lock.
        for (auto& e : events())
            if (e.name == name) out.push_back(e);
        return out;
    }
    std::vector<int> exit_codes() const {
        std::lock_guard lock(mutex_);
        return exit_codes_;
    }

private:
    // std::to_string gives six decimals: 801.0 becomes "801.000000", then "801.", then "801"; 0.5
    // becomes "0.5". The dot stops the trimming, so 100.0 stays "100".
    static std::string num(double v) {
        std::string t = std::to_string(v);
        t.erase(t.find_last_not_of('0') + 1);
        if (!t.empty() && t.back() == '.') t.pop_back();
        return t;
    }
    static std::unexpected<std::string> no_window(std::string_view label) {
        return std::unexpected<std::string>("no window " + std::string(label));
    }
    // The caller must already hold mutex_.
    bool open_locked(std::string_view label) const {
        for (const auto& w : windows_)
            if (w == label) return true;
        return false;
    }
    // The line is recorded even when the window is missing; a missing window is reported before
    // any forced failure.
    Status act(const char* what, std::string_view label) {
        std::lock_guard lock(mutex_);
        std::string line = std::string(what) + " " + std::string(label);
        calls_.push_back(line);
        if (!open_locked(label)) return no_window(label);
        if (auto f = failing_.find(line); f != failing_.end()) return std::unexpected<std::string>(f->second);
        return {};
    }
    Result<Rect> rect_of(std::string_view label) const {
        std::lock_guard lock(mutex_);
        if (!open_locked(label)) return no_window(label);
        auto it = details_.find(std::string(label));
        // An open window with no model, such as the default "main", reads as the default
        // rectangle.
        if (it == details_.end()) return FakeWindow{}.outer;
        if (it->second.size_unreadable) return std::unexpected<std::string>("the size of " + std::string(label) + " cannot be read");
        return it->second.outer;
    }

    mutable std::mutex mutex_;
    // "main" starts open, so emits to it succeed without setup.
    std::vector<std::string> windows_{"main"};
    std::map<std::string, FakeWindow> details_;
    // One 1440 by 900 screen unless a test sets others.
    std::vector<Rect> screens_{Rect{0, 0, 1440, 900}};
    std::vector<std::string> calls_;
    std::map<std::string, std::string> failing_;
    std::optional<std::string> fail_create_;
    std::optional<std::string> fail_menu_;
    // Stays empty until app_menu_set succeeds.
    std::optional<std::vector<MenuItem>> menu_;
    std::string focused_;
    std::vector<SentEvent> events_;
    std::vector<int> exit_codes_;
};

}  // namespace sorvin::test
