// The pseudo-terminal layer with real programs on real terminals.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "base/pseudo_terminal.hpp"
#include "support/temp_dir.hpp"

namespace sorvin {
namespace {

using Clock = std::chrono::steady_clock;

// Everything the child writes until its side of the terminal closes.
std::string read_to_end(int master) {
    std::string out;
    // The 15-second deadline keeps a child that never closes its side from hanging the test;
    // whatever arrived by then is returned.
    auto until = Clock::now() + std::chrono::seconds(15);
    char buf[4096];
    while (Clock::now() < until) {
        pollfd p{master, POLLIN, 0};
        // Polling in 100 ms steps lets the deadline be checked again; a timeout or a poll error
        // just goes round once more.
        if (::poll(&p, 1, 100) <= 0) continue;
        auto n = pty_read(master, buf);
        // A failed read or a read of zero bytes means the child's side is closed, so collection
        // ends there.
        if (!n || *n == 0) break;
        out.append(buf, *n);
    }
    return out;
}

// status stays -1 when the terminal could not be opened, the program could not be started or the
// wait failed.
struct Ran {
    std::string output;
    int status = -1;
};

// EXPECT rather than ASSERT is used because gtest's fatal ASSERT macros only work in functions
// returning void. All output is drained before the wait, so a child that writes more than the
// terminal buffers is never left blocked.
Ran run(PtyCommand cmd, PtySize size = {}) {
    auto pty = Pty::open(size);
    EXPECT_TRUE(pty) << pty.error();
    if (!pty) return {};
    auto child = pty->spawn(cmd);
    EXPECT_TRUE(child) << child.error();
    if (!child) return {};
    Ran r;
    r.output = read_to_end(pty->master());
    auto code = child->wait();
    r.status = code ? *code : -1;
    return r;
}

// Uses the ordinary constructor, unlike PtyCommand::bare, so the command starts with entries taken
// from the process environment, as the environment test shows.
PtyCommand sh(const std::string& script) {
    PtyCommand cmd("/bin/sh");
    cmd.arg("-c");
    cmd.arg(script);
    return cmd;
}

TEST(PseudoTerminal, TheChildLeadsASessionOnItsOwnControllingTerminal) {
    // $$ is the session leader (its sid is its own pid) and /dev/tty opens,
    // which only works with a controlling terminal.
    Ran r = run(sh("ps -o sid= -p $$ | tr -d ' '; echo $$; [ -r /dev/tty ] && echo > /dev/tty && echo has-tty; tty"));
    // The terminal turns each newline into a carriage return and line feed, so lines are split on
    // that pair: the first holds the session id, the second the shell's pid.
    auto lines_start = r.output.find("\r\n");
    ASSERT_NE(lines_start, std::string::npos) << r.output;
    std::string sid = r.output.substr(0, lines_start);
    auto pid_end = r.output.find("\r\n", lines_start + 2);
    // If no second line break is found, the length wraps around and substr simply takes the rest
    // of the output.
    std::string pid = r.output.substr(lines_start + 2, pid_end - lines_start - 2);
    EXPECT_EQ(sid, pid) << r.output;
    EXPECT_NE(r.output.find("has-tty"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("/dev/pts/"), std::string::npos) << r.output;
    EXPECT_EQ(r.status, 0);
}

TEST(PseudoTerminal, ArgumentsFolderAndEnvironmentReachTheProgram) {
    test::TempDir dir;
    PtyCommand cmd = PtyCommand::bare("/bin/sh");
    cmd.arg("-c");
    // With sh -c the first argument after the script becomes $0, so "zero" fills $0 and $1 is "one
    // two", kept whole with its space.
    cmd.arg("printf '%s|%s|%s|' \"$1\" \"$GREETING\" \"$(pwd)\"; env | wc -l");
    cmd.arg("zero");
    cmd.arg("one two");
    cmd.env_set("GREETING", "hello there");
    cmd.set_cwd(dir.path().string());
    Ran r = run(cmd);
    // sh itself adds PWD and perhaps a few more; nothing of the test's own
    // environment comes along.
    EXPECT_TRUE(r.output.starts_with("one two|hello there|" + dir.path().string() + "|")) << r.output;
    // The count follows the last '|'; stoi skips the blanks wc may put before the number.
    int count = std::stoi(r.output.substr(r.output.rfind('|') + 1));
    EXPECT_LT(count, 6) << r.output;
}

TEST(PseudoTerminal, EnvironmentEntriesRememberWhereTheyCameFrom) {
    ::setenv("SORVIN_PTY_TEST_TAKEN", "from the process", 1);
    PtyCommand cmd("/bin/sh");
    cmd.env_set("SORVIN_PTY_TEST_SET", "here");
    cmd.env_set("SORVIN_PTY_TEST_TAKEN", "changed");
    cmd.env_remove("HOME");
    ::unsetenv("SORVIN_PTY_TEST_TAKEN");
    bool saw_set = false, saw_changed = false;
    for (const auto& e : cmd.env()) {
        // An entry changed with env_set counts as set here even though its name first came from
        // the process.
        if (e.name == "SORVIN_PTY_TEST_SET") saw_set = e.set_here && e.value == "here";
        if (e.name == "SORVIN_PTY_TEST_TAKEN") saw_changed = e.set_here && e.value == "changed";
        if (e.name == "PATH") {
            EXPECT_FALSE(e.set_here);
        }
        EXPECT_NE(e.name, "HOME");
    }
    EXPECT_TRUE(saw_set);
    EXPECT_TRUE(saw_changed);
    EXPECT_EQ(cmd.env_get("HOME"), std::nullopt);
}

TEST(PseudoTerminal, TheChildInheritsNoDescriptorAndNoIgnoredSignal) {
    // A descriptor left open without close-on-exec, and SIGPIPE ignored, as a
    // keeper has it: neither may reach the shell.
    int leak = ::open("/dev/null", O_RDONLY);
    // Descriptors 0 to 2 are already taken, so a new one is 3 or higher.
    ASSERT_GE(leak, 3);
    // The old handler is kept so it can be put back once the run is over.
    auto old = ::signal(SIGPIPE, SIG_IGN);
    Ran r = run(sh("ls /proc/self/fd | tr '\\n' ' '; grep SigIgn /proc/self/status"));
    ::signal(SIGPIPE, old);
    ::close(leak);
    // ls itself holds one descriptor (3) for the folder it lists.
    EXPECT_TRUE(r.output.starts_with("0 1 2 3 SigIgn:\t0000000000000000\r\n")) << r.output;
}

TEST(PseudoTerminal, ExitStatusesAndSignals) {
    struct Case {
        const char* script;
        int status;
    };
    // A shell ended by signal N reports 128 + N, so SIGTERM (15) is expected as 143.
    const Case cases[] = {
        {"exit 0", 0},
        {"exit 7", 7},
        {"kill -TERM $$", 128 + SIGTERM},
        {"kill -KILL $$", 128 + SIGKILL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        EXPECT_EQ(run(sh(c.script)).status, c.status);
    }
}

TEST(PseudoTerminal, HangUpEndsAWaitingShell) {
    auto pty = Pty::open({});
    ASSERT_TRUE(pty);
    // exec makes sleep take over the shell's process, so the hang-up reaches sleep itself, whose
    // default action for SIGHUP ends it.
    auto child = pty->spawn(sh("echo ready; exec sleep 1000"));
    ASSERT_TRUE(child);
    char buf[256];
    std::string out;
    // Reading until "ready" shows the child is running before the hang-up; a read may bring only
    // part of the word, so pieces are collected.
    while (out.find("ready") == std::string::npos) {
        auto n = pty_read(pty->master(), buf);
        ASSERT_TRUE(n && *n > 0);
        out.append(buf, *n);
    }
    ASSERT_TRUE(child->hang_up());
    EXPECT_EQ(child->wait(), 128 + SIGHUP);
    // Once waited for, the pid may belong to someone else: no signal goes out.
    EXPECT_TRUE(child->hang_up());
}

TEST(PseudoTerminal, SizeAtOpenAndAfterResize) {
    // PtySize gives columns then rows, while stty size prints rows then columns: {132, 43} comes
    // back as "43 132".
    EXPECT_EQ(run(sh("stty size"), {132, 43}).output, "43 132\r\n");

    auto pty = Pty::open({80, 24});
    ASSERT_TRUE(pty);
    // The resize happens before spawning, so the child starts with the new size.
    ASSERT_TRUE(pty->resize({100, 50}));
    auto child = pty->spawn(sh("stty size"));
    ASSERT_TRUE(child);
    EXPECT_EQ(read_to_end(pty->master()), "50 100\r\n");
    (void)child->wait();
}

TEST(PseudoTerminal, AProgramThatCannotStartIsAnErrorNotAChild) {
    test::TempDir dir;
    // The script gets no execute permission, so starting it fails with Permission denied.
    test::write_file(dir / "not-executable", "#!/bin/sh\n");
    struct Case {
        std::string program;
        std::string error;
    };
    const Case cases[] = {
        {(dir / "missing").string(), (dir / "missing").string() + " could not be started: No such file or directory"},
        {(dir / "not-executable").string(),
         (dir / "not-executable").string() + " could not be started: Permission denied"},
        {"sorvin-no-such-program", "sorvin-no-such-program could not be started: no such program in the PATH"},
    };
    // Each case gets its own terminal; a name without a slash is looked up in the PATH, and a
    // start failure comes back as the spawn's error instead of a child.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        auto pty = Pty::open({});
        ASSERT_TRUE(pty);
        auto child = pty->spawn(PtyCommand(c.program));
        ASSERT_FALSE(child);
        EXPECT_EQ(child.error(), c.error);
    }
}

TEST(PseudoTerminal, AProgramWithoutSlashIsFoundInTheCommandsPath) {
    test::TempDir dir;
    test::write_file(dir / "greet", "#!/bin/sh\necho greeted\n");
    // owner_all includes execute permission, which the PATH search needs to pick the file.
    std::filesystem::permissions(dir / "greet", std::filesystem::perms::owner_all);
    PtyCommand cmd("greet");
    // PATH is set on the command alone; the missing first folder is passed over and the search
    // goes on to the temporary folder.
    cmd.env_set("PATH", "/nonexistent:" + dir.path().string());
    EXPECT_EQ(run(cmd).output, "greeted\r\n");
}

TEST(PseudoTerminal, AFolderThatIsGoneStartsTheShellAtHome) {
    test::TempDir dir;
    PtyCommand cmd = sh("pwd");
    cmd.env_set("HOME", dir.path().string());
    // The folder does not exist, so the shell starts in HOME as the command sets it.
    cmd.set_cwd((dir / "gone").string());
    EXPECT_EQ(run(cmd).output, dir.path().string() + "\r\n");
}

}  // namespace
}  // namespace sorvin
