/*
 * Tests the per-window session and history files. With no name they are session.json and
 * history.json at the top of the folder; a named workspace uses workspaces/<name>.json and
 * workspaces/<name>-history.json. Writes return before the file is on disk: tests call later_drain
 * before reading a file directly, while session_read sees a value just saved without a drain. When
 * desk_pair_cache_put has stored a pair for the folder, the files desk_store_relative accepts go
 * to the desk store instead of to disk.
 */
#include "config/session_files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "config/desk_files.hpp"
#include "config/desk_store.hpp"
#include "config/later.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;

namespace sorvin {
namespace {

TEST(SessionFiles, EachWindowHasItsOwnSessionAndHistoryFile) {
    test::TempDir dir;
    struct Case {
        std::optional<std::string> name;
        std::string session, history;
    };
    // Names starting with a dot and names with a space are accepted as they are.
    for (const auto& c : std::vector<Case>{
             {std::nullopt, "session.json", "history.json"},
             {"alpha", "workspaces/alpha.json", "workspaces/alpha-history.json"},
             {".hidden", "workspaces/.hidden.json", "workspaces/.hidden-history.json"},
             {"my space", "workspaces/my space.json", "workspaces/my space-history.json"},
         }) {
        // Each body names its own window, so a file written for the wrong window would show.
        Json body = {{"for", c.name ? *c.name : "main"}};
        ASSERT_TRUE(session_write(dir.path(), c.name, body)) << c.session;
        ASSERT_TRUE(history_write(dir.path(), c.name, Json::array({body}))) << c.history;
        // Flushes the queued writes so the files can be read straight from disk.
        later_drain();
        EXPECT_EQ(Json::parse(test::read_file(dir / c.session)), body);
        EXPECT_EQ(Json::parse(test::read_file(dir / c.history)), Json::array({body}));
        EXPECT_EQ(session_read(dir.path(), c.name).value(), body);
        EXPECT_EQ(history_read(dir.path(), c.name).value(), Json::array({body}));
    }
}

// Empty, a slash, ".." alone or anywhere inside: both writes and both reads refuse with the same
// text, and nothing reaches the folder even after a drain.
TEST(SessionFiles, BadWorkspaceNamesAreRefusedByAllFourCommands) {
    test::TempDir dir;
    for (const std::string name : {"", "a/b", "..", "a..b", "../up"}) {
        const auto n = std::optional<std::string>(name);
        for (Status s : {session_write(dir.path(), n, Json::object()), history_write(dir.path(), n, Json::object())}) {
            ASSERT_FALSE(s.has_value()) << name;
            EXPECT_EQ(s.error(), "bad workspace name");
        }
        for (Result<Json> r : {session_read(dir.path(), n), history_read(dir.path(), n)}) {
            ASSERT_FALSE(r.has_value()) << name;
            EXPECT_EQ(r.error(), "bad workspace name");
        }
    }
    later_drain();
    EXPECT_TRUE(fs::is_empty(dir.path())) << "a refused name wrote something";
}

// Written with "tabs" first, but stored with keys sorted, so "empty" comes first; an empty array
// stays "[]" and an empty object "{}".
TEST(SessionFiles, ABodyIsStoredAsTwoSpacePrettyJsonWithOneFinalLineFeed) {
    test::TempDir dir;
    ASSERT_TRUE(session_write(dir.path(), std::nullopt, Json::parse(R"({"tabs":[{"id":1,"tree":{}}],"empty":[]})")));
    later_drain();
    EXPECT_EQ(test::read_file(dir / "session.json"),
              "{\n"
              "  \"empty\": [],\n"
              "  \"tabs\": [\n"
              "    {\n"
              "      \"id\": 1,\n"
              "      \"tree\": {}\n"
              "    }\n"
              "  ]\n"
              "}\n");
}

// A missing file, text that is not JSON, and a byte that is not UTF-8 all read as JSON null, not
// as an error.
TEST(SessionFiles, NothingUsableToReadAnswersNull) {
    test::TempDir dir;
    EXPECT_EQ(session_read(dir.path(), std::nullopt).value(), Json(nullptr));
    test::write_file(dir / "history.json", "this is not json");
    EXPECT_EQ(history_read(dir.path(), std::nullopt).value(), Json(nullptr));
    test::write_file(dir / "workspaces" / "w.json", "{\"ok\": \xFF}");
    EXPECT_EQ(session_read(dir.path(), "w").value(), Json(nullptr));
}

TEST(SessionFiles, AReadRightAfterASaveSeesTheSavedValue) {
    test::TempDir dir;
    // No drain between the write and the read, so the read must see the value still waiting to be
    // written.
    for (int i = 0; i < 20; ++i) {
        Json body = {{"round", i}};
        ASSERT_TRUE(session_write(dir.path(), "w", body));
        EXPECT_EQ(session_read(dir.path(), "w").value(), body);
    }
}

TEST(SessionFiles, SavingTheSameBodyTwiceWritesTheFileOnce) {
    test::TempDir dir;
    const Json body = {{"tabs", 2}};
    ASSERT_TRUE(session_write(dir.path(), std::nullopt, body));
    later_drain();
    struct stat before {};
    ASSERT_EQ(::stat((dir / "session.json").c_str(), &before), 0);
    ASSERT_TRUE(session_write(dir.path(), std::nullopt, body));
    later_drain();
    struct stat after {};
    ASSERT_EQ(::stat((dir / "session.json").c_str(), &after), 0);
    // Every write renames a new file into place, so an unchanged inode means no write.
    EXPECT_EQ(before.st_ino, after.st_ino);

    // A different body is written again, as a new inode shows.
    ASSERT_TRUE(session_write(dir.path(), std::nullopt, Json{{"tabs", 3}}));
    later_drain();
    ASSERT_EQ(::stat((dir / "session.json").c_str(), &after), 0);
    EXPECT_NE(before.st_ino, after.st_ino);
}

TEST(SessionFiles, OnADeskTheWorkshopsStoreKeepsTheFilesItHolds) {
    test::TempDir dir;
    // Stored for this folder only and cleared at the end, so later tests are not sent to the
    // store.
    desk_pair_cache_put(dir.path(), "abcdefgh");
    const Json body = {{"tabs", 1}};
    ASSERT_TRUE(session_write(dir.path(), std::nullopt, body));
    // The store does not keep names that start with a dot, so this history file is written to
    // disk.
    ASSERT_TRUE(history_write(dir.path(), ".hidden", body));
    later_drain();
    EXPECT_FALSE(fs::exists(dir / "session.json")) << "the kept file was written on this machine";
    EXPECT_EQ(session_read(dir.path(), std::nullopt).value(), body);
    // A name the store does not keep is written here as usual.
    EXPECT_EQ(Json::parse(test::read_file(dir / "workspaces" / ".hidden-history.json")), body);
    desk_pair_cache_put(dir.path(), std::nullopt);
}

TEST(DeskStore, KeepsTheWindowsSessionsAndHistoriesUnderPlainNamesOnly) {
    // None of these paths need exist for the cases below.
    const fs::path folder = "/cfg";
    struct Case {
        std::string path;
        std::optional<std::string> kept;
    };
    // Only the top session and history files and workspace files under plain names are kept;
    // -state files, names with a leading dot or a tab, a 129-character name, other files and paths
    // outside the folder give no value.
    for (const auto& c : std::vector<Case>{
             {"/cfg/session.json", "session.json"},
             {"/cfg/history.json", "history.json"},
             {"/cfg/workspaces/alpha.json", "workspaces/alpha.json"},
             {"/cfg/workspaces/alpha-history.json", "workspaces/alpha-history.json"},
             {"/cfg/workspaces/alpha-state.json", std::nullopt},
             {"/cfg/workspaces/.hidden.json", std::nullopt},
             {"/cfg/workspaces/a\tb.json", std::nullopt},
             {"/cfg/workspaces/" + std::string(129, 'n') + ".json", std::nullopt},
             {"/cfg/state.json", std::nullopt},
             {"/elsewhere/session.json", std::nullopt},
         }) {
        EXPECT_EQ(desk_store_relative(folder, c.path), c.kept) << c.path;
    }
}

}  // namespace
}  // namespace sorvin
