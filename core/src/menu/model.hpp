// The native menu as data: built in plain C++ from the key bindings, the
// translations and the focused window's tab titles, then handed to the
// window shell, which turns it into real menu objects on the main thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "ipc/menu_item.hpp"

namespace sorvin {

struct MenuInputs {
    Json keys;                          // the bindings object, or null
    Json translations;                  // the language's table, or null
    Json shipped_agents;                // the shipped agents.json document
    std::vector<std::string> titles;    // tab titles of the window the menu is for
    unsigned palette_rows = 0;          // 0..6
    std::string version;
};

// Top-level submenus, left to right.
std::vector<MenuItem> menu_model(const MenuInputs& in);

// The tab items and agent-row items that open the View menu.
std::vector<MenuItem> view_menu_items(const Json& keys, const Json& translations,
                                      const std::vector<std::string>& titles, unsigned palette_rows);

// Equal exactly when the language, the bindings and the titles are equal.
std::string menu_signature(const std::string& language, const Json& keys, const std::vector<std::string>& titles);

// The enabled flag an agent-row item "palette.row:<d>" must have for `count`
// rows; nothing when the id is not such an item.
std::optional<bool> palette_row_enabled(const std::string& id, unsigned count);

}  // namespace sorvin
