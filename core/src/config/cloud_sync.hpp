// The two-way sync between the settings folder and its mirror in the cloud
// folder. On this system the cloud folder is only ever the one SORVIN_CLOUD
// names; without it the cloud is not turned on and nothing is synced.
//
// A pass compares the two sides entry by entry (regular files, by their
// relative paths) and copies the newer over the older when they are more than
// 2 s apart; it never deletes. Each pass ends with the daily archive in the
// history folder, of which the last 14 are kept. This machine's own entries
// (archive.hpp) never take part.
#pragma once

#include <sys/stat.h>

#include <atomic>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"
#include "ipc/shell.hpp"

namespace sorvin {

// The daily archives the history folder keeps.
inline constexpr std::size_t cloud_history_kept = 14;

// SORVIN_CLOUD when it is set to non-empty UTF-8; otherwise nothing: the cloud
// is not turned on.
std::optional<std::filesystem::path> cloud_drive_folder();

// The cloud folder joined with "sorvin" and "settings", or nothing.
std::optional<std::filesystem::path> cloud_settings_folder();

// An instance with a settings folder of its own and no SORVIN_CLOUD neither
// syncs with nor copies to the cloud folder.
bool cloud_sync_skipped();

// Whether the copy is written under these settings: "cloud.copy" unless it is false.
bool cloud_copy_on(const Json& settings);

// Whether a pass syncs under these settings (settings.json's value, null when
// missing): "cloud.sync" when a boolean, else "cloud.copy" unless it is false.
bool cloud_sync_on(const Json& settings);

// The folder's settings.json parsed; null when missing or not JSON.
Json settings_json_value(const std::filesystem::path& folder);

// What the start-up pass works on; `pass_ended` turns true once it is over.
struct CloudSyncContext {
    std::filesystem::path settings;
    std::filesystem::path cloud;
    std::atomic<bool> pass_ended{false};
};

// The process's context, set at most once: false (and the new one dropped)
// when it was set before.
bool cloud_sync_context_set(std::shared_ptr<CloudSyncContext> context);
// The context, or null when no start-up pass was started.
std::shared_ptr<CloudSyncContext> cloud_sync_context();

// The process-wide lock of the passes; a restore holds it too so that no pass
// copies a half-swapped folder.
std::unique_lock<std::mutex> cloud_sync_lock();

// One pass between settings folder `settings` and cloud settings folder
// `cloud`; for the paths in `bring_down` the cloud's copy wins even when the
// local file is newer. Answers how many files were brought down. Logs every
// failure and never stops for one.
unsigned cloud_sync_pass(const std::filesystem::path& settings, const std::filesystem::path& cloud,
                         const std::vector<std::string>& bring_down);

// The body of the thread "cloud-start": a pass told about the files this start
// wrote from the defaults; when it brought something down, the windows and the
// core hear "config://changed".
void cloud_startup_pass(std::shared_ptr<CloudSyncContext> context, std::vector<std::string> written, Shell& app);

// Until the start-up pass has ended, brings one file of the settings folder
// down from the cloud when the cloud's copy is more than 2 s newer; for readers
// about to read it.
void cloud_bring_down(const CloudSyncContext& context, const std::filesystem::path& path);

// Walks `root` depth-first; an entry for which `skip` (given its path relative
// to `root`) holds is passed over, a skipped folder not entered; every other
// regular file reaches `file`. Links are never followed; folders and entries
// that cannot be read are passed over silently.
void settings_tree_walk(const std::filesystem::path& root,
                        const std::function<bool(const std::filesystem::path& rel)>& skip,
                        const std::function<void(const std::filesystem::path& rel, const struct stat& st)>& file);

// Modification times with nanoseconds.
using FileTime = struct timespec;

// The time of `rel` in `folder` (links followed), else of its evicted-file
// placeholder ".name.icloud"; nothing when neither can be read.
std::optional<FileTime> sync_entry_time(const std::filesystem::path& folder, const std::filesystem::path& rel);

// Copies one entry; settings.json keeps this machine's "remote" member when
// brought down and leaves it out when sent up.
Status cloud_copy_file(const std::filesystem::path& rel, const std::filesystem::path& source,
                       const std::filesystem::path& target, bool bringing_down);

// Writes `bytes` to `target` through a temp sibling that takes `source`'s
// modification time and is flushed before it is renamed into place.
Status write_keeping_time(const std::filesystem::path& source, const std::filesystem::path& target,
                          std::string_view bytes);

// An incoming settings.json text with this machine's own "remote" member (from
// `local`) in place of its own; nothing when incoming is not a JSON object.
std::optional<std::string> settings_text_keep_remote(std::string_view incoming, const std::optional<std::string>& local);

// The order of a pass: everything outside "team" first, shallower first, then
// component by component.
bool sync_order_less(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace sorvin
