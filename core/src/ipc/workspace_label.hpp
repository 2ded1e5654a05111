// The label of a workspace's window, made from the workspace's name, so that
// files named after a workspace can be matched to the window that owns them.
#pragma once

#include <string>
#include <string_view>

namespace sorvin {

// "ws-" and the 32-bit FNV-1a hash of the name's code points in base 36.
std::string workspace_window_label(std::string_view name);

}  // namespace sorvin
