// Finding agent programs and asking them whether the person is signed in, on
// the real programs installed from the npm registry, real login shells, and
// small scripts standing in for the states that need an account.
#include "agent_where/agent_where.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <fmt/format.h>
#include <future>
#include <thread>

#include "config/folder.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace sorvin;
using namespace std::chrono_literals;

namespace {

// Makes an sh script runnable by its owner and group, creating its folder first.
void script(const fs::path& path, const std::string& body) {
    fs::create_directories(path.parent_path());
    test::write_file(path, "#!/bin/sh\n" + body);
    fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
}

// agents.json in this test process's settings folder, removed afterwards.
struct PersonAgents {
    // settings_folder() is created first because a fresh test process may not have it. The
    // destructor removes the file through an error_code, so a file that is already gone does not
    // throw.
    explicit PersonAgents(const Json& agents) {
        fs::create_directories(settings_folder());
        test::write_file(settings_folder() / "agents.json", agents.dump());
    }
    ~PersonAgents() {
        std::error_code ec;
        fs::remove(settings_folder() / "agents.json", ec);
    }
};

// Where npm puts the programs it installs globally, as npm itself says.
fs::path npm_bin() {
    // When npm cannot be run, the expectation fails and the path falls back to "bin", which then
    // fails the comparison below.
    ProcessCall call;
    call.argv = {"npm", "prefix", "-g"};
    auto r = run_process(call);
    EXPECT_TRUE(r && r->exit_code == 0);
    std::string prefix = r ? r->out : "";
    while (!prefix.empty() && (prefix.back() == '\n' || prefix.back() == '\r')) prefix.pop_back();
    return fs::path(prefix) / "bin";
}

// Every name the search asks about is appended here; recording answers not_found for each, so
// agent_program_locate tries all candidates and ends with nullopt.
std::vector<std::string> asked;
std::vector<Lookup> recording(const std::vector<std::string>& names) {
    asked.insert(asked.end(), names.begin(), names.end());
    return std::vector<Lookup>(names.size(), Lookup{LookupKind::not_found, {}});
}

// Polls for about two seconds in 10 ms steps; a process counts as gone once its stat file reads
// empty or shows state Z, since a killed child may linger as a zombie until it is reaped.
bool process_gone(pid_t pid) {
    for (int i = 0; i < 200; ++i) {
        std::string stat = test::read_file(fmt::format("/proc/{}/stat", pid));
        if (stat.empty() || stat.find(") Z ") != std::string::npos) return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

// Every test runs login shells with a home of its own, so the person's own
// start-up files neither slow nor change them.
class AgentWhere : public ::testing::Test {
protected:
    // home_ is declared first so that its path exists when home_env_ is built, and the variable is
    // restored before the folder is removed.
    test::TempDir home_;
    test::ScopedEnv home_env_{"HOME", home_.path().c_str()};
};

}  // namespace

// ---- the real programs -------------------------------------------------------

TEST_F(AgentWhere, FindsTheRealProgramsWhereNpmPutThem) {
    // fs::canonical on both sides lets a link in npm's bin folder match the file it points to.
    const fs::path bin = npm_bin();
    for (const char* id : {"claude", "codex"}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(agent_installed(id), Json(true));
        Json program = agent_program(id);
        ASSERT_TRUE(program.is_string());
        EXPECT_EQ(fs::canonical(program.get<std::string>()), fs::canonical(bin / id));
    }
}

// A fresh HOME with CODEX_HOME unset leaves codex with no account files, so its probe answers
// false.
TEST_F(AgentWhere, TheRealCodexWithoutAnAccountIsNotSignedIn) {
    test::TempDir home;
    test::ScopedEnv h("HOME", home.path().c_str());
    test::ScopedEnv c("CODEX_HOME", nullptr);
    EXPECT_EQ(agent_signed_in("codex"), Json(false));
    // Claude's entry names no sign-in probe, so nobody can tell.
    EXPECT_EQ(agent_signed_in("claude"), Json(nullptr));
}

// An unknown id is plainly not installed, while program and sign-in have nothing to answer and
// give null.
TEST_F(AgentWhere, AnAgentThatIsNotInTheDefinitions) {
    EXPECT_EQ(agent_installed("nobody"), Json(false));
    EXPECT_EQ(agent_signed_in("nobody"), Json(nullptr));
    EXPECT_EQ(agent_program("nobody"), Json(nullptr));
}

// Without HOME a known agent's install state is undecided (null), but an unknown one is still
// false, since it has no definition to search for.
TEST_F(AgentWhere, WithoutHomeNothingIsSearched) {
    test::ScopedEnv h("HOME", nullptr);
    EXPECT_EQ(agent_installed("codex"), Json(nullptr));
    EXPECT_EQ(agent_installed("nobody"), Json(false));
    EXPECT_EQ(agent_program("codex"), Json(nullptr));
    EXPECT_EQ(agent_signed_in("codex"), Json(nullptr));
}

// ---- the search ----------------------------------------------------------------

TEST_F(AgentWhere, CandidateNamesAndTheirOrder) {
    // Cases: detect names come first and the hire's first word follows unless it was already
    // asked; an npx start or a leading assignment contributes no name; surrounding spaces are
    // trimmed and only the first word counts; names with a space or slash, empty strings and
    // non-strings are skipped; a spec that is not an object looks nothing up.
    struct Case {
        const char* what;
        const char* spec;
        std::vector<std::string> names;
    };
    const Case cases[] = {
        {"detect names, then the hire's program, once each", R"({"detect":["claude","claude-code"],"hire":{"start":"claude --x"}})",
         {"claude", "claude-code"}},
        {"a hire started through npx adds nothing", R"({"detect":["a"],"hire":{"start":"npx b"}})", {"a"}},
        {"an assignment adds nothing", R"({"detect":[],"hire":{"start":"FOO=1 b"}})", {}},
        {"the hire's program after detect", R"({"detect":["a"],"hire":{"start":"  b  c"}})", {"a", "b"}},
        {"names with a space or a slash are never looked up", R"({"detect":["a b","/bin/a","../a","",7,"ok.v-1_2"]})", {"ok.v-1_2"}},
        {"an entry that is not an object", R"(["claude"])", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        asked.clear();
        EXPECT_EQ(agent_program_locate(Json::parse(c.spec), "/nohome", recording), std::nullopt);
        EXPECT_EQ(asked, c.names);
    }
}

// B.app and A.app are runnable; 0.app sorts first but is not executable, which the first case
// relies on. The home folder is root/home.
TEST_F(AgentWhere, WherePatterns) {
    test::TempDir root;
    script(root / "apps/B.app/bin/codex", "exit 0\n");
    script(root / "apps/A.app/bin/codex", "exit 0\n");
    script(root / "home/.codex/bin/codex", "exit 0\n");
    test::write_file(root / "apps/0.app/bin/codex", "not runnable");
    const std::string home = (root / "home").string();
    struct Case {
        const char* what;
        std::vector<std::string> patterns;
        std::optional<fs::path> found;
    };
    const Case cases[] = {
        {"a star tries the matching folders in name order, skipping what cannot run",
         {(root / "apps/*.app/bin/codex").string()}, root / "apps/A.app/bin/codex"},
        {"a star matches inside a name", {(root / "apps/B*p/bin/codex").string()}, root / "apps/B.app/bin/codex"},
        {"~/ is the home folder", {"~/.codex/bin/codex"}, root / "home/.codex/bin/codex"},
        {"a lone tilde and relative paths are skipped", {"~", "apps/A.app/bin/codex", "~/nothing"}, std::nullopt},
        {"the first pattern that gives a program wins",
         {(root / "none/*/codex").string(), "~/.codex/bin/codex", (root / "apps/*.app/bin/codex").string()},
         root / "home/.codex/bin/codex"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto got = where_search(c.patterns, home);
        EXPECT_EQ(got ? std::optional<fs::path>(*got) : std::nullopt, c.found);
    }
    // dir_matches lists every matching entry in name order, including 0.app, which cannot run;
    // "A*A*p" needs two A's and matches none, and a missing folder gives an empty list.
    EXPECT_EQ(dir_matches(root / "apps", "*.app"), (std::vector<std::string>{"0.app", "A.app", "B.app"}));
    EXPECT_EQ(dir_matches(root / "apps", "A*A*p"), std::vector<std::string>{});
    EXPECT_EQ(dir_matches(root / "missing", "*"), std::vector<std::string>{});
}

// The shell script logs each start to shell-runs; that file never appearing proves that a PATH hit
// spawned no login shell.
TEST_F(AgentWhere, ANameOnPathNeedsNoShell) {
    test::TempDir dir;
    script(dir / "bin/fakeagent", "exit 0\n");
    // A login shell that leaves a mark each time it is started.
    script(dir / "shell", fmt::format("echo run >> {}/shell-runs\nexec /bin/bash \"$@\"\n", dir.path().string()));
    test::ScopedEnv path("PATH", (dir.path().string() + "/bin:/usr/bin:/bin").c_str());
    test::ScopedEnv shell("SHELL", (dir / "shell").c_str());
    auto found = program_lookup({"fakeagent"});
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].kind, LookupKind::found);
    EXPECT_EQ(found[0].path, (dir / "bin/fakeagent").string());
    EXPECT_FALSE(fs::exists(dir / "shell-runs"));
}

// Only .bash_profile adds tools to PATH, so these names are found only through the login shell,
// and its echo does not spoil the answers. The function "shout" and the absent name are both
// not_found.
TEST_F(AgentWhere, TheLoginShellFindsWhatOnlyItsPathHolds) {
    test::TempDir home;
    script(home / "tools/hidden-agent", "exit 0\n");
    script(home / "tools/second", "exit 0\n");
    test::write_file(home / ".bash_profile", "PATH=\"$HOME/tools:$PATH\"\nshout() { :; }\necho welcome\n");
    test::ScopedEnv h("HOME", home.path().c_str());
    test::ScopedEnv shell("SHELL", "/bin/bash");
    auto found = program_lookup({"hidden-agent", "shout", "absent-agent", "second"});
    ASSERT_EQ(found.size(), 4u);
    EXPECT_EQ(found[0].kind, LookupKind::found);
    EXPECT_EQ(found[0].path, (home / "tools/hidden-agent").string());
    // A function's answer is not a path: not found, not undecided.
    EXPECT_EQ(found[1].kind, LookupKind::not_found);
    EXPECT_EQ(found[2].kind, LookupKind::not_found);
    EXPECT_EQ(found[3].kind, LookupKind::found);
}

// A login shell that never returns makes the answer null rather than false, and no program is
// named.
TEST_F(AgentWhere, ALoginShellThatHangsLeavesInstalledUndecided) {
    test::TempDir dir;
    script(dir / "shell", "sleep 30\n");
    test::ScopedEnv shell("SHELL", (dir / "shell").c_str());
    PersonAgents agents(Json::parse(R"({"ghost":{"detect":["no-such-agent-anywhere"]}})"));
    EXPECT_EQ(agent_installed("ghost"), Json(nullptr));
    EXPECT_EQ(agent_program("ghost"), Json(nullptr));
}

// The detect name is on no PATH, so the program is found only by the where pattern; the probes log
// never being written shows that no sign-in probe ran.
TEST_F(AgentWhere, AProgramFoundOnlyThroughWhereIsNeverProbed) {
    test::TempDir dir;
    script(dir / "apps/x/agent-bin", fmt::format("echo probed >> {}/probes\nexit 0\n", dir.path().string()));
    PersonAgents agents(Json{{"elsewhere",
                              {{"detect", {"not-this-name"}},
                               {"where", {(dir / "apps/*/agent-bin").string()}},
                               {"signedIn", {"status"}}}}});
    test::ScopedEnv shell("SHELL", "/bin/sh");
    EXPECT_EQ(agent_installed("elsewhere"), Json(true));
    EXPECT_EQ(agent_program("elsewhere"), Json((dir / "apps/x/agent-bin").string()));
    EXPECT_EQ(agent_signed_in("elsewhere"), Json(nullptr));
    EXPECT_FALSE(fs::exists(dir / "probes"));
}

// ---- the sign-in probe ------------------------------------------------------------

struct FakeAgent {
    // dir is declared first so the PATH and agents.json it backs are restored before the folder
    // goes; the optionals let the script be written before PATH is changed.
    test::TempDir dir;
    std::optional<test::ScopedEnv> path;
    std::optional<PersonAgents> agents;
    FakeAgent(const std::string& id, const std::string& body, const Json& signed_in = Json::array({"login", "status"})) {
        script(dir / "bin/fake-codex", body);
        path.emplace("PATH", (dir.path().string() + "/bin:/usr/bin:/bin").c_str());
        agents.emplace(Json{{id, {{"detect", {"fake-codex"}}, {"signedIn", signed_in}}}});
    }
    // Counts probe runs as lines in the probes log; the tests treat an absent log as zero runs.
    int probes() const {
        std::string log = test::read_file(dir / "probes");
        return static_cast<int>(std::count(log.begin(), log.end(), '\n'));
    }
};

// Exit 0 means signed in and 1 means not; 127 and 126, the shell's codes for a program not found
// or not runnable, and death by signal all leave the answer null.
TEST_F(AgentWhere, SignInAnswersByExitStatus) {
    test::ScopedEnv shell("SHELL", "/bin/bash");
    struct Case {
        const char* id;
        const char* body;
        Json answer;
    };
    const Case cases[] = {
        {"signed-0", "exit 0\n", true},
        {"signed-1", "exit 1\n", false},
        {"signed-127", "exit 127\n", nullptr},
        {"signed-126", "exit 126\n", nullptr},
        {"signed-sig", "kill -9 $$\n", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        FakeAgent agent(c.id, c.body);
        EXPECT_EQ(agent_signed_in(c.id), c.answer);
    }
}

// The replacement script writes its arguments joined by '|' and the first PATH entry; the doubled
// braces escape fmt, so the shell sees ${PATH%%:*}.
TEST_F(AgentWhere, TheProbeGetsItsArgumentsAndItsOwnFolderFirstOnPath) {
    test::ScopedEnv shell("SHELL", "/bin/bash");
    FakeAgent agent("args", "");
    script(agent.dir / "bin/fake-codex",
           fmt::format("printf '%s|' \"$@\" > {0}/args\necho \"${{PATH%%:*}}\" > {0}/path\nexit 0\n", agent.dir.path().string()));
    EXPECT_EQ(agent_signed_in("args"), Json(true));
    EXPECT_EQ(test::read_file(agent.dir / "args"), "login|status|");
    EXPECT_EQ(test::read_file(agent.dir / "path"), (agent.dir / "bin").string() + "\n");
}

// An empty list, a list without strings and a plain string all mean there are no usable arguments:
// the answer is null and the program never runs.
TEST_F(AgentWhere, NoProbeWithoutSignInArguments) {
    test::ScopedEnv shell("SHELL", "/bin/bash");
    for (const Json& args : {Json::array(), Json::array({1, nullptr}), Json("login")}) {
        FakeAgent agent("noargs", "echo probed >> \"$(dirname \"$0\")/../probes\"\nexit 0\n", args);
        EXPECT_EQ(agent_signed_in("noargs"), Json(nullptr));
        EXPECT_EQ(agent.probes(), 0);
    }
}

// The second call is answered from memory, as the single probe line shows. Moving PATH to a copy
// in other/ changes the program path, so that copy is probed at once and its exit 1 gives false.
TEST_F(AgentWhere, SignInIsRememberedForAMinutePerProgramPath) {
    test::ScopedEnv shell("SHELL", "/bin/bash");
    FakeAgent agent("memo", "echo probed >> \"$(dirname \"$0\")/../probes\"\nexit 0\n");
    EXPECT_EQ(agent_signed_in("memo"), Json(true));
    EXPECT_EQ(agent_signed_in("memo"), Json(true));
    EXPECT_EQ(agent.probes(), 1);
    // The program moved: another path is probed again at once.
    script(agent.dir / "other/fake-codex", "echo probed >> \"$(dirname \"$0\")/../probes\"\nexit 1\n");
    test::ScopedEnv moved("PATH", (agent.dir.path().string() + "/other:/usr/bin:/bin").c_str());
    EXPECT_EQ(agent_signed_in("memo"), Json(false));
    EXPECT_EQ(agent.probes(), 2);
}

// The script starts a background sleep and records its pid; the probe must wait at least 19.5 s,
// return null, and have killed that child too. A quick exit 0 is then probed afresh and answers
// true.
TEST_F(AgentWhere, AProbeThatHangsIsKilledWithItsChildrenAtTwentySeconds) {
    test::ScopedEnv shell("SHELL", "/bin/bash");
    FakeAgent agent("hangs", "sleep 25 &\necho $! > \"$(dirname \"$0\")/../child\"\nsleep 25\nexit 0\n");
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(agent_signed_in("hangs"), Json(nullptr));
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_GE(took, 19500ms);
    std::string child = test::read_file(agent.dir / "child");
    ASSERT_FALSE(child.empty());
    EXPECT_TRUE(process_gone(std::stoi(child)));
    // A null answer is never remembered.
    script(agent.dir / "bin/fake-codex", "exit 0\n");
    EXPECT_EQ(agent_signed_in("hangs"), Json(true));
}

// ---- runs ---------------------------------------------------------------------------

TEST_F(AgentWhere, ARunEndsWhenTheProgramEndsEvenIfItsChildHoldsTheOutput) {
    // The background sleep keeps the output pipe open after the program exits with 3; the run
    // still returns well under its 8 s deadline with the exit code and the one line, and the child
    // is killed.
    test::TempDir dir;
    script(dir / "prog", fmt::format("echo answer\nsleep 30 &\necho $! > {}/child\nexit 3\n", dir.path().string()));
    const auto started = std::chrono::steady_clock::now();
    auto r = run_with_deadline(login_shell_exec("/bin/bash", dir / "prog", {}), 8s);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 8s);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->exit_code, 3);
    EXPECT_EQ(r->out, "answer\n");
    EXPECT_TRUE(process_gone(std::stoi(test::read_file(dir / "child"))));
}

// The two bytes are not valid UTF-8, so the output arrives as an empty string while the exit code
// is still reported.
TEST_F(AgentWhere, OutputThatIsNotUtf8ArrivesEmpty) {
    test::TempDir dir;
    script(dir / "prog", "printf '\\377\\376'\n");
    auto r = run_with_deadline(login_shell_exec("/bin/bash", dir / "prog", {}), 8s);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->exit_code, 0);
    EXPECT_EQ(r->out, "");
}

// An absolute SHELL is used as given; a bare name, an empty value or no variable at all falls back
// to /bin/bash.
TEST_F(AgentWhere, LoginShellProgram) {
    {
        test::ScopedEnv s("SHELL", "/usr/bin/zsh");
        EXPECT_EQ(login_shell_program(), "/usr/bin/zsh");
    }
    for (const char* v : std::initializer_list<const char*>{"zsh", "", nullptr}) {
        test::ScopedEnv s("SHELL", v);
        EXPECT_EQ(login_shell_program(), "/bin/bash");
    }
}

// ---- facts a desk asks for ----------------------------------------------------------

TEST_F(AgentWhere, ReadyFactsWithCodexLimits) {
    // Expectations: no signals means ready; when both windows are at their limit, the one
    // resetting later decides and lends its reset time; with equal resets the five-hour window
    // wins; 100.5 counts as at the limit; a window whose reset has passed is ignored; a
    // spend-control signal gives "spend" with no reset time.
    test::ScopedEnv shell("SHELL", "/bin/bash");
    FakeAgent agent("facts", "exit 0\n");
    const auto now = static_cast<std::int64_t>(std::time(nullptr));
    const std::string program = (agent.dir / "bin/fake-codex").string();
    auto window = [&](double used, std::int64_t resets) { return Json{{"used_percent", used}, {"resets_at", resets}}; };
    struct Case {
        const char* what;
        Json signals;
        Json facts;
    };
    const Case cases[] = {
        {"no readings", nullptr, {{"state", "ready"}, {"program", program}}},
        {"the week at its limit for 3 days and five hours for 2 hours: weekly",
         {{"week", window(100, now + 3 * 86400)}, {"five_hour", window(100, now + 7200)}},
         {{"state", "out-of-limit"}, {"program", program}, {"limit", "weekly"}, {"resetsAt", now + 3 * 86400}}},
        {"equal reset times: 5-hour",
         {{"week", window(100, now + 7200)}, {"five_hour", window(100.5, now + 7200)}},
         {{"state", "out-of-limit"}, {"program", program}, {"limit", "5-hour"}, {"resetsAt", now + 7200}}},
        {"a window whose reset has passed does not count", {{"week", window(100, now - 5)}}, {{"state", "ready"}, {"program", program}}},
        {"spend control whatever the windows say",
         {{"reached", "spend_control_reached"}, {"week", window(100, now + 9)}},
         {{"state", "out-of-limit"}, {"program", program}, {"limit", "spend"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(agent_ready_facts("facts", c.signals.is_null() ? nullptr : &c.signals), c.facts);
    }
    // A probe exiting 1 makes the agent not signed in, which wins over a reached weekly window; an
    // unknown agent is not installed and names no program.
    FakeAgent out("facts-out", "exit 1\n");
    Json limited = {{"week", window(100, now + 60)}};
    EXPECT_EQ(agent_ready_facts("facts-out", &limited),
              (Json{{"state", "not-signed-in"}, {"program", (out.dir / "bin/fake-codex").string()}}));
    EXPECT_EQ(agent_ready_facts("nobody", nullptr), (Json{{"state", "not-installed"}}));
}

// ---- Claude's own files ----------------------------------------------------------------

TEST_F(AgentWhere, ClaudesGlobalStateFile) {
    // An empty CLAUDE_CONFIG_DIR counts as unset; a set one holds .claude.json unless a
    // .config.json already exists there; with neither HOME nor the variable, the file falls back
    // to /tmp.
    test::TempDir root;
    test::ScopedEnv home("HOME", (root / "home").c_str());
    {
        test::ScopedEnv dir("CLAUDE_CONFIG_DIR", "");
        EXPECT_EQ(claude_global_config(), root / "home/.claude.json");
    }
    {
        test::ScopedEnv dir("CLAUDE_CONFIG_DIR", (root / "cc").c_str());
        EXPECT_EQ(claude_global_config(), root / "cc/.claude.json");
        test::write_file(root / "cc/.config.json", "{}");
        EXPECT_EQ(claude_global_config(), root / "cc/.config.json");
    }
    test::ScopedEnv no_home("HOME", nullptr);
    test::ScopedEnv dir("CLAUDE_CONFIG_DIR", nullptr);
    EXPECT_EQ(claude_global_config(), fs::path("/tmp/.claude.json"));
}

// The settings are read from CLAUDE_CONFIG_DIR, and with no settings file even a call naming no
// agent answers 30. Only a positive whole number replaces that value; zero, a fraction, a
// negative, a string or unreadable text keep 30, and codex has no answer.
TEST_F(AgentWhere, HowManyDaysClaudeKeepsItsTranscripts) {
    test::TempDir root;
    test::ScopedEnv dir("CLAUDE_CONFIG_DIR", root.path().c_str());
    EXPECT_EQ(agent_keeps_days(std::nullopt), Json(30));
    const std::pair<const char*, Json> cases[] = {
        {R"({"cleanupPeriodDays":7})", 7},   {R"({"cleanupPeriodDays":0})", 30},  {R"({"cleanupPeriodDays":14.5})", 30},
        {R"({"cleanupPeriodDays":-3})", 30}, {R"({"cleanupPeriodDays":"7"})", 30}, {"not json", 30},
    };
    for (const auto& [settings, days] : cases) {
        SCOPED_TRACE(settings);
        test::write_file(root / "settings.json", settings);
        EXPECT_EQ(agent_keeps_days("claude"), days);
    }
    EXPECT_EQ(agent_keeps_days("codex"), Json(nullptr));
}
