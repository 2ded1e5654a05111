/*
 * Holds the process's single shared set of readings and walks this program's chain of parent pids.
 */
#include "sys/state.hpp"

#include <unistd.h>

namespace sorvin {

SysState& sys_state() {
    // A function-local static, built on the first call with thread-safe initialisation.
    static SysState state;
    return state;
}

std::unordered_set<std::uint32_t> own_process_info(SysReadings& r) {
    std::unordered_set<std::uint32_t> own;
    auto pid = static_cast<std::uint32_t>(::getpid());
    while (pid != 0) {
        if (!own.insert(pid).second) break;
        const ProcessInfo* p = r.procs.find(pid);
        if (p == nullptr) {
            if (!r.procs.refresh_one(pid, ProcRefresh::light())) break;
            p = r.procs.find(pid);
        }
        if (p == nullptr || !p->parent) break;
        pid = *p->parent;
    }
    return own;
}

}  // namespace sorvin
