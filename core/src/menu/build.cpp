#include "menu/build.hpp"

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>

#include "config/load.hpp"
#include "config/shipped.hpp"
#include "context/app_context.hpp"
#include "ipc/app_state.hpp"
#include "ipc/shell.hpp"
#include "config/locales.hpp"
#include "menu/labels.hpp"
#include "menu/model.hpp"

namespace sorvin {
namespace {

std::mutex titles_mutex;
std::map<std::string, std::vector<std::string>, std::less<>> titles_by_window;

// The inputs of the last menu that became the shell's menu, and the ids of
// its plain items; the check and the store are separate critical sections,
// so two builds at once may both build and the one that finishes last stays.
std::mutex signature_mutex;
std::string last_signature;
std::vector<std::string> last_item_ids;

std::mutex quit_mutex;
std::string quit_item_id;

std::atomic<unsigned> palette_rows{0};

const Json& shipped_agents() {
    static const Json agents = [] {
        auto text = shipped_default_text("agents.json");
        if (!text) return Json();
        auto parsed = json_parse(*text);
        return parsed ? *parsed : Json();
    }();
    return agents;
}

// The program's version as its context states it.
const std::string& program_version() {
    static const std::string version = [] {
        auto ctx = context_build(PackedFiles({}, {}, {}));
        return ctx ? ctx->version : std::string();
    }();
    return version;
}

void collect_ids(const std::vector<MenuItem>& items, std::vector<std::string>& out) {
    for (const auto& item : items) {
        if (item.kind == MenuItem::Kind::plain) out.push_back(item.id);
        collect_ids(item.items, out);
    }
}

// The shell reports a quit item without an id of its own as "app.quit".
std::string quit_id_of(const std::vector<MenuItem>& items) {
    for (const auto& item : items) {
        if (item.kind == MenuItem::Kind::quit) return item.id.empty() ? "app.quit" : item.id;
        if (auto inner = quit_id_of(item.items); !inner.empty()) return inner;
    }
    return {};
}

}  // namespace

Status app_menu_build(const Json& keys) {
    const std::vector<std::string> titles = menu_window_titles();
    const std::string language = ui_language();
    const std::string signature = menu_signature(language, keys, titles);
    bool same = false;
    {
        std::lock_guard lock(signature_mutex);
        same = signature == last_signature;
    }
    // Asked outside the lock: the shell answers on the main thread, which may
    // itself be waiting for the lock in a build of its own.
    if (same && shell().app_menu_exists()) return ok();

    MenuInputs in;
    in.keys = keys;
    in.translations = locale_table(language);
    if (!in.translations.is_object()) in.translations = Json();
    in.shipped_agents = shipped_agents();
    in.titles = titles;
    in.palette_rows = palette_rows.load();
    in.version = program_version();
    const std::vector<MenuItem> menu = menu_model(in);

    {
        std::lock_guard lock(quit_mutex);
        quit_item_id = quit_id_of(menu);
    }
    if (auto set = shell().app_menu_set(menu); !set) return set;

    std::vector<std::string> ids;
    collect_ids(menu, ids);
    std::lock_guard lock(signature_mutex);
    last_signature = signature;
    last_item_ids = std::move(ids);
    return ok();
}

void menu_refresh() {
    auto config = config_load();
    (void)app_menu_build(config ? config->keys : Json());
}

bool menu_titles_put(const std::string& label, std::vector<std::string> titles) {
    std::lock_guard lock(titles_mutex);
    auto [it, added] = titles_by_window.try_emplace(label);
    if (!added && it->second == titles) return false;
    it->second = std::move(titles);
    return true;
}

bool menu_titles_remove(const std::string& label) {
    std::lock_guard lock(titles_mutex);
    return titles_by_window.erase(label) > 0;
}

std::vector<std::string> menu_window_titles() {
    const std::string window = preferred_window(shell(), last_focused_window());
    std::lock_guard lock(titles_mutex);
    auto it = titles_by_window.find(window);
    return it == titles_by_window.end() ? std::vector<std::string>{} : it->second;
}

std::string quit_label(const Json& translations) { return tr(translations, "Quit sorvin"); }

bool menu_quit_id(const std::string& id) {
    std::lock_guard lock(quit_mutex);
    return !quit_item_id.empty() && id == quit_item_id;
}

unsigned palette_row_count() { return palette_rows.load(); }

void set_palette_row_count(unsigned count) { palette_rows.store(std::min(count, 6u)); }

std::vector<std::string> menu_item_ids() {
    std::lock_guard lock(signature_mutex);
    return last_item_ids;
}

}  // namespace sorvin
