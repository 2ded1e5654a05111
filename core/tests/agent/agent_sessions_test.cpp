// The past Claude Code conversations of a folder: where they are looked up,
// which are listed, in what order, and the title and skill each shows.
#include "agent/agent.hpp"

#include <sys/stat.h>
#include <utime.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/invoke.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace sorvin {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

std::string user_line(const Json& content) { return Json{{"type", "user"}, {"message", {{"content", content}}}}.dump() + "\n"; }

std::string command_line(const std::string& name, const std::string& args) {
    return user_line("<command-message>x</command-message>\n<command-name>" + name + "</command-name>\n<command-args>" +
                     args + "</command-args>");
}

void set_mtime(const fs::path& p, std::int64_t secs) {
    struct utimbuf times {static_cast<time_t>(secs), static_cast<time_t>(secs)};
    ASSERT_EQ(::utime(p.c_str(), &times), 0);
}

TEST(ClaudeProjectFolder, EveryOtherCharacterBecomesOneHyphen) {
    EXPECT_EQ(claude_project_folder_name("/Users/a/my_app.web"), "-Users-a-my-app-web");
    EXPECT_EQ(claude_project_folder_name("/home/a/x/"), "-home-a-x-");
    EXPECT_EQ(claude_project_folder_name("/tmp/caf\u00e9 \U0001F600"), "-tmp-caf---");
}

TEST(SessionTitle, TheFirstRealRequestOrTheSkillNamesAConversation) {
    struct Case {
        const char* what;
        std::string body;
        std::optional<std::string> title, skill;
    };
    const std::string long_request(200, 'r');
    const Case cases[] = {
        {"a built-in command is passed over", command_line("/clear", "") + user_line("fix   the\n build"), "fix the build", std::nullopt},
        {"a skill with arguments", command_line("/review", "  the parser  ") + user_line("then more"), "the parser", "/review"},
        {"a skill without arguments, then a request", command_line("/review", "") + user_line("look here"), "look here", "/review"},
        {"a skill and nothing else", command_line("/review", " "), std::nullopt, "/review"},
        {"a pasted block", user_line("<pasted_content id=\"1\">pasted text</pasted_content>  and words"), "pasted text and words", std::nullopt},
        {"a long request is cut", user_line(long_request), std::string(90, 'r'), std::nullopt},
        {"text blocks and caveats", user_line("Caveat: ignore") + user_line(Json::array({{{"type", "image"}}, {{"type", "text"}, {"text", "from a block"}}})),
         "from a block", std::nullopt},
        {"reminders and skill bases are not requests",
         user_line("a <system-reminder> b") + user_line("Base directory for this skill: x") + user_line("real"), "real", std::nullopt},
        {"assistant lines and broken lines are passed over",
         "not json\n" + Json{{"type", "assistant"}, {"message", {{"content", "no"}}}}.dump() + "\n" + user_line("yes"), "yes", std::nullopt},
    };
    for (const auto& c : cases) {
        TempDir dir;
        test::write_file(dir / "t.jsonl", c.body);
        auto got = claude_session_title(dir / "t.jsonl");
        EXPECT_EQ(got.title, c.title) << c.what;
        EXPECT_EQ(got.skill, c.skill) << c.what;
    }
    EXPECT_FALSE(claude_session_title("/no/such/file").title);
}

TEST(SessionTitle, ReadingStopsAtALineThatIsNotUtf8AndAfter400Lines) {
    TempDir dir;
    test::write_file(dir / "bad.jsonl", command_line("/skill", "") + "\xff\xfe\n" + user_line("never read"));
    auto bad = claude_session_title(dir / "bad.jsonl");
    EXPECT_EQ(bad.skill, "/skill");
    EXPECT_EQ(bad.title, std::nullopt);
    std::string many;
    for (int i = 0; i < 400; ++i) many += user_line("<local-command-stdout>x</local-command-stdout>");
    test::write_file(dir / "many.jsonl", many + user_line("too late"));
    EXPECT_EQ(claude_session_title(dir / "many.jsonl").title, std::nullopt);
}

TEST(TranscriptLinesRead, LinesOfAnyLengthWithoutTheirEnds) {
    TempDir dir;
    const std::string big(20'000, 'x');
    test::write_file(dir / "t", "one\r\n" + big + "\n\nlast");
    TranscriptLines lines(dir / "t");
    std::vector<std::string> got;
    while (auto l = lines.next()) {
        ASSERT_TRUE(*l);
        got.push_back(**l);
    }
    EXPECT_EQ(got, (std::vector<std::string>{"one", big, "", "last"}));
    EXPECT_EQ(claude_line_cwd(R"({"cwd":"  /home/a  "})"), "/home/a");
    EXPECT_EQ(claude_line_cwd(R"({"cwd":"relative"})"), std::nullopt);
    EXPECT_EQ(claude_line_cwd("[1]"), std::nullopt);
}

class FolderSessions : public ::testing::Test {
protected:
    FolderSessions() { env_.set("HOME", home_.path().string()); }
    fs::path project(const std::string& cwd) {
        auto p = home_.path() / ".claude" / "projects" / claude_project_folder_name(cwd);
        fs::create_directories(p);
        return p;
    }
    Json sessions(Json args) {
        auto r = test::invoke("agent_sessions", std::move(args));
        EXPECT_TRUE(r.answer) << r.answer.error();
        return r.answer ? *r.answer : Json();
    }
    TempDir home_;
    test::ScopedEnv env_;
};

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
    EXPECT_EQ(sessions({{"cwd", cwd}, {"limit", 0}}), Json::array());
    EXPECT_EQ(sessions({{"cwd", cwd}, {"limit", 100}}).size(), 15u);
}

TEST_F(FolderSessions, NoHomeOrNoFolderGivesAnEmptyList) {
    EXPECT_EQ(sessions({{"cwd", "/never/used"}}), Json::array());
    env_.unset("HOME");
    EXPECT_EQ(sessions({{"cwd", "/never/used"}}), Json::array());
    auto missing = test::invoke("agent_sessions", Json::object());
    ASSERT_FALSE(missing.answer);
    EXPECT_NE(missing.answer.error().find("cwd"), std::string::npos);
}

TEST(SessionFilesSort, NewestFirstAndStable) {
    std::vector<SessionFile> files{{"a", 5, "a"}, {"b", 9, "b"}, {"c", 5, "c"}, {"d", 9, "d"}};
    session_files_sort(files);
    std::string order;
    for (auto& f : files) order += f.id;
    EXPECT_EQ(order, "bdac");
}

}  // namespace
}  // namespace sorvin
