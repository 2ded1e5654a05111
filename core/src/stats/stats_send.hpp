// The sender of the usage counts.
#pragma once

namespace sorvin {

// The sender's loop, for a thread of its own.
void stats_send_loop();

}  // namespace sorvin
