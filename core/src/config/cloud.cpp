/*
 * Keeps one settings archive in the cloud folder up to date. A background loop calls
 * cloud_copy_cycle, which first runs a sync pass and then rewrites the archive only when a
 * shareable file's modification time is later than the archive's. The on-demand command writes the
 * archive directly, whatever cloud.copy says. Both ways go through cloud_copy_write, whose mutex
 * makes writers that share one part-file name take turns. The status command only reads: the path,
 * whether the archive exists, when it was copied, and the two switches.
 */
#include "config/cloud.hpp"

#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "config/archive.hpp"
#include "config/cloud_sync.hpp"
#include "config/folder.hpp"
#include "ipc/runtime.hpp"

namespace fs = std::filesystem;

namespace sorvin {
namespace {

constexpr int history_kept = 14;

// The thread and the command may write at the same moment; both use the same
// ".part" name, so one waits for the other.
std::mutex copy_mutex;

// Compares seconds first and nanoseconds only on a tie; equal times are not later, so {5, 10}
// against {5, 10} gives false.
bool later(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
}

}  // namespace

std::optional<fs::path> cloud_copy_zip_path() {
    auto drive = cloud_drive_folder();
    if (!drive) return std::nullopt;
    return *drive / "sorvin" / "sorvin-settings.zip";
}

Result<std::string> cloud_copy_write(const fs::path& settings, const fs::path& copy) {
    std::lock_guard lock(copy_mutex);
    std::error_code ec;
    fs::create_directories(copy.parent_path(), ec);
    if (ec) return fail(ec.message());
    return settings_zip_to_file(settings, copy);
}

std::optional<struct timespec> shareable_newest_time(const fs::path& settings) {
    std::optional<struct timespec> newest;
    settings_tree_walk(
        settings, [&](const fs::path& rel) { return machine_only_entry(settings, rel); },
        [&](const fs::path&, const struct stat& st) {
            // Keeps the running maximum; the first file seen sets it, so a folder with no
            // shareable file leaves nothing.
            if (!newest || later(st.st_mtim, *newest)) newest = st.st_mtim;
        });
    return newest;
}

void cloud_copy_cycle(const fs::path& settings) {
    // The sync pass runs even when the copy is off, because the pass checks its own switch.
    if (auto cloud = cloud_settings_folder()) cloud_sync_pass(settings, *cloud, {});
    auto copy = cloud_copy_zip_path();
    if (!copy || !cloud_copy_on(settings_json_value(settings))) return;
    const auto newest = shareable_newest_time(settings);
    if (!newest) return;
    struct stat st{};
    // An archive that cannot be stat'ed, such as a missing one, is written; otherwise it is
    // written only when a shareable file is strictly newer, so an unchanged folder costs no write.
    if (::stat(copy->c_str(), &st) != 0 || later(*newest, st.st_mtim)) (void)cloud_copy_write(settings, *copy);
}

void cloud_copy_loop(std::stop_token stop) {
    std::mutex m;
    std::condition_variable_any nothing;
    // False once the stop is asked for, at once.
    auto pause = [&](auto length) {
        std::unique_lock lock(m);
        // With a stop token, wait_for returns the predicate's value, which is always false here.
        // The lambda is therefore true only after the full length passes with no stop; a stop
        // request wakes it at once and makes it false.
        return !nothing.wait_for(lock, stop, length, [] { return false; }) && !stop.stop_requested();
    };
    // The first cycle waits two minutes; a stop during that wait ends the thread before any cycle
    // runs.
    if (!pause(std::chrono::seconds(120))) return;
    do {
        cloud_copy_cycle(settings_folder());
    } while (pause(std::chrono::hours(1)));
}

Json config_cloud_status() {
    const auto copy = cloud_copy_zip_path();
    const auto drive = cloud_drive_folder();
    Json status = Json::object();
    status["available"] = copy.has_value();
    status["path"] = copy ? path_text(*copy) : "";
    struct stat st{};
    const bool readable = copy && ::stat(copy->c_str(), &st) == 0;
    status["exists"] = readable && S_ISREG(st.st_mode);
    // A missing archive, or a timestamp of zero or earlier, is reported as 0.
    status["copiedAt"] = readable && st.st_mtim.tv_sec > 0 ? static_cast<std::int64_t>(st.st_mtim.tv_sec) : 0;
    const Json settings = settings_json_value(settings_folder());
    status["on"] = cloud_copy_on(settings);
    status["sync"] = cloud_sync_on(settings);
    status["settingsPath"] = drive ? path_text(*drive / "sorvin" / "settings") : "";
    status["historyPath"] = drive ? path_text(*drive / "sorvin" / "history") : "";
    status["historyKept"] = history_kept;
    return status;
}

Result<std::string> config_cloud_copy_now() {
    if (cloud_sync_skipped())
        return fail("this instance has its own config folder: the copy in iCloud Drive is not its to write");
    auto copy = cloud_copy_zip_path();
    if (!copy) return fail("iCloud Drive is not turned on on this Mac");
    const fs::path settings = settings_folder();
    // The settings folder is resolved here, before the write is handed to run_blocking.
    return run_blocking([&] { return cloud_copy_write(settings, *copy); });
}

}  // namespace sorvin
