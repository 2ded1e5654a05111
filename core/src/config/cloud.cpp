#include "config/cloud.hpp"

#include "config/not_built.hpp"

namespace sorvin {

void cloud_copy_loop() {
    // The settings archive the copy is made of is not built yet; with nothing
    // to copy the loop ends at once.
    not_built("config", "the copy of the settings to the cloud folder");
}

}  // namespace sorvin
