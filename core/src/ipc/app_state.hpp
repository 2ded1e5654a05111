// Small process-wide values that several modules read: the leaving flag and
// the label of the window that most recently had the focus.
#pragma once

#include <string>

namespace sorvin {

// True while the program is leaving (the quit question has started and the
// person has not chosen to stay). Safe from any thread.
bool is_leaving();
// Raises the flag; answers whether it was already raised.
bool leaving_raise();
void leaving_lower();

// The last window that gained the focus ("" before any did).
std::string last_focused_window();
void set_last_focused_window(const std::string& label);

}  // namespace sorvin
