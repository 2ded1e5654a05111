/*
 * Keeps the map of open panels in one function-local static, built on first use, with its own
 * mutex held through the whole body of each function. Adding a label that is already there
 * replaces its plug-in id. Removing an absent label does nothing, and looking one up gives
 * nullopt.
 */
#include "plugin_panels/open_panels.hpp"

#include <map>
#include <mutex>

namespace sorvin {
namespace {

struct OpenPanels {
    std::mutex mutex;
    std::map<std::string, std::string> by_label;  // web view label -> plug-in id
};

// A function-local static, so the map exists before any caller first reaches it, whatever order
// globals are built in.
OpenPanels& open_panels() {
    static OpenPanels panels;
    return panels;
}

}  // namespace

void open_panel_add(const std::string& label, const std::string& plugin) {
    auto& p = open_panels();
    std::lock_guard lock(p.mutex);
    // operator[] inserts or overwrites, so reopening a label with another plug-in leaves only the
    // newest id.
    p.by_label[label] = plugin;
}

void open_panel_remove(const std::string& label) {
    auto& p = open_panels();
    std::lock_guard lock(p.mutex);
    p.by_label.erase(label);
}

std::optional<std::string> open_panel_plugin(const std::string& label) {
    auto& p = open_panels();
    std::lock_guard lock(p.mutex);
    auto it = p.by_label.find(label);
    if (it == p.by_label.end()) return std::nullopt;
    return it->second;
}

}  // namespace sorvin
