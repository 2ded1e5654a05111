#include "hireguard/hireguard.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <vector>

#include "base/text.hpp"

namespace fs = std::filesystem;

namespace sorvin {
namespace {

bool is_space_trimmed(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000 || c == 0xFEFF;
}

// The other user's home folder and what follows it, when the path names one.
// Only plain names may follow: a "." or ".." could lead anywhere.
std::optional<std::vector<std::string>> rest_after_other_home(const fs::path& path) {
    std::vector<std::string> parts;
    for (const auto& c : path) {
        std::string s = c.string();
        // A trailing separator shows up as an empty component; it names nothing.
        if (!s.empty()) parts.push_back(std::move(s));
    }
    if (parts.empty() || parts[0] != "/") return std::nullopt;
    std::size_t first_rest;
    if (parts.size() >= 2 && parts[1] == "root") {
        // Linux keeps the administrator's home outside /home.
        first_rest = 2;
    } else if (parts.size() >= 3 && (parts[1] == "Users" || parts[1] == "home") &&
               parts[2] != "Shared" && parts[2] != "." && parts[2] != "..") {
        first_rest = 3;
    } else {
        return std::nullopt;
    }
    std::vector<std::string> rest;
    for (std::size_t i = first_rest; i < parts.size(); ++i) {
        if (parts[i] == "." || parts[i] == ".." || parts[i] == "/") return std::nullopt;
        rest.push_back(parts[i]);
    }
    return rest;
}

}  // namespace

std::string space_trim(std::string_view text) {
    return std::string(trim_code_points(text, is_space_trimmed));
}

std::string expand_tilde(std::string_view path, std::string_view home) {
    std::string trimmed = space_trim(path);
    if (trimmed.empty() || trimmed == "~") return std::string(home);
    if (trimmed.starts_with("~/")) return std::string(home) + trimmed.substr(1);
    return trimmed;
}

fs::path home_folder_checked(const fs::path& path, const std::optional<fs::path>& home) {
    if (!home) return path;
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) return path;
    // Only a plain "not there" lets the path move; an answer we cannot read
    // (no permission, a file where a folder should be) leaves it alone.
    if (errno != ENOENT) return path;
    auto rest = rest_after_other_home(path);
    if (!rest) return path;
    fs::path candidate = *home;
    for (const auto& part : *rest) candidate /= part;
    if (::stat(candidate.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return candidate;
    return path;
}

}  // namespace sorvin
