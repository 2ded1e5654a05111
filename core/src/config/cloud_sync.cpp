#include "config/cloud_sync.hpp"

#include <mutex>

#include "config/folder.hpp"
#include "base/text.hpp"

namespace sorvin {
namespace {

std::mutex context_mutex;
std::shared_ptr<CloudSyncContext> context_slot;

}  // namespace

bool cloud_sync_skipped() { return config_env_set() && !env_utf8("SORVIN_CLOUD"); }

bool cloud_sync_context_set(std::shared_ptr<CloudSyncContext> context) {
    std::lock_guard lock(context_mutex);
    if (context_slot) return false;
    context_slot = std::move(context);
    return true;
}

std::shared_ptr<CloudSyncContext> cloud_sync_context() {
    std::lock_guard lock(context_mutex);
    return context_slot;
}

void cloud_sync_pass(std::shared_ptr<CloudSyncContext> context, std::vector<std::string> written) {
    // The sync itself is not built yet: nothing is compared or copied. The
    // pass still ends, so whoever waits for it does not wait for ever.
    (void)written;
    if (context) context->pass_ended.store(true);
}

}  // namespace sorvin
