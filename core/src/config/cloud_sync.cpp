/*
 * Carries out the two-way sync between the settings folder and its cloud mirror. cloud_sync_pass
 * holds a process-wide mutex and gathers relative paths from both sides with settings_tree_walk,
 * mapping cloud placeholders back to real names. It orders the paths and compares each one's
 * modification times through mtime_following and sync_entry_time. It then copies with
 * cloud_copy_file and write_keeping_time, so each copy carries its source's time. The start-up
 * pass stores its context, which cloud_bring_down reads to fetch single files on demand until that
 * pass has ended. Every pass finishes with daily_archive, which writes at most one dated archive a
 * day into history and trims the oldest.
 */
#include "config/cloud_sync.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fmt/format.h>
#include <system_error>

#include "base/owned_fd.hpp"
#include "base/text.hpp"
#include "base/utf8_decode.hpp"
#include "config/archive.hpp"
#include "config/atomic_write.hpp"
#include "config/file_read.hpp"
#include "config/folder.hpp"
#include "config/log.hpp"
#include "config/watch.hpp"
#include "base/pseudo_terminal.hpp"

namespace fs = std::filesystem;

namespace sorvin {
namespace {

// The tolerance between the two sides' times, in nanoseconds; __int128 keeps the nanosecond totals
// and their differences from overflowing.
constexpr __int128 two_seconds_ns = 2'000'000'000;

std::mutex context_mutex;
// The process's single start-up context, read and written only under context_mutex.
std::shared_ptr<CloudSyncContext> context_slot;

// Makes whole passes take turns; cloud_sync_lock hands it out to other users too.
std::mutex pass_mutex;

// For example, {2, 500} becomes 2'000'000'500.
__int128 time_ns(const FileTime& t) { return static_cast<__int128>(t.tv_sec) * 1'000'000'000 + t.tv_nsec; }

std::optional<FileTime> mtime_following(const fs::path& p) {
    struct stat st{};
    if (::stat(p.c_str(), &st) != 0) return std::nullopt;
    // A nanosecond field outside [0, 1e9) counts as no time, so time_ns never gets a value that
    // spills into the seconds.
    if (st.st_mtim.tv_nsec < 0 || st.st_mtim.tv_nsec >= 1'000'000'000) return std::nullopt;
    return st.st_mtim;
}

bool is_folder_following(const fs::path& p) {
    struct stat st{};
    return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The archive's part files and the temp siblings of whole-file writes: never
// synced, since they are writes still under way (or left by a crash).
bool unfinished_write(const std::string& name) {
    // For example, "a.zip.part" and ".settings.json.new" are unfinished; "x.new" is not, since it
    // does not start with a dot.
    return name.ends_with(".part") || (name.starts_with(".") && name.ends_with(".new"));
}

// Whether the settings folder and a cloud-side folder lie one inside the other
// (by their names, and by where their links lead): a pass would then copy its
// own output into itself.
bool folders_nest(const fs::path& a, const fs::path& b) {
    // The check by name comes first, so nesting is caught even when a folder does not exist yet;
    // weakly_canonical then resolves links in the parts that do exist.
    if (path_inside(a, b) || path_inside(b, a)) return true;
    std::error_code ec1, ec2;
    const fs::path ca = fs::weakly_canonical(a, ec1);
    const fs::path cb = fs::weakly_canonical(b, ec2);
    // If either path cannot be made canonical, the folders count as not nested.
    return !ec1 && !ec2 && (path_inside(ca, cb) || path_inside(cb, ca));
}

std::vector<std::string> archive_names(const fs::path& history) {
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(history, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = utf8_lossy(it->path().filename().native());
        // Only names of the dated form are collected; they are sorted as text, and the trimming
        // step removes from the front of that order.
        if (name.starts_with("sorvin-settings-") && name.ends_with(".zip")) names.push_back(std::move(name));
    }
    std::sort(names.begin(), names.end());
    return names;
}

void daily_archive(const fs::path& settings, const fs::path& cloud) {
    // The history folder sits beside the cloud settings folder: for <drive>/sorvin/settings it is
    // <drive>/sorvin/history.
    const fs::path history = cloud.parent_path() / "history";
    std::error_code ec;
    fs::create_directories(history, ec);
    if (ec) {
        write_log_line(fmt::format("[cloud] no archive today: {}: {}", path_text(history), ec.message()));
        return;
    }
    const std::string today = today_date_text();
    for (const auto& name : archive_names(history))
        if (name.find(today) != std::string::npos) return;
    auto written = settings_zip_to_file(settings, history / fmt::format("sorvin-settings-{}.zip", today));
    if (!written) {
        write_log_line(fmt::format("[cloud] no archive today: {}", written.error()));
        return;
    }
    const auto names = archive_names(history);
    // With 16 names and 14 kept, i runs over 0 and 1, removing the first two in sorted order.
    // Writing the test as i + kept avoids an unsigned underflow when there are fewer names than
    // that.
    for (std::size_t i = 0; i + cloud_history_kept < names.size(); ++i) fs::remove(history / names[i], ec);
    write_log_line(fmt::format("[cloud] archived {}", *written));
}

// Another time's machine-only entries that reached the cloud: taken out, and
// the cloud's settings.json rid of its "remote" member, keeping its time.
void cloud_leftovers_remove(const fs::path& cloud) {
    int removed = 0;
    // lstat also sees dangling links. A name that leads to a folder is removed with its contents;
    // anything else is removed on its own.
    for (const char* name : {"remote", "remote-set-aside"}) {
        const fs::path p = cloud / name;
        struct stat st{};
        if (::lstat(p.c_str(), &st) != 0) continue;
        std::error_code ec;
        if (is_folder_following(p)) fs::remove_all(p, ec);
        else fs::remove(p, ec);
        if (ec) write_log_line(fmt::format("[cloud] {} not taken out of iCloud Drive: {}", name, ec.message()));
        else ++removed;
    }
    const fs::path settings = cloud / "settings.json";
    FileRead read = file_read(settings);
    if (read.ok()) {
        // The file is rewritten only when dropping the member changes the text. It keeps its own
        // time, so the next pass does not take it as newer.
        auto cleaned = settings_text_without_remote(read.bytes);
        if (cleaned && *cleaned != read.bytes) {
            if (auto s = write_keeping_time(settings, settings, *cleaned); !s)
                write_log_line(fmt::format("[cloud] the settings there not cleaned: {}", s.error()));
        }
    }
    if (removed > 0)
        write_log_line(fmt::format("[cloud] {} of another time's machine-only files taken out of iCloud Drive", removed));
}

}  // namespace

std::optional<fs::path> cloud_drive_folder() {
    // A variable that is set but empty counts as not set.
    auto cloud = env_utf8("SORVIN_CLOUD");
    if (!cloud || cloud->empty()) return std::nullopt;
    return fs::path(*cloud);
}

std::optional<fs::path> cloud_settings_folder() {
    auto drive = cloud_drive_folder();
    if (!drive) return std::nullopt;
    return *drive / "sorvin" / "settings";
}

bool cloud_sync_skipped() {
    auto cloud = env_utf8("SORVIN_CLOUD");
    // Skipped only when a config folder of its own is set and SORVIN_CLOUD is absent or empty.
    return config_env_set() && (!cloud || cloud->empty());
}

bool cloud_sync_on(const Json& settings) {
    // A cloud.sync that is not a boolean falls back to the copy switch.
    if (const Json* sync = json_at(settings, {"cloud", "sync"}); sync && sync->is_boolean()) return sync->get<bool>();
    return cloud_copy_on(settings);
}

bool cloud_copy_on(const Json& settings) {
    const Json* copy = json_at(settings, {"cloud", "copy"});
    // Only an explicit false turns the copy off; a missing key, null or any other type counts as
    // on.
    return !(copy && copy->is_boolean() && !copy->get<bool>());
}

Json settings_json_value(const fs::path& folder) { return json_file_read(folder / "settings.json").value_or(Json()); }

bool cloud_sync_context_set(std::shared_ptr<CloudSyncContext> context) {
    std::lock_guard lock(context_mutex);
    // The first caller wins; any later context is dropped.
    if (context_slot) return false;
    context_slot = std::move(context);
    return true;
}

std::shared_ptr<CloudSyncContext> cloud_sync_context() {
    std::lock_guard lock(context_mutex);
    return context_slot;
}

std::unique_lock<std::mutex> cloud_sync_lock() { return std::unique_lock(pass_mutex); }

void settings_tree_walk(const fs::path& root, const std::function<bool(const fs::path&)>& skip,
                        const std::function<void(const fs::path&, const struct stat&)>& file) {
    // An explicit stack of relative folders, starting with the empty path for the root. The order
    // is depth-first but not sorted.
    std::vector<fs::path> stack{fs::path()};
    while (!stack.empty()) {
        const fs::path dir_rel = stack.back();
        stack.pop_back();
        std::error_code ec;
        fs::directory_iterator it(dir_rel.empty() ? root : root / dir_rel, ec);
        for (fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
            // Paths are kept relative, so skip and file see the same form of path on both trees.
            const fs::path rel = dir_rel.empty() ? it->path().filename() : dir_rel / it->path().filename();
            if (skip(rel)) continue;
            struct stat st{};
            // lstat is used, so a link is neither a folder nor a regular file here: it is never
            // entered and never reported.
            if (::lstat(it->path().c_str(), &st) != 0) continue;
            if (S_ISDIR(st.st_mode)) stack.push_back(rel);
            else if (S_ISREG(st.st_mode)) file(rel, st);
        }
    }
}

std::optional<FileTime> sync_entry_time(const fs::path& folder, const fs::path& rel) {
    // The file's own time comes first; the placeholder is tried only when the file cannot be
    // stat'ed.
    if (auto t = mtime_following(folder / rel)) return t;
    const fs::path name = rel.filename();
    if (name.empty() || name == "." || name == "..") return std::nullopt;
    // For example, "team/a.json" is looked for as "team/.a.json.icloud".
    return mtime_following(folder / rel.parent_path() / ("." + name.native() + ".icloud"));
}

std::optional<std::string> settings_text_keep_remote(std::string_view incoming, const std::optional<std::string>& local) {
    auto parsed = json_parse(incoming);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    // The incoming "remote" member is removed in every case.
    const bool had_remote = parsed->erase("remote") > 0;
    if (local) {
        if (auto mine = json_parse(*local); mine && mine->is_object() && mine->contains("remote")) {
            (*parsed)["remote"] = (*mine)["remote"];
            return json_pretty(*parsed);
        }
    }
    // With nothing to change, the incoming bytes are returned as they are, formatting included.
    if (!had_remote) return std::string(incoming);
    return json_pretty(*parsed);
}

bool sync_order_less(const fs::path& a, const fs::path& b) {
    auto in_team = [](const fs::path& p) { return !p.empty() && *p.begin() == "team"; };
    const bool ta = in_team(a), tb = in_team(b);
    // A path under "team" sorts after any path outside it.
    if (ta != tb) return tb;
    // Next, fewer components come first, so "a.json" comes before "x/b.json"; ties go to ordinary
    // path comparison.
    const auto na = std::distance(a.begin(), a.end()), nb = std::distance(b.begin(), b.end());
    if (na != nb) return na < nb;
    return a < b;
}

Status write_keeping_time(const fs::path& source, const fs::path& target, std::string_view bytes) {
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    if (ec) return fail(ec.message());
    const fs::path temp = temp_sibling_name(target);
    // O_TRUNC clears a temp file left behind by an earlier failed write.
    OwnedFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!fd) return fail(fmt::format("{}: {}", path_text(temp), errno_text(errno)));
    auto give_up = [&](const fs::path& named, int err) {
        fd.reset();
        ::unlink(temp.c_str());
        return fail(fmt::format("{}: {}", path_text(named), errno_text(err)));
    };
    for (std::size_t off = 0; off < bytes.size();) {
        const ssize_t n = ::write(fd.get(), bytes.data() + off, bytes.size() - off);
        // An interrupted write is retried; after a short write the loop goes on from the new
        // offset.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return give_up(temp, errno);
        off += static_cast<std::size_t>(n);
    }
    if (auto t = mtime_following(source)) {
        // UTIME_OMIT leaves the access time alone; only the modification time is set to the
        // source's.
        const struct timespec times[2] = {{0, UTIME_OMIT}, *t};
        if (::futimens(fd.get(), times) != 0)
            write_log_line(fmt::format("[cloud] {}: kept no timestamp: {}", path_text(target), errno_text(errno)));
    } else {
        // A source time that cannot be read is logged, but the write still goes ahead.
        write_log_line(fmt::format("[cloud] {}: kept no timestamp: {}", path_text(target), errno_text(errno)));
    }
    // Flushed before the rename, so that after a crash the name holds either
    // the old file or the whole new one.
    if (auto s = full_sync(fd.get()); !s) {
        fd.reset();
        ::unlink(temp.c_str());
        return fail(fmt::format("{}: {}", path_text(temp), s.error()));
    }
    fd.reset();
    // The rename replaces the target in one step; on failure the temp file is removed.
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        return fail(fmt::format("{}: {}", path_text(target), errno_text(err)));
    }
    return ok();
}

Status cloud_copy_file(const fs::path& rel, const fs::path& source, const fs::path& target, bool bringing_down) {
    FileRead read = file_read(source);
    if (!read.ok()) return fail(fmt::format("{}: {}", path_text(source), read.error_text()));
    // Only the top-level settings.json is rewritten. A text that does not parse falls through and
    // is copied byte for byte.
    if (rel == "settings.json") {
        std::optional<std::string> text;
        if (bringing_down) {
            FileRead mine = file_read(target);
            // A target that cannot be read gives no local member, so the incoming one is simply
            // dropped.
            text = settings_text_keep_remote(read.bytes, mine.ok() ? std::optional(mine.bytes) : std::nullopt);
        } else {
            text = settings_text_without_remote(read.bytes);
        }
        if (text) return write_keeping_time(source, target, *text);
    }
    return write_keeping_time(source, target, read.bytes);
}

unsigned cloud_sync_pass(const fs::path& settings, const fs::path& cloud, const std::vector<std::string>& bring_down) {
    auto lock = cloud_sync_lock();
    // The switch is read from the local settings.json.
    if (!cloud_sync_on(settings_json_value(settings))) return 0;
    // The drive is two levels above the cloud settings folder. It must exist as a folder, so a
    // pass never creates anything when the drive is absent.
    const fs::path drive = cloud.parent_path().parent_path();
    if (cloud.parent_path().empty() || drive.empty() || !is_folder_following(drive)) return 0;
    const fs::path history = cloud.parent_path() / "history";
    // Neither the cloud settings folder nor history may nest with the local folder.
    if (folders_nest(settings, cloud) || folders_nest(settings, history)) {
        write_log_line(fmt::format("[cloud] settings not synced: the cloud folder {} and the settings folder {} lie one "
                                   "inside the other",
                                   path_text(cloud.parent_path()), path_text(settings)));
        return 0;
    }
    std::error_code ec;
    fs::create_directories(cloud, ec);
    if (ec) {
        write_log_line(fmt::format("[cloud] settings not synced: {}: {}", path_text(cloud), ec.message()));
        // The daily archive is still tried, even though the sync itself cannot run.
        daily_archive(settings, cloud);
        return 0;
    }
    cloud_leftovers_remove(cloud);

    std::vector<fs::path> paths;
    settings_tree_walk(
        settings,
        [&](const fs::path& rel) {
            // Machine-only entries are never gathered. Unfinished-write names are skipped here
            // only when they are valid UTF-8.
            return machine_only_entry(settings, rel) || (is_utf8(rel.filename().native()) && unfinished_write(rel.filename().native()));
        },
        [&](const fs::path& rel, const struct stat&) { paths.push_back(rel); });
    settings_tree_walk(
        cloud, [](const fs::path& rel) { return unfinished_write(utf8_lossy(rel.filename().native())); },
        [&](const fs::path& rel, const struct stat&) {
            const std::string name = rel.filename().native();
            // A placeholder ".name.icloud" stands for "name". The minimum of 8 characters keeps
            // substr inside the string: ".x.icloud" yields "x".
            if (name.size() >= 8 && name.starts_with(".") && name.ends_with(".icloud"))
                paths.push_back(rel.parent_path() / name.substr(1, name.size() - 8));
            else
                paths.push_back(rel);
        });
    // Sorting and dropping duplicates means a path present on both sides is handled once; the
    // stable sort then puts the paths in sync order.
    std::sort(paths.begin(), paths.end());
    paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
    std::stable_sort(paths.begin(), paths.end(), sync_order_less);

    auto listed = [&](const fs::path& rel) {
        return std::any_of(bring_down.begin(), bring_down.end(), [&](const std::string& p) { return fs::path(p) == rel; });
    };
    unsigned down = 0, up = 0;
    for (const fs::path& rel : paths) {
        // Checked again, because paths from the cloud side were not filtered this way.
        if (machine_only_entry(settings, rel)) continue;
        const auto local = mtime_following(settings / rel);
        const auto remote = sync_entry_time(cloud, rel);
        bool bring = false, send = false;
        // When one side is missing, the file is copied to it. When both exist, a cloud copy more
        // than 2 s newer comes down, and a local copy more than 2 s newer goes up unless it is
        // listed in bring_down. Within 2 s nothing is copied.
        if (!local && remote) bring = true;
        else if (local && !remote) send = true;
        else if (local && remote) {
            // For example, remote at 10.0 s and local at 13.5 s give -3.5 s: the file is sent up,
            // or brought down if it is listed.
            const __int128 diff = time_ns(*remote) - time_ns(*local);
            if (diff > two_seconds_ns) bring = true;
            else if (diff < -two_seconds_ns) (listed(rel) ? bring : send) = true;
        }
        if (bring) {
            if (auto s = cloud_copy_file(rel, cloud / rel, settings / rel, true); s) ++down;
            else write_log_line(fmt::format("[cloud] not brought down: {}", s.error()));
        } else if (send) {
            if (auto s = cloud_copy_file(rel, settings / rel, cloud / rel, false); s) ++up;
            else write_log_line(fmt::format("[cloud] not sent up: {}", s.error()));
        }
    }
    if (down > 0 || up > 0) write_log_line(fmt::format("[cloud] {} brought down, {} sent up", down, up));
    daily_archive(settings, cloud);
    // Only the number of files brought down is returned; files sent up are just logged.
    return down;
}

void cloud_startup_pass(std::shared_ptr<CloudSyncContext> context, std::vector<std::string> written, Shell& app) {
    const auto start = std::chrono::steady_clock::now();
    const unsigned n = cloud_sync_pass(context->settings, context->cloud, written);
    // Marked as ended even when nothing came down, which turns cloud_bring_down off from here on.
    context->pass_ended.store(true);
    if (n == 0) return;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    write_log_line(fmt::format("[cloud] the start-up pass ended after {} ms", ms.count()));
    // Listeners hear of a change only when something came down.
    config_changed_emit(app);
}

void cloud_bring_down(const CloudSyncContext& context, const fs::path& path) {
    // Once the start-up pass has ended, on-demand fetches stop.
    if (context.pass_ended.load()) return;
    if (!path_inside(path, context.settings)) return;
    const fs::path rel = path.lexically_normal().lexically_relative(context.settings.lexically_normal());
    // The settings folder itself and machine-only entries are never fetched.
    if (rel.empty() || rel == "." || machine_only_entry(context.settings, rel)) return;
    const auto remote = sync_entry_time(context.cloud, rel);
    if (!remote) return;
    const auto local = mtime_following(path);
    // The file is fetched only when the local one is missing or the cloud copy is more than 2 s
    // newer.
    if (local && time_ns(*remote) - time_ns(*local) <= two_seconds_ns) return;
    if (auto s = cloud_copy_file(rel, context.cloud / rel, path, true); !s)
        write_log_line(fmt::format("[cloud] not brought down on demand: {}", s.error()));
}

}  // namespace sorvin
