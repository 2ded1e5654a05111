// The program's entry: the command-line modes, then the window application.
#pragma once

#include "lib/window_app.hpp"

namespace sorvin {

// `run_window` runs the window application (the platform layer gives it).
int app_main(int argc, char** argv, const WindowRunner& run_window);

}  // namespace sorvin
