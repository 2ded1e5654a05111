// The window's agent questions through the command table: agent_turn,
// agent_status and limits_latest, with live fake agents writing their status
// records into the test's settings folder, and the hosted road through the
// remote registry.
#include "status/status.hpp"

#include <sys/stat.h>
#include <utime.h>

#include <ctime>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "remote/blocks.hpp"
#include "support/invoke.hpp"
#include "support/temp_dir.hpp"
#include "transcript/fake_agent.hpp"
#include "transcript/transcript.hpp"

namespace sorvin {
namespace {

using test::TempDir;
namespace fs = std::filesystem;

using test::set_mtime;

Json answer_of(const std::string& command, Json args) {
    auto r = test::invoke(command, std::move(args));
    EXPECT_TRUE(r.answer) << command << ": " << r.answer.error();
    return r.answer ? *r.answer : Json();
}

// Each test works in clean status and notes folders of the settings folder.
class StatusFolders : public ::testing::Test {
protected:
    void SetUp() override {
        fs::remove_all(status_dir());
        fs::remove_all(notes_dir());
        fs::create_directories(status_dir());
        fs::create_directories(notes_dir());
    }
};

// A transcript and its status record: done after "end_turn", working again
// after a null stop reason.
TEST_F(StatusFolders, ClaudeTurnFollowsTheTranscriptItsRecordNames) {
    TempDir t;
    const auto transcript = t / "session.jsonl";
    test::FakeAgent claude(test::FakeAgent::claude_args(status_dir(), transcript, "S1"));
    ASSERT_TRUE(claude.ready());
    const Json args = {{"pids", {claude.pid()}}, {"name", nullptr}, {"since", nullptr}, {"cwd", nullptr}};
    ASSERT_TRUE(claude.say(R"({"type":"user","uuid":"u1","message":{"content":"write the docs"}})"));
    EXPECT_EQ(answer_of("agent_turn", args), (Json{{"state", "working"}}));
    ASSERT_TRUE(claude.say(R"({"type":"assistant","message":{"stop_reason":"end_turn","content":[{"type":"text","text":"Written."}]}})"));
    Json done = answer_of("agent_turn", args);
    EXPECT_EQ(done["state"], "done");
    EXPECT_EQ(done["text"], "Written.");
    EXPECT_EQ(done["turn"], "u1");
    EXPECT_EQ(done["asked"], "write the docs");
    EXPECT_EQ(done["at"], *file_mtime_secs(transcript) * 1000);
    ASSERT_TRUE(claude.say(R"({"type":"assistant","message":{"stop_reason":null,"content":[]}})"));
    EXPECT_EQ(answer_of("agent_turn", args), (Json{{"state", "working"}}));

    // Its status record, with the pid and time added, and its hook note.
    test::write_file(notes_dir() / fmt::format("{}.json", claude.pid()), R"({"tool":"Bash"})");
    Json status = answer_of("agent_status", {{"pids", {claude.pid()}}});
    EXPECT_EQ(status["session_id"], "S1");
    EXPECT_EQ(status["sorvin_pid"], claude.pid());
    EXPECT_TRUE(status["sorvin_at"].is_number_unsigned());
    EXPECT_EQ(status["sorvin_notes"], (Json{{"tool", "Bash"}}));
}

// Without a live record, the session the window remembers finds one.
TEST_F(StatusFolders, ASessionFindsTheNewestRecordOfIt) {
    TempDir t;
    const auto transcript = t / "s.jsonl";
    test::write_file(transcript, R"({"type":"user","uuid":"u9","message":{"content":"hi"}})" "\n");
    const std::vector<std::pair<std::string, std::int64_t>> files = {{"1.json", 1000}, {"2.json", 2000}, {"3.json.tmp", 9000}, {".json", 9000}};
    for (const auto& [name, at] : files) {
        test::write_file(status_dir() / name, Json{{"session_id", "S"}, {"transcript_path", transcript.string()}, {"n", name}}.dump());
        set_mtime(status_dir() / name, at);
    }
    auto found = status_record_of_session(status_dir(), "S");
    ASSERT_TRUE(found);
    EXPECT_EQ((*found)["n"], "2.json");
    EXPECT_FALSE(found->contains("sorvin_pid"));
    EXPECT_EQ(answer_of("agent_turn", {{"pids", Json::array()}, {"name", nullptr}, {"since", nullptr}, {"cwd", nullptr}, {"session", "S"}}),
              (Json{{"state", "working"}}));
    EXPECT_EQ(answer_of("agent_turn", {{"pids", Json::array()}, {"name", nullptr}, {"since", nullptr}, {"cwd", nullptr}}),
              (Json{{"state", "none"}}));
}

TEST_F(StatusFolders, AgentStatusAsATable) {
    test::Child first("exec sleep 30"), second("exec sleep 30");
    const auto a = static_cast<std::uint32_t>(first.pid()), b = static_cast<std::uint32_t>(second.pid());
    auto put = [](const fs::path& folder, std::uint32_t pid, const std::string& body) {
        test::write_file(folder / fmt::format("{}.json", pid), body);
    };
    // The first pid's record with the second pid's note.
    put(status_dir(), a, R"({"r":"a"})");
    put(notes_dir(), b, R"({"note":"b"})");
    Json got = answer_of("agent_status", {{"pids", {a, b}}});
    EXPECT_EQ(got["r"], "a");
    EXPECT_EQ(got["sorvin_notes"], (Json{{"note", "b"}}));
    // A record older than its process: the next pid's is taken.
    put(status_dir(), b, R"({"r":"b"})");
    set_mtime(status_dir() / fmt::format("{}.json", a), std::time(nullptr) - 3600);
    EXPECT_EQ(answer_of("agent_status", {{"pids", {a, b}}})["r"], "b");
    // A note and no record.
    fs::remove(status_dir() / fmt::format("{}.json", b));
    EXPECT_EQ(answer_of("agent_status", {{"pids", {a, b}}}), (Json{{"sorvin_notes", {{"note", "b"}}}}));
    // A record that is an array: unchanged, no note.
    put(status_dir(), b, "[1]");
    EXPECT_EQ(answer_of("agent_status", {{"pids", {a, b}}}), Json::parse("[1]"));
    // No pids: null, and the day-old clean-up still runs in both folders.
    put(notes_dir(), 7, "{}");
    set_mtime(notes_dir() / "7.json", std::time(nullptr) - 86'401 - 5);
    EXPECT_EQ(answer_of("agent_status", {{"pids", Json::array()}}), Json(nullptr));
    EXPECT_FALSE(fs::exists(notes_dir() / "7.json"));
    auto refused = test::invoke("agent_status", {{"pids", {-1}}});
    EXPECT_FALSE(refused.answer);
}

TEST_F(StatusFolders, NewestLimitsOfAnyRecord) {
    EXPECT_EQ(answer_of("limits_latest", Json::object()), Json(nullptr));
    auto put = [](std::string name, Json rec, std::int64_t at) {
        test::write_file(status_dir() / name, rec.dump());
        set_mtime(status_dir() / name, at);
    };
    put("1.json", {{"rate_limits", {{"five_hour", 10}}}}, 5000);
    put("2.json", {{"rate_limits", nullptr}}, 9000);
    put("3.json", {{"rate_limits", 7}}, 9000);
    put("4.json", {{"rate_limits", {{"five_hour", 20}}}}, 4000);
    EXPECT_EQ(answer_of("limits_latest", Json::object()), (Json{{"rate_limits", {{"five_hour", 10}}}, {"sorvin_at", 5000}}));
    fs::remove_all(status_dir());
    EXPECT_EQ(answer_of("limits_latest", Json::object()), Json(nullptr));
}

TEST(TurnQuery, RulesAsATable) {
    const std::string hundred(100, 'n');
    struct Case { std::string what; std::optional<std::string> name; std::optional<std::uint64_t> since; std::optional<std::string> cwd; Json want; };
    const std::vector<Case> cases = {
        {"all null", std::nullopt, std::nullopt, std::nullopt, Json::object()},
        {"100 characters kept", hundred, 0, "/", {{"name", hundred}, {"since", 0}, {"cwd", "/"}}},
        {"101 characters dropped", hundred + "n", std::nullopt, std::nullopt, Json::object()},
        {"a tab dropped", "a\tb", std::nullopt, std::nullopt, Json::object()},
        {"a C1 control dropped", "a\xC2\x85" "b", std::nullopt, std::nullopt, Json::object()},
        {"a relative folder dropped", "ok", 5, "rel/dir", {{"name", "ok"}, {"since", 5}}},
        {"a folder of 1,025 characters dropped", std::nullopt, std::nullopt, "/" + std::string(1024, 'd'), Json::object()},
    };
    for (const auto& c : cases) EXPECT_EQ(turn_query_build(c.name, c.since, c.cwd), c.want) << c.what;
}

// A hosted pid is answered from the facts remote work keeps, and leaves its
// turn query in the block's entry; local pids beside it are ignored.
TEST(HostedTurn, FromTheRegistry) {
    auto channel = remote_block_register("main:hosted-turn", "abcdefgh");
    ASSERT_TRUE(channel);
    const std::uint32_t pid = hosted_pid_floor + (static_cast<std::uint32_t>(*channel) << 16) + 17;
    const Json args = {{"pids", {812, pid}}, {"name", "ann"}, {"since", 0}, {"cwd", "relative"}};
    EXPECT_EQ(answer_of("agent_turn", args), (Json{{"state", "none"}}));
    EXPECT_EQ(hosted_turn_query(*channel), (Json{{"name", "ann"}, {"since", 0}}));
    EXPECT_EQ(answer_of("agent_status", {{"pids", {pid}}}), Json(nullptr));
    hosted_agent_facts_store("main:hosted-turn", {Json{{"model", "m"}}, Json{{"state", "working"}}});
    EXPECT_EQ(answer_of("agent_turn", args), (Json{{"state", "working"}}));
    EXPECT_EQ(answer_of("agent_status", {{"pids", {pid}}}), (Json{{"model", "m"}}));
    remote_block_forget("main:hosted-turn");
    EXPECT_EQ(answer_of("agent_turn", args), (Json{{"state", "none"}}));
    EXPECT_EQ(hosted_turn_query(*channel), std::nullopt);
}

}  // namespace
}  // namespace sorvin
