// Checks for new releases of the program.
#pragma once

namespace sorvin {

// The periodic check, for a thread of its own.
void update_check_loop();

}  // namespace sorvin
