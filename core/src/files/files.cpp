#include "files/files.hpp"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include <fmt/format.h>

#include "base/text.hpp"
#include "config/commands.hpp"

namespace sorvin {

std::vector<bool> fs_exists(const std::vector<std::string>& paths) {
    std::vector<bool> out;
    out.reserve(paths.size());
    for (const auto& p : paths) {
        std::error_code ec;
        out.push_back(!p.empty() && p.front() == '/' && p.find('\0') == std::string::npos &&
                      std::filesystem::exists(std::filesystem::path(p), ec));
    }
    return out;
}

std::string fs_home() {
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
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (ec) return fail(ec.message());
        std::string name = it->path().filename().string();
        if (!show_hidden && name.starts_with('.')) continue;
        std::error_code dir_ec;
        entries.emplace_back(std::move(name), it->is_directory(dir_ec));
    }
    std::sort(entries.begin(), entries.end());
    Json out = Json::array();
    for (auto& [name, dir] : entries) out.push_back(Json{{"name", name}, {"dir", dir}});
    return out;
}

Status open_in_system(const std::string& path) {
    if (!fs_is_dir(path)) return fail(fmt::format("not a folder: {}", path));
    // The canonical form: the opener gets the folder itself, never a name a
    // link could turn into something else between the check and the open.
    std::error_code ec;
    const auto real = std::filesystem::canonical(std::filesystem::path(path), ec);
    if (ec || !std::filesystem::is_directory(real, ec)) return fail(fmt::format("not a folder: {}", path));
    return open_with_desktop(real.string());
}

}  // namespace sorvin
