/*
 * Holds a mutex-guarded set of page web view labels, shared by all callers. Adding a label twice
 * or removing an absent one changes nothing.
 */
#include "lib/page_webview_table.hpp"

#include <mutex>
#include <set>

namespace sorvin {
namespace {

struct Table {
    std::mutex mutex;
    std::set<std::string> labels;
};

Table& table() {
    static Table t;
    return t;
}

}  // namespace

void page_webview_add(const std::string& label) {
    std::lock_guard lock(table().mutex);
    table().labels.insert(label);
}

void page_webview_remove(const std::string& label) {
    std::lock_guard lock(table().mutex);
    table().labels.erase(label);
}

bool page_webview_known(const std::string& label) {
    std::lock_guard lock(table().mutex);
    return table().labels.contains(label);
}

}  // namespace sorvin
