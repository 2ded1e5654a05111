// The page's side of the native menu: the tab titles a window reports, the
// digits free for agent rows, the agent rows the palette shows, and the click
// on a menu item.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ipc/commands.hpp"
#include "base/result.hpp"

namespace sorvin {

// Stores the calling window's tab titles; rebuilds the menu when they changed.
Status menu_tabs(std::vector<std::string> titles, const Caller& caller);

// The digits 1..6 that no key binding takes from tabs and agent rows.
std::vector<unsigned> menu_digits();

// Enables the first `count` (at most 6) agent-row items, without a rebuild.
void palette_rows(std::uint32_t count);

// A click on a menu item: the quit item asks to exit; any other item reaches
// the menu window as the event "action". Main thread; never fails.
void menu_event_handler(const std::string& id);

}  // namespace sorvin
