// Page web views over blocks: the label counter, the registry and the
// commands that open, place and close a block's page.
//
// No lock here is ever held across a call into the window shell: a command on
// a worker waits for the main thread inside the shell, and the main thread may
// be waiting for the same lock in a synchronous command.
#include <algorithm>
#include <map>
#include <mutex>
#include <set>

#include "config/folder.hpp"
#include "config/log.hpp"
#include "ipc/runtime.hpp"
#include "web/web.hpp"

namespace sorvin {
namespace {

// Hidden pages are not removed, only moved this far off the window, so they
// keep their document, history and size.
constexpr double off_screen = -20000;

struct Registry {
    std::mutex mutex;
    std::map<std::string, PageEntry> entries;
};

Registry& registry() {
    static Registry r;
    return r;
}

struct Labels {
    std::mutex mutex;
    std::uint32_t counter = 0;
};

Labels& labels() {
    static Labels l;
    return l;
}

struct Gestures {
    std::mutex mutex;
    std::set<std::string> labels;
};

Gestures& gestures() {
    static Gestures g;
    return g;
}

bool view_exists(const std::string& label) {
    auto views = shell().webview_labels();
    return std::find(views.begin(), views.end(), label) != views.end();
}

Rect at_least_one(Rect r) {
    r.width = std::max(r.width, 1.0);
    r.height = std::max(r.height, 1.0);
    return r;
}

void registry_insert(const std::string& label, PageEntry entry) {
    std::lock_guard lock(registry().mutex);
    registry().entries[label] = std::move(entry);
}

void registry_remove(const std::string& label) {
    std::lock_guard lock(registry().mutex);
    registry().entries.erase(label);
}

void registry_note_place(const std::string& label, Rect place) {
    std::lock_guard lock(registry().mutex);
    if (auto it = registry().entries.find(label); it != registry().entries.end()) it->second.place = place;
}

}  // namespace

std::string page_label_new() {
    std::lock_guard lock(labels().mutex);
    return "web-" + std::to_string(++labels().counter);
}

void page_registry_prune() {
    auto views = shell().webview_labels();
    std::set<std::string> alive(views.begin(), views.end());
    std::lock_guard lock(registry().mutex);
    std::erase_if(registry().entries, [&](const auto& e) { return !alive.contains(e.first); });
}

std::optional<std::string> page_label_of_block(const std::string& window, std::uint32_t block) {
    std::lock_guard lock(registry().mutex);
    for (const auto& [label, entry] : registry().entries) {
        if (entry.window == window && entry.block == block) return label;
    }
    return std::nullopt;
}

std::optional<PageEntry> page_registry_read(const std::string& label) {
    std::lock_guard lock(registry().mutex);
    auto it = registry().entries.find(label);
    if (it == registry().entries.end()) return std::nullopt;
    return it->second;
}

void page_webview_add(const std::string& label) {
    std::lock_guard lock(gestures().mutex);
    gestures().labels.insert(label);
}

void page_webview_remove(const std::string& label) {
    std::lock_guard lock(gestures().mutex);
    gestures().labels.erase(label);
}

bool page_webview_known(const std::string& label) {
    std::lock_guard lock(gestures().mutex);
    return gestures().labels.contains(label);
}

Result<PageRect> PageRect::read_record(const Json& v) {
    RecordReader r(v, "Rect", {"x", "y", "width", "height"});
    auto x = r.field<double>("x");
    if (!x) return fail(x.error());
    auto y = r.field<double>("y");
    if (!y) return fail(y.error());
    auto width = r.field<double>("width");
    if (!width) return fail(width.error());
    auto height = r.field<double>("height");
    if (!height) return fail(height.error());
    if (auto end = r.finish(); !end) return fail(end.error());
    return PageRect{Rect{*x, *y, *width, *height}};
}

Result<Json> web_open(std::uint32_t block, std::string url, PageRect rect, std::optional<std::string> home,
                      const Caller& caller) {
    page_registry_prune();
    // The probe may wait for up to 800 ms; it runs on the blocking pool.
    auto address = run_blocking([&url] { return page_address_accept(url); });
    if (!address) return fail(address.error());

    if (auto existing = page_label_of_block(caller.window, block); existing && view_exists(*existing)) {
        if (auto moved = shell().webview_navigate(*existing, address->text); !moved) return fail(moved.error());
        return Json{{"label", *existing}, {"shown", true}};
    }

    std::string label = page_label_new();
    if (!shell().window_exists(caller.window)) return fail("no window " + caller.window);
    WebViewOptions options;
    options.label = label;
    options.window = caller.window;
    options.url = address->text;
    options.rect = at_least_one(rect.rect);
    options.data_folder = (settings_folder() / "web").string();
    // An outside page never reaches the program's own pages, and asks for
    // no window and no download that the window would carry out.
    options.on_navigation = [label](const std::string& to) {
        if (!own_page_address(to)) return true;
        write_log_line("[web] " + label + ": refused to go to the program's own page " + to);
        return false;
    };
    if (auto opened = shell().webview_open(options); !opened) return fail(opened.error());
    page_webview_add(label);
    PageEntry entry;
    entry.window = caller.window;
    entry.url = address->text;
    if (home && !home->empty()) entry.home = *home;
    entry.block = block;
    entry.place = options.rect;
    registry_insert(label, std::move(entry));
    return Json{{"label", label}, {"shown", true}};
}

Status web_place(std::uint32_t block, PageRect rect, bool shown, const Caller& caller) {
    page_registry_prune();
    auto label = page_label_of_block(caller.window, block);
    if (!label || !view_exists(*label)) return ok();
    if (shown) {
        Rect place = at_least_one(rect.rect);
        if (auto placed = shell().webview_place(*label, place, true); !placed) return placed;
        registry_note_place(*label, place);
        return ok();
    }
    auto entry = page_registry_read(*label);
    Rect kept = entry ? entry->place : at_least_one(rect.rect);
    return shell().webview_place(*label, Rect{off_screen, off_screen, kept.width, kept.height}, false);
}

Status web_close(std::uint32_t block, const Caller& caller) {
    auto label = page_label_of_block(caller.window, block);
    if (!label) return ok();
    registry_remove(*label);
    page_webview_remove(*label);
    if (!view_exists(*label)) return ok();
    return shell().webview_close(*label);
}

Json web_alive(std::uint32_t block, const Caller& caller) {
    page_registry_prune();
    auto label = page_label_of_block(caller.window, block);
    if (!label || !view_exists(*label)) return nullptr;
    return *label;
}

}  // namespace sorvin
