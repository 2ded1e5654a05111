/*
 * Tests the settings-folder commands: writing, merging, resetting and opening a config file,
 * naming a backup, and reading the signal or the whole bundle. Each command takes a folder and a
 * relative name, and each case runs against a fresh temporary folder. After each call the test
 * reads the files back, to check both what was written and what was left alone. Environment
 * variables such as PATH and the config-folder names are changed only through scoped guards, which
 * restore them when their block ends.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <utime.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <regex>
#include <thread>

#include "config/commands.hpp"
#include "support/scoped_env.hpp"
#include "support/json_text.hpp"
#include "support/temp_dir.hpp"
#include "base/json.hpp"

namespace fs = std::filesystem;

namespace sorvin {
namespace {

using test::J;
using test::read_file;
using test::ScopedEnv;
using test::TempDir;
using test::write_file;

// Lists every entry below the folder, at any depth, relative to it and sorted, so two listings
// compare equal whatever order the iterator yields; the folder itself is not included.
std::vector<std::string> listing(const fs::path& folder) {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(folder)) out.push_back(fs::relative(e.path(), folder).string());
    std::sort(out.begin(), out.end());
    return out;
}

// Every name here either climbs out with '..', is absolute, or is the bare parent or root, and all
// four commands must refuse it with 'bad path'. 'a..b.json' is refused as well, so a name that
// only contains two dots in a row is also rejected.
TEST(SettingsCommands, PathsThatLeaveTheFolderAreRefusedAndNothingIsWritten) {
    // A real file outside the folder is read before and after, to show that the absolute name was
    // never written through.
    const std::string hosts_before = read_file("/etc/hosts");
    for (const char* rel : {"../x.json", "themes/../x.json", "themes/../x", "/etc/hosts", "a..b.json", "..", "/"}) {
        SCOPED_TRACE(rel);
        TempDir dir;
        // The commands get the inner folder, so anything that escapes one level would land beside
        // it and show up in the listing.
        fs::create_directories(dir / "inner");
        const fs::path folder = dir / "inner";
        auto w = config_write(folder, rel, J(R"({"a":1})"));
        ASSERT_FALSE(w);
        EXPECT_EQ(w.error(), "bad path");
        auto m = config_merge(folder, rel, J(R"({"a":1})"), std::nullopt);
        ASSERT_FALSE(m);
        EXPECT_EQ(m.error(), "bad path");
        auto r = config_reset(folder, rel);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "bad path");
        auto o = open_config(folder, rel);
        ASSERT_FALSE(o);
        EXPECT_EQ(o.error(), "bad path");
        EXPECT_TRUE(listing(dir.path()) == std::vector<std::string>{"inner"});
    }
    EXPECT_EQ(read_file("/etc/hosts"), hosts_before);
}

// On settings.json only, the term link options, the team hiring keys and null skill shortcuts are
// dropped before writing, while the other members and version stay. The same body written under
// another name comes out exactly as json_pretty gives it.
TEST(SettingsCommands, WritingSettingsDropsRetiredKeysOnlyFromSettings) {
    const Json body = J(R"({"term":{"pathLinks":true,"linkModifier":"cmd","font":"x"},
        "team":{"hiringAuto":1,"hiringKind":2,"hiringKinds":3,"size":4},
        "skillShortcuts":{"a":null,"b":"cmd+1"},"version":12})");
    TempDir dir;
    ASSERT_TRUE(config_write(dir.path(), "settings.json", body));
    // Compared as text, so the exact formatting is checked as well as the content.
    EXPECT_EQ(read_file(dir / "settings.json"),
              json_pretty(J(R"({"term":{"font":"x"},"team":{"size":4},"skillShortcuts":{"b":"cmd+1"},"version":12})")));
    ASSERT_TRUE(config_write(dir.path(), "other.json", body));
    EXPECT_EQ(read_file(dir / "other.json"), json_pretty(body));
    // Sections that are not objects are left as they are.
    ASSERT_TRUE(config_write(dir.path(), "settings.json", J(R"({"term":[1],"skillShortcuts":null})")));
    EXPECT_EQ(J(read_file(dir / "settings.json")), J(R"({"term":[1],"skillShortcuts":null})"));
}

// When the pretty text equals what the file already holds, the file is not rewritten; this shows
// as its modification time staying at a value set in the past.
TEST(SettingsCommands, WritingTheSameTextLeavesTheFileUntouched) {
    TempDir dir;
    const Json body = J(R"({"b":1,"a":[true]})");
    write_file(dir / "keys.json", json_pretty(body));
    // Backdates both times, so any rewrite, even within the same second, would leave a newer
    // mtime.
    struct utimbuf old_times {1000000000, 1000000000};
    ASSERT_EQ(::utime((dir / "keys.json").c_str(), &old_times), 0);
    ASSERT_TRUE(config_write(dir.path(), "keys.json", body));
    struct stat st {};
    ASSERT_EQ(::stat((dir / "keys.json").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 1000000000);
    // A different value is written.
    ASSERT_TRUE(config_write(dir.path(), "keys.json", J(R"({"b":2})")));
    // Two-space indentation and a final line feed.
    EXPECT_EQ(read_file(dir / "keys.json"), "{\n  \"b\": 2\n}\n");
}

// A missing subfolder is created for the name. A symbolic link at the target is written through:
// the link stays a link, and the file it points to receives the content.
TEST(SettingsCommands, WritesGoThroughLinksAndIntoNewFolders) {
    TempDir dir;
    ASSERT_TRUE(config_write(dir.path(), "themes/dark.json", J(R"({"name":"Mine"})")));
    EXPECT_EQ(J(read_file(dir / "themes" / "dark.json")), J(R"({"name":"Mine"})"));
    write_file(dir / "real" / "settings.json", "{}\n");
    fs::create_symlink(dir / "real" / "settings.json", dir / "settings.json");
    ASSERT_TRUE(config_write(dir.path(), "settings.json", J(R"({"x":1})")));
    EXPECT_TRUE(fs::is_symlink(dir / "settings.json"));
    EXPECT_EQ(J(read_file(dir / "real" / "settings.json")), J(R"({"x":1})"));
}

// The fourth argument of config_merge guards the merge. Each member it names is compared
// recursively with the file and must match, and null means that member must be absent. Members it
// does not name are ignored. A guard that is not an object must equal the whole value.
TEST(SettingsCommands, MergeGuardedByExpectedValues) {
    const std::string file = json_pretty(J(R"({"term":{"font":"Menlo","fontSize":14},"look":"glass"})"));
    struct Case {
        const char* what;
        std::optional<const char*> expected;
        bool written;
    };
    const Case cases[] = {
        {"no guard", std::nullopt, true},
        {"the values last seen", R"({"term":{"font":"Menlo"}})", true},
        {"other members changed meanwhile do not matter", R"({"look":"glass"})", true},
        {"a member expected absent is absent", R"({"k":null})", true},
        {"another program changed the font", R"({"term":{"font":"Iosevka"}})", false},
        {"a member expected absent appeared", R"({"look":null})", false},
        {"a whole value expected", R"({"term":{"font":"Menlo","fontSize":14},"look":"glass"})", true},
        {"a value that is not an object must be equal", R"([1])", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        write_file(dir / "settings.json", file);
        std::optional<Json> expected;
        if (c.expected) expected = J(*c.expected);
        // The patch is the same in every case; only the guard differs. The patch changes fontSize,
        // while most guards look at font or look.
        auto r = config_merge(dir.path(), "settings.json", J(R"({"term":{"fontSize":16}})"), expected);
        if (c.written) {
            ASSERT_TRUE(r) << r.error();
            EXPECT_EQ(J(read_file(dir / "settings.json")),
                      J(R"({"term":{"font":"Menlo","fontSize":16},"look":"glass"})"));
        } else {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error(), "the setting changed before it could be saved");
            // A refused merge leaves the file byte for byte as it was.
            EXPECT_EQ(read_file(dir / "settings.json"), file);
        }
    }
}

// Merging without a guard: objects merge member by member at any depth, while arrays, nulls and
// roots that are not objects replace what was there. Null is stored, except under skillShortcuts,
// where it removes the shortcut.
TEST(SettingsCommands, MergeRules) {
    struct Case {
        const char* what;
        std::optional<const char*> before;  // none: no file
        const char* patch;
        const char* after;
    };
    const Case cases[] = {
        {"a missing file starts empty", std::nullopt, R"({"a":{"b":1}})", R"({"a":{"b":1}})"},
        {"nested members merge", R"({"remote":{"enabled":true,"place":"abcdefgh"},"term":{}})",
         R"({"remote":{"place":"here"}})", R"({"remote":{"enabled":true,"place":"here"},"term":{}})"},
        {"null is stored, not removed", R"({"remote":{"enabled":true}})", R"({"remote":null})", R"({"remote":null})"},
        {"lists are replaced whole", R"({"list":[1,2]})", R"({"list":[3]})", R"({"list":[3]})"},
        {"a value that is not an object is replaced", R"([1,2])", R"({"a":1})", R"({"a":1})"},
        {"a cleared skill shortcut goes", R"({"skillShortcuts":{"x":"cmd+1","y":"cmd+2"}})",
         R"({"skillShortcuts":{"x":null}})", R"({"skillShortcuts":{"y":"cmd+2"}})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        if (c.before) write_file(dir / "settings.json", *c.before);
        auto r = config_merge(dir.path(), "settings.json", J(c.patch), std::nullopt);
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(read_file(dir / "settings.json"), json_pretty(J(c.after)));
    }
}

// A file that exists but does not parse makes the merge fail, with or without a guard, so broken
// text is never replaced. The error gives the line and column of the fault.
TEST(SettingsCommands, MergeNeverReplacesAFileThatDoesNotParse) {
    const std::string broken = "{ \"term\": { \"font\": \"Menlo\" ,, }\n";
    for (bool guarded : {false, true}) {
        SCOPED_TRACE(guarded ? "with expected" : "without expected");
        TempDir dir;
        write_file(dir / "settings.json", broken);
        std::optional<Json> expected;
        if (guarded) expected = J(R"({"term":{"font":"Menlo"}})");
        auto r = config_merge(dir.path(), "settings.json", J(R"({"look":"glass"})"), expected);
        ASSERT_FALSE(r);
        EXPECT_NE(r.error().find(" at line 1 column "), std::string::npos) << r.error();
        EXPECT_EQ(read_file(dir / "settings.json"), broken);
    }
}

// A directory at the file's name makes reading fail; the system error text is returned and the
// directory stays.
TEST(SettingsCommands, MergeRefusesAFileItCannotRead) {
    TempDir dir;
    fs::create_directories(dir / "settings.json");
    auto r = config_merge(dir.path(), "settings.json", J(R"({"a":1})"), std::nullopt);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Is a directory");
    EXPECT_TRUE(fs::is_directory(dir / "settings.json"));
}

// A missing file counts as success, so reset can be repeated. A directory at the name is an error
// and is not removed.
TEST(SettingsCommands, ResetDeletesThePersonsCopy) {
    TempDir dir;
    write_file(dir / "themes" / "dark.json", "{}");
    ASSERT_TRUE(config_reset(dir.path(), "themes/dark.json"));
    EXPECT_FALSE(fs::exists(dir / "themes" / "dark.json"));
    EXPECT_TRUE(config_reset(dir.path(), "themes/dark.json"));  // missing counts as done
    EXPECT_TRUE(config_reset(dir.path(), "never-there.json"));
    auto folder = config_reset(dir.path(), "themes");
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error(), "Is a directory");
    EXPECT_TRUE(fs::is_directory(dir / "themes"));
}

TEST(SettingsCommands, BackupNameCarriesTodaysUtcDate) {
    std::time_t now = std::time(nullptr);
    std::tm utc {};
    ::gmtime_r(&now, &utc);
    char date[16];
    std::strftime(date, sizeof date, "%Y-%m-%d", &utc);
    const std::string name = config_backup_name();
    EXPECT_TRUE(std::regex_match(name, std::regex(R"(sorvin-settings-\d{4}-\d{2}-\d{2}\.zip)"))) << name;
    // Allow for the date turning between the two readings.
    if (name != std::string("sorvin-settings-") + date + ".zip") {
        std::time_t later = std::time(nullptr);
        ::gmtime_r(&later, &utc);
        std::strftime(date, sizeof date, "%Y-%m-%d", &utc);
        EXPECT_EQ(name, std::string("sorvin-settings-") + date + ".zip");
    }
}

TEST(SettingsCommands, OpenConfigRunsTheOpenerWithThePathAlone) {
    TempDir dir;
    fs::create_directories(dir / "bin");
    const fs::path seen = dir / "seen.txt";
    // A shell script named xdg-open, found through PATH, writes its argument count and first
    // argument to a .part file and renames it, so the polling below never reads half a record.
    write_file(dir / "bin" / "xdg-open",
               "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$1\" > '" + seen.string() + ".part'\nmv '" + seen.string() + ".part' '" +
                   seen.string() + "'\n");
    fs::permissions(dir / "bin" / "xdg-open", fs::perms::owner_all);
    // The script's folder goes ahead of the current PATH, or ahead of a basic default when PATH is
    // unset.
    const std::string path = (dir / "bin").string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
    ScopedEnv env("PATH", path.c_str());

    fs::create_directories(dir / "cfg" / "themes");
    write_file(dir / "cfg" / "keys.json", "{}");
    // A missing name and a directory both fail with 'no such file'.
    auto missing = open_config(dir / "cfg", "nothing.json");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "no such file");
    auto folder = open_config(dir / "cfg", "themes");
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error(), "no such file");

    ASSERT_TRUE(open_config(dir / "cfg", "keys.json"));
    // The opener runs on its own, so the test polls for its record until a deadline.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!fs::exists(seen) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Exactly one argument, the file's full path.
    EXPECT_EQ(read_file(seen), "1\n" + (dir / "cfg" / "keys.json").string() + "\n");
}

// PATH names only a folder that does not exist, so starting the opener fails and the system's
// error text is returned.
TEST(SettingsCommands, OpenConfigWithoutAnOpenerSaysSo) {
    TempDir dir;
    write_file(dir / "keys.json", "{}");
    ScopedEnv env("PATH", (dir / "empty").c_str());
    auto r = open_config(dir.path(), "keys.json");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "No such file or directory");
}

// signal_read gives null for a missing or unparsable signal.json, adds 'mine' to an object, and
// returns any other JSON unchanged.
TEST(SettingsCommands, SignalReadMarksTheCallersSignal) {
    TempDir dir;
    EXPECT_TRUE(signal_read(dir.path(), "main").is_null());
    write_file(dir / "signal.json", "not json");
    EXPECT_TRUE(signal_read(dir.path(), "main").is_null());
    write_file(dir / "signal.json", R"({"from":"main:3","kind":"done"})");
    // No window is open here, so the origin cannot decide and main takes it.
    EXPECT_EQ(signal_read(dir.path(), "main"), J(R"({"from":"main:3","kind":"done","mine":true})"));
    EXPECT_EQ(signal_read(dir.path(), "ws-2")["mine"], false);
    write_file(dir / "signal.json", "[1,2]");
    EXPECT_EQ(signal_read(dir.path(), "main"), J("[1,2]"));
}

// Writing settings.json with stats.send false discards the usage counts in stats.json, but only
// when neither SORVIN_CONFIG nor KLAVO_CONFIG is set. Setting one of them, even to an empty
// string, leaves stats.json alone.
TEST(SettingsCommands, SwitchingUsageCountsOffDiscardsThemOnlyInTheDefaultFolder) {
    TempDir dir;
    const std::string stats = R"({"last_sent":5,"days":["2026-01-02"],"starts":3,"fresh_sent":true,"actions":{"a":1}})";
    write_file(dir / "stats.json", stats);
    const Json off = J(R"({"stats":{"send":false}})");
    {
        ScopedEnv a("SORVIN_CONFIG", "");  // set, though empty: a folder of its own
        ScopedEnv b("KLAVO_CONFIG", nullptr);
        ASSERT_TRUE(config_write(dir.path(), "settings.json", off));
        EXPECT_EQ(read_file(dir / "stats.json"), stats);
    }
    {
        ScopedEnv a("SORVIN_CONFIG", nullptr);
        ScopedEnv b("KLAVO_CONFIG", nullptr);
        // Another file name never switches anything.
        ASSERT_TRUE(config_write(dir.path(), "other.json", off));
        EXPECT_EQ(read_file(dir / "stats.json"), stats);
        ASSERT_TRUE(config_write(dir.path(), "settings.json", J(R"({"stats":{"send":false},"x":1})")));
        // Only last_sent and fresh_sent are kept.
        EXPECT_EQ(J(read_file(dir / "stats.json")), J(R"({"last_sent":5,"fresh_sent":true})"));
        EXPECT_EQ(J(read_file(dir / "settings.json")), J(R"({"stats":{"send":false},"x":1})"));
    }
}

// config_read returns the loaded bundle, with the same item counts as on first load, and the
// signal marked for the caller. No windows are open here, so main takes a signal from another
// window.
TEST(SettingsCommands, ConfigReadAnswersTheBundleWithTheSignalMarked) {
    TempDir dir;
    write_file(dir / "signal.json", R"({"from":"ws-1:2"})");
    auto r = config_read(dir.path(), "main");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ((*r)["themes"].size(), 25u);
    EXPECT_EQ((*r)["looks"].size(), 29u);
    EXPECT_EQ((*r)["skins"].size(), 1u);
    EXPECT_EQ((*r)["signal"], J(R"({"from":"ws-1:2","mine":true})"));
    // A regular file used as the folder makes the read fail.
    write_file(dir / "x", "");
    auto bad = config_read(dir / "x", "main");
    ASSERT_FALSE(bad);
}

}  // namespace
}  // namespace sorvin
