// The developer tool sorvin-invoke: one command through the gate and the
// table, its answer on standard output, errors and events on standard error.
#include <gtest/gtest.h>

#include "base/json.hpp"
#include "support/run_program.hpp"
#include "support/temp_dir.hpp"

namespace sorvin {
namespace {

// Built beside the program.
std::filesystem::path tool() { return std::filesystem::path(SORVIN_EXE).parent_path() / "sorvin-invoke"; }

// Each row runs the tool as a fresh process on the same config folder. Exit status 0 prints the
// command's JSON result. Status 1 covers an unknown command, a label that may not call the
// command, and bad arguments.
TEST(SorvinInvoke, AnswersErrorsAndEvents) {
    ASSERT_TRUE(std::filesystem::exists(tool())) << "build the target sorvin-invoke";
    test::TempDir config;
    struct Row {
        std::vector<std::string> args;
        int status;
        const char* out;
        const char* err;
    };
    // "web-7" is refused for log_front while "ws-abc" is allowed. A missing JSON argument gives
    // the same error as "{}". leaving_save_all prints its event, with label "*", on standard
    // error.
    const Row rows[] = {
        {{"log_front", R"({"message":"from the tool"})"}, 0, "null\n", ""},
        {{"no_such_command"}, 1, "", "Command no_such_command not found\n"},
        {{"pty_wr"}, 1, "", "Command pty_wr not found\n"},
        {{"--label", "web-7", "log_front", R"({"message":"x"})"}, 1, "", "web-7 may not call log_front\n"},
        {{"--label", "ws-abc", "log_front", R"({"message":"from a workspace"})"}, 0, "null\n", ""},
        {{"log_front", "{}"}, 1, "",
         "invalid args `message` for command `log_front`: command log_front missing required key message\n"},
        {{"log_front"}, 1, "",
         "invalid args `message` for command `log_front`: command log_front missing required key message\n"},
        {{"leaving_save_all"}, 0, "null\n", "{\"label\":\"*\",\"name\":\"leaving-save\",\"payload\":null}\n"},
    };
    for (const auto& row : rows) {
        auto ran = test::run_program(tool(), row.args, config.path());
        EXPECT_EQ(ran.status, row.status) << row.args[0] << ": " << ran.err;
        EXPECT_EQ(ran.out, row.out) << row.args[0];
        EXPECT_EQ(ran.err, row.err) << row.args[0];
    }
    // The shared log gets one [ui] line for each allowed log_front call and a [gate] line for the
    // refusal. The refused call's "x" message never reaches it.
    std::string log = test::read_file(config / "log.txt");
    EXPECT_NE(log.find("[ui] from the tool\n"), std::string::npos) << log;
    EXPECT_NE(log.find("[ui] from a workspace\n"), std::string::npos) << log;
    EXPECT_NE(log.find("[gate] refused \u2014 web-7 may not call log_front\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("[ui] x"), std::string::npos) << log;
}

// The deferred writer holds these writes for a background thread; the tool
// must not end before they are on disk. Several runs, since an early exit
// loses a write only most of the time.
TEST(SorvinInvoke, WritesHandedToTheDeferredWriterAreOnDiskWhenItEnds) {
    ASSERT_TRUE(std::filesystem::exists(tool())) << "build the target sorvin-invoke";
    // Each run writes its own run number, so a file left over from another run, or an empty one,
    // fails the comparison.
    for (int run = 0; run < 5; ++run) {
        test::TempDir config;
        const std::string n = std::to_string(run);
        auto state = test::run_program(tool(), {"state_write", R"({"body":{"run":)" + n + "}}"}, config.path());
        ASSERT_EQ(state.status, 0) << state.err;
        EXPECT_EQ(state.out, "null\n");
        auto session = test::run_program(tool(), {"session_write", R"({"body":{"tabs":)" + n + "}}"}, config.path());
        ASSERT_EQ(session.status, 0) << session.err;
        ASSERT_TRUE(std::filesystem::exists(config / "state.json")) << "run " << run;
        ASSERT_TRUE(std::filesystem::exists(config / "session.json")) << "run " << run;
        // value_or(Json()) turns an unparsable file into a mismatch instead of an exception.
        EXPECT_EQ(json_parse(test::read_file(config / "state.json")).value_or(Json()), Json({{"run", run}}));
        EXPECT_EQ(json_parse(test::read_file(config / "session.json")).value_or(Json()), Json({{"tabs", run}}));
    }
}

TEST(SorvinInvoke, BadCommandLinesGetTheUsage) {
    ASSERT_TRUE(std::filesystem::exists(tool())) << "build the target sorvin-invoke";
    test::TempDir config;
    // An empty command line, --label with no value, a label with no command, and an argument after
    // the JSON all exit with status 2 and print the usage.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, {"--label"}, {"--label", "main"}, {"a_command", "{}", "extra"}}) {
        auto ran = test::run_program(tool(), args, config.path());
        EXPECT_EQ(ran.status, 2);
        EXPECT_EQ(ran.err, "usage: sorvin-invoke [--label LABEL] COMMAND [JSON]\n");
    }
    // Unterminated JSON also exits with status 2, but with its own message; only the prefix is
    // fixed.
    auto ran = test::run_program(tool(), {"log_front", "{\"message\":"}, config.path());
    EXPECT_EQ(ran.status, 2);
    EXPECT_TRUE(ran.err.starts_with("sorvin-invoke: the arguments are not JSON: ")) << ran.err;
}

}  // namespace
}  // namespace sorvin
