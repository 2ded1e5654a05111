/*
 * Lists, reads and writes team roles in the roles folder, merging in the names held by the cloud
 * sync's copy. Listing reads each local file for its first line and adds stems found only in the
 * cloud as still coming. Reading matches a loose name against the kept stems, brings the file down
 * from the cloud, then checks it. Names pass listed_role at every step, and stem_of relies on that
 * for its ".md" suffix. The commands do their file work on the blocking pool, and writing for
 * another host is refused before any file is touched.
 */
#include "status/team_roles.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include <algorithm>
#include <functional>

#include "base/os_error.hpp"
#include "base/text.hpp"
#include "base/unicode.hpp"
#include "base/utf8_decode.hpp"
#include "config/cloud_sync.hpp"
#include "config/file_read.hpp"
#include "config/folder.hpp"
#include "ipc/runtime.hpp"
#include "plugins/plugin_id.hpp"
#include "remote/enabled.hpp"
#include "remote/remote_error.hpp"
#include "remote/shipped_text.hpp"
#include "teamrules/teamrules.hpp"

namespace fs = std::filesystem;

namespace sorvin {

namespace {

// For example, "lead.md" is listed, while ".md", ".lead.md", "team lead.md" and "lead.txt" are
// not.
bool listed_role(std::string_view name) {
    if (!name.ends_with(".md")) return false;
    const std::string_view stem = name.substr(0, name.size() - 3);
    return !stem.empty() && !stem.starts_with('.') && stem.find(' ') == std::string_view::npos;
}

// Precondition: name ends in ".md", as listed_role checks.
std::string stem_of(std::string_view name) { return std::string(name.substr(0, name.size() - 3)); }

// Names come in listing order, unsorted; a folder that cannot be opened gives an empty list.
std::vector<std::string> local_names(const fs::path& folder) {
    std::vector<std::string> out;
    DIR* d = ::opendir(folder.c_str());
    if (d == nullptr) return out;
    while (dirent* e = ::readdir(d))
        if (listed_role(e->d_name)) out.emplace_back(e->d_name);
    ::closedir(d);
    return out;
}

// The roles folder's place in the cloud's copy, when it lies inside the settings folder.
std::optional<fs::path> cloud_roles_folder(const fs::path& folder, const CloudSyncContext& cloud) {
    // For example, settings /s and folder /s/team/roles give team/roles, so the cloud path is
    // <cloud>/team/roles; a folder outside /s starts with ".." and gets nothing.
    const fs::path rel = folder.lexically_normal().lexically_relative(cloud.settings.lexically_normal());
    if (rel.empty() || *rel.begin() == "..") return std::nullopt;
    return cloud.cloud / rel;
}

// The names the cloud's copy holds (placeholders for the files they stand
// for), transfers in progress left out, sorted, without repeats.
std::vector<std::string> cloud_names(const fs::path& folder, const std::shared_ptr<CloudSyncContext>& cloud) {
    std::vector<std::string> out;
    // With no cloud, or with a sync pass already ended, the cloud adds no names.
    if (!cloud || cloud->pass_ended.load()) return out;
    const auto there = cloud_roles_folder(folder, *cloud);
    if (!there) return out;
    DIR* d = ::opendir(there->c_str());
    if (d == nullptr) return out;
    while (dirent* e = ::readdir(d)) {
        std::string name = e->d_name;
        struct stat st {};
        // Only regular files count, and symlinks are not followed, so a link is dropped.
        if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
        if (name.ends_with(".part") || (name.starts_with('.') && name.ends_with(".new"))) continue;
        // A placeholder ".lead.md.icloud" (12 bytes) becomes substr(1, 4), which is "lead.md"; the
        // size test keeps a bare ".icloud" from being cut to nothing.
        if (name.size() > 7 && name.starts_with('.') && name.ends_with(".icloud")) name = name.substr(1, name.size() - 8);
        out.push_back(std::move(name));
    }
    ::closedir(d);
    // Sorting lets unique drop a placeholder and a real file that name the same role.
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

template <class T, class Key>
void sort_lower(std::vector<T>& items, Key key) {
    std::vector<std::pair<std::string, T>> keyed;
    // Each key is computed once and each item is moved in; the stable sort keeps names whose
    // lower-cased forms match in their earlier order.
    for (auto& item : items) keyed.emplace_back(lower_full(key(item)), std::move(item));
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    items.clear();
    for (auto& [k, item] : keyed) items.push_back(std::move(item));
}

}  // namespace

std::string role_first_line(std::string_view text) {
    std::size_t start = 0;
    for (;;) {
        const auto nl = text.find('\n', start);
        // Each line is trimmed, then all its leading "#"s are taken off and it is trimmed again,
        // so "## Lead dev" gives "Lead dev" and a line of only "#"s counts as empty.
        std::string_view piece = trim_white_space(text.substr(start, nl == std::string_view::npos ? nl : nl - start));
        while (piece.starts_with('#')) piece.remove_prefix(1);
        piece = trim_white_space(piece);
        if (!piece.empty()) return std::string(utf8_first_chars(piece, 120));
        // Text with no non-empty line gives an empty string.
        if (nl == std::string_view::npos) return {};
        start = nl + 1;
    }
}

std::vector<std::string> kept_role_names(const fs::path& folder, const std::shared_ptr<CloudSyncContext>& cloud) {
    std::vector<std::string> names = local_names(folder);
    // Cloud names are checked with listed_role here, since cloud_names does not filter them.
    for (auto& n : cloud_names(folder, cloud))
        if (listed_role(n)) names.push_back(std::move(n));
    sort_lower(names, [](const std::string& n) { return n; });
    // unique drops only exact repeats that the stable sort left side by side.
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

Json team_roles_in(const fs::path& folder, const std::shared_ptr<CloudSyncContext>& cloud) {
    std::vector<Json> roles;
    std::vector<std::string> stems;
    for (const auto& name : local_names(folder)) {
        const FileRead r = file_read(folder / name);
        // A local file that cannot be read or is not UTF-8 is left out entirely and its stem is
        // not recorded, so a cloud copy of the same name can still be listed as coming.
        if (!r.ok() || !is_utf8(r.bytes)) continue;
        stems.push_back(stem_of(name));
        roles.push_back({{"name", stems.back()}, {"path", path_text(folder / name)},
                         {"about", role_first_line(r.bytes)}, {"coming", false}});
    }
    for (const auto& name : cloud_names(folder, cloud)) {
        if (!listed_role(name)) continue;
        const std::string stem = stem_of(name);
        // A cloud name whose stem a local role already has is skipped; the path given is where the
        // file lands here once it is brought down.
        if (std::find(stems.begin(), stems.end(), stem) != stems.end()) continue;
        stems.push_back(stem);
        roles.push_back({{"name", stem}, {"path", path_text(folder / name)}, {"about", ""}, {"coming", true}});
    }
    // The key is each role's "name", so all roles sort case-insensitively together.
    sort_lower(roles, [](const Json& r) { return r["name"].get<std::string>(); });
    return Json(roles);
}

Result<Json> team_role_read_in(const fs::path& folder, std::string_view name,
                               const std::shared_ptr<CloudSyncContext>& cloud) {
    const std::string asked(trim_white_space(name));
    std::vector<std::string> stems;
    // Matching runs against the same merged names a listing gives, so a role standing only in the
    // cloud's copy can be found.
    for (const auto& n : kept_role_names(folder, cloud)) stems.push_back(stem_of(n));
    std::optional<std::string> found;
    if (!asked.empty()) {
        const std::string lower = lower_full(asked);
        const std::string slug = lower_full(role_slug(asked));
        // Three passes run in order, each over all stems: exact, then lower-cased, then the
        // lower-cased role_slug of the asked name. The first pass with a match wins, and within a
        // pass the first stem in sorted order wins.
        for (const auto& pick : {std::function<bool(const std::string&)>([&](const std::string& s) { return s == asked; }),
                                 std::function<bool(const std::string&)>([&](const std::string& s) { return lower_full(s) == lower; }),
                                 std::function<bool(const std::string&)>([&](const std::string& s) { return lower_full(s) == slug; })}) {
            auto it = std::find_if(stems.begin(), stems.end(), pick);
            if (it != stems.end()) {
                found = *it;
                break;
            }
        }
    }
    if (!found) {
        // An empty or unmatched name is an error that names the kept stems, or says none is kept.
        if (stems.empty()) return std::unexpected(fmt::format("no role is kept as \"{}\"; none is kept yet", asked));
        return std::unexpected(fmt::format("no role is kept as \"{}\"; kept: {}", asked, fmt::join(stems, ", ")));
    }
    const fs::path file = folder / (*found + ".md");
    // The file is brought down before it is read, since it may stand only in the cloud's copy.
    if (cloud) cloud_bring_down(*cloud, file);
    const FileRead r = file_read(file);
    if (!r.ok()) return std::unexpected(os_error_text(r.error));
    if (!is_utf8(r.bytes)) return std::unexpected("stream did not contain valid UTF-8");
    // A file holding only white space counts as no role.
    if (trim_white_space(r.bytes).empty()) return std::unexpected(fmt::format("the role kept as \"{}\" is empty", *found));
    return Json{{"name", *found}, {"path", path_text(file)}, {"text", r.bytes}};
}

Result<Json> team_roles() {
    return run_blocking([] { return Result<Json>(team_roles_in(team_roles_folder(), cloud_sync_active())); });
}

Result<Json> team_role_read(std::string name) {
    return run_blocking([&] { return team_role_read_in(team_roles_folder(), name, cloud_sync_active()); });
}

Result<Json> team_role_write(std::string name, std::string text, std::optional<std::string> host) {
    // Any non-empty host is refused here, with "off" while remote work is disabled and otherwise
    // "notbuilt"; nothing is written locally.
    if (host && !host->empty()) {
        // Roles written on a paired machine go over the remote link; while
        // remote work is off the call is refused the way the link refuses it.
        if (!remote_enabled()) return std::unexpected(remote_error_value(remote_error_new("off", *host, {})));
        return std::unexpected(remote_error_value(remote_error_new("notbuilt", *host, {})));
    }
    return run_blocking([&]() -> Result<Json> {
        auto path = role_file_write(team_roles_folder(), name, text, cloud_sync_active());
        if (!path) return std::unexpected(path.error());
        return Json(*path);
    });
}

Result<Json> team_plugin_role(std::string plugin, std::string shipped) {
    // The plug-in id is checked before the blocking pool is used.
    if (auto ok = plugin_id_valid(plugin); !ok) return std::unexpected(ok.error());
    return run_blocking([&]() -> Result<Json> {
        auto kept = plugin_role_keep(team_roles_folder(), plugin, shipped, cloud_sync_active());
        if (!kept) return std::unexpected(kept.error());
        return Json{{"path", kept->path}, {"text", kept->text}};
    });
}

}  // namespace sorvin
