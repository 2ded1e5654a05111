/*
 * Holds a process-wide switch that starts undecided and is only ever moved to off here, and cuts
 * stats.json back to its sending record when counting goes off; the file lock serialises those
 * cuts.
 */
#include "config/usage_counts.hpp"

#include <unistd.h>

#include <atomic>

#include "config/atomic_write.hpp"
#include "config/file_read.hpp"
#include "base/json.hpp"

namespace sorvin {
namespace {

enum : unsigned char { undecided = 0, on = 1, off = 2 };
std::atomic<unsigned char> counting{undecided};
std::mutex usage_file_lock;

}  // namespace

std::mutex& usage_send_lock() {
    static std::mutex lock;
    return lock;
}

bool usage_counting_off() { return counting.load() == off; }

void usage_counts_discard(const std::filesystem::path& folder, bool allowed) {
    if (allowed) return;
    // exchange lets only the first switch-off touch the file; later calls return at once, even if
    // that first call could not read it.
    if (counting.exchange(off) == off) return;
    std::lock_guard guard(usage_file_lock);
    const auto path = folder / "stats.json";
    FileRead r = file_read(path);
    if (!r.ok()) return;
    Json store = Json::parse(r.bytes, nullptr, false);
    if (store.is_discarded() || !store.is_object()) return;
    // Only what must outlive a report survives: when it was last sent and
    // whether one ever was.
    Json kept = Json::object();
    if (auto it = store.find("last_sent"); it != store.end() && it->is_number_unsigned() && it->get<unsigned long long>() != 0)
        kept["last_sent"] = *it;
    if (auto it = store.find("fresh_sent"); it != store.end() && it->is_boolean() && it->get<bool>())
        kept["fresh_sent"] = true;
    if (kept.empty()) {
        ::unlink(path.c_str());
        return;
    }
    // emplace adds only absent keys, so kept {fresh_sent: true} gains last_sent 0 and keeps its
    // own value.
    kept.emplace("last_sent", 0);
    kept.emplace("fresh_sent", false);
    (void)atomic_write(path, json_pretty(kept));
}

}  // namespace sorvin
