// A small program the tests start with a chosen environment, to see what a
// fresh process decides about its settings folder (those answers are kept for
// the life of a process, so the test process itself cannot be asked twice).
#include <cstdlib>
#include <iostream>
#include <string_view>

#include "config/cloud_sync.hpp"
#include "config/folder.hpp"
#include "config/log.hpp"
#include "base/json.hpp"

int main(int argc, char** argv) {
    using namespace sorvin;
    std::string_view mode = argc > 1 ? argv[1] : "";
    if (mode == "folder") {
        Json facts = {
            {"folder", settings_folder().string()},
            {"own", own_config_folder()},
            {"env_set", config_env_set()},
            {"quiet", quiet_window()},
        };
        // Later changes of the environment must not move the folder or the flag.
        ::setenv("SORVIN_CONFIG", "/changed-after-start", 1);
        ::setenv("SORVIN_QUIET", "0", 1);
        facts["folder_later"] = settings_folder().string();
        facts["quiet_later"] = quiet_window();
        std::cout << json_compact(facts) << "\n";
        return 0;
    }
    if (mode == "log") {
        for (int i = 2; i < argc; ++i) write_log_line(argv[i]);
        return 0;
    }
    // One sync pass between a settings folder and a cloud settings folder, for
    // tests that kill it midway.
    if (mode == "cloud-sync" && argc == 4) {
        std::cout << cloud_sync_pass(argv[2], argv[3], {}) << "\n";
        return 0;
    }
    std::cerr << "probe: unknown mode\n";
    return 2;
}
