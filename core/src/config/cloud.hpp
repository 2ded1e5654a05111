// The copy of the settings kept in the cloud folder.
#pragma once

namespace sorvin {

// The copy's loop, for a thread of its own.
void cloud_copy_loop();

}  // namespace sorvin
