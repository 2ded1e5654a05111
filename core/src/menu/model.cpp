/*
 * Builds the menu bar as a tree of MenuItem values. It starts with a fixed application submenu,
 * then File, Edit, View and Agent, filled from the key bindings and the tab titles, and ends with
 * Help. menu_signature packs the language, bindings and titles into one string so a caller can
 * skip an unchanged rebuild. palette_row_enabled parses the "palette.row:<digit>" ids that
 * view_menu_items makes, so those rows can be toggled without a rebuild.
 */
#include "menu/model.hpp"

#include <algorithm>

#include "menu/labels.hpp"
#include "menu/placement.hpp"

namespace sorvin {
namespace {

MenuItem plain(std::string id, std::string text, std::optional<std::string> accel = std::nullopt, bool enabled = true) {
    MenuItem m;
    m.kind = MenuItem::Kind::plain;
    m.id = std::move(id);
    m.text = std::move(text);
    m.accelerator = std::move(accel);
    m.enabled = enabled;
    return m;
}

// Special items carry no id; the shell acts on their kind.
MenuItem special(MenuItem::Kind kind, std::string text = {}) {
    MenuItem m;
    m.kind = kind;
    m.text = std::move(text);
    return m;
}

MenuItem submenu(std::string title) {
    MenuItem m;
    m.kind = MenuItem::Kind::submenu;
    m.text = std::move(title);
    return m;
}

bool id_listed(const std::string& id, const std::vector<std::string>& list) {
    return std::find(list.begin(), list.end(), id) != list.end();
}

}  // namespace

std::vector<MenuItem> view_menu_items(const Json& keys, const Json& translations,
                                      const std::vector<std::string>& titles_in, unsigned palette_rows) {
    // With no reported titles, one tab named "1" is assumed, so View always starts with tab.1.
    const std::vector<std::string> titles = titles_in.empty() ? std::vector<std::string>{"1"} : titles_in;
    std::vector<MenuItem> items;
    for (unsigned m = 1; m <= titles.size(); ++m) {
        std::optional<std::string> accel;
        // Only tabs 1 to 9 can get a cmd+digit accelerator, and only when no binding takes that
        // digit. A tenth tab gets none.
        if (m <= 9 && tab_digit_free(keys, m)) accel = accelerator_text("cmd+" + std::to_string(m));
        items.push_back(plain("tab." + std::to_string(m), titles[m - 1], accel));
    }
    const unsigned count = palette_rows;
    // Agent rows take the digits after the last tab, up to 6. With 2 tabs, rows 3 to 6 are
    // offered; with 6 or more tabs, none are.
    for (unsigned d = static_cast<unsigned>(titles.size()) + 1; d <= 6; ++d) {
        if (!tab_digit_free(keys, d)) continue;
        const std::string digit = std::to_string(d);
        // Row d is enabled when d <= palette_rows. With 2 tabs and a count of 4, rows 3 and 4 are
        // enabled and rows 5 and 6 are disabled.
        items.push_back(plain("palette.row:" + digit, tr(translations, "Go to agent") + " " + digit,
                              accelerator_text("cmd+" + digit), d <= count));
    }
    return items;
}

std::vector<MenuItem> menu_model(const MenuInputs& in) {
    const Json& t = in.translations;
    auto label = [&](const std::string& id) { return menu_label(id, t, in.shipped_agents); };
    std::vector<MenuItem> bar;

    MenuItem app = submenu("sorvin");
    for (const char* id : {"app.updates", "profile.ask", "settings.backup", "settings.restore", "settings.restore-cloud"})
        app.items.push_back(plain(id, label(id)));
    app.items.push_back(special(MenuItem::Kind::separator));
    // The quit item gets no id here; the shell reports it as "app.quit".
    app.items.push_back(special(MenuItem::Kind::quit, tr(t, "Quit sorvin")));
    app.items.push_back(special(MenuItem::Kind::separator));
    app.items.push_back(plain("app.version", tr(t, "Version") + " " + in.version));
    bar.push_back(std::move(app));

    const std::vector<std::string> bound = bound_actions(in.keys);
    // Each title is an English key passed through tr, while the comparisons below use the
    // untranslated name.
    for (const char* title : {"File", "Edit", "View", "Agent"}) {
        MenuItem menu = submenu(tr(t, title));
        bool has_items = false;
        const std::string_view name = title;
        if (name == "View") {
            auto rows = view_menu_items(in.keys, t, in.titles, in.palette_rows);
            has_items = !rows.empty();
            for (auto& r : rows) menu.items.push_back(std::move(r));
            menu.items.push_back(special(MenuItem::Kind::separator));
        }
        if (name == "Edit") {
            menu.items.push_back(special(MenuItem::Kind::copy, tr(t, "Copy")));
            menu.items.push_back(special(MenuItem::Kind::paste, tr(t, "Paste")));
            menu.items.push_back(special(MenuItem::Kind::select_all, tr(t, "Select all")));
            menu.items.push_back(special(MenuItem::Kind::separator));
            has_items = true;
        }
        // Bindings are read only from an object. Null keys leave File with no items, so File is
        // left out of the bar.
        if (in.keys.is_object()) {
            for (const auto& b : menu_bindings(in.keys, name)) {
                menu.items.push_back(plain(b.action, label(b.action), accelerator_text(b.combination)));
                has_items = true;
            }
        }
        if (name == "Agent") {
            for (const char* fixed : {"awake.toggle", "agent.integrate", "agent.rules"}) {
                // A fixed Agent item that a binding already places is skipped. Each fixed item
                // added after other items gets a separator before it.
                if (id_listed(fixed, bound)) continue;
                if (has_items) menu.items.push_back(special(MenuItem::Kind::separator));
                menu.items.push_back(plain(fixed, label(fixed)));
                has_items = true;
            }
        }
        if (has_items) bar.push_back(std::move(menu));
    }

    MenuItem help = submenu(tr(t, "Help"));
    for (const char* id : {"help.guide", "changes.show", "help.notices"}) help.items.push_back(plain(id, label(id)));
    bar.push_back(std::move(help));
    return bar;
}

std::string menu_signature(const std::string& language, const Json& keys, const std::vector<std::string>& titles) {
    std::string sig = language;
    // The unit separator keeps the three fields apart, so different inputs cannot join into the
    // same signature.
    sig += '\x1f';
    sig += json_compact(keys);
    sig += '\x1f';
    sig += json_compact(Json(titles));
    return sig;
}

std::optional<bool> palette_row_enabled(const std::string& id, unsigned count) {
    constexpr std::string_view prefix = "palette.row:";
    if (!id.starts_with(prefix)) return std::nullopt;
    std::string_view rest = std::string_view(id).substr(prefix.size());
    // A leading plus is accepted, and the nine-digit limit keeps d far from overflow. For example,
    // "palette.row:+3" with a count of 4 gives true, "palette.row:7" gives false, and an empty or
    // non-digit rest gives nothing.
    if (rest.starts_with('+')) rest.remove_prefix(1);
    if (rest.empty() || rest.size() > 9) return std::nullopt;
    unsigned long d = 0;
    for (char c : rest) {
        if (c < '0' || c > '9') return std::nullopt;
        d = d * 10 + static_cast<unsigned>(c - '0');
    }
    return d <= count;
}

}  // namespace sorvin
