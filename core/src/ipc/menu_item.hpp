// One item of the native menu, as the window shell turns it into a real menu
// object: the menu's builder fills it, the shell only draws it.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace sorvin {

struct MenuItem {
    enum class Kind { plain, separator, copy, paste, select_all, quit, submenu };
    Kind kind = Kind::plain;
    std::string id;                          // plain items: the ActionId
    std::string text;
    bool enabled = true;
    std::optional<std::string> accelerator;  // "CmdOrCtrl+Shift+K"
    std::vector<MenuItem> items;             // submenus
};

}  // namespace sorvin
