// The narrow door from the core to the window shell. Modules above the
// platform layer talk to windows only through this interface; the GTK/WebKit
// shell implements it, and a headless one serves tests and the developer tools.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.hpp"

namespace sorvin {

class Shell {
public:
    virtual ~Shell() = default;

    // Sends an event to every web view of the window (or child view) with this
    // label. False when nothing carries that label.
    virtual bool emit_to(std::string_view label, std::string_view event, const Json& payload) = 0;

    // Sends an event to every web view of every window.
    virtual void emit_all(std::string_view event, const Json& payload) = 0;

    // Runs `fn` on the main thread, soon; safe from any thread.
    virtual void run_on_main(std::function<void()> fn) = 0;

    // Labels of the open windows, "main" first when it is open.
    virtual std::vector<std::string> window_labels() const = 0;

    // The label of the window that has the keyboard focus, or "" when none has.
    virtual std::string focused_window() const { return {}; }

    // Asks the event loop to end with `code`; the run-event handler sees it as
    // an exit request. Safe from any thread.
    virtual void request_exit(int code) { (void)code; }
};

// The focused window, else the last focused one while it is still open.
std::optional<std::string> focused_or_last_window(const Shell& s, const std::string& last_focused);

// The same, falling back to "main": the window a menu click or an opened
// path goes to.
std::string preferred_window(const Shell& s, const std::string& last_focused);

// The process's shell. Until a window shell is installed this is a headless
// one that has no windows and runs main-thread work inline.
Shell& shell();

// Installs the process's shell (not owned); nullptr restores the headless one.
void set_shell(Shell* s);

}  // namespace sorvin
