/*
 * Tests config_load, which builds a ConfigBundle from a settings folder. It installs the shipped
 * files into an empty folder and upgrades older keys and buttons, writing them back. For a file
 * that does not parse, it uses the shipped value, lists the file as unreadable, logs it and leaves
 * it on disk. The tests also cover the home folder and start-folder move, parse error text, and
 * the colon_prefix_match and signal_mine_mark rules that decide whether a signal is the caller's.
 * Each test uses a fresh temporary folder, and HOME and USERPROFILE are changed only through
 * scoped guards.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include "config/load.hpp"
#include "config/shipped.hpp"
#include "support/scoped_env.hpp"
#include "support/json_text.hpp"
#include "support/temp_dir.hpp"
#include "base/json.hpp"

namespace fs = std::filesystem;

namespace sorvin {
namespace {

using test::J;
using test::shipped;
using test::read_file;
using test::ScopedEnv;
using test::TempDir;
using test::write_file;

// Counts every occurrence, restarting one character past each match, so overlapping matches count
// too.
std::size_t count_of(const std::string& haystack, const std::string& needle) {
    std::size_t n = 0;
    for (auto at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + 1)) ++n;
    return n;
}

// A folder that does not exist yet is created and filled, and the load returns 25 themes, 29 looks
// and one skin, with nothing unreadable.
TEST(ConfigLoad, FirstLoadOnAnEmptyFolderWritesTheDefaults) {
    TempDir dir;
    const fs::path folder = dir / "settings";
    auto b = config_load(folder);
    ASSERT_TRUE(b) << b.error();

    EXPECT_EQ(b->themes.size(), 25u);
    EXPECT_EQ(b->looks.size(), 29u);
    EXPECT_EQ(b->skins.size(), 1u);
    EXPECT_TRUE(b->unreadable.empty());
    EXPECT_TRUE(b->signal.is_null());

    // keys, buttons and agents stay exactly as shipped: nothing is due.
    for (const char* name : {"keys.json", "buttons.json", "agents.json"}) {
        EXPECT_EQ(read_file(folder / name), *shipped_default_text(name)) << name;
    }
    EXPECT_EQ(read_file(folder / "NOTICES.md"), shipped_notices_text());
    EXPECT_EQ(b->keys, shipped("keys.json"));
    EXPECT_EQ(b->buttons, shipped("buttons.json"));
    Json agents = shipped("agents.json");
    // The shipped agents file has a retired entry that never reaches the bundle.
    agents.erase("retired");
    EXPECT_EQ(b->agents, agents);

    // The shipped settings carry no version; the first load stamps one.
    Json settings = shipped("settings.json");
    settings["version"] = 12;
    EXPECT_EQ(b->settings, settings);
    // The stamped version is written to the file as well.
    EXPECT_EQ(read_file(folder / "settings.json"), json_pretty(settings));

    Json bundle = b->to_json();
    for (const char* k : {"themes", "skins", "looks", "buttons", "agents", "settings", "keys", "signal", "unreadable", "home"}) {
        EXPECT_TRUE(bundle.contains(k)) << k;
    }
    // startFolderMoved appears only when a move was found, while unreadable is always present.
    EXPECT_FALSE(bundle.contains("startFolderMoved"));
    EXPECT_EQ(bundle["unreadable"], Json::array());

    // A second load finds everything current and writes nothing.
    const std::string settings_text = read_file(folder / "settings.json");
    ASSERT_TRUE(config_load(folder));
    EXPECT_EQ(read_file(folder / "settings.json"), settings_text);
}

// For each top-level file, the broken text stays on disk and the name is listed as unreadable. The
// bundle member falls back to its shipped value, or null for the signal, and exactly one line is
// added to log.txt.
TEST(ConfigLoad, FileThatDoesNotParseIsListedLoggedOnceLeftAloneAndReplacedByTheShippedValue) {
    const char* broken = "{ \"version\": 3, oops\n";
    struct Case {
        const char* file;
        std::function<Json(const ConfigBundle&)> member;
        Json expected;
    };
    Json agents = shipped("agents.json");
    agents.erase("retired");
    const Case cases[] = {
        {"buttons.json", [](const ConfigBundle& b) { return b.buttons; }, shipped("buttons.json")},
        {"agents.json", [](const ConfigBundle& b) { return b.agents; }, agents},
        {"settings.json", [](const ConfigBundle& b) { return b.settings; }, shipped("settings.json")},
        {"keys.json", [](const ConfigBundle& b) { return b.keys; }, shipped("keys.json")},
        {"signal.json", [](const ConfigBundle& b) { return b.signal; }, Json()},
    };
    for (const auto& c : cases) {
        TempDir dir;
        write_file(dir / c.file, broken);
        auto b = config_load(dir.path());
        ASSERT_TRUE(b) << b.error();
        EXPECT_EQ(b->unreadable, std::vector<std::string>{c.file});
        EXPECT_EQ(read_file(dir / c.file), broken) << c.file;
        EXPECT_EQ(c.member(*b), c.expected) << c.file;
        const std::string line = std::string("[config] ") + c.file +
                                 " does not parse; the shipped one is being used and yours is left alone\n";
        EXPECT_EQ(count_of(read_file(dir / "log.txt"), line), 1u) << c.file;
    }
}

// Names are listed in a fixed order, whatever order the files were written in. Each load logs
// again, so two loads give two lines per file.
TEST(ConfigLoad, UnreadableFilesAreListedInTheirFixedOrder) {
    TempDir dir;
    for (const char* f : {"signal.json", "keys.json", "settings.json", "agents.json", "buttons.json"}) {
        write_file(dir / f, "nope");
    }
    auto b = config_load(dir.path());
    ASSERT_TRUE(b);
    EXPECT_EQ(b->unreadable,
              (std::vector<std::string>{"buttons.json", "agents.json", "settings.json", "keys.json", "signal.json"}));
    EXPECT_EQ(b->to_json()["unreadable"].size(), 5u);
    // A second load logs again, once per file.
    ASSERT_TRUE(config_load(dir.path()));
    EXPECT_EQ(count_of(read_file(dir / "log.txt"), "keys.json does not parse"), 2u);
}

// Bytes that are not UTF-8 inside a string make the file count as not parsing, and the bytes are
// kept unchanged.
TEST(ConfigLoad, BytesThatAreNotUtf8CountAsNotParsingAndAreKept) {
    TempDir dir;
    const std::string bytes = "{\"version\": 19, \"dock\": \"\xff\xfe\"}\n";
    write_file(dir / "buttons.json", bytes);
    auto b = config_load(dir.path());
    ASSERT_TRUE(b);
    EXPECT_EQ(b->unreadable, std::vector<std::string>{"buttons.json"});
    EXPECT_EQ(read_file(dir / "buttons.json"), bytes);
}

// A directory at the name cannot be read. The shipped keys are used, but the name is not listed as
// unreadable and the directory stays.
TEST(ConfigLoad, FileThatCannotBeReadIsNeverReplaced) {
    TempDir dir;
    fs::create_directories(dir / "keys.json");  // exists, but reading it fails
    auto b = config_load(dir.path());
    ASSERT_TRUE(b);
    EXPECT_EQ(b->keys, shipped("keys.json"));
    EXPECT_TRUE(b->unreadable.empty());
    EXPECT_TRUE(fs::is_directory(dir / "keys.json"));
}

// Item files under themes, looks and skins replace shipped items of the same name or add new ones,
// keyed by the name without '.json'. A broken item becomes an object holding only an error with
// its position. Names not ending in lowercase '.json', and a bare '.json', are ignored.
TEST(ConfigLoad, PersonsItemFilesLieOverTheShippedOnes) {
    TempDir dir;
    write_file(dir / "themes" / "dark.json", "{\"name\": \"Dark\",\n  \"app.bg\": }");
    write_file(dir / "themes" / "Readme.JSON", "{}");
    write_file(dir / "themes" / ".json", "{}");
    write_file(dir / "themes" / "mine.json", R"({"name":"Mine","term.red":"#ff0000"})");
    write_file(dir / "looks" / "glass.json", R"({"name":"My glass"})");
    write_file(dir / "skins" / "small.json", R"({"name":"Small","panels":[]})");
    auto b = config_load(dir.path());
    ASSERT_TRUE(b);

    ASSERT_TRUE(b->themes["dark"].is_object());
    EXPECT_EQ(b->themes["dark"].size(), 1u);
    const std::string error = b->themes["dark"]["error"];
    EXPECT_NE(error.find(" at line 2 column "), std::string::npos) << error;
    EXPECT_EQ(b->themes.size(), 26u);  // 25 shipped (dark among them) and mine
    EXPECT_EQ(b->themes["mine"]["name"], "Mine");
    EXPECT_FALSE(b->themes.contains("Readme"));
    EXPECT_FALSE(b->themes.contains(""));
    EXPECT_EQ(b->looks["glass"], J(R"({"name":"My glass"})"));
    EXPECT_EQ(b->looks.size(), 29u);
    // The added skin sits beside the one shipped skin.
    EXPECT_EQ(b->skins.size(), 2u);
    EXPECT_TRUE(b->unreadable.empty());
    // Item files are never logged.
    EXPECT_EQ(read_file(dir / "log.txt").find("dark"), std::string::npos);
}

// An older file is loaded, and what was written back is checked. Retired bindings go, and missing
// bindings are added only as far as the file's version calls for. With no version, every missing
// shipped binding is added while the person's own stay. A null file becomes the shipped value.
TEST(ConfigLoad, OlderKeysAndButtonsAreUpgradedAndWrittenBack) {
    struct Case {
        const char* what;
        const char* file;
        const char* person;
        std::function<void(const Json&)> check;  // on the file as written back
    };
    const Case cases[] = {
        {"keys of version 17 lose a retired action", "keys.json",
         R"({"version":17,"cmd+t":"tab.new","cmd+r":"voice.read"})",
         [](const Json& f) { EXPECT_EQ(f, J(R"({"version":17,"cmd+t":"tab.new"})")); }},
        {"keys of version 12 gain the board but not file search", "keys.json",
         R"({"version":12,"cmd+t":"tab.new"})",
         [](const Json& f) {
             EXPECT_EQ(f["version"], 17);
             EXPECT_EQ(f["cmd+shift+b"], "panel.board");
             EXPECT_FALSE(f.contains("cmd+alt+f"));
             EXPECT_FALSE(f.contains("cmd+d"));
         }},
        {"keys without a version gain every missing binding", "keys.json", R"({"cmd+d":"mine"})",
         [](const Json& f) {
             Json expect = shipped("keys.json");
             expect["cmd+d"] = "mine";
             EXPECT_EQ(f, expect);
         }},
        {"buttons holding null become the shipped value", "buttons.json", "null",
         [](const Json& f) { EXPECT_EQ(f, shipped("buttons.json")); }},
        {"buttons of version 18 are upgraded", "buttons.json",
         R"({"version":18,"groups":{"default":[{"id":"x","label":"X","icon":"star","action":"tab.new"}]}})",
         [](const Json& f) {
             EXPECT_EQ(f["version"], 19);
             EXPECT_EQ(f["groups"]["default"].back()["id"], "x");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        write_file(dir / c.file, c.person);
        auto b = config_load(dir.path());
        ASSERT_TRUE(b);
        const std::string text = read_file(dir / c.file);
        Json written = J(text);
        c.check(written);
        EXPECT_EQ(text, json_pretty(written));  // two-space indentation, final line feed
        // The bundle holds exactly what was written back.
        EXPECT_EQ(c.file == std::string("keys.json") ? b->keys : b->buttons, written);
    }
}

// A retired agent and the retired entry leave the bundle. A new agent is kept as written, and a
// partial entry for a shipped agent gains the shipped members it lacks while keeping its own
// color. The file is not rewritten.
TEST(ConfigLoad, RetiredAgentsLeaveTheBundleButStayInTheFile) {
    TempDir dir;
    const std::string person = R"({"gpt":{"label":"GPT"},"agent1":{"label":"Mine","detect":["mine"]},
        "claude":{"color":"#123456"}})";
    write_file(dir / "agents.json", person);
    auto b = config_load(dir.path());
    ASSERT_TRUE(b);
    EXPECT_FALSE(b->agents.contains("gpt"));
    EXPECT_FALSE(b->agents.contains("retired"));
    EXPECT_EQ(b->agents["agent1"], J(R"({"label":"Mine","detect":["mine"]})"));
    EXPECT_EQ(b->agents["claude"]["color"], "#123456");
    EXPECT_EQ(b->agents["claude"]["label"], "Claude");
    EXPECT_EQ(read_file(dir / "agents.json"), person);
}

// HOME is dir/me. A shell.cwd under another home, trimmed of spaces, is reported as moved when the
// same tail exists here. A '~' path, a tail missing here, or an empty value reports no move.
TEST(ConfigLoad, StartFolderInAnotherHomeIsMovedHere) {
    TempDir dir;
    fs::create_directories(dir / "me" / "proj");
    ScopedEnv home("HOME", (dir / "me").c_str());
    struct Case {
        std::string cwd;
        std::optional<std::string> from;
    };
    const std::string elsewhere = "/home/sorvin-nobody-here/proj";
    const Case cases[] = {
        {elsewhere, elsewhere},
        {"  " + elsewhere + "\t", elsewhere},
        {"~/proj", std::nullopt},                           // already here
        {"/home/sorvin-nobody-here/missing", std::nullopt}, // nothing to move to
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cwd);
        TempDir folder;
        write_file(folder / "settings.json", json_pretty({{"version", 12}, {"shell", {{"cwd", c.cwd}}}}));
        auto b = config_load(folder.path());
        ASSERT_TRUE(b);
        EXPECT_EQ(b->home, (dir / "me").string());
        if (!c.from) {
            EXPECT_FALSE(b->start_folder_moved);
            continue;
        }
        ASSERT_TRUE(b->start_folder_moved);
        EXPECT_EQ(b->start_folder_moved->from, *c.from);
        EXPECT_EQ(fs::path(b->start_folder_moved->to), dir / "me" / "proj");
        EXPECT_EQ(b->to_json()["startFolderMoved"]["from"], *c.from);
        // The settings file itself is not changed.
        EXPECT_EQ(J(read_file(folder / "settings.json"))["shell"]["cwd"], c.cwd);
    }
}

// home comes from HOME, then USERPROFILE, and is otherwise empty.
TEST(ConfigLoad, HomeFallsBackToUserProfileThenNothing) {
    TempDir dir;
    {
        ScopedEnv home("HOME", nullptr);
        ScopedEnv profile("USERPROFILE", "/profiles/me");
        auto b = config_load(dir.path());
        ASSERT_TRUE(b);
        EXPECT_EQ(b->home, "/profiles/me");
    }
    {
        ScopedEnv home("HOME", nullptr);
        ScopedEnv profile("USERPROFILE", nullptr);
        auto b = config_load(dir.path());
        ASSERT_TRUE(b);
        EXPECT_EQ(b->home, "");
    }
}

// The folder cannot be created because a parent is a regular file, and the system error text is
// passed on.
TEST(ConfigLoad, FailsOnlyWhenTheShippedFilesCannotBeInstalled) {
    TempDir dir;
    write_file(dir / "file", "x");
    auto b = config_load(dir / "file" / "settings");
    ASSERT_FALSE(b);
    EXPECT_NE(b.error().find("Not a directory"), std::string::npos) << b.error();
}

// Errors give ' at line L column C' without the library's exception prefix, and a top level that
// is not an object still parses.
TEST(SettingsJsonParse, ErrorsNameTheLineAndColumn) {
    auto r = settings_json_parse("{\n  \"a\": 1,\n  \"b\" 2\n}");
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find(" at line 3 column "), std::string::npos) << r.error();
    EXPECT_EQ(r.error().find("[json.exception"), std::string::npos) << r.error();
    EXPECT_TRUE(settings_json_parse("[1]"));
}

// ---- the window match ------------------------------------------------------

TEST(ColonPrefixMatch, TableOfOrigins) {
    // main and ws-1 are open. An origin 'window:digits' whose window is open decides alone.
    // Otherwise, when the digits are missing or not digits or the window is closed, the owner
    // decides, and with no owner only main matches.
    const std::vector<std::string> open = {"main", "ws-1"};
    struct Case {
        std::optional<std::string> origin;
        const char* caller;
        std::optional<std::string> owner;
        bool mine;
    };
    const Case cases[] = {
        {"main:12", "main", std::nullopt, true},
        {"main:12", "ws-1", "ws-1", false},      // the origin decides over the owner
        {"ws-1:7", "ws-1", "main", true},
        {"ws-1:abc", "ws-1", "ws-1", true},      // not digits: the owner decides
        {"ws-1:abc", "ws-1", std::nullopt, false},  // no owner: only main
        {"ws-1:abc", "main", std::nullopt, true},
        {"ws-9:3", "main", "ws-1", false},       // closed window: the owner
        {"ws-9:3", "ws-1", "ws-1", true},
        {":3", "main", std::nullopt, true},
        {"main:", "ws-1", "ws-1", true},
        {std::nullopt, "main", std::nullopt, true},
        {std::nullopt, "ws-1", std::nullopt, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(colon_prefix_match(c.origin, c.caller, c.owner, open), c.mine)
            << c.origin.value_or("(none)") << " for " << c.caller;
    }
}

// The window part runs to the last colon, so a label containing a colon is matched whole.
TEST(ColonPrefixMatch, TheLastColonSplits) {
    const std::vector<std::string> open = {"main", "a:b"};
    EXPECT_TRUE(colon_prefix_match("a:b:7", "a:b", "main", open));
    EXPECT_FALSE(colon_prefix_match("a:b:7", "main", "main", open));
}

// Any object gains 'mine', even one whose 'from' is not a string, in which case main takes it;
// arrays are left untouched.
TEST(SignalMineMark, OnlyObjectsGainMine) {
    const std::vector<std::string> open = {"main", "ws-1"};
    Json s = J(R"({"from":"ws-1:4","state":"done"})");
    signal_mine_mark(s, "ws-1", std::nullopt, open);
    EXPECT_EQ(s, J(R"({"from":"ws-1:4","state":"done","mine":true})"));
    Json odd = J(R"({"from":7})");
    signal_mine_mark(odd, "main", std::nullopt, open);
    EXPECT_EQ(odd["mine"], true);
    Json list = J("[1,2]");
    signal_mine_mark(list, "main", std::nullopt, open);
    EXPECT_EQ(list, J("[1,2]"));
}

}  // namespace
}  // namespace sorvin
