// The copy of the settings kept in the cloud folder: one settings archive,
// "sorvin/sorvin-settings.zip", refreshed by a background thread within an
// hour of a change to a shareable file, and written at once on request.
#pragma once

#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>

#include "base/json.hpp"
#include "base/result.hpp"

namespace sorvin {

// The cloud folder joined with "sorvin" and "sorvin-settings.zip"; nothing
// when the cloud is not turned on.
std::optional<std::filesystem::path> cloud_copy_zip_path();

// Makes the copy's folder and writes the archive of `settings` to `copy`
// (replaced whole by a rename). Copies made at once from two threads are
// written one after the other.
Result<std::string> cloud_copy_write(const std::filesystem::path& settings, const std::filesystem::path& copy);

// The newest modification time among the shareable regular files of the
// folder (temp files included); nothing when there is none.
std::optional<struct timespec> shareable_newest_time(const std::filesystem::path& settings);

// One cycle of the copy thread: a sync pass, then the copy written when the
// switch cloud.copy allows and a shareable file is newer than it.
void cloud_copy_cycle(const std::filesystem::path& settings);

// The copy thread's body: the first cycle after 120 s, then one an hour,
// until `stop` is asked for (the wait ends at once then).
void cloud_copy_loop(std::stop_token stop);

// The commands. The status never fails and only reads; the copy is written
// whatever cloud.copy says.
Json config_cloud_status();
Result<std::string> config_cloud_copy_now();

}  // namespace sorvin
