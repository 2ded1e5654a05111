// The app log as tests see it. The settings folder is fixed once per process,
// so a test that looks for its log lines first points SORVIN_CONFIG at a
// temporary folder when nothing named one, then reads whichever log the
// process settled on and counts the lines that mention its own fixture.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "config/folder.hpp"
#include "support/temp_dir.hpp"

namespace sorvin::test {

// The process's settings folder, a temporary one unless the run named one.
inline const std::filesystem::path& test_settings_folder() {
    // Kept for the process (the folder is fixed once), removed at its exit.
    static std::unique_ptr<TempDir> fallback;
    const char* set = std::getenv("SORVIN_CONFIG");
    if ((set == nullptr || *set == '\0') && !fallback) {
        fallback = std::make_unique<TempDir>();
        ::setenv("SORVIN_CONFIG", fallback->path().c_str(), 1);
    }
    return settings_folder();
}

inline std::filesystem::path app_log_path() { return test_settings_folder() / "log.txt"; }

// Lines of the app log that contain `needle`.
inline std::vector<std::string> log_lines_with(const std::string& needle) {
    std::istringstream in(read_file(app_log_path()));
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) {
        if (line.find(needle) != std::string::npos) out.push_back(line);
    }
    return out;
}

}  // namespace sorvin::test
