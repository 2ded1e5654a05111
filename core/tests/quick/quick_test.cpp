// Quick commands on real folders and real repositories: which file a folder's
// project names, what normalisation keeps, and how a change treats a list
// file it cannot read.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "config/file_read.hpp"
#include "quick/quick.hpp"
#include "support/invoke.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "teamrules_policy/git_fixture.hpp"

namespace fs = std::filesystem;
using namespace sorvin;

namespace {

// Builds the smallest entry the quick list takes: a label and a text.
Json entry(std::string label, std::string text) { return Json{{"label", label}, {"text", text}}; }

// Gathers every file under settings/projects and expects exactly one. With none it returns an
// empty path, so the comparisons that follow fail instead of reading past an empty vector.
fs::path only_project_file(const fs::path& settings) {
    std::vector<fs::path> files;
    if (fs::exists(settings / "projects"))
        for (const auto& e : fs::directory_iterator(settings / "projects")) files.push_back(e.path());
    EXPECT_EQ(files.size(), 1u);
    return files.empty() ? fs::path() : files.front();
}

}  // namespace

TEST(Quick, AProjectAndItsWorktreeCopyShareOneFile) {
    test::GitProject p;
    const fs::path copy = p.add_copy("copy-1");
    fs::create_directories(p.root / "src" / "app");
    test::TempDir settings;

    // Added from a subfolder of the project and then from its worktree copy; both resolve to the
    // project root, so the second add appends to the same list.
    auto a = quick_add_in(settings.path(), "project", (p.root / "src" / "app").string(), entry("Build", "make"));
    ASSERT_TRUE(a) << a.error();
    auto b = quick_add_in(settings.path(), "project", copy.string(), entry("Test", "make test"));
    ASSERT_TRUE(b) << b.error();

    const fs::path file = only_project_file(settings.path());
    EXPECT_EQ(file, quick_project_file(settings.path(), p.root));
    EXPECT_EQ((*b)["root"], p.root.string());
    // The answer carries the root and the name along with the list, which now has two entries with
    // the copy's entry second.
    EXPECT_EQ((*b)["name"], "P");
    ASSERT_EQ((*b)["project"].size(), 2u);
    EXPECT_EQ((*b)["project"][1]["label"], "Test");
    // From the copy, the main folder's list shows the same entries.
    const Json lists = quick_lists_in(settings.path(), p.root.string());
    EXPECT_EQ(lists["project"], (*b)["project"]);

    // The file on disk records version 1 and the root folder, and ends with a newline after the
    // closing brace.
    const Json stored = *json_file_read(file);
    EXPECT_EQ(stored["version"], 1);
    EXPECT_EQ(stored["folder"], p.root.string());
    EXPECT_TRUE(test::read_file(file).ends_with("}\n"));
}

TEST(Quick, AProjectFileIsNamedByTheFoldersNameAndItsPathsHash) {
    // One "_" per character that is not an ASCII letter, digit or "-", whatever its length in bytes.
    EXPECT_EQ(quick_project_file("/s", "/w/my app.é"), fs::path("/s/projects/my_app__-4cafce8204383ca1.json"));
    // A 50-character folder name is cut to 40 characters before the dash.
    EXPECT_EQ(quick_project_file("/s", "/" + std::string(50, 'a')).filename().string().substr(0, 41), std::string(40, 'a') + "-");
}

TEST(Quick, TheHomeFolderAndTheRootNameNoProjectButAPlainFolderIsOne) {
    test::TempDir home, plain, settings;
    // HOME points at the temporary folder, so that folder counts as home.
    test::ScopedEnv env("HOME", home.path().c_str());
    EXPECT_FALSE(project_identity(home.path()));
    EXPECT_FALSE(project_identity("/"));
    EXPECT_FALSE(project_identity(plain / "missing"));
    // An existing plain folder is a project, identified by its canonical path.
    EXPECT_EQ(project_identity(plain.path()), fs::canonical(plain.path()));

    for (const fs::path& none : {home.path(), fs::path("/")}) {
        auto r = quick_add_in(settings.path(), "project", none.string(), entry("x", "y"));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "this folder is no project");
        // Reading lists where there is no project still succeeds, with null root and name.
        const Json lists = quick_lists_in(settings.path(), none.string());
        EXPECT_TRUE(lists["root"].is_null());
        EXPECT_TRUE(lists["name"].is_null());
    }
    // An unknown list name is refused before any folder matters.
    EXPECT_EQ(quick_add_in(settings.path(), "team", std::nullopt, entry("x", "y")).error(), "there is no list called team");
}

TEST(Quick, ABrokenGlobalFileReadsEmptyAndRefusesChangesUntouched) {
    test::TempDir settings;
    const fs::path file = settings / "quick-commands.json";
    // The file is cut off mid-array, so it is not valid JSON.
    test::write_file(file, R"({"commands": [{"label": "a", "text": "b"},)");
    // Reading is lenient: the broken file shows as an empty global list.
    EXPECT_EQ(quick_lists_in(settings.path(), std::nullopt)["global"], Json::array());

    auto add = quick_add_in(settings.path(), "global", std::nullopt, entry("ls", "ls -l"));
    ASSERT_FALSE(add);
    EXPECT_EQ(add.error(), "quick-commands.json cannot be read; fix it first");
    auto remove = quick_remove_in(settings.path(), "global", std::nullopt, "x");
    ASSERT_FALSE(remove);
    EXPECT_EQ(remove.error(), add.error());
    // The refused changes leave the broken text exactly as it was.
    EXPECT_EQ(test::read_file(file), R"({"commands": [{"label": "a", "text": "b"},)");

    // Valid JSON whose commands is an object rather than an array is refused the same way.
    test::write_file(file, R"({"commands": {"label": "a"}})");
    EXPECT_EQ(quick_add_in(settings.path(), "global", std::nullopt, entry("ls", "ls")).error(), add.error());
}

TEST(Quick, NormalisationKeepsWhatTheListCanShow) {
    const std::string long_label(100, 'L'), long_text(5000, 't');
    struct Case {
        const char* what;
        Json in;
        Json out;  // null: dropped
    };
    // Labels are trimmed and cut to 80 characters; texts are cut to 4000 and lose CR and LF only
    // at their ends. id defaults to empty, kind to command and enter to true, and kind must be
    // command or prompt with matching case.
    const Case cases[] = {
        {"defaults", entry(" ls ", "ls -l"),
         {{"id", ""}, {"label", "ls"}, {"kind", "command"}, {"text", "ls -l"}, {"enter", true}}},
        {"long label and text are cut", entry(long_label, long_text),
         {{"id", ""}, {"label", std::string(80, 'L')}, {"kind", "command"}, {"text", std::string(4000, 't')}, {"enter", true}}},
        {"CR LF go from the ends, spaces stay", entry("a", "\r\n  go  \r\n"),
         {{"id", ""}, {"label", "a"}, {"kind", "command"}, {"text", "  go  "}, {"enter", true}}},
        {"an id keeps its letters, digits, - and _",
         {{"id", "my id!_x-1"}, {"label", "a"}, {"text", "b"}, {"kind", "prompt"}, {"enter", false}},
         {{"id", "myid_x-1"}, {"label", "a"}, {"kind", "prompt"}, {"text", "b"}, {"enter", false}}},
        {"Prompt with a capital is dropped", {{"label", "a"}, {"text", "b"}, {"kind", "Prompt"}}, nullptr},
        {"a kind that is no string counts as command", {{"label", "a"}, {"text", "b"}, {"kind", 3}},
         {{"id", ""}, {"label", "a"}, {"kind", "command"}, {"text", "b"}, {"enter", true}}},
        {"a blank label is dropped", entry("   ", "b"), nullptr},
        {"a text of white space is dropped", entry("a", " \t \r\n"), nullptr},
        {"a text that is no string is dropped", {{"label", "a"}, {"text", 1}}, nullptr},
        {"not an object", Json::array(), nullptr},
    };
    for (const auto& c : cases) {
        auto got = quick_entry_normalize(c.in);
        // A null expected value means the entry must be dropped.
        if (c.out.is_null()) EXPECT_FALSE(got) << c.what;
        else EXPECT_EQ(got.value_or(Json()), c.out) << c.what;
    }
}

TEST(Quick, StoredEntriesGetStableIdsAndTheFirstOfTwiceTheSameIdShows) {
    test::TempDir settings;
    const fs::path file = settings / "quick-commands.json";
    // The first entry has no id; the other two share one.
    test::write_file(file, R"({"extra": 7, "commands": [
        {"label": "hand", "text": "made"},
        {"id": "dup", "label": "one", "text": "1"},
        {"id": "dup", "label": "two", "text": "2"}]})");
    auto shown = quick_list_read_lenient(file);
    ASSERT_EQ(shown.size(), 2u);
    // The missing id is filled with 17 characters starting with h, and a second read gives the
    // same one, so filled ids are stable across reads.
    const std::string hid = shown[0]["id"];
    EXPECT_EQ(hid.size(), 17u);
    EXPECT_EQ(hid[0], 'h');
    EXPECT_EQ(quick_list_read_lenient(file)[0]["id"], hid);
    // Of the two "dup" entries only the first is shown.
    EXPECT_EQ(shown[1]["label"], "one");

    // An id already there gives the new entry a fresh one beginning with q.
    auto added = quick_add_in(settings.path(), "global", std::nullopt, {{"id", "dup"}, {"label", "x"}, {"text", "y"}});
    ASSERT_TRUE(added) << added.error();
    EXPECT_TRUE((*added)["global"][2]["id"].get<std::string>().starts_with("q"));
    // Keys other than commands survive the rewrite.
    EXPECT_EQ((*json_file_read(file))["extra"], 7);

    auto removed = quick_remove_in(settings.path(), "global", std::nullopt, hid);
    ASSERT_TRUE(removed);
    // Hand and "one" are now gone, so the list holds "two", which was hidden until now, and the
    // added entry.
    removed = quick_remove_in(settings.path(), "global", std::nullopt, "dup");
    ASSERT_TRUE(removed);
    ASSERT_EQ((*removed)["global"].size(), 2u);
    EXPECT_EQ((*removed)["global"][0]["label"], "two");  // the second "dup" shows once the first is gone
    const std::string before = test::read_file(file);
    // Removing an id that is not there still succeeds and leaves the file byte for byte as it was.
    EXPECT_TRUE(quick_remove_in(settings.path(), "global", std::nullopt, "nobody"));
    EXPECT_EQ(test::read_file(file), before);
}

TEST(Quick, AListOf250ShowsTheFirst200AndRefusesMore) {
    test::TempDir settings;
    Json commands = Json::array();
    // 250 entries are written straight to the file, past the 200 a list may hold.
    for (int i = 0; i < 250; ++i) commands.push_back({{"id", "c" + std::to_string(i)}, {"label", "l"}, {"text", "t"}});
    test::write_file(settings / "quick-commands.json", Json{{"commands", commands}}.dump());
    auto shown = quick_list_read_lenient(settings / "quick-commands.json");
    ASSERT_EQ(shown.size(), 200u);
    // The 200 shown are the first ones, c0 through c199.
    EXPECT_EQ(shown.back()["id"], "c199");
    // Adding is refused because the file already holds more than 200, even though only 200 show.
    EXPECT_EQ(quick_add_in(settings.path(), "global", std::nullopt, entry("a", "b")).error(), "a list holds at most 200");
    // An empty label gets its own error though the list is full, so the entry is checked before
    // the count.
    EXPECT_EQ(quick_add_in(settings.path(), "global", std::nullopt, entry("", "b")).error(),
              "a command needs a label and a line");
}

TEST(Quick, TheCommandsAnswerThroughTheTable) {
    test::GitProject p;
    auto added = test::invoke("quick_add", {{"scope", "project"}, {"folder", p.root.string()},
                                            {"command", entry("Hi", "echo hi")}});
    ASSERT_TRUE(added.answer) << added.answer.error();
    EXPECT_EQ((*added.answer)["project"][0]["text"], "echo hi");
    // A null folder gives a read without a project, so root comes back null.
    auto read = test::invoke("quick_read", {{"folder", nullptr}});
    ASSERT_TRUE(read.answer) << read.answer.error();
    EXPECT_TRUE((*read.answer)["root"].is_null());
    auto gone = test::invoke("quick_remove", {{"scope", "project"}, {"folder", p.root.string()},
                                              {"id", (*added.answer)["project"][0]["id"]}});
    ASSERT_TRUE(gone.answer) << gone.answer.error();
    EXPECT_EQ((*gone.answer)["project"], Json::array());
}
