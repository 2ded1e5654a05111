/*
 * Decides how key bindings from a JSON keys object appear in the menu bar. menu_of picks a
 * top-level menu for an action id, command_order ranks it, and menu_bindings combines both to list
 * one menu's bindings in rank order. Ids are compared by their base, the text before any ':', and
 * a menu is found from the exact base first and from the part before the first '.' after that.
 * accelerator_text turns a combination into shortcut text. names_tab_by_number keeps numbered-tab
 * actions out of the menus, and tab_digit_free decides whether cmd plus a digit is still open.
 */
#include "menu/placement.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>

namespace sorvin {
namespace {

// The id up to its first ':', or the whole id when it has none: "block.zoom:2" gives "block.zoom".
std::string_view base_of(std::string_view id) { return id.substr(0, id.find(':')); }
// The base up to its first '.', or all of it when it has none: "block.zoom" gives "block".
std::string_view prefix_of(std::string_view base) { return base.substr(0, base.find('.')); }

// An id's index here is its rank in command_order, so moving an entry moves it within whichever
// menu it lands in.
constexpr std::array<std::string_view, 74> order_table = {
    "tab.new", "tab.close", "workspace.new", "workspace.open", "workspace.delete", "file.open", "file.view",
    "file.read", "file.open-by-name", "block.copy-new", "block.ssh", "snapshot.take", "project.publish",
    "project.github", "project.pack", "review.merge", "review.pr", "review.send-notes", "file.search",
    "files.find", "files.here", "files.changed", "file.save", "block.close", "closing.yes", "closing.no",
    "block.find", "block.prompt-prev", "block.prompt-next", "block.select-output", "file.select-next",
    "block.copy-text", "block.copy", "block.paste", "app.copy-selection", "block.split", "block.split-down",
    "block.split-left", "block.split-up", "block.zoom", "block.fold", "block.next", "block.prev",
    "block.to-tab", "block.menu", "block.snapshot", "block.snapshot-file", "web.new", "web.open",
    "web.detach", "web.attach", "panel.files", "panel.monitor", "panel.agent", "panel.board",
    "panel.settings", "app.commands", "theme.next", "skin.next", "look.set", "dock.next", "dock.style",
    "window.center", "app.refresh", "agent.restart", "page.to-agent", "block.explain-error", "agent.menu",
    "agent.rules", "voice.dictate", "voice.keep", "signal.done", "signal.waiting", "signal.clear"};

// One table row: the top-level menu title and the id or prefix it matches.
struct Placement {
    std::string_view menu;
    std::string_view name;
};

// Whole base ids with their menu. menu_of checks these before prefix_table, which puts "tab.new"
// in File and "block.copy" in Edit although their prefixes map to View.
constexpr std::array<Placement, 42> exact_table = {{
    {"File", "tab.new"}, {"File", "tab.close"}, {"File", "file.open"}, {"File", "file.view"},
    {"File", "file.read"}, {"File", "file.diff"}, {"File", "file.save"}, {"File", "file.search"},
    {"File", "file.open-by-name"}, {"File", "files.find"}, {"File", "files.here"}, {"File", "files.menu"},
    {"File", "files.changed"}, {"File", "block.ssh"}, {"File", "block.close"}, {"File", "block.copy-new"},
    {"File", "review.pr"}, {"File", "review.note"}, {"File", "review.merge"}, {"File", "review.accept"},
    {"File", "review.commit"}, {"File", "review.put-back"}, {"File", "review.send-notes"},
    {"File", "review.note-resolve"}, {"File", "project.pack"}, {"File", "project.github"},
    {"File", "project.publish"}, {"File", "snapshot.take"}, {"File", "snapshot.restore"},
    {"File", "snapshot.explain"},
    {"Edit", "block.copy"}, {"Edit", "block.find"}, {"Edit", "block.paste"}, {"Edit", "block.copy-text"},
    {"Edit", "block.prompt-prev"}, {"Edit", "block.prompt-next"}, {"Edit", "block.select-output"},
    {"Edit", "file.select-next"}, {"Edit", "app.copy-selection"},
    {"Agent", "awake.toggle"}, {"Agent", "page.to-agent"}, {"Agent", "block.explain-error"},
}};

// Menus by the text before the first '.', used only when no exact row matched. A prefix is
// compared whole, so "agentbar" does not match "agent".
constexpr std::array<Placement, 27> prefix_table = {{
    {"File", "closing"}, {"File", "workspace"}, {"Edit", "quick"},
    {"View", "tab"}, {"View", "web"}, {"View", "app"}, {"View", "skin"}, {"View", "dock"}, {"View", "help"},
    {"View", "look"}, {"View", "menu"}, {"View", "board"}, {"View", "block"}, {"View", "panel"},
    {"View", "theme"}, {"View", "files"}, {"View", "awake"}, {"View", "window"}, {"View", "plugin"},
    {"View", "changes"}, {"View", "profile"}, {"View", "settings"}, {"View", "agentbar"},
    {"Agent", "agent"}, {"Agent", "voice"}, {"Agent", "signal"}, {"Agent", "session"},
}};

}  // namespace

// The first matching row wins. Example: "block.zoom:1" has base "block.zoom" and no exact row, so
// its prefix "block" gives "View".
std::optional<std::string_view> menu_of(std::string_view action) {
    const std::string_view base = base_of(action);
    for (const auto& p : exact_table)
        if (p.name == base) return p.menu;
    const std::string_view prefix = prefix_of(base);
    for (const auto& p : prefix_table)
        if (p.name == prefix) return p.menu;
    return std::nullopt;
}

// A linear search of order_table by base id.
int command_order(std::string_view action) {
    const std::string_view base = base_of(action);
    for (std::size_t i = 0; i < order_table.size(); ++i)
        if (order_table[i] == base) return static_cast<int>(i);
    // Unlisted agent ids rank 0, ahead of every listed entry of the Agent menu, and among
    // themselves they keep key position order.
    if (base.starts_with("agent.")) return 0;
    // Any other unlisted id ranks after all 74 listed ones, so it goes last in its menu.
    return 75;
}

// Takes the full action, not its base, so "tab.2:x" is false because ':' is not a digit.
bool names_tab_by_number(std::string_view action) {
    if (!action.starts_with("tab.")) return false;
    std::string_view rest = action.substr(4);
    // One leading '+' is allowed, so "tab.+2" counts like "tab.2"; "tab.+" is left empty and
    // returns false.
    if (rest.starts_with('+')) rest.remove_prefix(1);
    if (rest.empty()) return false;
    std::uint64_t value = 0;
    for (char c : rest) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
        // Checked after each digit, so the value stays below 2^32 and cannot overflow:
        // "tab.4294967295" is true and "tab.4294967296" is false. Leading zeros pass, as in
        // "tab.007".
        if (value >= (std::uint64_t{1} << 32)) return false;
    }
    return true;
}

std::vector<MenuBinding> menu_bindings(const Json& keys, std::string_view title) {
    std::vector<MenuBinding> out;
    if (!keys.is_object()) return out;
    // Counts every member, skipped ones included, so a position is an index into the whole object
    // and keeps its iteration order as the tie-break.
    std::size_t position = 0;
    for (auto it = keys.begin(); it != keys.end(); ++it, ++position) {
        // The "version" member and non-string values are never bindings.
        if (it.key() == "version" || !it.value().is_string()) continue;
        const std::string& action = it.value().get_ref<const std::string&>();
        auto menu = menu_of(action);
        // Left out: an action with no menu, one of another menu, and one that names a tab by
        // number.
        if (!menu || *menu != title || names_tab_by_number(action)) continue;
        out.push_back({it.key(), action, position});
    }
    // Sorted by rank, then by position. Positions are distinct, so the order is fully determined.
    std::stable_sort(out.begin(), out.end(), [](const MenuBinding& a, const MenuBinding& b) {
        int ra = command_order(a.action), rb = command_order(b.action);
        return ra != rb ? ra < rb : a.position < b.position;
    });
    return out;
}

// Each string value in iteration order, with duplicates kept. Input that is not an object gives an
// empty list.
std::vector<std::string> bound_actions(const Json& keys) {
    std::vector<std::string> out;
    if (!keys.is_object()) return out;
    for (const auto& [name, value] : keys.items())
        if (value.is_string()) out.push_back(value.get<std::string>());
    return out;
}

// Splits at each '+', maps the four modifier names, and upper-cases every other part byte by byte.
std::string accelerator_text(std::string_view combination) {
    std::string out;
    std::size_t start = 0;
    while (true) {
        std::size_t plus = combination.find('+', start);
        // With no further '+', npos as the length takes the rest of the string.
        std::string_view part = combination.substr(start, plus == std::string_view::npos ? plus : plus - start);
        // A '+' goes before every part but the first. `start > 0` keeps it even when the first
        // part was empty, so "+a" gives "+A"; an empty combination gives "".
        if (!out.empty() || start > 0) out.push_back('+');
        if (part == "cmd") out += "CmdOrCtrl";
        else if (part == "ctrl") out += "Ctrl";
        else if (part == "alt") out += "Alt";
        else if (part == "shift") out += "Shift";
        else
            for (char c : part) out.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
        if (plus == std::string_view::npos) break;
        start = plus + 1;
    }
    return out;
}

// Free when "cmd+<n>" has no string binding, or when it is bound to "tab.<n>" itself. Example with
// n=3: "cmd+3":"tab.3" is free, and "cmd+3":"block.zoom" is not.
bool tab_digit_free(const Json& keys, unsigned n) {
    if (!keys.is_object()) return true;
    const std::string digits = std::to_string(n);
    auto it = keys.find("cmd+" + digits);
    if (it == keys.end() || !it->is_string()) return true;
    return it->get_ref<const std::string&>() == "tab." + digits;
}

}  // namespace sorvin
