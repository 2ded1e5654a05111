// A seam whose owner is not built yet says so: once per area, in the app log,
// so that a stub can never pass for a working feature.
#pragma once

#include <string_view>

namespace sorvin {

// Logs "[<area>] not built in this program yet: <what>" the first time it is
// called for that area and text, and nothing after. Safe from any thread.
void not_built(std::string_view area, std::string_view what);

}  // namespace sorvin
