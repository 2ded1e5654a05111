#include "config/cloud.hpp"

namespace sorvin {

void cloud_copy_loop() {
    // The settings archive the copy is made of is not built yet; with nothing
    // to copy the loop ends at once.
}

}  // namespace sorvin
