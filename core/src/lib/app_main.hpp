// The program's entry: the command-line modes, then the window application.
//
// A first argument of "--keeper", "--host-bridge", "--managed-codex",
// "--check-managed-claude" or "--codex-member-launch" runs that mode and ends
// with its status, without a window or the folder lock (so modes run beside
// a window on the same folder). Anything else starts the window application:
// the settings folder, its single-instance lock (status 73 when another
// program holds it), the retired plug-ins clean-up, then the window shell.
#pragma once

#include "ipc/window_app.hpp"

namespace sorvin {

// `run_window` runs the window application (the platform layer gives it).
int app_main(int argc, char** argv, const WindowRunner& run_window);

// What the entry hands to the window shell: its handlers in their order, the
// command gate in front of the command table, and the quiet flag.
WindowAppSpec window_app_spec();

}  // namespace sorvin
