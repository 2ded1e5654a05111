#include "updates/updates.hpp"

namespace sorvin {

void update_check_loop() {
    // No release record is published for this build yet, so there is nothing
    // to check against: the loop ends at once.
}

}  // namespace sorvin
