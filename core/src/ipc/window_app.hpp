// What the program's entry hands to the window shell: the handlers it
// registers and the call shape between pages and the core. Plain C++ so the
// entry and the tests never see GTK; the platform layer implements the runner.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"

namespace sorvin {

// One call from a page: the command, the calling web view's label, the
// arguments keyed by lower-camel-case parameter names, and the means to
// answer it exactly once (from any thread).
struct InvokeCall {
    std::string command;
    std::string label;
    std::string window;          // the window holding the calling view; "" when the view is that window's own page
    Json args = Json::object();
    bool bytes_payload = false;  // the page sent raw bytes instead of a JSON object
    std::function<void(Result<Json>)> answer;
};

enum class WindowEventKind { focused, blurred, destroyed, moved, resized, close_requested };

struct WindowEvent {
    std::string label;
    WindowEventKind kind;
};

enum class RunEventKind { exit_requested, exit, opened, reopen };

struct RunEvent {
    RunEventKind kind;
    std::optional<int> code;          // exit_requested: the code asked for; none for a window-close request
    bool prevent = false;             // exit_requested: set by the handler to hold the exit
    std::vector<std::string> paths;   // opened: the paths or URLs the system asked to open
};

// Everything the entry registers on the shell, in the order it registers them.
struct WindowAppSpec {
    bool quiet = false;  // a quiet instance: windows never take the focus
    std::function<void(const WindowEvent&)> window_event;
    std::function<Status()> setup;                         // runs once on the main thread when the loop starts
    std::function<void(const std::string& item_id)> menu_event;
    std::function<bool(InvokeCall&)> invoke;               // false: the shell answers "Command {name} not found"
    std::function<void(RunEvent&)> run_event;
};

// Runs the window application until it ends; returns the process's exit status.
using WindowRunner = std::function<int(WindowAppSpec)>;

}  // namespace sorvin
