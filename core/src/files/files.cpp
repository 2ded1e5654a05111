/*
 * Answers the pages' questions about the file system: whether paths exist, the home folder, a
 * folder's entries, a bounded name search, and opening a folder on the desktop, plus a sweep that
 * deletes old entries. Before touching the disk, each path-taking query first requires an absolute
 * path without an embedded NUL. Errors are collected in std::error_code values, so a failing call
 * gives false or a failed result instead of throwing. fs_find hands fs_find_run to the blocking
 * pool and delivers its result through the callback.
 */
#include "files/files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <tuple>

#include <fmt/format.h>

#include "base/text.hpp"
#include "base/unicode.hpp"
#include "ipc/runtime.hpp"
#include "config/commands.hpp"

namespace sorvin {

std::vector<bool> fs_exists(const std::vector<std::string>& paths) {
    std::vector<bool> out;
    out.reserve(paths.size());
    for (const auto& p : paths) {
        std::error_code ec;
        // A path with an embedded NUL would reach the system calls cut short at the NUL, so it is
        // answered false; an error from exists() also yields false.
        out.push_back(!p.empty() && p.front() == '/' && p.find('\0') == std::string::npos &&
                      std::filesystem::exists(std::filesystem::path(p), ec));
    }
    return out;
}

void remove_older_than(const std::filesystem::path& folder, std::int64_t age_seconds,
                       std::optional<std::int64_t> now_secs, bool (*pick)(std::string_view name)) {
    // A caller-supplied now lets the age test run against a fixed clock.
    const std::int64_t now = now_secs.value_or(static_cast<std::int64_t>(std::time(nullptr)));
    DIR* d = ::opendir(folder.c_str());
    if (d == nullptr) return;
    while (dirent* e = ::readdir(d)) {
        if (pick && !pick(e->d_name)) continue;
        struct stat st {};
        // The entry is looked up relative to the opened folder and a link's own time is read, so
        // the age is the link's, not its target's.
        if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        // With age 3600 and now 10000, an entry modified at 6000 (4000 old) is removed, one at
        // 6400 (exactly 3600) is kept, and a future time gives a negative age and is kept.
        if (now - static_cast<std::int64_t>(st.st_mtim.tv_sec) > age_seconds) ::unlinkat(::dirfd(d), e->d_name, 0);
    }
    ::closedir(d);
}

std::string fs_home() {
    // An empty HOME falls through to the password database.
    if (auto home = env_utf8("HOME"); home && !home->empty()) return *home;
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return {};
}

namespace {

bool absolute_clean(const std::string& p) { return !p.empty() && p.front() == '/' && p.find('\0') == std::string::npos; }

}  // namespace

bool fs_is_dir(const std::string& path) {
    std::error_code ec;
    return absolute_clean(path) && std::filesystem::is_directory(std::filesystem::path(path), ec);
}

Result<Json> fs_list(const std::string& path, bool show_hidden) {
    if (!absolute_clean(path)) return fail("not an absolute path");
    std::error_code ec;
    std::filesystem::directory_iterator it(std::filesystem::path(path), ec);
    if (ec) return fail(ec.message());
    std::vector<std::pair<std::string, bool>> entries;
    // increment(ec) reports errors instead of throwing; a failure partway through fails the whole
    // listing rather than returning part of it.
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (ec) return fail(ec.message());
        std::string name = it->path().filename().string();
        if (!show_hidden && name.starts_with('.')) continue;
        std::error_code dir_ec;
        // The type is read with links followed, so a link to a folder lists as a folder; an
        // unreadable type lists as not a folder.
        entries.emplace_back(std::move(name), it->is_directory(dir_ec));
    }
    // Pairs sort by name in byte order ("B" before "a"); names are unique in one folder, so the
    // flag never decides.
    std::sort(entries.begin(), entries.end());
    Json out = Json::array();
    for (auto& [name, dir] : entries) out.push_back(Json{{"name", name}, {"dir", dir}});
    return out;
}

Result<Json> fs_find_run(const std::string& path, const std::string& query, std::optional<std::uint32_t> limit,
                         std::optional<bool> show_hidden) {
    namespace fs = std::filesystem;
    if (!absolute_clean(path)) return fail("not an absolute path");
    std::error_code ec;
    // An error explains itself; otherwise the path exists but is not a folder.
    if (!fs::is_directory(fs::path(path), ec)) return fail(ec ? ec.message() : fmt::format("not a folder: {}", path));
    const std::string wanted = lower_full(trim_ascii(query));
    const std::size_t most = limit.value_or(40);
    const bool hidden = show_hidden.value_or(false);
    constexpr int deepest = 12;
    constexpr std::size_t most_entries = 50'000;

    struct Found {
        int rank;  // 0 the whole name, 1 its beginning, 2 anywhere in it
        int depth;
        std::string name, path;
        bool dir;
    };
    std::vector<Found> found;
    // A query of only spaces trims to empty and, like a limit of 0, gives an empty array without
    // walking.
    if (wanted.empty() || most == 0) return Json::array();
    std::size_t seen = 0;
    // Breadth first, so a bounded walk keeps the shallow matches a person means.
    std::vector<fs::path> level{fs::path(path)};
    for (int depth = 1; depth <= deepest && !level.empty() && seen < most_entries; ++depth) {
        std::vector<fs::path> next;
        for (const auto& folder : level) {
            fs::directory_iterator it(folder, ec);
            if (ec) continue;  // an unreadable folder below is passed over
            // seen counts every entry read, hidden ones included, across all folders, so the 50
            // 000 cap bounds the work however many names match.
            for (; it != fs::directory_iterator() && seen < most_entries; it.increment(ec)) {
                if (ec) break;
                ++seen;
                std::string name = it->path().filename().string();
                if (!hidden && name.starts_with('.')) continue;
                std::error_code kind_ec;
                // Links are listed but never entered: a link to a parent would loop.
                const bool dir = it->is_directory(kind_ec);
                // Because dir follows links, a link to a folder is reported with dir true yet
                // never queued for the next level.
                if (dir && !it->is_symlink(kind_ec)) next.push_back(it->path());
                const std::string folded = lower_full(name);
                const auto at = folded.find(wanted);
                if (at == std::string::npos) continue;
                // For query "src": "src" ranks 0, "src-old" ranks 1, "mysrc" ranks 2.
                const int rank = folded == wanted ? 0 : at == 0 ? 1 : 2;
                found.push_back({rank, depth, std::move(name), it->path().string(), dir});
            }
        }
        level = std::move(next);
    }
    std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
        return std::tie(a.rank, a.depth, a.name, a.path) < std::tie(b.rank, b.depth, b.name, b.path);
    });
    Json out = Json::array();
    // The limit is applied after the sort, so the best matches from the whole walk are kept, not
    // the first ones found.
    for (std::size_t i = 0; i < found.size() && i < most; ++i) {
        out.push_back(Json{{"name", found[i].name}, {"path", found[i].path}, {"dir", found[i].dir}});
    }
    return out;
}

void fs_find(std::string path, std::string query, std::optional<std::uint32_t> limit, std::optional<bool> show_hidden,
             Later later) {
    // Everything the task needs is moved into it; later is called on the pool thread.
    spawn_blocking([path = std::move(path), query = std::move(query), limit, show_hidden, later = std::move(later)] {
        later(fs_find_run(path, query, limit, show_hidden));
    });
}

Status open_in_system(const std::string& path) {
    if (!fs_is_dir(path)) return fail(fmt::format("not a folder: {}", path));
    // The canonical form: the opener gets the folder itself, never a name a
    // link could turn into something else between the check and the open.
    std::error_code ec;
    // canonical resolves every link, and the result is checked again, so the opener receives the
    // resolved folder.
    const auto real = std::filesystem::canonical(std::filesystem::path(path), ec);
    if (ec || !std::filesystem::is_directory(real, ec)) return fail(fmt::format("not a folder: {}", path));
    return open_with_desktop(real.string());
}

}  // namespace sorvin
