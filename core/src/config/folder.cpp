#include "config/folder.hpp"

#include <sys/stat.h>

#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "base/text.hpp"

namespace fs = std::filesystem;

namespace sorvin {
namespace {

// SORVIN_CONFIG, then the former product's KLAVO_CONFIG; an empty or non-UTF-8
// value counts as unset, so an empty SORVIN_CONFIG lets KLAVO_CONFIG decide.
std::optional<std::string> folder_variable() {
    for (const char* name : {"SORVIN_CONFIG", "KLAVO_CONFIG"}) {
        auto v = env_utf8(name);
        if (v && !v->empty()) return v;
    }
    return std::nullopt;
}

bool can_look_up(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0;
}

fs::path settings_folder_init() {
    if (auto v = folder_variable()) return fs::path(*v);
    // A HOME that is set is used as it is, even empty (the folder is then relative).
    std::string home = env_utf8("HOME").value_or("/tmp");
    fs::path folder = fs::path(home) / ".config" / "sorvin";
    fs::path former = fs::path(home) / ".config" / "klavo";
    // The former name's folder moves once, and only while the new one is absent;
    // every failure leaves things as they were and the new path is still the answer.
    if (!can_look_up(folder) && can_look_up(former)) {
        std::error_code ec;
        fs::create_directories(folder.parent_path(), ec);
        fs::rename(former, folder, ec);
    }
    return folder;
}

// Component-wise comparison, so "a//b/" equals "a/b".
bool same_path(const fs::path& a, const fs::path& b) {
    auto parts = [](const fs::path& p) {
        std::vector<std::string> out;
        for (const auto& c : p) {
            std::string s = c.string();
            if (!s.empty()) out.push_back(std::move(s));
        }
        return out;
    };
    return parts(a) == parts(b);
}

bool quiet_window_init() {
    if (!own_config_folder()) return false;
    auto v = env_utf8("SORVIN_QUIET");
    if (!v) return true;
    return trim_white_space(*v) != "0";
}

}  // namespace

const fs::path& settings_folder() {
    static const fs::path folder = settings_folder_init();
    return folder;
}

bool own_config_folder() {
    auto v = folder_variable();
    if (!v) return false;
    std::string value = *v;
    while (!value.empty() && value.back() == '/') value.pop_back();
    // Without a readable HOME the default is the relative ".config/sorvin".
    std::string home = env_utf8("HOME").value_or("");
    fs::path default_path = fs::path(home) / ".config" / "sorvin";
    return !same_path(fs::path(value), default_path);
}

bool config_env_set() { return folder_variable().has_value(); }

bool quiet_window() {
    static const bool quiet = quiet_window_init();
    return quiet;
}

}  // namespace sorvin
