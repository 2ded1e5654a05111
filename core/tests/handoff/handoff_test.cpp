// The hand-off of an agent's conversation: the line rules of both agents, the
// cuts of the answer, the head and tail of a huge transcript, and the whole
// command over live fake agents that hold their logs open.
#include "handoff/handoff.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "status/status.hpp"
#include "support/invoke.hpp"
#include "support/temp_dir.hpp"
#include "transcript/fake_agent.hpp"

namespace sorvin {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// Builds a user line of the transcript. Extra keys such as isSidechain are merged in at the top
// level.
std::string user(const Json& content, Json extra = Json::object()) {
    Json line = {{"type", "user"}, {"message", {{"content", content}}}};
    line.update(extra);
    return line.dump();
}

// Builds an assistant line. stop sets message.stop_reason, and side marks the line as a side
// chain.
std::string assistant(Json blocks, const char* stop = nullptr, bool side = false) {
    Json line = {{"type", "assistant"}, {"message", {{"content", std::move(blocks)}}}};
    if (stop) line["message"]["stop_reason"] = stop;
    if (side) line["isSidechain"] = true;
    return line.dump();
}

Json text_block(const std::string& t) { return {{"type", "text"}, {"text", t}}; }
// Builds a tool-use block that names a changed file. NotebookEdit takes its path under
// notebook_path, and every other tool under file_path.
Json edit_block(const std::string& name, const std::string& path) {
    return {{"type", "tool_use"}, {"name", name}, {"input", {{name == "NotebookEdit" ? "notebook_path" : "file_path", path}}}};
}

// Builds a line in the event format, with the event type placed inside the payload.
std::string event(const std::string& type, Json payload = Json::object()) {
    payload["type"] = type;
    return Json{{"type", "event_msg"}, {"payload", payload}}.dump();
}

// Feeds the lines one at a time into a fresh state. codex selects the event format, and folder,
// when given, makes changed paths relative.
HandoffState take_all(const std::vector<std::string>& lines, bool codex = false, std::optional<std::string> folder = {}) {
    HandoffState s;
    s.codex = codex;
    s.folder = std::move(folder);
    for (const auto& l : lines) handoff_line_take(s, l);
    return s;
}

TEST(HandoffClaude, TheFirstRealRequestSkipsMarkersPicturesAndInterruptions) {
    // Command markers, command output, picture-only text and interruption notices are not
    // requests. The first real request is trimmed but keeps its picture marker, and later requests
    // do not replace it.
    auto s = take_all({
        user("<command-name>/clear</command-name>"),
        user("<local-command-stdout>done</local-command-stdout>"),
        user("[Image #1] [image #2]"),
        user("[Request interrupted by user]"),
        user("  [Image #3] fix this  "),
        user("later request"),
    });
    EXPECT_EQ(s.first, "[Image #3] fix this");
    EXPECT_TRUE(s.seen);
}

TEST(HandoffClaude, TurnsEndWithEndTurnAndToolResultsEmptyTheAnswers) {
    auto s = take_all({
        user("do it"),
        assistant({text_block("before the tool"), edit_block("Edit", "/p/a.txt")}, "tool_use"),
        user(Json::array({{{"type", "tool_result"}, {"content", "ok"}}})),
        assistant({text_block("first part")}),
        assistant({text_block("second part")}, "end_turn"),
    });
    // Text from consecutive assistant lines is joined with a blank line. The text before the tool
    // call is dropped, because the tool result empties the collected answer.
    EXPECT_EQ(s.last, "first part\n\nsecond part");
    EXPECT_TRUE(s.done);
    // Changed files come from the tool-use blocks, in order.
    EXPECT_EQ(s.files, std::vector<std::string>{"/p/a.txt"});
    // A new turn reopens the work but keeps the last answer until it ends.
    handoff_line_take(s, user("next"));
    EXPECT_FALSE(s.done);
    EXPECT_EQ(s.last, "first part\n\nsecond part");
}

TEST(HandoffClaude, SideChainsGiveFilesButNoTextAndNeverReopenATurn) {
    auto s = take_all({
        user("go"),
        assistant({text_block("main answer")}, "end_turn"),
        assistant({text_block("side text"), edit_block("Write", "/p/side.txt"), edit_block("NotebookEdit", "/p/n.ipynb")}, nullptr, true),
        user("side request", {{"isSidechain", true}}),
    });
    // A side-chain assistant line adds its changed files but no answer text, and a side-chain user
    // line does not reopen the finished turn.
    EXPECT_TRUE(s.done);
    EXPECT_EQ(s.last, "main answer");
    EXPECT_EQ(s.files, (std::vector<std::string>{"/p/side.txt", "/p/n.ipynb"}));
    handoff_line_take(s, user("more"));
    handoff_line_take(s, assistant({text_block("partial")}));
    // A turn_duration system line ends the turn even from a side chain, and the text collected so
    // far becomes the answer.
    handoff_line_take(s, Json{{"type", "system"}, {"subtype", "turn_duration"}, {"isSidechain", true}}.dump());
    EXPECT_TRUE(s.done) << "a side-chain turn_duration still ends the turn";
    EXPECT_EQ(s.last, "partial");
}

TEST(HandoffClaude, ChangedPathsAreMadeRelativeToTheFolder) {
    TempDir dir;
    fs::create_directories(dir / "real/src");
    fs::create_symlink(dir / "real", dir / "link");
    const std::string real = fs::canonical(dir / "real").string();
    std::vector<std::string> lines{user("go")};
    for (const auto& p : {real + "/src/a.cpp", real + "/src/a.cpp", std::string("/elsewhere/b.cpp"), (dir / "link/src/c.cpp").string()})
        lines.push_back(assistant({edit_block("Edit", p)}));
    // The folder is given through a link with trailing slashes. Paths under the real folder and
    // under the link both become src/..., a repeated path is kept once, and a path outside stays
    // absolute.
    auto s = take_all(lines, false, (dir / "link").string() + "//");
    EXPECT_EQ(s.files, (std::vector<std::string>{"src/a.cpp", "/elsewhere/b.cpp", "src/c.cpp"}));
}

TEST(HandoffCodex, EventsPatchesAndItems) {
    // Files come from patch headers in function_call arguments and in apply_patch input, and from
    // FileChange items. A move yields both names, and a quoted name loses its quotes. An indented
    // header is still read.
    const std::string patch = "*** Begin Patch\n*** Update File: src/old.rs\n*** Move to: src/new.rs\n@@\n*** End Patch";
    auto s = take_all({
        event("task_started"),
        event("user_message", {{"message", "<ide_selection>x"}}),
        event("user_message", {{"message", "  rename the module  "}}),
        Json{{"type", "response_item"}, {"payload", {{"type", "function_call"}, {"arguments", Json{{"input", patch}}.dump()}}}}.dump(),
        Json{{"type", "response_item"}, {"payload", {{"type", "custom_tool_call"}, {"name", "apply_patch"},
                                                     {"input", "*** Add File: \"quoted.txt\"\n  *** Delete File: gone.txt"}}}}.dump(),
        event("item_completed", {{"item", {{"type", "FileChange"}, {"changes", {{"z.txt", Json::object()}, {"a.txt", {{"move_path", "b.txt"}}}}}}}}),
        event("agent_message", {{"message", "one"}}),
        event("agent_message", {{"message", "two"}}),
        event("task_complete"),
    }, true);
    // The message that starts with a selection tag is skipped, and the next message, trimmed, is
    // the request.
    EXPECT_EQ(s.first, "rename the module");
    EXPECT_EQ(s.files, (std::vector<std::string>{"src/old.rs", "src/new.rs", "quoted.txt", "gone.txt", "a.txt", "b.txt", "z.txt"}));
    // The answer is the latest agent message, not a join of all of them.
    EXPECT_EQ(s.last, "two");
    EXPECT_TRUE(s.done);
    handoff_line_take(s, event("task_started"));
    handoff_line_take(s, event("item_completed", {{"item", {{"type", "AgentMessage"}, {"content", {{{"text", "a"}}, {{"text", "b"}}}}}}}));
    handoff_line_take(s, event("task_complete", {{"last_agent_message", "  final  "}}));
    // In a new task, last_agent_message on task_complete, trimmed, wins over the text of a
    // completed agent item.
    EXPECT_EQ(s.last, "final");
}

TEST(HandoffCut, CountsCharactersAndMarksTheCut) {
    // Text that fits exactly is kept as is. Otherwise it is cut at the limit, trailing space is
    // dropped, and an ellipsis is added. Limits count characters, not bytes: three é with limit 2
    // leave two é plus the ellipsis, after the outer spaces are trimmed.
    EXPECT_EQ(handoff_cut(std::string(4000, 'a'), 4000), std::string(4000, 'a'));
    EXPECT_EQ(handoff_cut(std::string(3999, 'a') + " " + std::string(500, 'b'), 4000), std::string(3999, 'a') + "\u2026");
    EXPECT_EQ(handoff_cut("  \u00e9\u00e9\u00e9  ", 2), "\u00e9\u00e9\u2026");
    // A header with an empty name, with no space after the colon, or with an empty quoted name
    // gives no path.
    EXPECT_EQ(patch_paths("*** Add File: \n*** Update File:x\n*** Move to: \"\"\n"), std::vector<std::string>{});
}

TEST(HandoffRead, AnswerHoldsFortyFilesAndCountsTheRest) {
    TempDir dir;
    std::string body = user("start") + "\n";
    for (int i = 0; i < 41; ++i) body += assistant({edit_block("Write", "/f/" + std::to_string(i))}) + "\n";
    test::write_file(dir / "t.jsonl", body);
    Json a = handoff_read(dir / "t.jsonl", false, std::nullopt);
    // Of 41 written files, the answer lists the first 40 and puts the remaining count, 1, in more.
    // Without end_turn the agent still counts as working.
    EXPECT_EQ(a["files"].size(), 40u);
    EXPECT_EQ(a["files"][39], "/f/39");
    EXPECT_EQ(a["more"], 1);
    EXPECT_EQ(a["working"], true);
    EXPECT_EQ(a["partial"], false);
    test::write_file(dir / "meta.jsonl", R"({"type":"summary","summary":"x"})" "\n");
    // A transcript with no request, or a missing file, answers only state none.
    EXPECT_EQ(handoff_read(dir / "meta.jsonl", false, std::nullopt), Json({{"state", "none"}}));
    EXPECT_EQ(handoff_read(dir / "missing.jsonl", false, std::nullopt), Json({{"state", "none"}}));
}

TEST(HandoffRead, AHugeTranscriptIsReadAsHeadAndTail) {
    TempDir dir;
    const auto path = dir / "huge.jsonl";
    {
        std::ofstream out(path, std::ios::binary);
        out << user("the opening request") << "\n";
        // Filler that is not JSON, then a request only the skipped middle holds.
        const std::string filler = std::string(1023, '.') + "\n";
        // Each filler line is 1024 bytes, so this writes 18 MiB before the edit and 52 MiB after
        // it, about 70 MiB in all. Only a head and a tail are read, so the middle edit is never
        // seen and the answer is marked partial.
        for (int i = 0; i < 18 * 1024; ++i) out << filler;
        out << assistant({edit_block("Edit", "/p/middle.txt")}) << "\n";
        for (int i = 0; i < 52 * 1024; ++i) out << filler;
        out << assistant({text_block("the closing answer")}, "end_turn") << "\n";
    }
    ASSERT_GT(fs::file_size(path), 70u * 1024 * 1024 - 4096);
    Json a = handoff_read(path, false, std::nullopt);
    EXPECT_EQ(a["state"], "ready");
    EXPECT_EQ(a["partial"], true);
    EXPECT_EQ(a["first"], "the opening request");
    EXPECT_EQ(a["files"], Json::array()) << "the middle is never read";
    EXPECT_EQ(a["last"], "the closing answer");
    EXPECT_EQ(a["working"], false);
}

TEST(HandoffRead, ALineOverTheLimitIsSkippedAndReadingGoesOn) {
    TempDir dir;
    const auto path = dir / "long.jsonl";
    {
        std::ofstream out(path, std::ios::binary);
        // This line is over 20 MiB long. The reader skips it and still finds the request on the
        // next line.
        out << "{\"type\":\"user\",\"message\":{\"content\":\"" << std::string(20 * 1024 * 1024, 'x') << "\"}}\n";
        out << user("after the long line") << "\n";
    }
    Json a = handoff_read(path, false, std::nullopt);
    EXPECT_EQ(a["first"], "after the long line");
}

class HandoffCommand : public ::testing::Test {
protected:
    // The status folder is made for each test and removed afterwards, so one test's status records
    // cannot reach another test.
    HandoffCommand() { fs::create_directories(status_dir()); }
    ~HandoffCommand() override { fs::remove_all(status_dir()); }
    Json handoff(Json args) { return test::invoke_answer("agent_handoff", std::move(args)); }
    TempDir dir_;
};

TEST_F(HandoffCommand, ALiveClaudeAgentHoldingItsTranscriptOpen) {
    const auto transcript = dir_ / "s.jsonl";
    test::FakeAgent claude(test::FakeAgent::claude_args(status_dir(), transcript, "S-1"));
    ASSERT_TRUE(claude.ready());
    ASSERT_TRUE(claude.say(user("write the parser")));
    ASSERT_TRUE(claude.say(assistant({edit_block("Write", (dir_ / "src/parser.cpp").string())})));
    // The unknown pid listed first is passed over in favour of the live agent. cwd makes the
    // changed path relative, and without end_turn the agent is still working.
    Json working = handoff({{"pids", {999'999'999u, claude.pid()}}, {"cwd", dir_.path().string()}});
    EXPECT_EQ(working, Json::parse(R"({"state":"ready","agent":"claude","first":"write the parser","files":["src/parser.cpp"],
                                       "more":0,"last":"","working":true,"partial":false})"));
    ASSERT_TRUE(claude.say(assistant({text_block("Done.")}, "end_turn")));
    Json done = handoff({{"pids", {claude.pid()}}});
    EXPECT_EQ(done["last"], "Done.");
    EXPECT_EQ(done["working"], false);
    EXPECT_EQ(done["files"][0], (dir_ / "src/parser.cpp").string()) << "no folder, no relative paths";
}

TEST_F(HandoffCommand, ALiveCodexAgentIsFoundThroughItsOpenLog) {
    // The fake agent holds this log open under the sessions folder, and the command finds it
    // through that open file.
    const auto log = dir_ / "sessions/2026/01/01/rollout-2026-01-01T00-00-00-0195f1a2-7c3b-7d51-9a2e-000000000001.jsonl";
    fs::create_directories(log.parent_path());
    test::FakeAgent codex(test::FakeAgent::codex_args(log));
    ASSERT_TRUE(codex.ready());
    ASSERT_TRUE(codex.say(event("task_started")));
    ASSERT_TRUE(codex.say(event("user_message", {{"message", "add a test"}})));
    Json a = handoff({{"pids", {codex.pid()}}});
    EXPECT_EQ(a["agent"], "codex");
    EXPECT_EQ(a["first"], "add a test");
    EXPECT_EQ(a["working"], true);
    // A status record without a transcript path hides the open log.
    test::write_file(status_dir() / (std::to_string(codex.pid()) + ".json"), R"({"session_id":"x"})");
    EXPECT_EQ(handoff({{"pids", {codex.pid()}}}), Json({{"state", "none"}}));
}

TEST_F(HandoffCommand, NoProcessesOrHostedOnesGiveNone) {
    // An empty pid list, and a pid that yields no agent, both answer only state none. A missing
    // pids field makes the command fail.
    EXPECT_EQ(handoff({{"pids", Json::array()}}), Json({{"state", "none"}}));
    EXPECT_EQ(handoff({{"pids", {0x4000'0000u}}}), Json({{"state", "none"}}));
    EXPECT_FALSE(test::invoke("agent_handoff", Json::object()).answer) << "pids is required";
}

}  // namespace
}  // namespace sorvin
