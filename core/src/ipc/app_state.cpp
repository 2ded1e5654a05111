/*
 * Keeps two process-wide values: an atomic leaving flag, read without locking, and the last
 * focused window's label, guarded by a mutex so each reader gets a whole copy.
 */
#include "ipc/app_state.hpp"

#include <atomic>
#include <mutex>

namespace sorvin {
namespace {

std::atomic<bool> leaving{false};
std::mutex focus_mutex;
std::string focused_label;

}  // namespace

bool is_leaving() { return leaving.load(); }
bool leaving_raise() { return leaving.exchange(true); }
void leaving_lower() { leaving.exchange(false); }

std::string last_focused_window() {
    std::lock_guard lock(focus_mutex);
    return focused_label;
}

void set_last_focused_window(const std::string& label) {
    std::lock_guard lock(focus_mutex);
    focused_label = label;
}

}  // namespace sorvin
