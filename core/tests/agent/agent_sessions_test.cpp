// The past Claude Code conversations of a folder: where they are looked up,
// which are listed, in what order, and the title and skill each shows (the
// transcript readers themselves are tested beside them).
#include "agent/agent.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/invoke.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "transcript/fake_agent.hpp"

namespace sorvin {
namespace {

namespace fs = std::filesystem;
using test::set_mtime;
using test::TempDir;

// One transcript record: a user message with the given content, ending in the newline that JSONL
// needs.
std::string user_line(const Json& content) { return Json{{"type", "user"}, {"message", {{"content", content}}}}.dump() + "\n"; }

// The tests expect the command-name text to appear as the session's skill and the command-args
// text as its title.
std::string command_line(const std::string& name, const std::string& args) {
    return user_line("<command-message>x</command-message>\n<command-name>" + name + "</command-name>\n<command-args>" +
                     args + "</command-args>");
}

// Each character other than an ASCII letter or digit becomes one hyphen, even a multi-byte one: in
// "/tmp/café 😀" the é, the space and the emoji give the three trailing hyphens.
TEST(ClaudeProjectFolder, EveryOtherCharacterBecomesOneHyphen) {
    EXPECT_EQ(claude_project_folder_name("/Users/a/my_app.web"), "-Users-a-my-app-web");
    EXPECT_EQ(claude_project_folder_name("/home/a/x/"), "-home-a-x-");
    EXPECT_EQ(claude_project_folder_name("/tmp/caf\u00e9 \U0001F600"), "-tmp-caf---");
}

class FolderSessions : public ::testing::Test {
protected:
    FolderSessions() { env_.set("HOME", home_.path().string()); }
    // Creates the folder where sessions of `cwd` are expected, inside the temporary home.
    fs::path project(const std::string& cwd) {
        auto p = home_.path() / ".claude" / "projects" / claude_project_folder_name(cwd);
        fs::create_directories(p);
        return p;
    }
    Json sessions(Json args) { return test::invoke_answer("agent_sessions", std::move(args)); }
    TempDir home_;
    test::ScopedEnv env_;
};

// Fifteen sessions get modification times from base+0 to base+14; the answer holds the newest
// twelve, newest first, with "at" in milliseconds. Every third one holds a command. x.json, a file
// named only ".jsonl", the sub folder and the look-alike project add nothing.
TEST_F(FolderSessions, TheTwelveNewestOfAFolderWithPunctuation) {
    const std::string cwd = "/home/a/my_app.web (copy)";
    const auto folder = project(cwd);
    const std::int64_t base = 1'760'000'000;
    for (int i = 0; i < 15; ++i) {
        const auto file = folder / fmt::format("session-{:02}.jsonl", i);
        test::write_file(file, i % 3 == 0 ? command_line("/deploy", fmt::format("target {}", i)) : user_line(fmt::format("request {}", i)));
        set_mtime(file, base + i);
    }
    test::write_file(folder / "x.json", user_line("no"));
    test::write_file(folder / ".jsonl", user_line("no"));
    fs::create_directories(folder / "sub");
    // The same folder spelled without punctuation is another project.
    test::write_file(project("/home/a/my-app-web-copy-") / "other.jsonl", user_line("other"));

    Json got = sessions({{"cwd", cwd}});
    ASSERT_EQ(got.size(), 12u);
    for (std::size_t k = 0; k < 12; ++k) {
        const int i = 14 - static_cast<int>(k);
        SCOPED_TRACE(i);
        EXPECT_EQ(got[k]["id"], fmt::format("session-{:02}", i));
        EXPECT_EQ(got[k]["at"], (base + i) * 1000);
        EXPECT_EQ(got[k]["agent"], "claude");
        EXPECT_FALSE(got[k].contains("name"));
        if (i % 3 == 0) {
            EXPECT_EQ(got[k]["skill"], "/deploy");
            EXPECT_EQ(got[k]["title"], fmt::format("target {}", i));
        } else {
            EXPECT_FALSE(got[k].contains("skill"));
            EXPECT_EQ(got[k]["title"], fmt::format("request {}", i));
        }
    }
    // A limit replaces the default of twelve: zero gives none and 100 gives all fifteen.
    EXPECT_EQ(sessions({{"cwd", cwd}, {"limit", 0}}), Json::array());
    EXPECT_EQ(sessions({{"cwd", cwd}, {"limit", 100}}).size(), 15u);
}

// A folder never used and a missing HOME both give an empty list; only a missing cwd is an error,
// and its message names the key.
TEST_F(FolderSessions, NoHomeOrNoFolderGivesAnEmptyList) {
    EXPECT_EQ(sessions({{"cwd", "/never/used"}}), Json::array());
    env_.unset("HOME");
    EXPECT_EQ(sessions({{"cwd", "/never/used"}}), Json::array());
    auto missing = test::invoke("agent_sessions", Json::object());
    ASSERT_FALSE(missing.answer);
    EXPECT_NE(missing.answer.error().find("cwd"), std::string::npos);
}

}  // namespace
}  // namespace sorvin
