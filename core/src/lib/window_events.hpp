// What the program does when a window gains the focus or goes away, and the
// badge that tells the person how much waits for them. On this system the
// badge is a "(N) " before the titles of the windows that show work ("main"
// and the workspace windows), with the urgency hint.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ipc/window_app.hpp"
#include "base/result.hpp"

namespace sorvin {

// The window shell's handler for every event of every window; main thread.
// The close button of "main" never reaches a page: the shell turns it into an
// exit request, which the quit question then holds.
void window_event_handler(const WindowEvent& event);

// "main" and the workspace windows ("ws-…") show work; page windows do not.
bool window_shows_work(std::string_view label);

// Whether a running dispatch's session was started from a block of the
// window: the session cut at its last "/", then at the last ":" of that part,
// leaves exactly the label.
bool session_of_window(std::string_view session, std::string_view label);

// Sets the badge: a non-blank `label` (trimmed) shows as it is, else a count
// of 0 clears the badge and any other count shows the number. Fails with
// "no window" when there is none, or with the shell's sentence.
Status dock_badge(std::uint32_t count, std::optional<std::string> label);

}  // namespace sorvin
