// Two moves of a window that several subsystems share, made through the
// window interface alone.
#pragma once

#include <string>

#include "base/result.hpp"
#include "ipc/shell.hpp"

namespace sorvin {

// Centres the window on the primary screen (the system's first display when
// none is primary), never left of or above the screen's origin, and logs
// "[window] <label>: brought back into view at <x>,<y>". Fails with
// "no window <label>", "no display to bring the window back onto", or the
// shell's own sentence. Waits for the main thread: never call it there while
// the main thread waits for the caller.
Status window_back_into_view(Shell& app, const std::string& label);

// Makes a freshly shown window one point wider for 80 ms, 250 ms after it is
// called, so that its page lays itself out once the window is on screen.
// Blocks its thread for about 330 ms; a window whose size cannot be read is
// left alone. Each step acts on the window shell in force at that moment
// (shell()), never on one taken earlier: the loop may end, and its shell go,
// while the nudge waits.
void window_nudge(const std::string& label);

}  // namespace sorvin
