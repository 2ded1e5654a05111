// The native menu as the running program keeps it: the tab titles each
// window reported, the number of agent rows the palette shows, and the build
// that turns the key bindings, those titles and the labels into the menu the
// window shell shows.
#pragma once

#include <string>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"

namespace sorvin {

// Builds the whole menu from the key bindings (the `keys` member of the
// configuration, or null) and the tab titles of the menu window (the focused
// window, else the last focused one while open, else "main"), in the
// interface language, and sets it. When the language, the bindings and the
// titles equal those of the last menu set, and the shell still shows a menu,
// nothing is done. Fails with the window shell's sentence; the next call then
// builds again in full.
Status app_menu_build(const Json& keys);

// Reloads the configuration and builds the menu again; a failure is dropped.
void menu_refresh();

// The tab titles a window reported for the menu; false when it had reported
// exactly these already.
bool menu_titles_put(const std::string& label, std::vector<std::string> titles);
// Forgets a window's titles; true when it had some.
bool menu_titles_remove(const std::string& label);
// The titles of the menu window; none when it reported none.
std::vector<std::string> menu_window_titles();

// "Quit sorvin" through the translations.
std::string quit_label(const Json& translations);

// Whether a clicked item id is the quit item of the latest build.
bool menu_quit_id(const std::string& id);

// How many agent rows the palette shows (0 to 6); the next build enables
// that many "palette.row:" items.
unsigned palette_row_count();
void set_palette_row_count(unsigned count);

// Every plain item id of the menu set last, depth first; none before the
// first build.
std::vector<std::string> menu_item_ids();

}  // namespace sorvin
