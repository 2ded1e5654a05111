// The settings commands as a page calls them: through the gate and the
// program's command table, on this test process's settings folder.
#include <gtest/gtest.h>

#include "config/folder.hpp"
#include "support/invoke.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;

namespace sorvin {
namespace {

using test::invoke;
using test::read_file;
using test::write_file;

// config_read answers one bundle holding every theme, look and skin, the keys file at version 17
// and a list of unreadable files. It also leaves keys.json in the settings folder, and the helper
// counts exactly one answer.
TEST(SettingsCommandTable, ConfigReadAnswersTheWholeBundle) {
    auto r = invoke("config_read");
    ASSERT_TRUE(r.handled);
    ASSERT_TRUE(r.answer) << r.answer.error();
    const Json& b = *r.answer;
    EXPECT_EQ(b["themes"].size(), 25u);
    EXPECT_EQ(b["looks"].size(), 29u);
    EXPECT_EQ(b["skins"].size(), 1u);
    EXPECT_EQ(b["keys"]["version"], 17);
    EXPECT_TRUE(b["unreadable"].is_array());
    EXPECT_TRUE(fs::exists(settings_folder() / "keys.json"));
    EXPECT_EQ(*r.answers, 1);
}

TEST(SettingsCommandTable, WriteAndMergeRefuseWithTheirSentences) {
    // A relative path that climbs out of the settings folder is refused, and nothing is written
    // beside the folder.
    auto bad = invoke("config_write", {{"rel", "../x.json"}, {"body", Json::object()}});
    ASSERT_FALSE(bad.answer);
    EXPECT_EQ(bad.answer.error(), "bad path");
    EXPECT_FALSE(fs::exists(settings_folder().parent_path() / "x.json"));

    // The command table reports a missing required key by naming the command and the key; only
    // that substring is checked.
    auto missing = invoke("config_write", {{"rel", "x.json"}});
    ASSERT_FALSE(missing.answer);
    EXPECT_NE(missing.answer.error().find("command config_write missing required key body"), std::string::npos)
        << missing.answer.error();

    const fs::path file = settings_folder() / "table-merge.json";
    write_file(file, "{\"a\": 1}\n");
    // With expected given, the patch applies only if the file's current values match it. A
    // mismatch leaves the file unchanged byte for byte.
    auto stale = invoke("config_merge", {{"rel", "table-merge.json"}, {"patch", {{"a", 3}}}, {"expected", {{"a", 2}}}});
    ASSERT_FALSE(stale.answer);
    EXPECT_EQ(stale.answer.error(), "the setting changed before it could be saved");
    EXPECT_EQ(read_file(file), "{\"a\": 1}\n");

    auto fresh = invoke("config_merge", {{"rel", "table-merge.json"}, {"patch", {{"a", 3}}}, {"expected", {{"a", 1}}}});
    ASSERT_TRUE(fresh.answer) << fresh.answer.error();
    EXPECT_TRUE(fresh.answer->is_null());
    // A successful merge answers null and rewrites the file with a two-space indent.
    EXPECT_EQ(read_file(file), "{\n  \"a\": 3\n}\n");

    // Without expected, the patch is merged unconditionally and existing keys are kept.
    auto unguarded = invoke("config_merge", {{"rel", "table-merge.json"}, {"patch", {{"b", true}}}});
    ASSERT_TRUE(unguarded.answer) << unguarded.answer.error();
    EXPECT_EQ(Json::parse(read_file(file)), Json::parse(R"({"a":3,"b":true})"));

    // Reset deletes the file.
    auto reset = invoke("config_reset", {{"rel", "table-merge.json"}});
    ASSERT_TRUE(reset.answer) << reset.answer.error();
    EXPECT_FALSE(fs::exists(file));
}

TEST(SettingsCommandTable, SignalIsMarkedForTheWindowThatRaisedIt) {
    // from names ws-1. The reader labelled ws-1 sees mine true, main sees false, and config_read
    // carries the same flag under signal.
    write_file(settings_folder() / "signal.json", R"({"from":"ws-1:3","kind":"waiting"})");
    test::InvokeOptions from_ws;
    from_ws.label = "ws-1";
    from_ws.windows = {"main", "ws-1"};
    auto mine = invoke("signal_read", Json::object(), from_ws);
    ASSERT_TRUE(mine.answer) << mine.answer.error();
    EXPECT_EQ((*mine.answer)["mine"], true);

    test::InvokeOptions from_main;
    from_main.windows = {"main", "ws-1"};
    auto other = invoke("signal_read", Json::object(), from_main);
    ASSERT_TRUE(other.answer);
    EXPECT_EQ((*other.answer)["mine"], false);
    EXPECT_EQ((*other.answer)["kind"], "waiting");

    auto read = invoke("config_read", Json::object(), from_ws);
    ASSERT_TRUE(read.answer);
    EXPECT_EQ((*read.answer)["signal"]["mine"], true);
    // Removed so that later tests in this process find no signal.
    fs::remove(settings_folder() / "signal.json");
}

TEST(SettingsCommandTable, BackupNameAndOpenAnswer) {
    auto name = invoke("config_backup_name");
    ASSERT_TRUE(name.answer);
    EXPECT_TRUE(name.answer->get<std::string>().starts_with("sorvin-settings-"));
    // open_config on themes, which is a folder, answers no such file.
    auto open = invoke("open_config", {{"rel", "themes"}});
    ASSERT_FALSE(open.answer);
    EXPECT_EQ(open.answer.error(), "no such file");
}

}  // namespace
}  // namespace sorvin
