// The two-way sync between the settings folder and its copy in the cloud
// folder (on this system only the folder SORVIN_CLOUD names), as far as the
// start of the program needs it.
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace sorvin {

// An instance with a settings folder of its own and no SORVIN_CLOUD neither
// syncs with nor copies to the cloud folder.
bool cloud_sync_skipped();

// What the start-up pass works on; `pass_ended` turns true when it is over.
struct CloudSyncContext {
    std::filesystem::path settings;
    std::filesystem::path cloud;
    std::atomic<bool> pass_ended{false};
};

// The process's context, set at most once: false (and the new one dropped)
// when it was set before.
bool cloud_sync_context_set(std::shared_ptr<CloudSyncContext> context);
// The context, or null before it is set.
std::shared_ptr<CloudSyncContext> cloud_sync_context();

// The start-up pass, for the thread "cloud-start": syncs both ways, telling
// the other side about the files this start has just written.
void cloud_sync_pass(std::shared_ptr<CloudSyncContext> context, std::vector<std::string> written);

}  // namespace sorvin
