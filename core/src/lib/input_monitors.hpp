// The monitors that remember the person's last real click or key, and the
// last gesture inside a page.
#pragma once

namespace sorvin {

// Installs, in this order, the page-gesture monitors for a left button press
// and for a key press, and the hardware-input monitor. Main thread.
void input_monitors_install();

}  // namespace sorvin
