// Every test process gets a settings folder of its own, so code that logs or
// reads the settings folder never touches the person's real one.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

struct SettingsFolderEnvironment {
    SettingsFolderEnvironment() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "sorvin-settings-XXXXXX").string();
        if (::mkdtemp(tmpl.data()) != nullptr) {
            ::setenv("SORVIN_CONFIG", tmpl.c_str(), 1);
            folder = tmpl;
        }
    }
    ~SettingsFolderEnvironment() {
        std::error_code ec;
        if (!folder.empty()) std::filesystem::remove_all(folder, ec);
    }
    std::string folder;
};

// Static, so it runs before main and before any test caches the folder.
const SettingsFolderEnvironment settings_environment;

}  // namespace
