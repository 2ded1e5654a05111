// Past sessions over fixture homes of Claude Code and Codex: the groups, their
// titles, names and order, and the log line when Codex logs are there but
// none is a session this list reads.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <utime.h>

#include <fmt/format.h>

#include <filesystem>
#include <string>

#include "past_sessions/past_sessions.hpp"
#include "support/app_log.hpp"
#include "support/invoke.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "transcript/claude_sessions.hpp"

namespace fs = std::filesystem;
using namespace sorvin;

namespace {

// Writes the fixture file, creating its folders first, then sets both its access and modification
// times to `mtime_secs` whole seconds. The tests order sessions only through these times, and the
// return value of utimensat is not checked.
void put(const fs::path& file, const std::string& text, std::int64_t mtime_secs) {
    fs::create_directories(file.parent_path());
    test::write_file(file, text);
    // The first entry is the access time and the second the modification time; both get the same
    // second with zero nanoseconds.
    struct timespec times[2] = {{mtime_secs, 0}, {mtime_secs, 0}};
    ::utimensat(AT_FDCWD, file.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

// One Claude transcript line from the user, as a JSON object followed by a newline, so several
// calls can be concatenated into a transcript.
std::string user(const std::string& text) {
    return Json{{"type", "user"}, {"message", {{"content", text}}}}.dump() + "\n";
}

// The Codex `session_meta` line, which carries the session's folder (`cwd`) and its `source`.
std::string meta(const std::string& cwd, const std::string& source) {
    return Json{{"type", "session_meta"}, {"payload", {{"cwd", cwd}, {"source", source}}}}.dump() + "\n";
}

// A Codex `event_msg` line of type `user_message`, which is how these fixtures give a rollout its
// opening request.
std::string said(const std::string& text) {
    return Json{{"type", "event_msg"}, {"payload", {{"type", "user_message"}, {"message", text}}}}.dump() + "\n";
}

// Zero-pads `n` to twelve digits, so uuid(7) ends in 000000000007. The same id appears in the
// rollout's file name and in the session index.
std::string uuid(int n) { return fmt::format("0199a000-0000-7000-8000-{:012d}", n); }

// Every fixture uses the same dated folder and timestamp in its name, so only the file times set
// by put decide the order.
fs::path rollout(const fs::path& home, int n) {
    return home / "sessions" / "2026" / "12" / "13" / ("rollout-2026-12-13T10-00-00-" + uuid(n) + ".jsonl");
}

}  // namespace

// The two project folders form two groups, ordered by their newest transcript: "-home-me-app"
// (3000 s) comes before "-Users-me-my-app" (2000 s). The .json file and the empty folder add
// nothing.
TEST(PastSessions, ClaudeProjectsGroupByTheirFolderNewestFirst) {
    test::TempDir home;
    const fs::path projects = home / "projects";
    // The first line carries only `cwd`, the "Caveat:" request is passed over, and the runs of
    // spaces and the tab collapse to single spaces.
    put(projects / "-home-me-app" / "a1.jsonl",
        Json{{"cwd", "/home/me/app"}}.dump() + "\n" + user("Caveat: ignore") + user("  Add   a\tlogin page  "), 1000);
    put(projects / "-home-me-app" / "a2.jsonl",
        user("<command-name>/review</command-name><command-args>  the diff  </command-args>"), 3000);
    // Not a .jsonl transcript, so its later time (5000) neither adds an item nor moves its group
    // ahead.
    put(projects / "-home-me-app" / "notes.json", "{}", 5000);
    // No "cwd" in the newest transcript: the folder name stands for the path.
    put(projects / "-Users-me-my-app" / "b1.jsonl", user("<command-name>/clear</command-name>") + user("Hello"), 2000);
    fs::create_directories(projects / "empty");

    // With a limit of 100, no item is cut.
    const Json groups = claude_session_groups(home.path(), 100);
    ASSERT_EQ(groups.size(), 2u) << groups.dump();
    EXPECT_EQ(groups[0]["project"], "app");
    EXPECT_EQ(groups[0]["path"], "/home/me/app");
    ASSERT_EQ(groups[0]["items"].size(), 2u);
    // `at` is the file time in milliseconds (3000 s becomes 3000000), and `id` is the file name
    // without ".jsonl".
    EXPECT_EQ(groups[0]["items"][0],
              (Json{{"skill", "/review"}, {"id", "a2"}, {"at", 3000000}, {"title", "the diff"}, {"agent", "claude"}}));
    EXPECT_EQ(groups[0]["items"][1]["title"], "Add a login page");
    EXPECT_FALSE(groups[0]["items"][1].contains("skill"));
    // Every dash in the folder name became a slash, so "my-app" comes back as "my/app"; the
    // project is still the last component, "app".
    EXPECT_EQ(groups[1]["path"], "/Users/me/my/app");
    EXPECT_EQ(groups[1]["project"], "app");
    EXPECT_EQ(groups[1]["items"][0]["title"], "Hello");

    // A limit of 1 leaves the first group with one item. A limit of 0 gives an empty array with no
    // groups at all, unlike the Codex list.
    EXPECT_EQ(claude_session_groups(home.path(), 1)[0]["items"].size(), 1u);
    EXPECT_EQ(claude_session_groups(home.path(), 0), Json::array());
}

TEST(PastSessions, ClaudeTitlesFromTheOpeningOfATranscript) {
    test::TempDir dir;
    const std::string long_text(200, 'x');
    struct Case {
        const char* what;
        std::string transcript;
        // std::nullopt means the reader must give no title or no skill at all, not an empty
        // string.
        std::optional<std::string> title, skill;
    };
    const Case cases[] = {
        {"a skill without arguments repeats as the title when nothing follows",
         user("<command-name>/ship</command-name>"), std::nullopt, "/ship"},
        {"a skill without arguments takes the next request",
         user("<command-name>/ship</command-name>") + user("now please"), "now please", "/ship"},
        {"a pasted block loses its tag", user("<pasted_content id=1>pasted words</pasted_content> and more"),
         "pasted words and more", std::nullopt},
        {"a long request is cut to 90 characters", user(long_text), std::string(90, 'x'), std::nullopt},
        {"reminders and tags are passed over", user("<system>x</system>") + user("a system-reminder here") + user("real"),
         "real", std::nullopt},
        {"content as a list of parts",
         Json{{"type", "user"}, {"message", {{"content", {{{"type", "image"}}, {{"text", "from parts"}}}}}}}.dump(),
         "from parts", std::nullopt},
        {"a built-in command is passed over", user("<command-name>/clear</command-name>") + user("fix   the\n build"),
         "fix the build", std::nullopt},
        {"a skill's arguments are its title, trimmed",
         user("<command-message>x</command-message>\n<command-name>/review</command-name>\n<command-args>  the parser  "
              "</command-args>") + user("then more"),
         "the parser", "/review"},
        {"a skill's base folder is no request", user("Base directory for this skill: x") + user("real"), "real", std::nullopt},
        {"assistant lines and broken lines are passed over",
         "not json\n" + Json{{"type", "assistant"}, {"message", {{"content", "no"}}}}.dump() + "\n" + user("yes"), "yes",
         std::nullopt},
    };
    // Each case rewrites the same file, so every case reads only its own transcript.
    for (const auto& c : cases) {
        const fs::path f = dir / "t.jsonl";
        test::write_file(f, c.transcript);
        const SessionTitle t = claude_session_title(f);
        EXPECT_EQ(t.title, c.title) << c.what;
        EXPECT_EQ(t.skill, c.skill) << c.what;
    }
    // The item's title falls back to the skill's text.
    test::write_file(dir / "t.jsonl", user("<command-name>/ship</command-name>"));
    // The first case's transcript again: its title is empty, so the item built from it takes the
    // skill's text "/ship" as its title.
    EXPECT_EQ(claude_session_item({"s", 1, dir / "t.jsonl"}).title, "/ship");
    // A file that does not exist gives no title rather than an error.
    EXPECT_FALSE(claude_session_title(dir / "missing.jsonl").title);
}

// Rollout 3 ("exec") and rollout 4 (no message) give no items. Rollout 5's meta line follows its
// message and has an empty cwd, and rollout 6 sits at the root folder.
TEST(PastSessions, CodexLogsGroupByFolderWithTheirIndexNames) {
    test::TempDir home;
    put(rollout(home.path(), 1), meta("/work/api", "cli") + said("  fix   the\ntests "), 3000);
    put(rollout(home.path(), 2), meta("/work/api", "vscode") + said("<environment_context>x</environment_context>") +
                                     said("second"), 4000);
    put(rollout(home.path(), 3), meta("/work/api", "exec") + said("batch run"), 5000);        // not interactive
    put(rollout(home.path(), 4), meta("/work/web", "vscode"), 6000);                          // no first message
    put(rollout(home.path(), 5), said("no meta at all") + meta("", "cli"), 2000);             // no folder
    put(rollout(home.path(), 6), meta("/", "cli") + said("at the root"), 1000);
    // The index names uuid(1) twice and ends one line with "\r\n"; uuid(2)'s name is only spaces.
    // The index's own time is 0.
    put(home / "session_index.jsonl",
        Json{{"id", uuid(1)}, {"thread_name", "old"}}.dump() + "\n" + Json{{"id", uuid(1)}, {"thread_name", " Tests "}}.dump() +
            "\r\n" + Json{{"id", uuid(2)}, {"thread_name", "   "}}.dump() + "\n",
        0);

    // Three groups, newest first: "/work/api" (4000 s), the empty path of rollout 5 (2000 s), then
    // the root of rollout 6 (1000 s).
    const Json groups = codex_session_groups(home.path(), 100);
    ASSERT_EQ(groups.size(), 3u) << groups.dump();
    EXPECT_EQ(groups[0]["project"], "api");
    EXPECT_EQ(groups[0]["path"], "/work/api");
    // No "name" key here, because uuid(2)'s index name is blank; the id is the full uuid taken
    // from the file name.
    EXPECT_EQ(groups[0]["items"][0],
              (Json{{"id", uuid(2)}, {"at", 4000000}, {"title", "second"}, {"agent", "codex"}}));
    EXPECT_EQ(groups[0]["items"][1]["title"], "fix the tests");
    // The later index line for uuid(1) replaces "old", and its surrounding spaces are trimmed.
    EXPECT_EQ(groups[0]["items"][1]["name"], "Tests");
    EXPECT_EQ(groups[1]["path"], "");
    EXPECT_EQ(groups[1]["project"], "Codex");
    EXPECT_EQ(groups[2]["project"], "Codex");  // the root folder names no project
    // limit 0 keeps the groups, empty.
    const Json none = codex_session_groups(home.path(), 0);
    ASSERT_EQ(none.size(), 3u);
    EXPECT_EQ(none[0]["items"], Json::array());
}

TEST(PastSessions, CodexLogsOfNoKnownKindLeaveOneLogLine) {
    test::TempDir home;
    // Neither rollout qualifies: one comes from "exec", and the other is a cli session with no
    // first message.
    put(rollout(home.path(), 7), meta("/w", "exec") + said("x"), 1000);
    put(rollout(home.path(), 8), meta("/w", "cli"), 1000);
    EXPECT_EQ(codex_session_groups(home.path(), 100), Json::array());
    // Exactly one log line names this home, and it counts both rollouts it found.
    const auto lines = test::log_lines_with(home.path().string());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "[agent] codex: 2 rollouts under " + home.path().string() +
                            " and none of a kind this list recognises (an interactive session, `source` cli or vscode, "
                            "with a first message): the format may have changed");
}

TEST(PastSessions, CodexTitlesAndTheLinesThatMatter) {
    // Whitespace alone, or a message that is nothing but one known tag block, leaves no title.
    EXPECT_EQ(codex_title_clean(" \t\n "), std::nullopt);
    EXPECT_EQ(codex_title_clean("<user_instructions>do</user_instructions>"), std::nullopt);
    // A space before ">" still matches the tag, but a longer tag name ("turn_abortedly") is kept
    // as written.
    EXPECT_EQ(codex_title_clean("<turn_aborted >"), std::nullopt);
    EXPECT_EQ(codex_title_clean("<turn_abortedly> stays"), "<turn_abortedly> stays");
    // 120 characters are cut to 90, the same limit as for Claude titles.
    EXPECT_EQ(codex_title_clean(std::string(120, 'y')), std::string(90, 'y'));

    // `facts` is shared by both calls, so the second line adds to what the meta line recorded.
    SessionFacts facts;
    EXPECT_TRUE(codex_rollout_line(meta("/a", "cli"), facts));
    // The two line kinds return different values, yet this item_completed line still sets the
    // title: the text of its parts, joined by a space.
    EXPECT_FALSE(codex_rollout_line(
        Json{{"type", "event_msg"},
             {"payload", {{"type", "item_completed"}, {"item", {{"type", "UserMessage"}, {"content", {{{"text", "a"}}, {{"text", "b"}}}}}}}}}
            .dump(),
        facts));
    EXPECT_EQ(facts.title, "a b");
}

TEST(PastSessions, TheCommandAnswersOnlyForKnownAgents) {
    test::TempDir home;
    test::ScopedEnv env;
    // The command reads Claude sessions from the folder named by CLAUDE_CONFIG_DIR, so the fixture
    // goes there.
    env.set("CLAUDE_CONFIG_DIR", home.path().string());
    put(home / "projects" / "p" / "x.jsonl", user("hi"), 1000);
    auto r = test::invoke("agent_sessions_all", {{"agent", "claude"}});
    ASSERT_TRUE(r.answer) << r.answer.error();
    // One project folder means one group.
    EXPECT_EQ(r.answer->size(), 1u);
    for (Json agent : {Json("ollama"), Json(""), Json(nullptr)}) {
        auto none = test::invoke("agent_sessions_all", {{"agent", agent}, {"limit", 5}});
        // value_or turns an error into null, which is not an empty array, so each unknown agent
        // must answer successfully with [].
        EXPECT_EQ(none.answer.value_or(Json()), Json::array());
    }
    // A negative limit is refused outright, not treated as 0.
    EXPECT_FALSE(test::invoke("agent_sessions_all", {{"agent", "codex"}, {"limit", -1}}).answer);
}
