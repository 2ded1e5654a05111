// The settings folder and the instance flags are fixed once per process, so
// each case runs a fresh helper process with exactly the environment it names.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "config/folder.hpp"
#include "support/temp_dir.hpp"
#include "base/json.hpp"
#include "base/process.hpp"

namespace fs = std::filesystem;

namespace sorvin {
namespace {

using test::read_file;
using test::TempDir;
using test::write_file;

using Env = std::map<std::string, std::string>;

// What a fresh process decides, with only PATH and `env` in its environment.
Json facts_for(const Env& env, const fs::path& cwd) {
    // Only PATH is kept from this process's environment, with env added on top; the probe's output
    // on stdout must be JSON.
    auto r = run_process({.argv = {SORVIN_PROBE_EXE, "folder"}, .env_keep = {"PATH"}, .env_set = env, .cwd = cwd});
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error());
    // Returns an empty Json so the checks below fail under the case's label and the loop goes on.
    if (!r) return Json();
    EXPECT_EQ(r->exit_code, 0) << r->err;
    auto parsed = json_parse(r->out);
    EXPECT_TRUE(parsed.has_value()) << r->out;
    return parsed ? *parsed : Json();
}

// own is true when a variable names a folder other than the default; env_set is true when either
// variable gives a usable value; quiet is true only for an own folder and only if SORVIN_QUIET,
// after blanks are trimmed, is not exactly "0".
TEST(SettingsFolder, VariablesDecideTheFolderAndTheFlags) {
    TempDir home;
    TempDir elsewhere;
    const std::string h = home.path().string();
    const std::string own = elsewhere.path().string();
    const std::string default_folder = h + "/.config/sorvin";
    struct Case {
        const char* what;
        Env env;
        std::string folder;
        bool own;
        bool env_set;
        bool quiet;
    };
    // HOME falls back to /tmp when it is unset or not UTF-8, but an empty HOME is kept, giving a
    // relative folder. A SORVIN_CONFIG that is empty or not UTF-8 lets KLAVO_CONFIG decide.
    const Case cases[] = {
        {"no variable: the default location", {{"HOME", h}}, default_folder, false, false, false},
        {"SORVIN_CONFIG names the folder", {{"HOME", h}, {"SORVIN_CONFIG", own}}, own, true, true, true},
        {"an empty SORVIN_CONFIG lets KLAVO_CONFIG decide",
         {{"HOME", h}, {"SORVIN_CONFIG", ""}, {"KLAVO_CONFIG", "/x"}}, "/x", true, true, true},
        {"SORVIN_CONFIG wins over KLAVO_CONFIG", {{"HOME", h}, {"SORVIN_CONFIG", own}, {"KLAVO_CONFIG", "/x"}}, own,
         true, true, true},
        {"a SORVIN_CONFIG that is not UTF-8 counts as unset", {{"HOME", h}, {"SORVIN_CONFIG", "/tmp/\xff\xfe"}},
         default_folder, false, false, false},
        {"a KLAVO_CONFIG that is not UTF-8 counts as unset",
         {{"HOME", h}, {"SORVIN_CONFIG", ""}, {"KLAVO_CONFIG", "/k\xc3"}}, default_folder, false, false, false},
        {"no HOME: under /tmp", {}, "/tmp/.config/sorvin", false, false, false},
        {"a HOME that is not UTF-8 counts as unset", {{"HOME", "/home/\xff"}}, "/tmp/.config/sorvin", false, false,
         false},
        {"an empty HOME is used as it is", {{"HOME", ""}}, ".config/sorvin", false, false, false},
        // The folder is used verbatim; the comparison ignores the final slash.
        {"the default location with a final slash is not a folder of its own",
         {{"HOME", h}, {"SORVIN_CONFIG", default_folder + "/"}}, default_folder + "/", false, true, false},
        {"nor with doubled separators", {{"HOME", h}, {"SORVIN_CONFIG", h + "//.config//sorvin"}},
         h + "//.config//sorvin", false, true, false},
        {"KLAVO_CONFIG at the default location is not a folder of its own",
         {{"HOME", h}, {"KLAVO_CONFIG", default_folder}}, default_folder, false, true, false},
        {"without HOME the default compared with is relative", {{"SORVIN_CONFIG", ".config/sorvin"}},
         ".config/sorvin", false, true, false},
        {"SORVIN_QUIET 0 between blanks: not quiet",
         {{"HOME", h}, {"SORVIN_CONFIG", own}, {"SORVIN_QUIET", " 0 "}}, own, true, true, false},
        {"SORVIN_QUIET 0 between tab and line break: not quiet",
         {{"HOME", h}, {"SORVIN_CONFIG", own}, {"SORVIN_QUIET", "\t0\n"}}, own, true, true, false},
        {"SORVIN_QUIET false: quiet", {{"HOME", h}, {"SORVIN_CONFIG", own}, {"SORVIN_QUIET", "false"}}, own, true,
         true, true},
        {"SORVIN_QUIET empty: quiet", {{"HOME", h}, {"SORVIN_CONFIG", own}, {"SORVIN_QUIET", ""}}, own, true, true,
         true},
        {"SORVIN_QUIET 00: quiet", {{"HOME", h}, {"SORVIN_CONFIG", own}, {"SORVIN_QUIET", "00"}}, own, true, true,
         true},
        {"SORVIN_QUIET not UTF-8: quiet", {{"HOME", h}, {"SORVIN_CONFIG", own}, {"SORVIN_QUIET", "0\xff"}}, own,
         true, true, true},
        {"an instance on the default folder is never quiet", {{"HOME", h}, {"SORVIN_QUIET", "1"}},
         default_folder, false, false, false},
    };
    for (const auto& c : cases) {
        // Running in elsewhere rather than in the test's own directory; a relative folder is
        // reported as text and not resolved.
        Json f = facts_for(c.env, elsewhere.path());
        EXPECT_EQ(f["folder"], c.folder) << c.what;
        EXPECT_EQ(f["own"], c.own) << c.what;
        EXPECT_EQ(f["env_set"], c.env_set) << c.what;
        EXPECT_EQ(f["quiet"], c.quiet) << c.what;
        // Kept for the life of the process, whatever the environment says later.
        EXPECT_EQ(f["folder_later"], c.folder) << c.what;
        EXPECT_EQ(f["quiet_later"], c.quiet) << c.what;
    }
}

// With no variable set, ~/.config/klavo is moved to ~/.config/sorvin on the first run; once the
// new folder exists, a former folder is left alone.
TEST(SettingsFolder, TheFormerFolderMovesToTheNewPlaceOnce) {
    TempDir home;
    const fs::path former = home / ".config" / "klavo";
    const fs::path folder = home / ".config" / "sorvin";
    write_file(former / "settings.json", "{\"theme\":\"mine\"}\n");

    Json f = facts_for({{"HOME", home.path().string()}}, home.path());
    EXPECT_EQ(f["folder"], folder.string());
    EXPECT_EQ(read_file(folder / "settings.json"), "{\"theme\":\"mine\"}\n");
    EXPECT_FALSE(fs::exists(former));

    // A former folder that turns up again later stays where it is.
    write_file(former / "settings.json", "{\"theme\":\"older\"}\n");
    facts_for({{"HOME", home.path().string()}}, home.path());
    EXPECT_EQ(read_file(folder / "settings.json"), "{\"theme\":\"mine\"}\n");
    EXPECT_EQ(read_file(former / "settings.json"), "{\"theme\":\"older\"}\n");
}

// Either variable keeps the former folder in place, and no default folder is made.
TEST(SettingsFolder, NothingMovesWhenAVariableNamesTheFolder) {
    TempDir home;
    TempDir own;
    write_file(home / ".config" / "klavo" / "settings.json", "{}");
    facts_for({{"HOME", home.path().string()}, {"SORVIN_CONFIG", own.path().string()}}, own.path());
    facts_for({{"HOME", home.path().string()}, {"KLAVO_CONFIG", own.path().string()}}, own.path());
    EXPECT_TRUE(fs::exists(home / ".config" / "klavo" / "settings.json"));
    EXPECT_FALSE(fs::exists(home / ".config" / "sorvin"));
}

TEST(SettingsFolder, TheFlagsThatAreNotKeptFollowTheEnvironment) {
    // In this process: own_config_folder and config_env_set read the
    // environment on every call.
    const char* saved = std::getenv("SORVIN_CONFIG");
    // Copied before setenv, which may invalidate the pointer getenv returned.
    std::string before = saved ? saved : "";
    TempDir own;
    ::setenv("SORVIN_CONFIG", own.path().c_str(), 1);
    EXPECT_TRUE(own_config_folder());
    EXPECT_TRUE(config_env_set());
    ::setenv("SORVIN_CONFIG", "", 1);
    ::unsetenv("KLAVO_CONFIG");
    EXPECT_FALSE(own_config_folder());
    EXPECT_FALSE(config_env_set());
    // Puts the variable back as it was for the tests that follow.
    if (saved) {
        ::setenv("SORVIN_CONFIG", before.c_str(), 1);
    } else {
        ::unsetenv("SORVIN_CONFIG");
    }
}

}  // namespace
}  // namespace sorvin
