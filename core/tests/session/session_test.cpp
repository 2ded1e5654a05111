// A block's agent session and its conversation as copied text: the session
// lookups, the turns of Claude Code and Codex transcripts, and the character
// budget at its boundaries.
#include "session/session.hpp"

#include <gtest/gtest.h>

#include "status/status.hpp"
#include "support/invoke.hpp"
#include "support/temp_dir.hpp"
#include "transcript/fake_agent.hpp"

namespace sorvin {
namespace {

using test::TempDir;
namespace fs = std::filesystem;

// Joins the given records into transcript text with a newline after each one, so the last record
// is also ended; an empty list gives an empty string.
std::string lines(std::initializer_list<std::string> ls) {
    std::string out;
    for (const auto& l : ls) out += l + "\n";
    return out;
}

// Builds a one-line Claude user record whose content is a plain string; the Json dump escapes any
// quotes or newlines in the text.
std::string claude_user(std::string_view text) { return Json{{"type", "user"}, {"message", {{"content", text}}}}.dump(); }
// Assistant records here carry their text inside an array of typed elements, unlike the plain
// string that claude_user writes.
std::string claude_assistant(std::string_view text) {
    return Json{{"type", "assistant"}, {"message", {{"content", Json::array({{{"type", "text"}, {"text", text}}})}}}}.dump();
}

// Builds turns directly from pairs of (is user, text), so the budget tests reach conversation_text
// without parsing a transcript.
std::vector<ConversationTurn> turns_of(std::initializer_list<std::pair<bool, std::string>> list) {
    std::vector<ConversationTurn> out;
    for (const auto& [user, text] : list) out.push_back({user, text});
    return out;
}

// Each tail is read with false, the Claude form, in contrast with the true used for Codex below.
// Two user records in a row become one User block whose parts are separated by a blank line.
// Records that start with a wrapper tag, tool results, tool calls, sidechain records and meta
// records add no text. From a content array only the text elements are taken.
TEST(Conversation, ClaudeTurnsAsATable) {
    struct Case { std::string what; std::string tail; std::string text; };
    const std::vector<Case> cases = {
        {"two user records in a row join", lines({claude_user("A"), claude_user("B")}), "User:\nA\n\nB"},
        {"wrappers, tool results and tool calls add nothing",
         lines({claude_user("<system-reminder>x"), R"({"type":"user","message":{"content":[{"type":"tool_result","content":"r"}]}})",
                R"({"type":"assistant","message":{"content":[{"type":"tool_use","name":"Bash"}]}})", claude_user("real"),
                claude_assistant("answer")}),
         "User:\nreal\n\nAssistant:\nanswer"},
        {"side and meta records are skipped",
         lines({claude_user("q"), R"({"type":"assistant","isSidechain":true,"message":{"content":[{"type":"text","text":"side"}]}})",
                R"({"type":"user","isMeta":true,"message":{"content":"meta"}})", claude_assistant("a")}),
         "User:\nq\n\nAssistant:\na"},
        {"text elements of a user array",
         lines({R"({"type":"user","message":{"content":[{"type":"text","text":"one"},{"type":"image"},{"type":"text","text":"two"}]}})"}),
         "User:\none\n\ntwo"},
    };
    // The case's description is streamed into the failure message, so a failing row names itself.
    for (const auto& c : cases) EXPECT_EQ(conversation_text(conversation_turns(c.tail, false)), c.text) << c.what;
}

// Read with true, event_msg records are preferred: with both kinds present only "do" and "done"
// appear. Without events, the response items are used, the user item starting with an environment
// tag is dropped and the developer role adds nothing.
TEST(Conversation, CodexPrefersEventMessages) {
    const std::string events = lines({R"({"type":"event_msg","payload":{"type":"user_message","message":"do"}})",
                                      R"({"type":"event_msg","payload":{"type":"agent_message","message":"done"}})"});
    const std::string items =
        lines({R"({"type":"response_item","payload":{"type":"message","role":"user","content":[{"type":"input_text","text":"<environment_context>x"}]}})",
               R"({"type":"response_item","payload":{"type":"message","role":"user","content":[{"type":"input_text","text":"item ask"}]}})",
               R"({"type":"response_item","payload":{"type":"message","role":"developer","content":[{"text":"dev"}]}})",
               R"({"type":"response_item","payload":{"type":"message","role":"assistant","content":[{"type":"output_text","text":"item answer"}]}})"});
    EXPECT_EQ(conversation_text(conversation_turns(items + events, true)), "User:\ndo\n\nAssistant:\ndone");
    EXPECT_EQ(conversation_text(conversation_turns(items, true)), "User:\nitem ask\n\nAssistant:\nitem answer");
    // Only objects whose text is a string count: the bare string and the numeric text are skipped,
    // and the rest are joined by a blank line.
    EXPECT_EQ(content_texts_join(Json::parse(R"([{"text":"a"},"x",{"type":"t","text":"b"},{"text":3}])")), "a\n\nb");
}

// Blocks count their characters plus 2: exactly 24,000 keeps every turn, one
// more leaves the oldest out and says so.
TEST(Conversation, BudgetBoundaries) {
    // "User:\n" is 6 characters and "Assistant:\n" 11; each block adds 2.
    auto pair_of = [](std::size_t total) {
        const std::size_t user_len = 1000;
        // For a total of 24,000 the user block takes 6 + 1000 + 2 = 1008 and the assistant block
        // 11 + 2 = 13 before its text, so the answer gets 24,000 - 1008 - 13 = 22,979 characters.
        const std::size_t answer_len = total - (6 + user_len + 2) - (11 + 2);
        std::string answer;
        // Every other character takes two bytes in UTF-8, so a budget that counted bytes would
        // already drop the user turn at 24,000.
        for (std::size_t i = 0; i < answer_len; ++i) answer += (i % 2 ? "é" : "a");  // characters, not bytes
        return turns_of({{true, std::string(user_len, 'u')}, {false, answer}});
    };
    auto exact = conversation_text(pair_of(24'000));
    EXPECT_TRUE(exact.starts_with("User:\n")) << exact.substr(0, 40);
    auto over = conversation_text(pair_of(24'001));
    // One character over the budget drops the older user turn, and the marker line comes before
    // the assistant block that is kept.
    EXPECT_TRUE(over.starts_with("[Earlier turns are left out.]\n\nAssistant:\n"));

    // The two leading spaces plus 30,000 letters make 30,002 characters, a single turn that alone
    // is over the budget.
    std::string huge = "  ";
    for (int i = 0; i < 30'000; ++i) huge += static_cast<char>('a' + i % 26);
    auto cut = conversation_text(turns_of({{true, "q"}, {false, huge}}));
    // Such a turn is cut from its front: the ellipsis stands for the 30,002 - 23,936 = 6,066
    // characters that are removed, and the user turn "q" is left out entirely.
    const std::string want = "[Earlier turns are left out.]\n\nAssistant:\n…" + huge.substr(huge.size() - 23'936);
    EXPECT_EQ(cut, want);
}

TEST(Conversation, CommandsAndTheirSentences) {
    // The fake agents write their status records into this folder, so it has to exist before they
    // start.
    fs::create_directories(status_dir());
    TempDir t;
    auto conversation = [](Json pids, std::string agent) { return test::invoke("agent_conversation", {{"pids", pids}, {"agent", agent}}).answer; };
    auto session = [](Json pids, std::string agent) { return *test::invoke("agent_session", {{"pids", pids}, {"agent", agent}}).answer; };
    // An agent without sessions is "unsupported" for lookups and gets its own sentence when asked
    // for a conversation; Claude and Codex with no pids are "none" or "no session yet".
    EXPECT_EQ(session(Json::array(), "ollama"), (Json{{"state", "unsupported"}}));
    EXPECT_EQ(conversation(Json::array(), "ollama").error(), "this agent keeps no session to copy");
    EXPECT_EQ(session(Json::array(), "claude"), (Json{{"state", "none"}}));
    EXPECT_EQ(conversation(Json::array(), "codex").error(), "there is no session yet");

    const auto transcript = t / "c.jsonl";
    // The fake Claude writes a status record that names the transcript path and the session id
    // S-42.
    test::FakeAgent claude(test::FakeAgent::claude_args(status_dir(), transcript, "S-42"));
    ASSERT_TRUE(claude.ready());
    const Json pids = {claude.pid()};
    EXPECT_EQ(session(pids, "claude"), (Json{{"state", "found"}, {"id", "S-42"}}));
    // A session that is found but whose transcript has no turns yet gives an error sentence
    // instead of empty text.
    EXPECT_EQ(conversation(pids, "claude").error(), "nothing has been said yet");
    ASSERT_TRUE(claude.say(claude_user("hello")));
    ASSERT_TRUE(claude.say(claude_assistant("hi there")));
    EXPECT_EQ(*conversation(pids, "claude"), "User:\nhello\n\nAssistant:\nhi there");
    // Once the transcript it names is removed, the same status record no longer counts as a
    // session.
    fs::remove(transcript);
    EXPECT_EQ(session(pids, "claude"), (Json{{"state", "none"}})) << "a deleted transcript is no session";

    // A Codex log names its session at the end of its file name.
    const auto day = t / "sessions/2025/03/07";
    fs::create_directories(day);
    const std::string id = "0195f1a2-7c3b-7d51-9a2e-3f4b5c6d7e8f";
    // The Codex session id is read from the tail of the rollout file name, after the time stamp.
    test::FakeAgent codex(test::FakeAgent::codex_args(day / ("rollout-2025-03-07T14-05-09-" + id + ".jsonl")));
    ASSERT_TRUE(codex.ready());
    EXPECT_EQ(session(Json{codex.pid()}, "codex"), (Json{{"state", "found"}, {"id", id}}));
    // This name differs from the accepted one only in its last character, and the lookup then
    // finds no session.
    test::FakeAgent odd(test::FakeAgent::codex_args(day / "rollout-2025-03-07T14-05-09-0195f1a2-7c3b-7d51-9a2e-3f4b5c6d7e8g.jsonl"));
    ASSERT_TRUE(odd.ready());
    EXPECT_EQ(session(Json{odd.pid()}, "codex"), (Json{{"state", "none"}}));
}

}  // namespace
}  // namespace sorvin
