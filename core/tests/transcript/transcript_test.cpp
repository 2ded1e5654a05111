// The agents' own files: tails read from the end, status records, the Codex
// log a process holds open (lsof), and the turn state of Claude Code and
// Codex, on fixtures written by hand and on live fake agents.
#include "transcript/transcript.hpp"

#include <sys/stat.h>
#include <utime.h>

#include <ctime>
#include <random>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "codex/codex.hpp"
#include "base/utf8_decode.hpp"
#include "support/temp_dir.hpp"
#include "transcript/fake_agent.hpp"

namespace sorvin {
namespace {

using test::TempDir;
namespace fs = std::filesystem;

using test::set_mtime;

// Ends every record with "\n", including the last, as a JSONL writer would.
std::string lines(std::initializer_list<std::string> ls) {
    std::string out;
    for (const auto& l : ls) out += l + "\n";
    return out;
}

// Claude Code records.
std::string user(std::string_view uuid, std::string_view text) {
    return Json{{"type", "user"}, {"uuid", uuid}, {"message", {{"role", "user"}, {"content", text}}}}.dump();
}
// A user record whose content is a tool_result array. It is part of the turn but not a request
// from the user.
std::string tool_result(std::string_view uuid) {
    return Json{{"type", "user"}, {"uuid", uuid}, {"message", {{"content", Json::array({{{"type", "tool_result"}, {"content", "ok"}}})}}}}.dump();
}
// Empty text gives a tool_use block instead of text. stop is JSON so that nullptr writes a null
// stop_reason.
std::string assistant(std::string_view text, Json stop) {
    Json content = text.empty() ? Json::array({{{"type", "tool_use"}, {"name", "Bash"}}}) : Json::array({{{"type", "text"}, {"text", text}}});
    return Json{{"type", "assistant"}, {"message", {{"stop_reason", stop}, {"content", content}}}}.dump();
}

// Codex records.
std::string started(std::string_view turn) {
    return Json{{"type", "event_msg"}, {"payload", {{"type", "task_started"}, {"turn_id", turn}}}}.dump();
}
// The fixed timestamp is what the turn id falls back to when turn_id is empty. error defaults to
// JSON null.
std::string complete(std::string_view turn, std::string_view answer, Json error = nullptr) {
    return Json{{"timestamp", "2025-03-07T14:05:09Z"},
                {"type", "event_msg"},
                {"payload", {{"type", "task_complete"}, {"turn_id", turn}, {"last_agent_message", answer}, {"error", error}}}}
        .dump();
}
std::string codex_error(std::string_view message, bool retry) {
    return Json{{"type", "event_msg"}, {"payload", {{"type", "error"}, {"message", message}, {"will_retry", retry}}}}.dump();
}
std::string asked(std::string_view text) {
    return Json{{"type", "event_msg"}, {"payload", {{"type", "user_message"}, {"message", text}}}}.dump();
}
// One primary rate-limit window of the given length, which the rollout reader later reports as
// window_minutes.
std::string token_count(std::uint64_t minutes) {
    return Json{{"type", "event_msg"},
                {"payload",
                 {{"type", "token_count"},
                  {"rate_limits", {{"primary", {{"used_percent", 42.0}, {"window_minutes", minutes}, {"resets_at", 4000000000}}}}}}}}
        .dump();
}

// The tail read backward line by line gives the lines of the tail read whole.
TEST(Tail, BackwardLinesEqualTheWholeTail) {
    TempDir t;
    // A fixed seed keeps the sixty random files the same from run to run.
    std::mt19937 rng(7);
    // The pieces include a bare CR, non-ASCII text, a 70,000-byte line and invalid bytes, so tails
    // are cut inside long lines and across bad UTF-8.
    const std::vector<std::string> pieces = {"{\"a\":1}", "", "x\r", "ünïcödé", std::string(70'000, 'l'), "\xff\xfe bad"};
    for (int round = 0; round < 60; ++round) {
        std::string body;
        const int n = static_cast<int>(rng() % 12);
        // One line in five ends with CRLF instead of LF.
        for (int i = 0; i < n; ++i) body += pieces[rng() % pieces.size()] + (rng() % 5 ? "\n" : "\r\n");
        if (rng() % 2) body += pieces[rng() % pieces.size()];  // a last line without "\n"
        const auto file = t / "tail.jsonl";
        test::write_file(file, body);
        // The limits are 5 and 1000, which cut most files, 70,001, just above the long line, and
        // 2^30, which reads every file whole.
        for (std::uint64_t limit : {std::uint64_t{5}, std::uint64_t{1000}, std::uint64_t{70'001}, std::uint64_t{1} << 30}) {
            std::vector<std::string> whole;
            for_each_line(*file_tail_read(file, limit), [&](std::string_view l) { whole.emplace_back(l); });
            std::vector<std::string> back;
            TailLines tail(file, limit);
            while (auto l = tail.previous()) back.push_back(utf8_lossy(*l));
            std::reverse(back.begin(), back.end());
            EXPECT_FALSE(tail.failed());
            EXPECT_EQ(back, whole) << "round " << round << " limit " << limit;
        }
    }
}

// With "ab\ncd\n" (6 bytes), limit 6 starts at the file's start and keeps everything. Limit 5
// starts at "b\ncd\n", and the cut first line is dropped, leaving "cd\n". Limit 3 on "abcdef\n"
// sees only "ef\n", a cut line, so nothing remains.
TEST(Tail, ByteBoundariesAsATable) {
    TempDir t;
    struct Case { std::string what; std::string body; std::uint64_t limit; std::optional<std::string> tail; };
    const std::vector<Case> cases = {
        {"exactly the limit: read whole", "ab\ncd\n", 6, "ab\ncd\n"},
        {"one byte more: the cut first line goes", "ab\ncd\n", 5, "cd\n"},
        {"no line break in the window", "abcdef\n", 3, ""},
        {"empty file", "", 8, ""},
        {"invalid bytes become U+FFFD", "a\xff\n", 100, "a\xEF\xBF\xBD\n"},
    };
    for (const auto& c : cases) {
        const auto f = t / "f";
        test::write_file(f, c.body);
        EXPECT_EQ(file_tail_read(f, c.limit), c.tail) << c.what;
    }
    // A missing file gives nullopt from the whole reader. The backward reader gives no line and
    // reports failed().
    EXPECT_EQ(file_tail_read(t / "missing", 10), std::nullopt);
    TailLines missing(t / "missing", 10);
    EXPECT_EQ(missing.previous(), std::nullopt);
    EXPECT_TRUE(missing.failed());
}

struct TurnCase {
    std::string what;
    std::string transcript;
    // "at" is the transcript's mtime in milliseconds, so it cannot be fixed in the table.
    Json want;  // members compared; "at" is checked apart
};

TEST(ClaudeTurn, StatesAsATable) {
    TempDir t;
    // The turn id is the uuid of the last user record, including a tool result. Hence u2 in the
    // first case while "asked" stays the text of u1. Several answer records after it are joined by
    // a blank line.
    const std::vector<TurnCase> cases = {
        {"tool call, tool result, then an answer",
         lines({user("u1", "fix the build"), assistant("", "tool_use"), tool_result("u2"), assistant("All green.", "end_turn")}),
         {{"state", "done"}, {"text", "All green."}, {"turn", "u2"}, {"asked", "fix the build"}}},
        {"an answer in two records after the last tool result",
         lines({user("u1", "go"), assistant("one", nullptr), assistant("two", "end_turn")}),
         {{"state", "done"}, {"text", "one\n\ntwo"}, {"turn", "u1"}, {"asked", "go"}}},
        {"a null stop reason after end_turn: working again",
         lines({user("u1", "go"), assistant("done", "end_turn"), assistant("", nullptr)}), {{"state", "working"}}},
        {"until a turn_duration record ends it",
         lines({user("u1", "go"), assistant("done", "end_turn"), assistant("", nullptr),
                R"({"type":"system","subtype":"turn_duration"})"}),
         {{"state", "done"}, {"text", "done"}, {"turn", "u1"}, {"asked", "go"}}},
        {"side conversations do not count",
         lines({user("u1", "go"), assistant("main", "end_turn"),
                R"({"type":"user","isSidechain":true,"uuid":"s","message":{"content":"side"}})"}),
         {{"state", "done"}, {"text", "main"}, {"turn", "u1"}, {"asked", "go"}}},
        {"no user record", lines({assistant("hello", "end_turn")}), {{"state", "none"}}},
        {"damaged lines are skipped", lines({user("u1", "go"), "{not json", assistant("ok", "end_turn")}),
         {{"state", "done"}, {"text", "ok"}, {"turn", "u1"}, {"asked", "go"}}},
    };
    for (const auto& c : cases) {
        const auto f = t / "t.jsonl";
        test::write_file(f, c.transcript);
        // No pids and no member. The status record is just an object naming the transcript.
        Json got = agent_turn_read({}, Json{{"transcript_path", f.string()}}, std::nullopt);
        if (got.contains("at")) {
            EXPECT_EQ(got["at"], *file_mtime_secs(f) * 1000) << c.what;
            got.erase("at");
        }
        EXPECT_EQ(got, c.want) << c.what;
    }
    // A status record that is not an object, or one naming a missing file, gives "none".
    EXPECT_EQ(agent_turn_read({}, Json::array(), std::nullopt), (Json{{"state", "none"}}));
    EXPECT_EQ(agent_turn_read({}, Json{{"transcript_path", (t / "gone").string()}}, std::nullopt), (Json{{"state", "none"}}));
}

// Only the last 4 MiB count: an answer whose turn began before them is read
// without its request, and a tail without a line break is no turn.
TEST(ClaudeTurn, OnlyTheLastFourMebibytes) {
    TempDir t;
    const auto f = t / "big.jsonl";
    std::string body = lines({user("u0", "old request")});
    const std::string filler = assistant(std::string(1000, 'w'), nullptr) + "\n";
    while (body.size() < turn_tail_limit + 10'000) body += filler;
    body += lines({assistant("final", "end_turn")});
    test::write_file(f, body);
    EXPECT_EQ(claude_turn_read(f)["state"], "none") << "the user record lies outside the tail";

    // The last line is longer than the limit. The window holds only part of it, which is dropped
    // as a cut first line, leaving no records.
    test::write_file(f, lines({user("u1", "go"), assistant("x", "end_turn")}) + std::string(turn_tail_limit + 1, 'z') + "\n");
    EXPECT_EQ(claude_turn_read(f), (Json{{"state", "none"}}));
}

TEST(CodexTurn, StatesAsATable) {
    TempDir t;
    // A usage-limit marker in the error's codex_error_info, with no message.
    const Json limit_error = {{"codex_error_info", "usage_limit_exceeded"}};
    // The cases are these. A retried error keeps the turn working. An unretried error fails it
    // with its message. A limit with no message gets a default text and limited=true. The end of
    // another turn is ignored. An answer is trimmed. Runs of whitespace in the request collapse to
    // single spaces.
    const std::vector<TurnCase> cases = {
        {"started only", lines({asked("do it"), started("t1")}), {{"state", "working"}}},
        {"a retried error changes nothing", lines({started("t1"), codex_error("slow down", true)}), {{"state", "working"}}},
        {"an error that is not retried", lines({started("t1"), codex_error("stream lost", false)}),
         {{"state", "failed"}, {"text", "stream lost"}, {"turn", "t1"}, {"limited", false}}},
        {"a usage limit without a message", lines({started("t1"), complete("t1", "", limit_error)}),
         {{"state", "failed"}, {"text", "Codex reported a turn error"}, {"turn", "t1"}, {"limited", true}}},
        {"another turn's end is ignored", lines({started("t2"), complete("t1", "old")}), {{"state", "working"}}},
        {"a tail that begins after the start", lines({complete("t1", "  answer  ")}),
         {{"state", "done"}, {"text", "answer"}, {"turn", "t1"}, {"asked", ""}}},
        {"done with the request", lines({asked("  fix\n\n the   tests "), started("t1"), complete("t1", "fixed")}),
         {{"state", "done"}, {"text", "fixed"}, {"turn", "t1"}, {"asked", "fix the tests"}}},
        {"an error with no turn id takes the line's time",
         lines({complete("", "", {{"message", "boom"}})}),
         {{"state", "failed"}, {"text", "boom"}, {"turn", "2025-03-07T14:05:09Z"}, {"limited", false}}},
        {"nothing started", lines({asked("hi")}), {{"state", "none"}}},
    };
    for (const auto& c : cases) {
        const auto f = t / "rollout.jsonl";
        test::write_file(f, c.transcript);
        // The table only holds files that exist, so codex_turn_read's optional result always has a
        // value here.
        Json got = *codex_turn_read(f);
        if (got.contains("at")) {
            EXPECT_EQ(got["at"], *file_mtime_secs(f) * 1000) << c.what;
            got.erase("at");
        }
        EXPECT_EQ(got, c.want) << c.what;
    }
}

TEST(LastRequest, CleanedAndCutToTwoHundredCharacters) {
    const std::string long_text(500, 'q');
    // Five hundred characters are cut to 200.
    EXPECT_EQ(last_request_of(lines({user("u", long_text)}), AgentProgram::claude), std::string(200, 'q'));
    // Leading and trailing space is trimmed, and each run of spaces or newlines becomes one space.
    EXPECT_EQ(last_request_of(lines({user("u", " a  b\n\n c ")}), AgentProgram::claude), "a b c");
    std::string accents;
    for (int i = 0; i < 250; ++i) accents += "é";
    // 250 "é" are 500 bytes. Cut to 200 characters, they are 400 bytes.
    EXPECT_EQ(last_request_of(lines({asked(accents)}), AgentProgram::codex).size(), 400u) << "characters, not bytes";
    // A later tool result, meta record or blank request leaves the earlier one standing.
    EXPECT_EQ(last_request_of(lines({user("u", "first"), tool_result("v"), user("w", "   "),
                                     R"({"type":"user","isMeta":true,"message":{"content":"meta"}})"}),
                              AgentProgram::claude),
              "first");
    // For array content, the text block is used and the image block is skipped.
    EXPECT_EQ(last_request_of(lines({R"({"type":"user","message":{"content":[{"type":"image"},{"type":"text","text":"look"}]}})"}),
                              AgentProgram::claude),
              "look");
}

// Live processes holding files the way Codex does: the log it writes wins over
// one it only reads, across the pids in order; other files never count.
TEST(CodexLogOpen, FoundInTheProcessesOwnDescriptors) {
    TempDir t;
    // Only files under .codex/sessions count as Codex logs. not_a_log lies outside that tree.
    const auto day = t / ".codex" / "sessions" / "2026" / "12" / "13";
    std::filesystem::create_directories(day);
    const auto read_only = day / "rollout-a.jsonl";
    const auto written = day / "rollout-b.jsonl";
    const auto not_a_log = t / "rollout-c.jsonl";
    for (const auto& f : {read_only, written, not_a_log}) test::write_file(f, "{}\n");

    // Both children hold read_only on descriptor 3 for reading. The reader also appends to
    // not_a_log, and the writer appends to written. "up" is printed only after the descriptors are
    // open.
    test::Child reader(fmt::format("exec 3<'{}' 4>>'{}'; echo up; exec sleep 30", read_only.string(), not_a_log.string()));
    test::Child writer(fmt::format("exec 3<'{}' 5>>'{}'; echo up; exec sleep 30", read_only.string(), written.string()));
    test::Child none("echo up; exec sleep 30");
    for (auto* c : {&reader, &writer, &none}) ASSERT_EQ(c->line(), "up");
    const auto pid = [](test::Child& c) { return static_cast<std::uint32_t>(c.pid()); };

    // The writer comes last, yet its writable log wins over the reader's earlier read-only one.
    auto got = codex_transcript_of_pids(std::vector<std::uint32_t>{pid(none), pid(reader), pid(writer)});
    ASSERT_TRUE(got);
    EXPECT_EQ(got->path, written.string());
    EXPECT_EQ(got->pid, pid(writer));
    EXPECT_TRUE(got->writable);

    // With no writer, the first log open for reading is returned and marked not writable.
    got = codex_transcript_of_pids(std::vector<std::uint32_t>{pid(none), pid(reader)});
    ASSERT_TRUE(got) << "a log open only for reading is still the one";
    EXPECT_EQ(got->path, read_only.string());
    EXPECT_FALSE(got->writable);

    // A pid with no process, or an empty list, gives nothing.
    EXPECT_FALSE(codex_transcript_of_pids(std::vector<std::uint32_t>{pid(none), 4'000'000}));
    EXPECT_FALSE(codex_transcript_of_pids(std::vector<std::uint32_t>{}));
    // With hosted_pid_floor in the list, the lookup gives nothing, even though the writer's pid is
    // present.
    EXPECT_FALSE(codex_transcript_of_pids(std::vector<std::uint32_t>{pid(writer), hosted_pid_floor}));
}

TEST(StatusRecords, FirstAndCurrentAgainstALiveProcess) {
    TempDir t;
    test::Child agent("exec sleep 30");
    const auto pid = static_cast<std::uint32_t>(agent.pid());
    const std::uint32_t ended = 4'000'000;  // no such process
    test::write_file(t / fmt::format("{}.json", ended), R"({"session_id":"gone"})");
    test::write_file(t / fmt::format("{}.json", pid), R"({"session_id":"live"})");
    const std::vector<std::uint32_t> pids = {ended, pid};

    // status_record_first takes the first pid whose file parses, alive or not, and adds that pid
    // as sorvin_pid.
    auto first = status_record_first(t.path(), pids);
    ASSERT_TRUE(first);
    EXPECT_EQ((*first)["session_id"], "gone") << "the first pid that parses, whatever its process";
    EXPECT_EQ((*first)["sorvin_pid"], ended);

    // status_record_current skips the ended pid and also adds the file's mtime, in seconds, as
    // sorvin_at.
    auto current = status_record_current(t.path(), pids);
    ASSERT_TRUE(current);
    EXPECT_EQ((*current)["session_id"], "live");
    EXPECT_EQ((*current)["sorvin_pid"], pid);
    EXPECT_EQ((*current)["sorvin_at"], *file_mtime_secs(t / fmt::format("{}.json", pid)));

    // A file older than its process was left by an earlier process with that pid.
    set_mtime(t / fmt::format("{}.json", pid), std::time(nullptr) - 3600);
    // The file is now an hour older than the freshly started process, so the current lookup
    // rejects it while the first lookup still takes it.
    EXPECT_FALSE(status_record_current(t.path(), pids));
    EXPECT_TRUE(status_record_first(t.path(), std::vector<std::uint32_t>{pid}));

    // A record that is no object passes unchanged.
    test::write_file(t / fmt::format("{}.json", pid), "[1,2]");
    // A non-object record comes back as parsed, with no sorvin fields added. An unparsable one
    // gives nothing.
    EXPECT_EQ(status_record_current(t.path(), pids), Json::parse("[1,2]"));
    test::write_file(t / fmt::format("{}.json", pid), "{broken");
    EXPECT_FALSE(status_record_current(t.path(), pids));
}

TEST(StatusRecords, PruneKeepsADayAndNotASecondMore) {
    TempDir t;
    // Ages are counted from this fixed "now", not from the clock.
    const std::int64_t now = 1'800'000'000;
    struct Case { std::string name; std::int64_t age; bool kept; };
    const std::vector<Case> cases = {
        {"a.json", 86'400, true}, {"b.json", 86'401, false}, {"c.json", -50, true},
        {"d.txt", 999'999, true}, {"e.json.tmp", 999'999, true}, {".json", 999'999, true},
    };
    for (const auto& c : cases) {
        test::write_file(t / c.name, "{}");
        set_mtime(t / c.name, now - c.age);
    }
    status_folder_prune(t.path(), now);
    for (const auto& c : cases) EXPECT_EQ(fs::exists(t / c.name), c.kept) << c.name;
    // A missing folder is not an error.
    status_folder_prune(t / "missing", now);  // silent
}

TEST(StatusRecords, ForABlockByNameSinceAndFolder) {
    TempDir t;
    fs::create_directories(t / "proj");
    auto put = [&](std::string name, Json rec, std::int64_t at) {
        test::write_file(t / name, rec.dump());
        set_mtime(t / name, at);
    };
    put("1.json", {{"session_name", "alice"}, {"cwd", (t / "proj").string() + "/"}, {"n", 1}}, 1000);
    put("2.json", {{"session_name", "alice"}, {"workspace", {{"current_dir", "/elsewhere"}}}, {"n", 2}}, 3000);
    put("3.json", {{"session_name", "alice"}, {"n", 3}}, 2000);
    // This pid has no file, so every lookup falls through to the search by name.
    const std::vector<std::uint32_t> none = {4'000'001};
    auto named = [&](std::optional<std::string> name, std::optional<std::uint64_t> since, std::optional<std::string> cwd) {
        auto r = status_record_for_block(t.path(), none, name, since, cwd);
        return r ? (*r)["n"].get<int>() : 0;
    };
    // The name is trimmed, and the newest of the matching records (n=2, mtime 3000) wins.
    EXPECT_EQ(named(" alice ", std::nullopt, std::nullopt), 2);
    EXPECT_EQ(named("alice", std::nullopt, (t / "proj").string()), 3) << "2 is elsewhere; 3 names no folder and stays";
    // since=2500 excludes 1 (mtime 1000) and 3 (mtime 2000), and 2 is in another folder, so
    // nothing matches.
    EXPECT_EQ(named("alice", 2500, (t / "proj").string()), 0);
    // A blank or absent name finds nothing. The helper maps no result to 0.
    EXPECT_EQ(named("   ", std::nullopt, std::nullopt), 0);
    EXPECT_EQ(named(std::nullopt, std::nullopt, std::nullopt), 0);
    // A trailing slash does not matter. Two paths that don't exist differ by their text, and a
    // symlink counts as the folder it points to.
    EXPECT_TRUE(same_folder("/a/b/", "/a/b"));
    EXPECT_FALSE(same_folder("/no/such/a", "/no/such/b"));
    fs::create_directory_symlink(t / "proj", t / "link");
    EXPECT_TRUE(same_folder((t / "link").string(), (t / "proj").string()));
}

// A live fake Codex: its turn goes working, done with its text, then failed
// and limited at a usage-limit end; "codexOwned" only for its own launch.
TEST(CodexTurn, LiveFakeAgent) {
    TempDir t;
    const auto day = t / "sessions/2025/03/07";
    fs::create_directories(day);
    const auto log = day / "rollout-2025-03-07T14-05-09-0195f1a2-7c3b-7d51-9a2e-3f4b5c6d7e8f.jsonl";
    // The environment variable marks this agent as launched for member "launch-1".
    test::FakeAgent codex(test::FakeAgent::codex_args(log), "SORVIN_CODEX_MEMBER=launch-1");
    ASSERT_TRUE(codex.ready());
    // The test's own pid holds no Codex log, so the lookup must find the agent's.
    const std::vector<std::uint32_t> pids = {static_cast<std::uint32_t>(::getpid()), codex.pid()};

    // Before any line is written, there is no turn, but the open log is already reported as
    // codexRecord.
    EXPECT_EQ(agent_turn_read(pids, std::nullopt, std::nullopt), (Json{{"state", "none"}, {"codexRecord", log.string()}}));
    ASSERT_TRUE(codex.say(asked("build it")));
    ASSERT_TRUE(codex.say(started("t1")));
    ASSERT_TRUE(codex.say(token_count(300)));
    ASSERT_TRUE(codex.say(token_count(10080)));
    EXPECT_EQ(agent_turn_read(pids, std::nullopt, std::nullopt)["state"], "working");
    ASSERT_TRUE(codex.say(complete("t1", "Built.")));
    // The member passed matches the agent's variable, so codexOwned is set. Another member or none
    // leaves it out.
    Json done = agent_turn_read(pids, std::nullopt, "launch-1");
    EXPECT_EQ(done["state"], "done");
    EXPECT_EQ(done["text"], "Built.");
    EXPECT_EQ(done["asked"], "build it");
    EXPECT_EQ(done["codexRecord"], log.string());
    EXPECT_EQ(done["codexOwned"], true);
    EXPECT_FALSE(agent_turn_read(pids, std::nullopt, "launch-2").contains("codexOwned"));
    EXPECT_FALSE(agent_turn_read(pids, std::nullopt, std::nullopt).contains("codexOwned"));

    ASSERT_TRUE(codex.say(started("t2")));
    // "usage_limit_reached" also counts as a limit, as "usage_limit_exceeded" does in the table.
    ASSERT_TRUE(codex.say(complete("t2", "", {{"codex_error_info", "usage_limit_reached"}})));
    Json failed = agent_turn_read(pids, std::nullopt, "launch-1");
    EXPECT_EQ(failed["state"], "failed");
    EXPECT_EQ(failed["limited"], true);
    EXPECT_EQ(failed["turn"], "t2");

    // The log's own reader sees the same windows and the usage-limit stop.
    auto state = rollout_file_read(log, std::nullopt);
    ASSERT_EQ(state.limits.kind, LimitsRecord::Kind::known);
    // Both token_count windows were written, and the first reported window is the 10,080-minute
    // one.
    EXPECT_EQ(state.limits.windows[0].window_minutes, 10080u);
    EXPECT_TRUE(state.turn.stopped);

    // Another program without the member variable is never owned.
    test::FakeAgent other(test::FakeAgent::codex_args(day / "rollout-0195f1a2-7c3b-7d51-9a2e-3f4b5c6d7e80.jsonl"));
    ASSERT_TRUE(other.ready());
    ASSERT_TRUE(other.say(started("x")));
    ASSERT_TRUE(other.say(complete("x", "ok")));
    // Only the other agent's pid is given, so its own log is read. Without the variable, launch-1
    // does not own it.
    Json theirs = agent_turn_read(std::vector<std::uint32_t>{other.pid()}, std::nullopt, "launch-1");
    EXPECT_EQ(theirs["state"], "done");
    EXPECT_FALSE(theirs.contains("codexOwned"));
}

}  // namespace
}  // namespace sorvin
