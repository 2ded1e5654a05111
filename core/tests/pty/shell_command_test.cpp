// What a block's shell is started with: settings, program, arguments,
// environment, integration scripts and folder.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "keeper/keeper_client.hpp"
#include "pty/shell_command.hpp"
#include "config/block_proof.hpp"
#include "support/app_log.hpp"
#include "support/temp_dir.hpp"

namespace sorvin {
namespace {

namespace fs = std::filesystem;
using keeper_test::ScopedEnv;

// A settings folder whose support files are already in place, and a window
// environment the tests control.
struct Fixture {
    test::TempDir dir;
    fs::path settings = dir / "cfg";
    ScopedEnv env;
    Fixture() {
        for (const char* f : {"sorvin", "claude-managed.py", "statusline.sh"}) test::write_file(settings / "bin" / f, "");
        env.set("HOME", (dir / "home").string());
        env.set("PATH", "/usr/bin:/bin");
        env.unset("ZDOTDIR");
        env.unset("XDG_DATA_DIRS");
    }
    PtyCommand build(const std::string& program, const ShellSettings& s = {}, std::optional<std::string> folder = {},
                     const BinFilesInstall& install = {}) {
        return block_command_build("main:7", settings, s, program, folder, install);
    }
};

ShellSettings from(const std::string& text, bool no_keeper = false) {
    return shell_settings_from(*json_parse(text), no_keeper);
}

TEST(ShellSettings, MembersCountOnlyWithTheirType) {
    ShellSettings s = from(R"({"shell": {"program": "/bin/bash", "args": ["-i", 3, "-l", null], "cwd": "~/src",
                                         "integration": false, "keep": true}})");
    EXPECT_EQ(s.program, "/bin/bash");
    EXPECT_EQ(s.args, (std::vector<std::string>{"-i", "-l"}));
    EXPECT_EQ(s.cwd, "~/src");
    EXPECT_FALSE(s.integration);
    EXPECT_TRUE(s.keep);

    ShellSettings wrong = from(R"({"shell": {"program": 5, "args": "-l", "cwd": [], "integration": "no"}})");
    EXPECT_EQ(wrong.program, "");
    EXPECT_TRUE(wrong.args.empty());
    EXPECT_EQ(wrong.cwd, "");
    EXPECT_TRUE(wrong.integration);
}

TEST(ShellSettings, KeepIsOffOnlyForFalseOrWithoutKeeperVariable) {
    struct Case {
        const char* json;
        bool no_keeper_env;
        bool keep;
    };
    const Case cases[] = {
        {R"({"shell": {"keep": false}})", false, false},
        {R"({"shell": {"keep": true}})", true, false},
        {R"({"shell": {"keep": true}})", false, true},
        {R"({"shell": {"keep": "false"}})", false, true},
        {R"({"shell": {}})", false, true},
        {R"({"shell": []})", false, true},
        {R"({})", true, false},
        {R"([1, 2])", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.json) + (c.no_keeper_env ? " with SORVIN_NO_KEEPER" : ""));
        EXPECT_EQ(from(c.json, c.no_keeper_env).keep, c.keep);
    }
}

TEST(ShellSettings, ReadFromTheSettingsFileEachTime) {
    test::TempDir dir;
    ScopedEnv env;
    env.unset("SORVIN_NO_KEEPER");
    EXPECT_TRUE(block_shell_settings(dir.path()).keep);  // no file: defaults

    test::write_file(dir / "settings.json", "{ not json");
    EXPECT_TRUE(block_shell_settings(dir.path()).integration);

    test::write_file(dir / "settings.json", R"({"shell": {"program": "/usr/bin/fish", "keep": false}})");
    EXPECT_EQ(block_shell_settings(dir.path()).program, "/usr/bin/fish");
    EXPECT_FALSE(block_shell_settings(dir.path()).keep);

    test::write_file(dir / "settings.json", R"({"shell": {"keep": true}})");
    env.set("SORVIN_NO_KEEPER", "");
    EXPECT_FALSE(block_shell_settings(dir.path()).keep);
}

TEST(ShellProgram, SettingThenWindowShellThenZsh) {
    EXPECT_EQ(block_shell_program("/opt/fish", std::string("/bin/bash")), "/opt/fish");
    EXPECT_EQ(block_shell_program("", std::string("/bin/bash")), "/bin/bash");
    EXPECT_EQ(block_shell_program("", std::string("")), "/bin/zsh");
    EXPECT_EQ(block_shell_program("", std::nullopt), "/bin/zsh");
}

TEST(ShellCommand, TheBlocksEnvironment) {
    Fixture f;
    f.env.set("CLAUDECODE", "1");
    f.env.set("CODEX_SANDBOX", "seatbelt");
    f.env.set("CLAUDE_CODE_SESSION_ID", "abc");
    f.env.set("SORVIN_SHELL_TEST_KEPT", "kept");
    PtyCommand cmd = f.build("/bin/bash");

    EXPECT_EQ(cmd.program(), "/bin/bash");
    EXPECT_EQ(cmd.env_get("TERM"), "xterm-256color");
    EXPECT_EQ(cmd.env_get("COLORTERM"), "truecolor");
    EXPECT_EQ(cmd.env_get("TERM_PROGRAM"), "sorvin");
    EXPECT_EQ(cmd.env_get("TERM_PROGRAM_VERSION"), "4.3.5");
    EXPECT_EQ(cmd.env_get("SORVIN_BLOCK"), "main:7");
    EXPECT_EQ(cmd.env_get("SORVIN_BLOCK_CONFIG"), f.settings.string());
    EXPECT_EQ(cmd.env_get("SORVIN_WINDOW_PROGRAM"), fs::read_symlink("/proc/self/exe").string());
    EXPECT_EQ(cmd.env_get("SORVIN_BLOCK_SECRET"), block_proof_hex("main:7"));
    EXPECT_TRUE(cmd.env_get("SORVIN_BLOCK_SECRET")->starts_with("main:7/"));
    EXPECT_EQ(cmd.env_get("SORVIN_CLI"), (f.settings / "bin" / "sorvin").string());
    EXPECT_EQ(cmd.env_get("PATH"), (f.settings / "bin").string() + ":/usr/bin:/bin");
    EXPECT_EQ(cmd.env_get("CLAUDECODE"), std::nullopt);
    EXPECT_EQ(cmd.env_get("CODEX_SANDBOX"), std::nullopt);
    EXPECT_EQ(cmd.env_get("CLAUDE_CODE_SESSION_ID"), std::nullopt);
    EXPECT_EQ(cmd.env_get("SORVIN_SHELL_TEST_KEPT"), "kept");

    // What a keeper is handed: the variables set here, not those taken over.
    for (const auto& e : cmd.env()) {
        bool ours = e.name.starts_with("TERM") || e.name == "COLORTERM" || e.name.starts_with("SORVIN_BLOCK") ||
                    e.name == "SORVIN_WINDOW_PROGRAM" || e.name == "SORVIN_CLI" || e.name == "PATH" ||
                    e.name == "PROMPT_COMMAND";
        EXPECT_EQ(e.set_here, ours) << e.name;
    }
}

TEST(ShellCommand, MissingSupportFilesAreInstalledAndAFailedInstallLeavesPathAlone) {
    Fixture f;
    fs::remove(f.settings / "bin" / "statusline.sh");
    int calls = 0;
    PtyCommand installed = f.build("/bin/bash", {}, {}, [&](const fs::path& settings) -> Result<fs::path> {
        ++calls;
        EXPECT_EQ(settings, f.settings);
        test::write_file(settings / "bin" / "statusline.sh", "");
        return settings / "bin" / "sorvin";
    });
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(installed.env_get("SORVIN_CLI"), (f.settings / "bin" / "sorvin").string());

    // All three present: no install.
    (void)f.build("/bin/bash", {}, {}, [&](const fs::path&) -> Result<fs::path> {
        ++calls;
        return fs::path();
    });
    EXPECT_EQ(calls, 1);

    fs::remove(f.settings / "bin" / "sorvin");
    PtyCommand failed = f.build("/bin/bash", {}, {}, [](const fs::path&) -> Result<fs::path> {
        return fail("Permission denied");
    });
    EXPECT_EQ(failed.env_get("SORVIN_CLI"), std::nullopt);
    EXPECT_EQ(failed.env_get("PATH"), "/usr/bin:/bin");
}

TEST(ShellCommand, NoPathOfTheWindowsOwnLeavesTheToolsFolderAlone) {
    Fixture f;
    f.env.unset("PATH");
    EXPECT_EQ(f.build("/bin/bash").env_get("PATH"), (f.settings / "bin").string());
}

TEST(ShellCommand, ArgumentsByShellName) {
    struct Case {
        const char* program;
        std::vector<std::string> setting;
        std::vector<std::string> args;
    };
    const Case cases[] = {
        {"/bin/zsh", {}, {"-l"}},
        {"/bin/bash", {}, {"-l"}},
        {"/opt/homebrew/bin/fish", {}, {}},
        {"/usr/bin/nu", {}, {}},
        {"nu", {}, {}},
        {"/bin/bash", {"-i", "-l"}, {"-i", "-l"}},
        {"/usr/bin/fish", {"--private"}, {"--private"}},
        {"/", {}, {"-l"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        Fixture f;
        ShellSettings s;
        s.args = c.setting;
        EXPECT_EQ(f.build(c.program, s).args(), c.args);
    }
}

TEST(ShellCommand, IntegrationVariablesByShell) {
    Fixture f;
    const std::string shell_dir = (f.settings / "shell").string();

    PtyCommand bash = f.build("/bin/bash");
    EXPECT_EQ(bash.env_get("PROMPT_COMMAND"), "source '" + shell_dir + "/bash/sorvin.bash'");
    EXPECT_EQ(bash.env_get("ZDOTDIR"), std::nullopt);

    PtyCommand fish = f.build("/usr/bin/fish");
    EXPECT_EQ(fish.env_get("XDG_DATA_DIRS"), shell_dir + "/fish:/usr/local/share:/usr/share");
    f.env.set("XDG_DATA_DIRS", "/opt/share");
    EXPECT_EQ(f.build("/usr/bin/fish").env_get("XDG_DATA_DIRS"), shell_dir + "/fish:/opt/share");

    PtyCommand zsh = f.build("/bin/zsh");
    EXPECT_EQ(zsh.env_get("ZDOTDIR"), shell_dir + "/zsh");
    EXPECT_EQ(zsh.env_get("SORVIN_ZDOTDIR"), std::nullopt);
    f.env.set("ZDOTDIR", "/home/me/.zsh");
    zsh = f.build("/bin/zsh");
    EXPECT_EQ(zsh.env_get("ZDOTDIR"), shell_dir + "/zsh");
    EXPECT_EQ(zsh.env_get("SORVIN_ZDOTDIR"), "/home/me/.zsh");

    PtyCommand other = f.build("/bin/dash");
    EXPECT_EQ(other.env_get("ZDOTDIR"), "/home/me/.zsh");  // the window's own, untouched
    EXPECT_EQ(other.env_get("PROMPT_COMMAND"), std::nullopt);
    EXPECT_EQ(other.env_get("SORVIN_ZDOTDIR"), std::nullopt);

    // The scripts are all written, whatever the shell, executable by all.
    for (const auto& script : {shell_script_zsh(f.settings), shell_script_bash(f.settings), shell_script_fish(f.settings)}) {
        struct stat st;
        ASSERT_EQ(::stat(script.c_str(), &st), 0) << script;
        EXPECT_EQ(st.st_mode & 07777, 0755u) << script;
        EXPECT_NE(test::read_file(script).find("133;A"), std::string::npos) << script;
    }
}

TEST(ShellCommand, IntegrationOffWritesNothingAndTouchesNothing) {
    Fixture f;
    f.env.set("ZDOTDIR", "/home/me/.zsh");
    ShellSettings s;
    s.integration = false;
    for (const char* program : {"/bin/zsh", "/bin/bash", "/usr/bin/fish"}) {
        PtyCommand cmd = f.build(program, s);
        EXPECT_EQ(cmd.env_get("ZDOTDIR"), "/home/me/.zsh");
        EXPECT_EQ(cmd.env_get("SORVIN_ZDOTDIR"), std::nullopt);
        EXPECT_EQ(cmd.env_get("PROMPT_COMMAND"), std::nullopt);
        EXPECT_EQ(cmd.env_get("XDG_DATA_DIRS"), std::nullopt);
    }
    EXPECT_FALSE(fs::exists(f.settings / "shell"));
}

TEST(ShellCommand, AScriptThatCannotBeWrittenIsLoggedAndWiresNothing) {
    Fixture f;
    test::write_file(f.settings / "shell", "a file where the folder should be");
    PtyCommand cmd = f.build("/bin/bash");
    EXPECT_EQ(cmd.env_get("PROMPT_COMMAND"), std::nullopt);
    EXPECT_EQ(cmd.env_get("TERM_PROGRAM"), "sorvin");
    auto lines = test::log_lines_with("[pty] shell integration not written: ");
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.back().find((f.settings / "shell").string()), std::string::npos) << lines.back();
}

TEST(ShellCommand, WorkingFolder) {
    Fixture f;
    const fs::path home = f.dir / "home";
    fs::create_directories(home / "project");
    fs::create_directories(home / "src");
    struct Case {
        const char* name;
        std::optional<std::string> asked;
        std::string setting;
        std::optional<std::string> cwd;
    };
    const Case cases[] = {
        {"the caller's folder", "/var/tmp", "~/src", "/var/tmp"},
        {"nothing asked, nothing set", std::nullopt, "", std::nullopt},
        {"an empty folder asked", "", "", std::nullopt},
        {"the setting with a tilde", std::nullopt, "~/src", (home / "src").string()},
        {"the setting as a lone tilde", std::nullopt, "~", home.string()},
        {"another user's home folder", "/home/sorvin-nobody/project", "", (home / "project").string()},
        {"another user's home in Users", "/Users/sorvin-nobody/project", "", (home / "project").string()},
        {"another user's home itself", "/home/sorvin-nobody", "", home.string()},
        {"Shared is never moved", "/Users/Shared/project", "", "/Users/Shared/project"},
        {"no such folder at home either", "/home/sorvin-nobody/elsewhere", "", "/home/sorvin-nobody/elsewhere"},
        {"a dot-dot part is not moved", "/home/sorvin-nobody/../project", "", "/home/sorvin-nobody/../project"},
        {"an existing folder stays", "/tmp", "", "/tmp"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ShellSettings s;
        s.cwd = c.setting;
        EXPECT_EQ(f.build("/bin/bash", s, c.asked).cwd(), c.cwd);
    }
}

TEST(ShellCommand, TildeWithoutHome) {
    Fixture f;
    f.env.unset("HOME");
    ShellSettings s;
    s.cwd = "~";
    EXPECT_EQ(f.build("/bin/bash", s).cwd(), "~");
    s.cwd = "~/src";
    EXPECT_EQ(f.build("/bin/bash", s).cwd(), "/src");
}

}  // namespace
}  // namespace sorvin
