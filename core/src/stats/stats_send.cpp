#include "stats/stats_send.hpp"

namespace sorvin {

void stats_send_loop() {
    // No usage receiver is configured for this build, so nothing is sent and
    // the loop ends at once.
}

}  // namespace sorvin
