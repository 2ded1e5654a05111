// The core's folders stand on floors, and a folder may include only from its
// own floor or the floors below: base ← ipc ← config ← the subsystem modules
// ← lib, with platform beside lib. This reads every #include of the sources
// and names each one that points up, and each cycle between folders.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace fs = std::filesystem;

namespace {

// The floor of a top folder of core/src. Folders not named here are
// subsystem modules.
int floor_of(const std::string& folder) {
    static const std::map<std::string, int> floors{
        {"base", 0},
        // The window shell's fixed configuration and packed files stand with
        // the window interface: the shell serves them.
        {"ipc", 1}, {"context", 1},
        // Home-folder paths serve the settings folder's readers.
        {"config", 2}, {"hireguard", 2},
        {"lib", 4}, {"platform", 4},
    };
    auto it = floors.find(folder);
    return it == floors.end() ? 3 : it->second;
}

// Every floor writes the app log.
bool anyone_may_include(const std::string& header) { return header == "config/log.hpp"; }

bool platform_may_include(const std::string& folder) {
    return folder == "base" || folder == "ipc" || folder == "context";
}

std::vector<std::string> layer_faults(const fs::path& src) {
    std::vector<std::string> faults;
    std::map<std::string, std::set<std::string>> uses;
    static const std::regex include_line(R"(^\s*#\s*include\s+"([^"/]+)/([^"]+)\")");
    for (const auto& entry : fs::recursive_directory_iterator(src)) {
        const fs::path rel = entry.path().lexically_relative(src);
        const std::string ext = rel.extension().string();
        if (!entry.is_regular_file() || (ext != ".hpp" && ext != ".cpp")) continue;
        if (std::distance(rel.begin(), rel.end()) < 2) continue;  // the program's entry
        const std::string folder = rel.begin()->string();
        std::ifstream in(entry.path());
        std::string line;
        while (std::getline(in, line)) {
            std::smatch m;
            if (!std::regex_search(line, m, include_line)) continue;
            const std::string target = m[1].str();
            const std::string header = target + "/" + m[2].str();
            if (target == folder || anyone_may_include(header)) continue;
            const bool up = folder == "platform" ? !platform_may_include(target) : floor_of(target) > floor_of(folder);
            if (up) faults.push_back(rel.string() + " includes " + header + ", a floor above it");
            else if (floor_of(target) == floor_of(folder)) uses[folder].insert(target);
        }
    }
    // Folders on one floor may use each other, but never round in a circle.
    std::map<std::string, int> state;
    std::vector<std::string> path;
    std::function<void(const std::string&)> walk = [&](const std::string& f) {
        state[f] = 1;
        path.push_back(f);
        for (const auto& g : uses[f]) {
            if (state[g] == 1) {
                std::string ring;
                for (auto it = std::find(path.begin(), path.end(), g); it != path.end(); ++it) ring += *it + " -> ";
                faults.push_back("the folders include each other: " + ring + g);
            } else if (state[g] == 0) {
                walk(g);
            }
        }
        path.pop_back();
        state[f] = 2;
    };
    for (const auto& [f, _] : std::map(uses)) if (state[f] == 0) walk(f);
    return faults;
}

void plant(const fs::path& root, const std::string& rel, const std::string& text) {
    fs::create_directories((root / rel).parent_path());
    std::ofstream(root / rel) << text;
}

TEST(Layers, NoFolderIncludesAFloorAboveIt) {
    const auto faults = layer_faults(SORVIN_SOURCE_DIR "/core/src");
    EXPECT_TRUE(faults.empty()) << ::testing::PrintToString(faults);
}

TEST(Layers, TheCheckNamesPlantedFaults) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> files;
        std::size_t faults;
    };
    const std::vector<Case> cases{
        {"config reaching up into lib", {{"config/a.cpp", "#include \"lib/setup.hpp\"\n"}}, 1},
        {"base reaching into ipc", {{"base/a.hpp", "  #  include \"ipc/shell.hpp\"\n"}}, 1},
        {"platform reaching into a module", {{"platform/shell/a.cpp", "#include \"pty/spawn.hpp\"\n"}}, 1},
        {"two modules in a circle",
         {{"pty/a.cpp", "#include \"keeper/frame.hpp\"\n"}, {"keeper/b.cpp", "#include \"pty/spawn.hpp\"\n"}}, 1},
        {"downward includes and the log",
         {{"lib/a.cpp", "#include \"pty/spawn.hpp\"\n#include \"base/json.hpp\"\n"},
          {"platform/shell/b.cpp", "#include \"ipc/shell.hpp\"\n#include \"config/log.hpp\"\n"},
          {"ipc/c.cpp", "#include \"config/log.hpp\"\n#include <vector>\n"}},
         0},
    };
    for (const auto& c : cases) {
        sorvin::test::TempDir dir;
        for (const auto& [rel, text] : c.files) plant(dir.path(), rel, text);
        EXPECT_EQ(layer_faults(dir.path()).size(), c.faults) << c.what;
    }
}

}  // namespace
