// The life of the event loop as the program answers it: the first exit
// request is held for the quit question, the exit runs its clean-up in a fixed
// order with time limits, and a path the system asks the program to open
// becomes a "new tab" command in the window's inbox.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/desk_store.hpp"
#include "ipc/window_app.hpp"
#include "base/json.hpp"

namespace sorvin {

// The code with which the shell ends the loop when the program restarts
// itself; such an exit is never held.
inline constexpr int restart_exit_code = 2147483647;

// The window shell's handler of run events; main thread; never fails.
void run_event_handler(RunEvent& event);

// The time limits of the exit steps.
struct ExitLimits {
    std::chrono::milliseconds links_undo{5000};   // the thread undoing temporary tailnet links
    std::chrono::milliseconds store_back{3000};   // hand-back attempts of the window store
    std::chrono::milliseconds store_pause{200};   // between two attempts
    // The life-long loops, the deferred writer and the runtime pools end
    // last, all within this; a thread still busy then is let go, so a slow
    // task never holds up the exit.
    std::chrono::milliseconds threads{50};
};

// The exit's clean-up, in order: temporary tailnet links, the deferred writes,
// then, when the window store lives on a workshop, its hand-back and the
// removal of this run's window files; last the life-long loops, the deferred
// writer's thread and the runtime pools.
void exit_steps(const ExitLimits& limits = {});

// The value of the first "path" pair of the URL's query, form-decoded;
// nothing for a URL without a query or without such a pair.
std::optional<std::string> opened_url_path(std::string_view url);

// {"cmd":"action","name":"tab.new:<path>"}
Json open_path_command(const std::string& path);

// What still waits for the workshop, as the exit's "[remote]" line names it:
// each file as "name (N bytes)" in name order, then "N log and history lines".
std::vector<std::string> desk_store_leftovers(const DeskStoreState& state);

}  // namespace sorvin
