// Whether remote work is switched on for this program.
#pragma once

namespace sorvin {

// Remote work is not built into this program yet, so it is always off.
bool remote_enabled();

}  // namespace sorvin
