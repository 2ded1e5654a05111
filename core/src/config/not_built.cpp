/*
 * Reports each unfinished seam to the app log once per area and text pair, remembering reported
 * pairs for the process's lifetime.
 */
#include "config/not_built.hpp"

#include <mutex>
#include <set>
#include <string>

#include "config/log.hpp"

namespace sorvin {

void not_built(std::string_view area, std::string_view what) {
    static std::mutex mutex;
    static std::set<std::string, std::less<>> said;
    std::string key = std::string(area) + '\n' + std::string(what);
    {
        std::lock_guard lock(mutex);
        // A repeat key fails to insert; the log write happens after the lock is released.
        if (!said.insert(key).second) return;
    }
    write_log_line("[" + std::string(area) + "] not built in this program yet: " + std::string(what));
}

}  // namespace sorvin
