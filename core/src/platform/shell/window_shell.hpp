// The window application on GTK 3 and WebKitGTK: opens the configured window
// "main", serves the packed interface, carries calls and events between the
// pages and the core, and runs the main loop until the program ends.
#pragma once

#include "ipc/window_app.hpp"

namespace sorvin {

// Runs the window application described by `spec` on the calling (main)
// thread until it ends; returns the process's exit status.
int run_window_app(WindowAppSpec spec);

}  // namespace sorvin
