#include "config/folder.hpp"

#include <mutex>
#include <system_error>

#include "util/text.hpp"

namespace fs = std::filesystem;

namespace sorvin {
namespace {

std::optional<std::string> folder_variable() {
    for (const char* name : {"SORVIN_CONFIG", "KLAVO_CONFIG"}) {
        auto v = env_utf8(name);
        if (v && !v->empty()) return v;
    }
    return std::nullopt;
}

fs::path settings_folder_init() {
    if (auto v = folder_variable()) return fs::path(*v);
    std::string home = env_utf8("HOME").value_or("/tmp");
    fs::path folder = fs::path(home) / ".config" / "sorvin";
    fs::path former = fs::path(home) / ".config" / "klavo";
    std::error_code ec;
    // The former name's folder moves once, and only when the new one is absent;
    // every failure here leaves things as they were.
    (void)fs::symlink_status(folder, ec);
    if (ec) {
        std::error_code ec2;
        (void)fs::symlink_status(former, ec2);
        if (!ec2) {
            fs::create_directories(folder.parent_path(), ec2);
            fs::rename(former, folder, ec2);
        }
    }
    return folder;
}

// Component-wise comparison, so "a//b/" equals "a/b".
bool same_path(const fs::path& a, const fs::path& b) {
    auto parts = [](const fs::path& p) {
        std::vector<std::string> out;
        for (const auto& c : p) {
            std::string s = c.string();
            if (!s.empty()) out.push_back(s);
        }
        return out;
    };
    return parts(a) == parts(b);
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
    std::string home = env_utf8("HOME").value_or("");
    fs::path default_path = fs::path(home) / ".config" / "sorvin";
    return !same_path(fs::path(value), default_path);
}

bool config_env_set() { return folder_variable().has_value(); }

bool quiet_window() {
    static const bool quiet = [] {
        if (!own_config_folder()) return false;
        auto v = env_utf8("SORVIN_QUIET");
        if (!v) return true;
        return trim_ascii(*v) != "0";
    }();
    return quiet;
}

}  // namespace sorvin
