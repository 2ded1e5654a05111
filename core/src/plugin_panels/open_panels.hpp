// The plug-in panels that are open now: each panel's web view label with the
// id of the plug-in it shows. The command gate reads it for every call of a
// panel; the panel code adds and removes entries as panels open and close.
// Each function takes the map's own lock.
#pragma once

#include <optional>
#include <string>

namespace sorvin {

void open_panel_add(const std::string& label, const std::string& plugin);
void open_panel_remove(const std::string& label);

// The plug-in shown by the panel `label`, while it is open.
std::optional<std::string> open_panel_plugin(const std::string& label);

}  // namespace sorvin
