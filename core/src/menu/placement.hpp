// Where a key binding shows in the menu bar, in which order, and with which
// shortcut text; also which digit keys are free for tabs and agent rows.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"

namespace sorvin {

struct MenuBinding {
    std::string combination;   // "cmd+shift+k"
    std::string action;        // the ActionId it runs
    std::size_t position;      // index among all members of keys, in key order
};

// "File", "Edit", "View", "Agent", or nothing for an action with no menu.
std::optional<std::string_view> menu_of(std::string_view action);

// Rank in the fixed command order; 0 for unlisted "agent." ids, 75 for the rest.
int command_order(std::string_view action);

// The bindings shown in one top-level menu, in menu order.
std::vector<MenuBinding> menu_bindings(const Json& keys, std::string_view title);

// Every action some key binds.
std::vector<std::string> bound_actions(const Json& keys);

// "cmd+alt+left" -> "CmdOrCtrl+Alt+LEFT".
std::string accelerator_text(std::string_view combination);

// Whether "cmd+<n>" may serve tab n or agent row n.
bool tab_digit_free(const Json& keys, unsigned n);

// True when the action names a tab by number ("tab.2", "tab.+2", "tab.007").
bool names_tab_by_number(std::string_view action);

}  // namespace sorvin
