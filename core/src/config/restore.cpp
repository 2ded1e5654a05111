/*
 * Backs up the settings folder to an archive at a full path and restores the folder from such an
 * archive. A restore first vets the archive: its path, size and readability, each entry's name,
 * kind and size, and that it holds at least one known settings file. Then, under a process-wide
 * mutex and the cloud-sync lock, it unpacks the archive into a "<name>.restoring-<time>" folder
 * beside the settings folder. restore_swap moves the current shareable entries into a dated
 * "before-restore" folder and the unpacked entries into place, recording each rename so that a
 * failure reverses them all. Afterwards the shell and agent checks compare the restored files with
 * the kept ones, restore_keep_remote merges the kept settings.json back through
 * settings_text_keep_remote, and restore_prune trims old kept folders.
 */
#include "config/restore.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <fmt/format.h>
#include <mutex>
#include <system_error>
#include <vector>

#include "base/json.hpp"
#include "base/owned_fd.hpp"
#include "config/archive.hpp"
#include "config/atomic_write.hpp"
#include "config/cloud_sync.hpp"
#include "config/file_read.hpp"
#include "config/folder.hpp"
#include "config/log.hpp"
#include "config/shipped.hpp"
#include "ipc/runtime.hpp"
#include "base/pseudo_terminal.hpp"

namespace fs = std::filesystem;

namespace sorvin {
namespace {

// The archive limit is tested against the file's size before it is opened. entry_size_limit
// applies to each entry's recorded size, and kept_folders is how many before-restore folders
// restore_prune leaves.
constexpr std::uintmax_t archive_size_limit = 52'428'800;
constexpr std::uint64_t entry_size_limit = 20'971'520;
constexpr std::size_t kept_folders = 3;

// One restore at a time.
std::mutex restore_mutex;

// stat follows links, so a link whose target is missing counts as absent when kept_folder_name and
// restore_swap test a name.
bool exists_following(const fs::path& p) {
    struct stat st{};
    return ::stat(p.c_str(), &st) == 0;
}

// An unreadable or unparsable file yields a null value, which the checks treat like a missing
// earlier file.
Json json_file_value(const fs::path& path) { return json_file_read(path).value_or(Json()); }

// The value at `keys`, null when a step is missing or not an object.
Json json_member(const Json& value, std::initializer_list<std::string_view> keys) {
    const Json* at = json_at(value, keys);
    return at ? *at : Json();
}

// Names are compared whole, so only a top-level entry counts: "sub/keys.json" does not mark the
// archive as a settings backup.
bool is_marker(std::string_view name) {
    return name == "keys.json" || name == "buttons.json" || name == "agents.json" || name == "settings.json";
}

// The check of one entry's name, kind and size, before anything is written.
Status entry_check(const ZipEntry& entry) {
    // Rejects empty or absolute names, backslashes, embedded NULs and any ".." component. For
    // example, "a/../../x" fails as "reaches-outside:a/../../x", while "a..b/x" passes because
    // only whole parts are compared.
    const std::string& name = entry.name;
    bool outside = name.empty() || name.front() == '/' || name.find('\\') != std::string::npos ||
                   name.find('\0') != std::string::npos;
    for (const auto& part : fs::path(name))
        if (part == "..") outside = true;
    if (outside) return fail("reaches-outside:" + name);
    if (entry.unix_mode && S_ISLNK(*entry.unix_mode)) return fail("holds-a-link:" + name);
    if (entry.size > entry_size_limit) return fail("entry-too-large:" + name);
    return ok();
}

Status settings_json_write(const fs::path& path, const Json& value) {
    return atomic_write(path, json_pretty(value), false, full_sync);
}

// Every rename a swap has made, so that a failure at any step puts them back.
class Renames {
public:
    // A rename is recorded only after it succeeds, so undo moves back only what was really moved.
    Status move(const fs::path& from, const fs::path& to) {
        if (::rename(from.c_str(), to.c_str()) != 0) return fail(errno_text(errno));
        done_.push_back({from, to});
        return ok();
    }
    void undo() {
        // Reverses the renames newest first, so a move that depended on an earlier one is undone
        // before that one.
        for (auto it = done_.rbegin(); it != done_.rend(); ++it) ::rename(it->second.c_str(), it->first.c_str());
        done_.clear();
    }

private:
    std::vector<std::pair<fs::path, fs::path>> done_;
};

// This machine's own files inside `workspaces` (the state and history files of
// its workspaces) go into the staging folder's `workspaces`, taking the place
// of any the archive brought, so that they come back with it.
Status workspace_files_keep(const fs::path& folder, const fs::path& staging, Renames& renames) {
    const fs::path mine = folder / "workspaces";
    struct stat st{};
    // Nothing to keep when `workspaces` is absent or is not a real directory; lstat does not
    // follow a link here.
    if (::lstat(mine.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return ok();
    auto names = folder_entry_names(mine);
    if (!names) return fail(names.error());
    const fs::path theirs = staging / "workspaces";
    for (const auto& name : *names) {
        // machine_only_entry decides file by file; only those files are carried over, so shared
        // workspace files come from the archive.
        if (!machine_only_entry(folder, fs::path("workspaces") / name)) continue;
        // The staging `workspaces` folder is made on the first kept file; EEXIST is accepted
        // because the archive may already hold that folder.
        if (::mkdir(theirs.c_str(), 0777) != 0 && errno != EEXIST) return fail(errno_text(errno));
        std::error_code ec;
        // Any archive copy with the same name is removed first so the rename can take its place.
        fs::remove_all(theirs / name, ec);
        if (ec) return fail(ec.message());
        if (auto s = renames.move(mine / name, theirs / name); !s) return s;
    }
    return ok();
}

fs::path kept_folder_name(const fs::path& parent, const std::string& name, std::time_t now) {
    // For name "sorvin" at time 1000 the base is "sorvin.before-restore-<today>-1000". If that
    // already exists, the next tries are "…-1000-1", then "…-1000-2", until a free name is found.
    const std::string base = fmt::format("{}.before-restore-{}-{}", name, today_date_text(), now);
    fs::path kept = parent / base;
    for (int i = 1; exists_following(kept); ++i) kept = parent / fmt::format("{}-{}", base, i);
    return kept;
}

}  // namespace

Result<std::string> config_backup(const fs::path& folder, const std::string& to) {
    // Only a path starting with '/' is accepted, so the archive is never written relative to the
    // process's working directory.
    if (to.empty() || to.front() != '/') return fail("the archive needs a full path");
    return settings_zip_to_file(folder, to);
}

Result<std::optional<fs::path>> restore_swap(const fs::path& folder, const fs::path& staging, const fs::path& parent,
                                             const std::string& name) {
    Renames renames;
    std::optional<fs::path> kept;
    // `made` records that the swap created `folder` itself, so the roll-back removes it again.
    bool made = false;
    // Puts everything back and drops what the swap made, then fails with `text`.
    auto roll_back = [&](std::string text) -> Result<std::optional<fs::path>> {
        renames.undo();
        // After undo, the kept folder and a newly created folder are empty again, so rmdir can
        // remove them; rmdir leaves a non-empty folder in place.
        if (kept) ::rmdir(kept->c_str());
        if (made) ::rmdir(folder.c_str());
        return fail(std::move(text));
    };

    // With no settings folder there is nothing to keep: the answer stays empty and only the
    // staging entries move in.
    if (!exists_following(folder)) {
        std::error_code ec;
        fs::create_directories(folder, ec);
        if (ec) return fail(ec.message());
        made = true;
    } else {
        kept = kept_folder_name(parent, name, std::time(nullptr));
        // mkdir fails if the name was taken since kept_folder_name checked it, and this happens
        // before any rename, so there is nothing to undo.
        if (::mkdir(kept->c_str(), 0777) != 0) return fail(errno_text(errno));
        // This machine's workspace files move into staging first, so the later moves bring them
        // back into the folder inside the archive's `workspaces`.
        if (auto s = workspace_files_keep(folder, staging, renames); !s) return roll_back(s.error());
        auto names = folder_entry_names(folder);
        if (!names) return roll_back(names.error());
        for (const auto& entry : *names) {
            // Machine-only entries stay in the folder; all others go to the kept folder, which
            // frees their names for the staging entries.
            if (machine_only_name(path_text(entry))) continue;
            if (auto s = renames.move(folder / entry, *kept / entry); !s) return roll_back(s.error());
        }
    }
    auto names = folder_entry_names(staging);
    if (!names) return roll_back(names.error());
    for (const auto& entry : *names) {
        // The archive's machine-only entries are skipped and removed with the staging folder, so
        // they never replace this machine's own entries.
        if (machine_only_name(path_text(entry))) continue;
        if (auto s = renames.move(staging / entry, folder / entry); !s)
            return roll_back(fmt::format("could not put {} in place: {}", path_text(entry), s.error()));
    }
    return kept;
}

std::optional<std::string> restore_shell_check(const fs::path& folder, const std::optional<fs::path>& kept) {
    // A shell program in the restored settings.json that differs from the kept one is cleared,
    // along with the arguments; failing that, a non-empty argument list that differs is cleared.
    // For example, kept "/bin/zsh" and restored "/usr/bin/fish" writes program "" and args [] and
    // answers "; shell cleared: /usr/bin/fish". With no kept folder, any non-empty program counts
    // as new. If the write fails, no note is answered.
    Json restored = json_file_value(folder / "settings.json");
    const Json before = kept ? json_file_value(*kept / "settings.json") : Json();
    auto program = [](const Json& settings) {
        const Json p = json_member(settings, {"shell", "program"});
        return p.is_string() ? p.get<std::string>() : std::string();
    };
    const std::string p = program(restored);
    const Json a = json_member(restored, {"shell", "args"});
    std::string shown;
    if (!p.empty() && p != program(before)) shown = p;
    else if (a.is_array() && !a.empty() && a != json_member(before, {"shell", "args"})) shown = json_compact(a);
    else return std::nullopt;
    restored["shell"]["program"] = "";
    restored["shell"]["args"] = Json::array();
    if (!settings_json_write(folder / "settings.json", restored)) return std::nullopt;
    return "; shell cleared: " + shown;
}

std::optional<std::string> restore_agent_lines_check(const fs::path& folder, const std::optional<fs::path>& kept) {
    // An agent's "start" or "closed" line stays only when it equals the kept agents.json value or
    // the shipped default; any other value is erased. Clearing a.start and b.closed answers ";
    // agent lines cleared: a.start, b.closed". A file or agent that is not an object is left as it
    // is.
    Json restored = json_file_value(folder / "agents.json");
    if (!restored.is_object()) return std::nullopt;
    const Json before = kept ? json_file_value(*kept / "agents.json") : Json();
    Json shipped;
    if (auto text = shipped_default_text("agents.json")) shipped = json_parse(*text).value_or(Json());
    std::vector<std::string> cleared;
    for (auto& [agent, value] : restored.items()) {
        if (!value.is_object()) continue;
        for (const char* field : {"start", "closed"}) {
            if (!value.contains(field)) continue;
            const Json& line = value[field];
            if (line == json_member(before, {agent, field}) || line == json_member(shipped, {agent, field})) continue;
            value.erase(field);
            cleared.push_back(agent + "." + field);
        }
    }
    if (cleared.empty()) return std::nullopt;
    if (!settings_json_write(folder / "agents.json", restored)) return std::nullopt;
    std::string note = "; agent lines cleared: ";
    for (std::size_t i = 0; i < cleared.size(); ++i) note += (i ? ", " : "") + cleared[i];
    return note;
}

void restore_keep_remote(const fs::path& folder, const std::optional<fs::path>& kept) {
    FileRead restored = file_read(folder / "settings.json");
    // If the restored settings cannot be read there is nothing to merge; if the kept copy cannot
    // be read, no earlier text is passed.
    if (!restored.ok()) return;
    std::optional<std::string> before;
    if (kept) {
        FileRead read = file_read(*kept / "settings.json");
        if (read.ok()) before = std::move(read.bytes);
    }
    auto text = settings_text_keep_remote(restored.bytes, before);
    // Writes only when the merged text differs. A write failure is only logged, because the
    // restore has already taken place.
    if (!text || *text == restored.bytes) return;
    if (auto s = atomic_write(folder / "settings.json", *text, false, full_sync); !s)
        write_log_line("[restore] this Mac's own settings not put back: " + s.error());
}

void restore_prune(const fs::path& parent, const std::string& name) {
    // The prefix matches kept folders only, not the "<name>.restoring-" staging folders.
    const std::string prefix = name + ".before-restore-";
    std::vector<std::pair<struct timespec, fs::path>> kept;
    std::error_code ec;
    for (fs::directory_iterator it(parent, ec), end; !ec && it != end; it.increment(ec)) {
        if (!path_text(it->path().filename()).starts_with(prefix)) continue;
        struct stat st{};
        if (::lstat(it->path().c_str(), &st) == 0) kept.emplace_back(st.st_mtim, it->path());
    }
    // Sorts newest first by modification time, seconds then nanoseconds, so the entries from index
    // kept_folders on are the oldest. With five kept folders, the two oldest are removed. Errors
    // are absorbed through ec.
    std::sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) {
        return a.first.tv_sec != b.first.tv_sec ? a.first.tv_sec > b.first.tv_sec : a.first.tv_nsec > b.first.tv_nsec;
    });
    for (std::size_t i = kept_folders; i < kept.size(); ++i) fs::remove_all(kept[i].second, ec);
}

Result<std::string> config_restore(const fs::path& folder, const std::string& from) {
    // Every step up to the marker test only reads, so a rejected archive leaves the folder
    // untouched.
    if (from.empty() || from.front() != '/') return fail("needs-full-path");
    struct stat st{};
    // A missing folder is allowed, because restore_swap creates it; an existing path that is not a
    // directory is refused.
    if (::stat(folder.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) return fail("not-a-folder:" + path_text(folder));
    if (::stat(from.c_str(), &st) != 0) return fail(fmt::format("{}: {}", from, errno_text(errno)));
    if (static_cast<std::uintmax_t>(st.st_size) > archive_size_limit)
        return fail(fmt::format("archive-too-large:{}", static_cast<std::uintmax_t>(st.st_size) / 1'048'576));
    {
        // Opening the file confirms it is readable before zip_entries runs; the descriptor closes
        // at the end of this block.
        OwnedFd fd(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
        if (!fd) return fail(fmt::format("{}: {}", from, errno_text(errno)));
    }
    auto entries = zip_entries(from);
    if (!entries) return fail(entries.error());
    bool ours = false;
    for (const ZipEntry& entry : *entries) {
        if (auto s = entry_check(entry); !s) return fail(s.error());
        ours = ours || is_marker(entry.name);
    }
    if (!ours) return fail("not-ours");
    // "/home/u/conf/" normalises with an empty filename, so its parent_path "/home/u/conf" becomes
    // the leaf, giving parent "/home/u" and name "conf". A root or relative folder has no usable
    // parent and is refused.
    const fs::path normal = folder.lexically_normal();
    const fs::path leaf = normal.filename().empty() ? normal.parent_path() : normal;
    if (!leaf.has_parent_path() || leaf.parent_path() == leaf) return fail("the settings folder has no parent");
    const fs::path parent = leaf.parent_path();
    const std::string name = leaf.has_filename() ? path_text(leaf.filename()) : "sorvin";

    // A second restore waits, and no sync pass sees the folder half swapped.
    std::lock_guard one_restore(restore_mutex);
    // The sync lock is held until return, so sync passes stay blocked through the checks and the
    // pruning as well.
    auto no_pass = cloud_sync_lock();
    // Staging lies in the same parent as the folder, so the swap's renames stay within that
    // directory.
    const fs::path staging = parent / fmt::format("{}.restoring-{}", name, std::time(nullptr));
    auto remove_staging = [&] {
        std::error_code ec;
        fs::remove_all(staging, ec);
    };
    if (auto s = zip_unpack_into(from, staging); !s) {
        remove_staging();
        return fail(s.error());
    }
    auto swapped = restore_swap(folder, staging, parent, name);
    // Staging is removed whether or not the swap worked; after a success it holds only the skipped
    // machine-only entries.
    remove_staging();
    if (!swapped) return fail(swapped.error());
    const std::optional<fs::path>& kept = *swapped;
    std::string answer = kept ? path_text(*kept) : std::string();
    // The checks run after the swap, each against the kept folder's files. Their notes are
    // appended to the kept path, so with no kept folder the answer starts with "; ".
    if (auto note = restore_shell_check(folder, kept)) answer += *note;
    if (auto note = restore_agent_lines_check(folder, kept)) answer += *note;
    restore_keep_remote(folder, kept);
    // Pruning runs last, so the folder kept by this restore counts among the newest.
    restore_prune(parent, name);
    return answer;
}

Result<std::string> config_backup_command(std::string to) {
    // The settings folder is looked up before the work moves to the blocking pool.
    const fs::path folder = settings_folder();
    return run_blocking([&] { return config_backup(folder, to); });
}

Result<std::string> config_restore_command(std::string from) {
    const fs::path folder = settings_folder();
    return run_blocking([&] { return config_restore(folder, from); });
}

}  // namespace sorvin
