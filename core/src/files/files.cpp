#include "files/files.hpp"

#include <pwd.h>
#include <unistd.h>

#include <filesystem>

#include "base/text.hpp"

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

}  // namespace sorvin
