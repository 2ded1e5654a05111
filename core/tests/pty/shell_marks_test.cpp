// The integration scripts in real bash, zsh and fish: prompt marks before
// every prompt, a command mark before a run, and the run's end with its code.
#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "keeper/keeper_client.hpp"
#include "pty/shell_command.hpp"
#include "support/temp_dir.hpp"

namespace sorvin {
namespace {

namespace fs = std::filesystem;
using keeper_test::ScopedEnv;
using Clock = std::chrono::steady_clock;

const std::string prompt_mark = "\x1b]133;A\x07";
const std::string command_mark = "\x1b]133;C\x07";
std::string end_mark(int code) { return "\x1b]133;D;" + std::to_string(code) + "\x07"; }

std::optional<std::string> installed(const std::string& name) {
    for (const char* dir : {"/usr/bin", "/bin", "/usr/local/bin"}) {
        fs::path p = fs::path(dir) / name;
        if (::access(p.c_str(), X_OK) == 0) return p.string();
    }
    return std::nullopt;
}

// A block's shell, started as a block starts it, on a real terminal.
class ShellSession {
public:
    ShellSession(const std::string& program, const fs::path& settings) {
        ShellSettings s;
        PtyCommand cmd = block_command_build("main:1", settings, s, program, std::nullopt,
                                             [](const fs::path&) -> Result<fs::path> { return fail("not here"); });
        auto pty = Pty::open({100, 30});
        EXPECT_TRUE(pty) << pty.error();
        pty_ = std::move(*pty);
        auto child = pty_.spawn(cmd);
        EXPECT_TRUE(child) << child.error();
        if (child) child_ = std::move(*child);
    }
    // The terminal goes away first, as when a window closes: a bash caught
    // inside its DEBUG trap can miss a lone SIGHUP, but not the end of its
    // terminal, and the test must never wait on a shell forever.
    ~ShellSession() {
        { OwnedFd gone = pty_.take_master(); }
        (void)child_.hang_up();
        (void)child_.wait();
    }

    void type(const std::string& text) { EXPECT_TRUE(fd_write_all(pty_.master(), text)); }

    // Reads until `needle` appears after `from`; the offset just past it.
    std::optional<std::size_t> until(const std::string& needle, std::size_t from) {
        auto deadline = Clock::now() + std::chrono::seconds(15);
        while (true) {
            auto at = out.find(needle, from);
            if (at != std::string::npos) return at + needle.size();
            if (Clock::now() > deadline) return std::nullopt;
            pollfd p{pty_.master(), POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            char buf[4096];
            auto n = pty_read(pty_.master(), buf);
            if (!n || *n == 0) return std::nullopt;
            out.append(buf, *n);
        }
    }

    std::string out;

private:
    Pty pty_;
    PtyChild child_;
};

struct Home {
    test::TempDir dir;
    fs::path settings = dir / "cfg";
    fs::path home = dir / "home";
    ScopedEnv env;
    Home() {
        fs::create_directories(home);
        // An empty .zshrc keeps zsh from offering its first-run menu.
        test::write_file(home / ".zshrc", "");
        env.set("HOME", home.string());
        env.set("XDG_CONFIG_HOME", (home / ".config").string());
        env.unset("ZDOTDIR");
        env.unset("XDG_DATA_DIRS");
        env.unset("PROMPT_COMMAND");
        env.unset("SORVIN_MARKS");
    }
};

TEST(ShellMarks, RunningFalseMarksTheRunAndItsEndAndAnEmptyLineOnlyThePrompt) {
    for (const char* name : {"bash", "zsh", "fish"}) {
        SCOPED_TRACE(name);
        auto program = installed(name);
        ASSERT_TRUE(program) << name << " is not installed; scripts/install-deps.sh installs it";
        Home h;
        ShellSession shell(*program, h.settings);

        auto prompt = shell.until(prompt_mark, 0);
        ASSERT_TRUE(prompt) << shell.out;

        shell.type("false\r");
        auto ran = shell.until(command_mark, *prompt);
        ASSERT_TRUE(ran) << shell.out;
        auto ended = shell.until(end_mark(1), *ran);
        ASSERT_TRUE(ended) << shell.out;
        auto next_prompt = shell.until(prompt_mark, *ended);
        ASSERT_TRUE(next_prompt) << shell.out;
        // The typed line's echo comes before the run's mark.
        EXPECT_NE(shell.out.substr(*prompt, *ran - *prompt).find("false"), std::string::npos) << shell.out;

        shell.type("true\r");
        auto ran_true = shell.until(command_mark, *next_prompt);
        ASSERT_TRUE(ran_true) << shell.out;
        auto ended_true = shell.until(end_mark(0), *ran_true);
        ASSERT_TRUE(ended_true) << shell.out;
        auto after_true = shell.until(prompt_mark, *ended_true);
        ASSERT_TRUE(after_true) << shell.out;

        shell.type("\r");
        auto empty_prompt = shell.until(prompt_mark, *after_true);
        ASSERT_TRUE(empty_prompt) << shell.out;
        std::string between = shell.out.substr(*after_true, *empty_prompt - *after_true);
        EXPECT_EQ(between.find("\x1b]133;C"), std::string::npos) << between;
        EXPECT_EQ(between.find("\x1b]133;D"), std::string::npos) << between;
    }
}

TEST(ShellMarks, BashKeepsThePersonsPromptCommandsBetweenTheMarks) {
    auto bash = installed("bash");
    ASSERT_TRUE(bash);
    Home h;
    test::write_file(h.home / ".bash_profile", "PROMPT_COMMAND=\"history -a; $PROMPT_COMMAND\"\n");
    ShellSession shell(*bash, h.settings);
    auto prompt = shell.until(prompt_mark, 0);
    ASSERT_TRUE(prompt) << shell.out;
    shell.type("echo \"<$PROMPT_COMMAND>\"; bash -c 'echo \"<${PROMPT_COMMAND-none}>\"'\r");
    auto own = shell.until("<_sorvin_precmd;history -a;_sorvin_prompt>\r\n", *prompt);
    ASSERT_TRUE(own) << shell.out;
    // A bash started inside does not inherit names it does not know.
    EXPECT_TRUE(shell.until("<none>\r\n", *own)) << shell.out;
}

TEST(ShellMarks, ZshPutsThePersonsZdotdirBackAndLoadsTheirFiles) {
    auto zsh = installed("zsh");
    ASSERT_TRUE(zsh);
    Home h;
    fs::path zdot = h.dir / "zdot";
    test::write_file(zdot / ".zshenv", "export MARK_ENV=env-read\n");
    test::write_file(zdot / ".zshrc", "MARK_RC=rc-read\n");
    h.env.set("ZDOTDIR", zdot.string());
    ShellSession shell(*zsh, h.settings);
    auto prompt = shell.until(prompt_mark, 0);
    ASSERT_TRUE(prompt) << shell.out;
    shell.type("echo \"<$ZDOTDIR|${SORVIN_ZDOTDIR-gone}|$MARK_ENV|$MARK_RC>\"\r");
    EXPECT_TRUE(shell.until("<" + zdot.string() + "|gone|env-read|rc-read>\r\n", *prompt)) << shell.out;
}

}  // namespace
}  // namespace sorvin
