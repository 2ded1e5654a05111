/*
 * Tests the per-window files kept under a data folder: the state a window may write for itself,
 * the numbered event log, the lists of saved states and workspaces, and the removal of per-run
 * files. State writes are only queued, so a test calls later_drain or later_wait before it reads a
 * file back. A queued write that fails is reported as the error of a later call. Event appends
 * answer at once with the number they gave the line, and the forking tests check that this number
 * comes from the file alone. Most tests work in their own TempDir.
 */
#include "config/window_files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>

#include "config/file_read.hpp"
#include "config/later.hpp"
#include "ipc/workspace_label.hpp"
#include "config/block_proof.hpp"
#include "support/app_log.hpp"
#include "support/recording_shell.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;

namespace sorvin {
namespace {

// Splits a file into lines at each '\n'. A trailing newline adds no empty last entry, and a '\r'
// before the newline stays in the line.
std::vector<std::string> file_lines(const fs::path& p) {
    std::istringstream in(test::read_file(p));
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// Pins the label for five names: the empty name, a plain name, one with a slash and two multi-byte
// UTF-8 names. The labels are compared as fixed strings, so any change to the hash or to its
// base-36 spelling shows up here.
TEST(WorkspaceLabel, IsTheFnv1aHashOfTheCodePointsInBase36) {
    struct Case {
        std::string name, label;
    };
    for (const auto& c : std::vector<Case>{{"", "ws-ztntfp"},
                                           {"alpha", "ws-pye36z"},
                                           {"a/b", "ws-g8wk3l"},
                                           {"\xC3\xA9", "ws-tz86ys"},  // é: one code point, not two bytes
                                           {"\xE6\x97\xA5\xE6\x9C\xAC", "ws-qmsg4k"}}) {
        // Streaming c.name puts the failing name into the message.
        EXPECT_EQ(workspace_window_label(c.name), c.label) << c.name;
    }
}

// Every case is refused before anything is queued. The main window may not write a workspace, and
// a workspace label may not write the main window or an empty name. Other labels such as
// plugin-notes and win-3 may write nothing. A name with a slash or a ".." is a bad workspace name
// even when the caller is that name's own label.
TEST(StateWrite, OnlyTheWindowTheStateBelongsToMayWriteIt) {
    test::TempDir dir;
    struct Case {
        std::string caller;
        std::optional<std::string> name;
        std::string error;
    };
    // The label the alpha window would carry, so alpha's attempts on other targets are made with
    // its real caller.
    const std::string alpha = workspace_window_label("alpha");
    for (const auto& c : std::vector<Case>{
             {"main", "alpha", "main may not write the state of alpha"},
             {alpha, std::nullopt, alpha + " may not write the state of the main window"},
             {alpha, "", alpha + " may not write the state of "},
             {"plugin-notes", std::nullopt, "plugin-notes may not write the state of the main window"},
             {"win-3", "alpha", "win-3 may not write the state of alpha"},
             {workspace_window_label("a/b"), "a/b", "bad workspace name"},
             {workspace_window_label(".."), "..", "bad workspace name"},
             {workspace_window_label("x..y"), "x..y", "bad workspace name"},
         }) {
        // The body is a valid object in every case, so only the caller and the name decide the
        // failure.
        auto r = state_write(dir.path(), c.name, Json{{"tabs", 1}}, c.caller);
        ASSERT_FALSE(r.has_value()) << c.caller;
        EXPECT_EQ(r.error(), c.error);
    }
    // Drain the queue before looking, so that a write wrongly queued would have landed by now.
    later_drain();
    EXPECT_FALSE(fs::exists(dir / "state.json"));
    EXPECT_FALSE(fs::exists(dir / "workspaces" / "alpha-state.json"));
}

TEST(StateWrite, WritesSortedPrettyJsonForTheMainWindowAndAWorkspace) {
    test::TempDir dir;
    // The keys go in out of order, zeta before alpha, so the file shows that they come out sorted.
    ASSERT_TRUE(state_write(dir.path(), std::nullopt, Json{{"zeta", 1}, {"alpha", Json::array()}}, "main"));
    ASSERT_TRUE(state_write(dir.path(), "alpha", Json{{"b", true}}, workspace_window_label("alpha")));
    // An empty name is the main window too.
    ASSERT_TRUE(state_write(dir.path(), "", Json{{"zeta", 2}, {"alpha", Json::array()}}, "main"));
    // The third write replaces the first, so state.json ends up holding zeta 2.
    later_drain();
    // Two-space indentation, keys in ascending order and a final newline. A workspace state lands
    // in workspaces/<name>-state.json.
    EXPECT_EQ(test::read_file(dir / "state.json"), "{\n  \"alpha\": [],\n  \"zeta\": 2\n}\n");
    EXPECT_EQ(test::read_file(dir / "workspaces" / "alpha-state.json"), "{\n  \"b\": true\n}\n");
}

TEST(StateWrite, SealsEachTextTeamBlockWithTheDigestOfItsProof) {
    test::TempDir dir;
    (void)test::test_settings_folder();  // the block key lives there
    // Three blocks are named, one of them the number 7, along with a forged seal. The written seal
    // has two entries, one for each string block in order. So the non-string is passed over and
    // the body's own seal is replaced.
    Json body = {{"teamBlocks", {"main:1", 7, "main:2"}}, {"teamSeal", {"forged"}}};
    ASSERT_TRUE(state_write(dir.path(), std::nullopt, body, "main"));
    later_drain();
    auto written = json_file_read(dir / "state.json");
    ASSERT_TRUE(written.has_value());
    const Json& seal = (*written)["teamSeal"];
    ASSERT_EQ(seal.size(), 2u);
    // Each entry is the SHA-256 hex of the block's proof, which is the id, a slash and a keyed
    // digest (see BlockProof).
    EXPECT_EQ(seal[0], sha256_hex(block_proof_hex("main:1")));
    EXPECT_EQ(seal[1], sha256_hex(block_proof_hex("main:2")));
    for (const Json& s : seal) {
        // 64 lowercase hex characters, the length of a SHA-256 digest in hex.
        ASSERT_EQ(s.get<std::string>().size(), 64u);
        EXPECT_EQ(s.get<std::string>().find_first_not_of("0123456789abcdef"), std::string::npos);
    }
    EXPECT_NE(seal[0], seal[1]);

    // Without a list of blocks the body goes as sent, a seal of its own included.
    ASSERT_TRUE(state_write(dir.path(), std::nullopt, Json{{"teamBlocks", "main:1"}, {"teamSeal", "x"}}, "main"));
    // An empty list is still a list, so a seal is written, and it is an empty array.
    ASSERT_TRUE(state_write(dir.path(), "w", Json{{"teamBlocks", Json::array()}}, workspace_window_label("w")));
    later_drain();
    EXPECT_EQ(*json_file_read(dir / "state.json"), (Json{{"teamBlocks", "main:1"}, {"teamSeal", "x"}}));
    EXPECT_EQ(*json_file_read(dir / "workspaces" / "w-state.json"),
              (Json{{"teamBlocks", Json::array()}, {"teamSeal", Json::array()}}));
}

TEST(BlockProof, IsTheBlockIdASlashAndADigestThatDependsOnKeyAndId) {
    // Two different 32-byte keys, to show that the digest depends on the key.
    const std::string key_a(32, 'a'), key_b(32, 'b');
    const std::string p = block_proof_digest(key_a, "main:1");
    EXPECT_EQ(p.size(), 64u);
    EXPECT_EQ(p, block_proof_digest(key_a, "main:1"));
    EXPECT_NE(p, block_proof_digest(key_b, "main:1"));
    EXPECT_NE(p, block_proof_digest(key_a, "main:2"));
    // The id alone, or the key and id run together, would be guessable.
    EXPECT_NE(p, sha256_hex("main:1"));
    EXPECT_NE(p, sha256_hex(key_a + "main:1"));

    (void)test::test_settings_folder();
    // block_proof_hex uses the key in the settings folder that test_settings_folder set up. That
    // key file must then hold at least 32 bytes and have mode 0600, read and write for its owner
    // only.
    const std::string proof = block_proof_hex("main:1");
    EXPECT_EQ(proof, "main:1/" + block_proof_digest(block_key_load(), "main:1"));
    struct stat st {};
    ASSERT_EQ(::stat((settings_folder() / "block.key").c_str(), &st), 0);
    EXPECT_GE(st.st_size, 32);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// The first write is only queued, so it reports success. Its failure is answered to the second
// call, which still queues its own body, so the file then holds n 2. The third call succeeds, so
// the earlier error is reported once only.
TEST(StateWrite, AFailedEarlierWriteIsAnsweredToTheNextWriteWhichIsStillQueued) {
    test::TempDir dir;
    fs::create_directories(dir / "state.json");  // a folder in the way: the rename fails
    ASSERT_TRUE(state_write(dir.path(), std::nullopt, Json{{"n", 1}}, "main"));
    // Let the queued write of this path run and fail before the folder in its way is removed.
    later_wait(dir / "state.json");
    fs::remove(dir / "state.json");
    auto second = state_write(dir.path(), std::nullopt, Json{{"n", 2}}, "main");
    ASSERT_FALSE(second.has_value());
    EXPECT_FALSE(second.error().empty());
    later_wait(dir / "state.json");
    EXPECT_EQ(*json_file_read(dir / "state.json"), (Json{{"n", 2}}));
    EXPECT_TRUE(state_write(dir.path(), std::nullopt, Json{{"n", 3}}, "main"));
    later_wait(dir / "state.json");
}

// The body brings seq 99 and kind "x", yet the record stores seq 1 and kind tab.open while keeping
// tab 3. So the append sets seq, kind, window and at, and keeps the other members of an object
// body.
TEST(EventAppend, NumbersLinesFromOneAndKeepsTheRecordsOwnMembers) {
    test::TempDir dir;
    // An empty window label is stored as "main".
    auto first = event_append(dir.path(), "tab.open", Json{{"seq", 99}, {"kind", "x"}, {"tab", 3}}, "");
    ASSERT_TRUE(first.has_value()) << first.error();
    EXPECT_EQ(*first, 1u);
    // An array body is dropped, so the second record holds only seq, kind, window and at.
    auto second = event_append(dir.path(), "note", Json::array({1, 2}), "ws-abc");
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(*second, 2u);

    auto lines = file_lines(dir / "events.jsonl");
    ASSERT_EQ(lines.size(), 2u);
    Json a = Json::parse(lines[0]);
    EXPECT_EQ(a["seq"], 1);
    EXPECT_EQ(a["kind"], "tab.open");
    EXPECT_EQ(a["window"], "main");
    EXPECT_EQ(a["tab"], 3);
    EXPECT_TRUE(a["at"].is_number_unsigned());
    EXPECT_GT(a["at"].get<std::uint64_t>(), 1'600'000'000'000u);
    // Compact, members in ascending order.
    EXPECT_EQ(lines[0], json_compact(a));
    // The compact form has no spaces, and no value in this record contains one either.
    EXPECT_EQ(lines[0].find(' '), std::string::npos);
    Json b = Json::parse(lines[1]);
    EXPECT_EQ(b.size(), 4u) << "a body that is not an object is not stored";
    EXPECT_EQ(b["window"], "ws-abc");
}

TEST(EventAppend, GoesOnFromTheLastNumberedLineAfterTheLogWasEditedByHand) {
    test::TempDir dir;
    ASSERT_EQ(event_append(dir.path(), "a", Json::object(), "main").value(), 1u);
    std::string log = test::read_file(dir / "events.jsonl");
    test::write_file(dir / "events.jsonl",
                     log + "{\"seq\":41,\"kind\":\"by hand\"}\r\n{\"seq\":-3}\nnot json\n{\"seq\":7.5}\n");
    EXPECT_EQ(event_append(dir.path(), "b", Json::object(), "main").value(), 42u);
}

// The answer of one append made in a fresh process, which knows nothing of
// the log beyond what the file holds.
std::uint64_t append_in_new_process(const fs::path& folder) {
    int fds[2];
    // A failed pipe gives 0, which can never be a right answer because numbering starts at 1.
    if (::pipe(fds) != 0) return 0;
    pid_t pid = ::fork();
    // The child appends once and sends its eight-byte answer (0 on error) through the pipe. It
    // then leaves with _exit, so the test binary's atexit handlers and static destructors don't
    // run in the child.
    if (pid == 0) {
        ::close(fds[0]);
        auto r = event_append(folder, "restart", Json::object(), "main");
        std::uint64_t v = r ? *r : 0;
        (void)!::write(fds[1], &v, sizeof v);
        ::_exit(0);
    }
    ::close(fds[1]);
    // If the child dies before writing, the read gets nothing and v stays 0.
    std::uint64_t v = 0;
    (void)!::read(fds[0], &v, sizeof v);
    ::close(fds[0]);
    // Reaping the child keeps it from lingering as a zombie between calls.
    int status = 0;
    ::waitpid(pid, &status, 0);
    return v;
}

TEST(EventAppend, KeepsItsSequenceAcrossRestarts) {
    test::TempDir dir;
    // Each call is a new process, so 1, 2 and 3 can only come from the lines already in the file.
    EXPECT_EQ(append_in_new_process(dir.path()), 1u);
    EXPECT_EQ(append_in_new_process(dir.path()), 2u);
    EXPECT_EQ(append_in_new_process(dir.path()), 3u);
    EXPECT_EQ(file_lines(dir / "events.jsonl").size(), 3u);
}

TEST(EventAppend, FindsTheLastNumberInTheTailOfALongLog) {
    test::TempDir dir;
    std::string log;
    // Each line is about 60 bytes, so 3000 lines come to well over 65,536 bytes. The last line is
    // seq 3000, so the answer must be 3001.
    for (int i = 1; i <= 3000; ++i) log += "{\"seq\":" + std::to_string(i) + ",\"pad\":\"" + std::string(40, 'x') + "\"}\n";
    ASSERT_GT(log.size(), 65'536u);
    test::write_file(dir / "events.jsonl", log);
    EXPECT_EQ(append_in_new_process(dir.path()), 3001u);
}

TEST(EventAppend, TrimsALogPastTwoMebibytesToItsLastThousandLines) {
    test::TempDir dir;
    std::string log;
    const std::string pad(800, 'p');
    // Each line carries 800 bytes of padding, so 3000 lines pass 2,097,152 bytes.
    for (int i = 1; i <= 3000; ++i) log += "{\"pad\":\"" + pad + "\",\"seq\":" + std::to_string(i) + "}\n";
    ASSERT_GT(log.size(), 2'097'152u);
    test::write_file(dir / "events.jsonl", log);

    auto seq = event_append(dir.path(), "after-trim", Json::object(), "main");
    ASSERT_TRUE(seq.has_value()) << seq.error();
    EXPECT_EQ(*seq, 3001u);
    auto lines = file_lines(dir / "events.jsonl");
    ASSERT_EQ(lines.size(), 1001u);
    EXPECT_EQ(Json::parse(lines.front())["seq"], 2001);
    EXPECT_EQ(Json::parse(lines[999])["seq"], 3000);
    EXPECT_EQ(Json::parse(lines.back())["kind"], "after-trim");
    // Numbering goes on from the trimmed log.
    EXPECT_EQ(event_append(dir.path(), "next", Json::object(), "main").value(), 3002u);
}

TEST(EventAppend, AnUnwritableLogFailsWithTheSystemsSentence) {
    test::TempDir dir;
    fs::create_directories(dir / "events.jsonl");
    auto r = event_append(dir.path(), "x", Json::object(), "main");
    ASSERT_FALSE(r.has_value());
    // The error is the system's text for writing to a folder, as strerror gives it.
    EXPECT_EQ(r.error(), "Is a directory");
}

// The main state comes first with a null name, then the workspaces in name order, although beta
// was written first. broken-state.json is not valid JSON and is left out. alpha.json and
// alpha-history.json are not states. open is true when the window's label is among the shell's
// windows.
TEST(StatesRead, ListsTheReadableStatesWithWhetherTheirWindowIsOpen) {
    test::TempDir dir;
    test::write_file(dir / "state.json", "{\"m\":1}");
    test::write_file(dir / "workspaces" / "beta-state.json", "{\"b\":2}");
    test::write_file(dir / "workspaces" / "alpha-state.json", "{\"a\":1}");
    test::write_file(dir / "workspaces" / "broken-state.json", "{");
    test::write_file(dir / "workspaces" / "alpha.json", "{\"session\":true}");
    test::write_file(dir / "workspaces" / "alpha-history.json", "[]");

    test::RecordingShell app;
    app.set_windows({"main", workspace_window_label("beta")});
    Json states = states_read(dir.path(), app);
    EXPECT_EQ(states, Json::parse(R"([
        {"name": null, "state": {"m": 1}, "open": true},
        {"name": "alpha", "state": {"a": 1}, "open": false},
        {"name": "beta", "state": {"b": 2}, "open": true}
    ])"));

    fs::remove(dir / "state.json");
    app.set_windows({});
    // window_states_read takes only the folder. With state.json gone it lists the two workspace
    // states, alpha first.
    auto entries = window_states_read(dir.path());
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].name, "alpha");
}

TEST(WorkspaceList, NamesSavedWorkspacesButNotTheirOwnStateAndHistoryFiles) {
    test::TempDir dir;
    EXPECT_TRUE(workspace_list(dir.path()).empty()) << "a missing folder is an empty list";
    // x-state and x-history are left out because x.json sits beside them. y-state.json has no
    // y.json beside it, so it is listed as the workspace "y-state". ".json" and notes.txt give no
    // entry. The sort is by byte, so "Zeta" comes before "a b".
    for (const char* name : {"x.json", "x-state.json", "x-history.json", "y-state.json", "notes.txt", ".json",
                             "Zeta.json", "a b.json"}) {
        test::write_file(dir / "workspaces" / name, "{}");
    }
    EXPECT_EQ(workspace_list(dir.path()), (std::vector<std::string>{"Zeta", "a b", "x", "y-state"}));
}

TEST(WindowFilesClear, RemovesOnlyThisRunsFilesAndOnlyWithAWorkshop) {
    test::TempDir dir;
    // Notes go when their number runs from 1073741824 to 4294967295, and a leading plus is
    // accepted. 1073741823, 4294967296, a minus sign, a shorter number and a .txt file all stay,
    // as do the workspace file, session and settings.
    const std::vector<std::string> gone = {"state.json",
                                           "events.jsonl",
                                           "signal.json",
                                           "workspaces/a-state.json",
                                           "notes/1073741824.json",
                                           "notes/+4294967295.json"};
    const std::vector<std::string> kept = {"session.json",        "settings.json",         "workspaces/a.json",
                                           "notes/123.json",       "notes/1073741823.json", "notes/4294967296.json",
                                           "notes/1073741824.txt", "notes/-1073741824.json"};
    for (const auto& f : gone) test::write_file(dir / f, "{}");
    for (const auto& f : kept) test::write_file(dir / f, "{}");

    window_files_clear(dir.path());  // no workshop: the files are this machine's own
    for (const auto& f : gone) EXPECT_TRUE(fs::exists(dir / f)) << f;

    // This removes the per-run files whatever the workshop setting.
    per_run_files_remove(dir.path());
    for (const auto& f : gone) EXPECT_FALSE(fs::exists(dir / f)) << f;
    for (const auto& f : kept) EXPECT_TRUE(fs::exists(dir / f)) << f;

    test::TempDir other;
    // The only note in its folder, so removing it empties the folder.
    test::write_file(other / "notes" / "2000000000.json", "{}");
    per_run_files_remove(other.path());
    EXPECT_FALSE(fs::exists(other / "notes")) << "a notes folder left empty goes too";
}

}  // namespace
}  // namespace sorvin
