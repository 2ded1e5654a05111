/*
 * Checks the data the program ships: the default settings, keys, buttons and agents texts, the
 * built-in themes, looks and skin, and installing the defaults into a settings folder. The text
 * tests compare exact sizes, leading text and parsed members, so an edit to a shipped file has to
 * be matched here. The item tests read shipped_file_text, whose entries pair an id with parsed
 * JSON, and check theme colours with a contrast ratio built from luminance and contrast. The
 * install tests call shipped_files_install on temporary folders and check which names it returns,
 * what it writes, keeps or removes, and how it fails.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <regex>
#include <set>

#include "config/shipped.hpp"
#include "config/themes.hpp"
#include "support/json_text.hpp"
#include "support/temp_dir.hpp"
#include "base/json.hpp"

namespace fs = std::filesystem;

namespace sorvin {
namespace {

using test::shipped;
using test::read_file;
using test::TempDir;
using test::write_file;

TEST(ShippedTexts, DefaultFilesHaveTheirExactSizes) {
    struct Case {
        const char* name;
        std::size_t bytes;
    };
    // Sizes are exact byte counts, and each text ends with a closing brace and a newline, so the
    // trailing newline is part of the count.
    for (const Case& c : {Case{"settings.json", 2884}, Case{"keys.json", 1274}, Case{"buttons.json", 2413}}) {
        auto text = shipped_default_text(c.name);
        ASSERT_TRUE(text) << c.name;
        EXPECT_EQ(text->size(), c.bytes) << c.name;
        EXPECT_TRUE(text->ends_with("}\n")) << c.name;
    }
    // Only names with a shipped default have a text; signal.json and NOTICES.md get none.
    EXPECT_FALSE(shipped_default_text("signal.json"));
    EXPECT_FALSE(shipped_default_text("NOTICES.md"));
}

TEST(ShippedTexts, KeysHoldVersion17AndTheFortyOneBindingsInOrder) {
    auto text = std::string(*shipped_default_text("keys.json"));
    Json keys = Json::parse(text);
    EXPECT_EQ(keys["version"], 17);
    EXPECT_EQ(keys.size(), 42u);  // the version and 41 bindings
    // The file's own order is the table's: find each key's position in the text.
    std::vector<std::string> order = {"cmd+,",         "cmd+1",       "cmd+3",       "cmd+alt+left", "cmd+shift+t",
                                      "cmd+shift+v",   "cmd+shift+w", "cmd+t",       "cmd+alt+c",    "cmd+alt+s"};
    // Each key must be found after the one before it; last starts at 0, where the opening brace
    // stands, so the first key passes as long as it is present.
    std::size_t last = 0;
    for (const auto& k : order) {
        auto at = text.find("\"" + k + "\"");
        ASSERT_NE(at, std::string::npos) << k;
        EXPECT_GT(at, last) << k;
        last = at;
    }
    EXPECT_EQ(keys["cmd+shift+p"], "block.snapshot");
    EXPECT_EQ(keys["cmd+shift+e"], "panel.plugins");
    EXPECT_EQ(keys["cmd+alt+s"], "block.ssh");
    EXPECT_TRUE(text.starts_with("{\n  \"version\": 17,\n  \"cmd+,\": \"panel.settings\",\n"));
}

TEST(ShippedTexts, ButtonsAreIndentedByOneSpaceWithTheirGroups) {
    auto text = std::string(*shipped_default_text("buttons.json"));
    // The buttons file uses one-space indentation, unlike the two-space keys and settings texts,
    // and opens with its version and retired list.
    EXPECT_TRUE(text.starts_with("{\n \"version\": 19,\n \"retired\": [\n  \"agent\",\n"));
    Json b = Json::parse(text);
    EXPECT_EQ(b["retired"].size(), 16u);
    EXPECT_EQ(b["dock"], "right");
    EXPECT_EQ(b["style"], "rows");
    // Lists the id of each item in the named group, in order.
    auto ids = [&](const char* group) {
        std::vector<std::string> out;
        for (const auto& item : b["groups"][group]) out.push_back(item["id"]);
        return out;
    };
    std::vector<std::string> def = {"new-block", "files", "web", "youtube", "sep-work", "monitor", "plugins", "settings"};
    EXPECT_EQ(ids("default"), def);
    EXPECT_EQ(ids("minimal"), (std::vector<std::string>{"new-block", "files", "settings"}));
    // The starter group is the default group with guide added at the end.
    def.push_back("guide");
    EXPECT_EQ(ids("starter"), def);
    // The fifth default item is a separator with an empty label.
    EXPECT_EQ(b["groups"]["default"][4], Json::parse(R"({"id":"sep-work","label":"","separator":true})"));
    EXPECT_TRUE(b["groups"]["default"][3]["action"].get<std::string>().starts_with("web.open:"));
}

TEST(ShippedTexts, SettingsParseToTheShippedValuesWithoutAVersion) {
    auto text = std::string(*shipped_default_text("settings.json"));
    // Members stand in the shipped order, not sorted.
    EXPECT_TRUE(text.starts_with("{\n  \"language\": \"auto\",\n  \"theme\": \"light\",\n  \"skin\": \"istat\",\n"));
    Json s = Json::parse(text);
    // Unlike keys and buttons, the settings text carries no version member.
    EXPECT_FALSE(s.contains("version"));
    EXPECT_EQ(s["term"]["font"],
              R"(Menlo, "DejaVu Sans Mono", "Apple Symbols", "Symbols Nerd Font", "STIX Two Math", "Apple Color Emoji", monospace)");
    EXPECT_EQ(s["term"]["wordSeparators"], " ()[]{}',\"`\u2500");
    EXPECT_EQ(s["term"]["scrollback"], 10000);
    EXPECT_EQ(s["term"]["minimumContrast"], 4.5);
    EXPECT_EQ(s["signals"]["done"]["badge"], "\u2713");
    EXPECT_EQ(s["signals"]["quiet"]["rules"][0]["days"], Json::parse("[0,1,2,3,4,5,6]"));
    EXPECT_EQ(s["look"], "glass");
    EXPECT_EQ(s["profile"], "");
    EXPECT_EQ(s["snapshots"]["maxMb"], 200);
    EXPECT_TRUE(s["faults"]["receiver"].get<std::string>().starts_with("https://"));
    EXPECT_EQ(s["agentbar"].size(), 5u);
}

TEST(ShippedTexts, AgentsHoldTheThreeAgentsAndTheRetiredIds) {
    Json a = shipped("agents.json");
    EXPECT_EQ(a["retired"], Json::parse(R"(["gpt","ssh"])"));
    EXPECT_EQ(a["claude"]["label"], "Claude");
    EXPECT_EQ(a["codex"]["label"], "Codex");
    EXPECT_EQ(a["ollama"]["label"], "Ollama");
    // Four members: the three agents plus the retired list.
    EXPECT_EQ(a.size(), 4u);
    EXPECT_EQ(a["claude"]["stop"], "\x1b");
    EXPECT_EQ(a["codex"]["hire"]["mode"]["plan"], Json::parse(R"(["-s","read-only","-a","on-request"])"));
    EXPECT_EQ(a["codex"]["hire"]["mode"]["auto"].size(), 16u);
}

// ---- the built-in themes, looks and skin --------------------------------

TEST(ShippedItems, CountsByFolder) {
    // Counts of built-in items per folder; an unknown or empty folder name gives an empty list.
    EXPECT_EQ(shipped_file_text("themes").size(), 25u);
    EXPECT_EQ(shipped_file_text("looks").size(), 29u);
    EXPECT_EQ(shipped_file_text("skins").size(), 1u);
    EXPECT_TRUE(shipped_file_text("sounds").empty());
    EXPECT_TRUE(shipped_file_text("").empty());
}

TEST(ShippedItems, ThemesKeepTheirNamesAndLightFlags) {
    struct Row {
        const char* id;
        const char* name;
        bool light;
    };
    const Row rows[] = {
        {"ayu-dark", "Ayu Dark", false},          {"ayu-light", "Ayu Light", true},
        {"catppuccin-latte", "Catppuccin Latte", true}, {"catppuccin-mocha", "Catppuccin Mocha", false},
        {"cvd-dark", "Accessible Dark", false},   {"cvd-light", "Accessible Light", true},
        {"dark", "Dark", false},                  {"dracula", "Dracula", false},
        {"everforest", "Everforest", false},      {"github-dark", "GitHub Dark", false},
        {"github-light", "GitHub Light", true},   {"gruvbox-dark", "Gruvbox Dark", false},
        {"gruvbox-light", "Gruvbox Light", true}, {"kanagawa", "Kanagawa", false},
        {"light", "Light", true},                 {"monokai", "Monokai", false},
        {"night-owl", "Night Owl", false},        {"nord", "Nord", false},
        {"one-dark", "One Dark", false},          {"one-light", "One Light", true},
        {"rose-pine", "Ros\u00e9 Pine", false},   {"solarized-dark", "Solarized Dark", false},
        {"solarized-light", "Solarized Light", true}, {"tokyo-day", "Tokyo Day", true},
        {"tokyo-night", "Tokyo Night", false},
    };
    const auto& themes = shipped_file_text("themes");
    // Compared by position, so the table must keep the entries' order, which here runs by id.
    ASSERT_EQ(themes.size(), std::size(rows));
    for (std::size_t i = 0; i < themes.size(); ++i) {
        EXPECT_EQ(themes[i].first, rows[i].id);
        EXPECT_EQ(themes[i].second["name"], rows[i].name) << rows[i].id;
        EXPECT_EQ(themes[i].second["light"], rows[i].light) << rows[i].id;
    }
}

// Reads the two hex digits of each channel at offsets 1, 3 and 5, after the '#', scales them to
// 0..1, linearises them and weights red, green and blue; alpha digits after the sixth are ignored.
// #ffffff gives 1 and #000000 gives 0.
double luminance(const std::string& hex) {
    auto channel = [&](int at) {
        double c = std::stoi(hex.substr(at, 2), nullptr, 16) / 255.0;
        return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(1) + 0.7152 * channel(3) + 0.0722 * channel(5);
}

// The lighter luminance plus 0.05 over the darker plus 0.05, so argument order does not matter;
// equal colours give 1 and white on black gives 1.05 / 0.05 = 21.
double contrast(const std::string& a, const std::string& b) {
    double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

TEST(ShippedItems, EveryThemeHasTheSameThirtySevenMembersAndReadableText) {
    // Six lowercase hex digits after '#', optionally followed by two more.
    const std::regex colour("^#[0-9a-f]{6}([0-9a-f]{2})?$");
    std::set<std::string> first_keys;
    for (const auto& [id, theme] : shipped_file_text("themes")) {
        ASSERT_TRUE(theme.is_object()) << id;
        EXPECT_EQ(theme.size(), 37u) << id;
        std::set<std::string> keys;
        for (const auto& [k, v] : theme.items()) {
            keys.insert(k);
            // Every member but these four must be a colour string.
            if (k == "name" || k == "light" || k == "term.font" || k == "term.fontSize") continue;
            EXPECT_TRUE(std::regex_match(v.get<std::string>(), colour)) << id << " " << k << " " << v;
        }
        // The first theme's member names become the set every other theme must match.
        if (first_keys.empty()) first_keys = keys;
        EXPECT_EQ(keys, first_keys) << id;
        EXPECT_TRUE(theme.contains("term.red")) << id;
        EXPECT_EQ(theme["term.fontSize"], "14") << id;
        EXPECT_EQ(theme["term.font"], R"("JetBrains Mono", "DejaVu Sans Mono", "Liberation Mono", Menlo, Consolas, monospace)");
        // A light theme is light: its background is brighter than its text.
        const std::string bg = theme["app.bg"], fg = theme["app.fg"];
        // The light flag must agree with the colours: true exactly when app.bg is brighter than
        // app.fg.
        EXPECT_EQ(luminance(bg) > luminance(fg), theme["light"].get<bool>()) << id;
        // App text and terminal text must each reach a contrast of at least 4.5 against their
        // backgrounds.
        EXPECT_GE(contrast(fg, bg), 4.5) << id;
        EXPECT_GE(contrast(theme["term.fg"], theme["term.bg"]), 4.5) << id;
    }
}

TEST(ShippedItems, LooksHaveTheirRequiredMembersInRange) {
    const std::set<std::string> arrange_themes = {"github-dark", "github-light", "gruvbox-dark",
                                                  "kanagawa",    "one-light",    "tokyo-night"};
    std::set<std::string> theme_ids;
    for (const auto& [id, _] : shipped_file_text("themes")) theme_ids.insert(id);
    const auto& looks = shipped_file_text("looks");
    ASSERT_EQ(looks.size(), 29u);
    EXPECT_EQ(looks.front().first, "bench");
    EXPECT_EQ(looks.back().first, "workshop");
    for (const auto& [id, look] : looks) {
        for (const char* k : {"name", "icon", "about", "icon.stroke", "block.radius", "block.border", "block.shadow",
                              "panel.blur", "surface.alpha", "accent.glow", "tab.radius", "dock.radius", "backdrop"}) {
            EXPECT_TRUE(look.contains(k)) << id << " lacks " << k;
        }
        // Every value is a string, so the numeric members are parsed with stod before the range
        // checks.
        for (const auto& [k, v] : look.items()) EXPECT_TRUE(v.is_string()) << id << " " << k;
        double stroke = std::stod(look["icon.stroke"].get<std::string>());
        EXPECT_GE(stroke, 1.25) << id;
        EXPECT_LE(stroke, 2.0) << id;
        double alpha = std::stod(look["surface.alpha"].get<std::string>());
        EXPECT_GE(alpha, 0.72) << id;
        EXPECT_LE(alpha, 1.0) << id;
        // arrange.theme, when present, must be one of the six allowed ids and also a shipped
        // theme.
        if (look.contains("arrange.theme")) {
            EXPECT_TRUE(arrange_themes.count(look["arrange.theme"])) << id;
            EXPECT_TRUE(theme_ids.count(look["arrange.theme"])) << id;
        }
        if (look.contains("arrange.dock")) {
            EXPECT_TRUE(std::set<std::string>({"top", "bottom", "left", "right"}).count(look["arrange.dock"])) << id;
        }
    }
    // Returns a copy of the look with that id, or a null Json when none has it.
    auto find = [&](const std::string& id) {
        for (const auto& [i, l] : looks)
            if (i == id) return l;
        return Json();
    };
    EXPECT_EQ(find("plain")["icon"], "\u25ab\ufe0e");
    EXPECT_EQ(find("plain")["about"], "The default look: as it was before skins");
    EXPECT_EQ(find("minimal")["icon"], "\u00b7");
    EXPECT_EQ(find("glass")["name"], "Glass");
}

TEST(ShippedItems, TheSkinDescribesTheMonitor) {
    const auto& skins = shipped_file_text("skins");
    ASSERT_EQ(skins.size(), 1u);
    EXPECT_EQ(skins[0].first, "istat");
    const Json& s = skins[0].second;
    EXPECT_EQ(s["name"], "Full");
    EXPECT_EQ(s["ringWidth"], 10);
    std::vector<std::string> kinds;
    for (const auto& p : s["panels"]) kinds.push_back(p["kind"]);
    EXPECT_EQ(kinds, (std::vector<std::string>{"cpu", "cores", "mem", "disks", "diskio", "net", "sensors", "battery", "procs"}));
    // Panel indices follow the kinds list: 3 is disks, 4 is diskio and 8 is procs.
    EXPECT_EQ(s["panels"][3]["rows"], 4);
    EXPECT_EQ(s["panels"][4]["title"], "DISK: READS AND WRITES");
    EXPECT_EQ(s["panels"][8]["rows"], 8);
}

// ---- installation --------------------------------------------------------

TEST(ShippedInstall, EmptyFolderGetsTheFourDefaultsAndTheNotices) {
    TempDir dir;
    fs::path folder = dir / "settings";  // does not exist yet
    // The folder does not exist yet, so install must create it.
    auto written = shipped_files_install(folder);
    ASSERT_TRUE(written) << written.error();
    // Written names come back in this order.
    EXPECT_EQ(*written, (std::vector<std::string>{"buttons.json", "agents.json", "settings.json", "keys.json"}));
    for (const char* name : {"buttons.json", "agents.json", "settings.json", "keys.json"}) {
        EXPECT_EQ(read_file(folder / name), *shipped_default_text(name)) << name;
    }
    EXPECT_EQ(read_file(folder / "NOTICES.md"), shipped_notices_text());
    EXPECT_FALSE(fs::exists(folder / "themes"));  // built-in items never reach the disk

    // A second run finds all four present, writes none and returns an empty list.
    auto again = shipped_files_install(folder);
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->empty());
}

TEST(ShippedInstall, PresentFilesAreNeverRewrittenButNoticesAre) {
    TempDir dir;
    // An empty keys.json still counts as present and is kept as it is.
    write_file(dir / "keys.json", "");  // empty, yet present
    write_file(dir / "settings.json", "{\"mine\": true}\n");
    write_file(dir / "NOTICES.md", "edited by hand\n");
    auto written = shipped_files_install(dir.path());
    ASSERT_TRUE(written);
    EXPECT_EQ(*written, (std::vector<std::string>{"buttons.json", "agents.json"}));
    EXPECT_EQ(read_file(dir / "keys.json"), "");
    EXPECT_EQ(read_file(dir / "settings.json"), "{\"mine\": true}\n");
    // NOTICES.md is rewritten on every run, even after being edited.
    EXPECT_EQ(read_file(dir / "NOTICES.md"), shipped_notices_text());
}

TEST(ShippedInstall, DeletedSettingsComeBackOnTheNextRun) {
    TempDir dir;
    ASSERT_TRUE(shipped_files_install(dir.path()));
    fs::remove(dir / "settings.json");
    auto written = shipped_files_install(dir.path());
    ASSERT_TRUE(written);
    // Only the removed file is written again, from the shipped text.
    EXPECT_EQ(*written, std::vector<std::string>{"settings.json"});
    EXPECT_EQ(read_file(dir / "settings.json"), *shipped_default_text("settings.json"));
}

TEST(ShippedInstall, StaleThemeCopiesAreRemoved) {
    struct Case {
        const char* file;
        const char* text;
        bool stays;
    };
    // In these cases a copy goes only when it parses as JSON under a shipped theme id and is
    // either not an object or an object without term.red; text that is not JSON or not UTF-8
    // stays.
    const Case cases[] = {
        {"dark.json", R"({"name":"Dark","app.bg":"#000000"})", false},          // older format
        {"nord.json", "[1, 2]", false},                                         // JSON, not an object
        {"light.json", "not json {", true},                                     // not JSON: left alone
        {"dracula.json", R"({"name":"Mine","term.red":"#ff0000"})", true},      // current format
        {"my-own.json", R"({"name":"Mine"})", true},                            // not a shipped id
        {"monokai.json", "\xff\xfe{}", true},                                   // not UTF-8
    };
    TempDir dir;
    for (const auto& c : cases) write_file(dir / "themes" / c.file, c.text);
    ASSERT_TRUE(shipped_files_install(dir.path()));
    for (const auto& c : cases) EXPECT_EQ(fs::exists(dir / "themes" / c.file), c.stays) << c.file;
}

TEST(ShippedInstall, OnlyTheExactOldSkinCopyIsRemoved) {
    const std::string old_colors =
        R"("a":"#3b82f6","b":"#ec4899","c":"#10b981","warn":"#f59e0b","track":"#94a3b826")";
    struct Case {
        std::string text;
        bool stays;
    };
    // Only a skin whose colors object equals the five old colours exactly is removed, whatever
    // else the file holds; an extra colour, one changed digit, a colors array or text that does
    // not parse keeps it.
    const Case cases[] = {
        {"{\"colors\":{" + old_colors + "},\"panels\":[]}", false},
        {"{\"colors\":{" + old_colors + ",\"extra\":\"#000000\"}}", true},
        {R"({"colors":{"a":"#3b82f7","b":"#ec4899","c":"#10b981","warn":"#f59e0b","track":"#94a3b826"}})", true},
        {"{\"colors\":[]}", true},
        {"{\"colors\":{" + old_colors, true},  // does not parse
    };
    for (const auto& c : cases) {
        // Each case gets a fresh folder; other.json holds the old colours too, yet only the
        // shipped skin's file name is ever removed.
        TempDir dir;
        write_file(dir / "skins" / "istat.json", c.text);
        write_file(dir / "skins" / "other.json", "{\"colors\":{" + old_colors + "}}");
        ASSERT_TRUE(shipped_files_install(dir.path()));
        EXPECT_EQ(fs::exists(dir / "skins" / "istat.json"), c.stays) << c.text;
        EXPECT_TRUE(fs::exists(dir / "skins" / "other.json"));
    }
}

TEST(ShippedInstall, ObsoleteInboxFileGoes) {
    TempDir dir;
    write_file(dir / "inbox.json", "{}");
    ASSERT_TRUE(shipped_files_install(dir.path()));
    EXPECT_FALSE(fs::exists(dir / "inbox.json"));
}

TEST(ShippedInstall, FolderThatCannotBeMadeFailsWithTheSystemsWords) {
    TempDir dir;
    write_file(dir / "plain-file", "x");
    // The folder would sit under a plain file, so it cannot be made, and the error carries the
    // system's own message.
    auto r = shipped_files_install(dir / "plain-file" / "settings");
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("Not a directory"), std::string::npos) << r.error();
}

TEST(ShippedInstall, DefaultThatCannotBeWrittenStopsTheRunAndKeepsEarlierFiles) {
    TempDir dir;
    // A dangling link whose target lies in a folder that cannot exist.
    write_file(dir / "blocker", "x");
    // settings.json is a link whose target lies under a plain file, so writing through it fails.
    fs::create_symlink(dir / "blocker" / "settings.json", dir / "settings.json");
    auto r = shipped_files_install(dir.path());
    ASSERT_FALSE(r);
    // Files written before the failure stay, and keys.json, due after settings.json, is never
    // written.
    EXPECT_TRUE(fs::exists(dir / "buttons.json"));
    EXPECT_TRUE(fs::exists(dir / "agents.json"));
    EXPECT_FALSE(fs::exists(dir / "keys.json"));
}

}  // namespace
}  // namespace sorvin
