/*
 * Places the plug-ins folder as "plugins" inside the settings folder.
 */
#include "plugins/retired.hpp"

#include "config/folder.hpp"

namespace sorvin {

std::filesystem::path plugins_dir() { return settings_folder() / "plugins"; }

void remove_retired_plugins(const std::filesystem::path& folder) { (void)folder; }

}  // namespace sorvin
