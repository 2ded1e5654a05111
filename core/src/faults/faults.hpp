// Fault reports: what the program records when it fails inside, and the
// thread that sends the recorded faults.
#pragma once

#include <string_view>

namespace sorvin {

// Records an unrecoverable internal error ("[panic] <report>" in the app log).
void panic_to_fault(std::string_view report);

// The sender's loop, for a thread of its own.
void fault_send_loop();

}  // namespace sorvin
