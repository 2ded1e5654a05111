/*
 * Handles the page's menu requests, reloading the configuration's key bindings on each call that
 * needs them. New tab titles rebuild the menu only when they differ from the stored ones. A new
 * palette row count toggles existing items in place. A click either asks to exit or goes to the
 * preferred window.
 */
#include "menu/commands.hpp"

#include "config/load.hpp"
#include "config/log.hpp"
#include "ipc/app_state.hpp"
#include "ipc/shell.hpp"
#include "menu/build.hpp"
#include "menu/model.hpp"
#include "menu/placement.hpp"

namespace sorvin {
namespace {

// The bindings of the configuration; a configuration that does not load
// counts as none.
Json loaded_keys() {
    auto config = config_load();
    return config ? config->keys : Json();
}

}  // namespace

Status menu_tabs(std::vector<std::string> titles, const Caller& caller) {
    // Identical titles skip both the configuration load and the rebuild.
    if (!menu_titles_put(caller.window, std::move(titles))) return ok();
    return app_menu_build(loaded_keys());
}

std::vector<unsigned> menu_digits() {
    const Json keys = loaded_keys();
    std::vector<unsigned> free;
    for (unsigned n = 1; n <= 6; ++n)
        if (tab_digit_free(keys, n)) free.push_back(n);
    return free;
}

void palette_rows(std::uint32_t count) {
    set_palette_row_count(count);
    // The count is read back because the setter clamps it: 9 becomes 6.
    const unsigned rows = palette_row_count();
    // With no menu shown there is nothing to toggle; the next build reads the stored count.
    if (!shell().app_menu_exists()) return;
    for (const auto& id : menu_item_ids()) {
        if (auto enabled = palette_row_enabled(id, rows)) shell().app_menu_enable(id, *enabled);
    }
}

void menu_event_handler(const std::string& id) {
    // "app.quit" matches even before any build has recorded a quit id.
    if (id == "app.quit" || menu_quit_id(id)) {
        shell().request_exit(0);
        return;
    }
    const std::string target = preferred_window(shell(), last_focused_window());
    if (id.starts_with("palette.row:")) write_log_line("[menu] " + id + " sent to " + target);
    (void)shell().emit_to(target, "action", Json(id));
}

}  // namespace sorvin
