/*
 * Keeps one process-wide table, guarded by a single mutex, of running dispatches keyed by
 * increasing ids. A dispatch is added when it starts and removed by id when it ends, and its
 * cancel flag can be set by matching its session text.
 */
#include "teamrules_policy/dispatch.hpp"

#include <map>
#include <mutex>

namespace sorvin {
namespace {

struct Entry {
    std::string session;
    CancelFlag cancel;
};

std::mutex table_mutex;
std::map<std::uint64_t, Entry> table;
std::uint64_t next_id = 0;

}  // namespace

std::pair<std::uint64_t, CancelFlag> running_dispatch_add(std::string session) {
    auto flag = std::make_shared<std::atomic<bool>>(false);
    std::lock_guard lock(table_mutex);
    // Pre-increment makes the first id 1, and ids are never reused within a run.
    const std::uint64_t id = ++next_id;
    table.emplace(id, Entry{std::move(session), flag});
    return {id, flag};
}

void running_dispatch_remove(std::uint64_t id) {
    std::lock_guard lock(table_mutex);
    table.erase(id);
}

void running_dispatches_cancel_where(const std::function<bool(const std::string& session)>& matches) {
    std::lock_guard lock(table_mutex);
    for (auto& [id, entry] : table)
        if (matches(entry.session)) entry.cancel->store(true);
}

}  // namespace sorvin
