/*
 * Exercises run_process. It starts a program straight from its argv, writes the given input while
 * reading standard output and error apart up to a cap, and reports an exit code or a signal. When
 * the deadline passes it ends the whole process group with SIGTERM, then SIGKILL after a grace
 * period. The child's environment holds only kept and set variables, and start-up failures come
 * back as sentences. Further tests cover descriptor inheritance, reaping and calls from many
 * threads at once.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.hpp"
#include "base/process.hpp"

namespace sorvin {
namespace {

using namespace std::chrono_literals;

// A failed call is recorded as a test failure, but an empty output is still returned, so the
// caller's later checks run instead of reading an empty expected.
ProcessOutput run_ok(ProcessCall call) {
    auto r = run_process(call);
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error());
    return r ? *r : ProcessOutput{};
}

ProcessCall sh(std::string script) { return ProcessCall{.argv = {"sh", "-c", std::move(script)}}; }

// Uses the steady clock, so a change of wall-clock time cannot skew the timing checks.
std::chrono::milliseconds since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t);
}

// No process of the group is alive (one that has ended but waits to be reaped
// by whoever adopted it does not count).
bool group_gone(pid_t pgid) {
    for (const auto& e : std::filesystem::directory_iterator("/proc")) {
        std::string stat = test::read_file(e.path() / "stat");
        // The command name in parentheses may itself hold spaces or parentheses, so parsing starts
        // two characters after the last ')', where the state, parent pid and group follow in
        // order.
        auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream fields(stat.substr(close + 2));
        char state = 0;
        pid_t ppid = 0, pgrp = 0;
        fields >> state >> ppid >> pgrp;
        // Zombie and dead entries are skipped, since they no longer run.
        if (pgrp == pgid && state != 'Z' && state != 'X') return false;
    }
    return true;
}

TEST(Process, ReportsHowTheProgramEnded) {
    struct Case {
        const char* what;
        std::vector<std::string> argv;
        std::optional<int> code;
        std::optional<int> signal;
    };
    const Case cases[] = {
        {"true exits 0", {"true"}, 0, std::nullopt},
        {"false exits 1", {"false"}, 1, std::nullopt},
        {"an exit status passes through", {"sh", "-c", "exit 7"}, 7, std::nullopt},
        {"a signal is reported as the signal", {"sh", "-c", "kill -TERM $$"}, std::nullopt, SIGTERM},
        {"a crash is reported as its signal", {"sh", "-c", "kill -SEGV $$"}, std::nullopt, SIGSEGV},
    };
    for (const auto& c : cases) {
        auto out = run_ok({.argv = c.argv});
        EXPECT_EQ(out.exit_code, c.code) << c.what;
        EXPECT_EQ(out.signal, c.signal) << c.what;
        EXPECT_FALSE(out.timed_out) << c.what;
        // succeeded() holds only for exit code 0. A signal leaves exit_code empty and fails it.
        EXPECT_EQ(out.succeeded(), c.code == 0) << c.what;
    }
}

TEST(Process, KeepsStandardOutputAndErrorApart) {
    auto out = run_ok(sh("printf 'to out'; printf 'to err' >&2; printf ' more'"));
    EXPECT_EQ(out.out, "to out more");
    EXPECT_EQ(out.err, "to err");
}

TEST(Process, ArgumentsReachTheProgramUntouchedWithNoShellInBetween) {
    // printf puts a bar after each argument. The $HOME, * and quotes come out literally, and the
    // empty last argument gives an empty field, so nothing expanded them.
    std::vector<std::string> argv = {"printf", "%s|", "a b", "$HOME", "*", "'q'", ""};
    auto out = run_ok({.argv = argv});
    EXPECT_EQ(out.out, "a b|$HOME|*|'q'||");
}

TEST(Process, FeedsStandardInputLargerThanAPipeWhileReadingOutput) {
    std::string input;
    // About 3 MiB, far past a pipe's buffer, so the call must write input and drain output at the
    // same time, or the two sides would block each other.
    for (int i = 0; input.size() < (3u << 20); ++i) input += "line " + std::to_string(i) + "\n";
    auto out = run_ok({.argv = {"cat"}, .input = input});
    EXPECT_EQ(out.exit_code, 0);
    EXPECT_EQ(out.out.size(), input.size());
    EXPECT_TRUE(out.out == input);
}

TEST(Process, WithoutInputTheChildReadsAnEmptyStream) {
    // With no input, cat sees the end of its input at once and ends well before the 10-second
    // deadline.
    auto out = run_ok({.argv = {"cat"}, .deadline = 10s});
    EXPECT_EQ(out.exit_code, 0);
    EXPECT_EQ(out.out, "");
    EXPECT_FALSE(out.timed_out);
}

TEST(Process, AChildThatStopsReadingItsInputDoesNotHurtTheCaller) {
    // head stops reading after 3 bytes of 8 MiB. The caller must get through the broken pipe and
    // still report the child's output and exit.
    std::string input(8u << 20, 'x');
    auto out = run_ok({.argv = {"head", "-c", "3"}, .input = input});
    EXPECT_EQ(out.out, "xxx");
    EXPECT_EQ(out.exit_code, 0);
}

TEST(Process, TheChildGetsDefaultSignalsWhateverTheCallerIgnores) {
    // Were SIGPIPE still ignored in the child, yes would see write errors and
    // complain instead of ending quietly when head has had enough.
    struct sigaction ignore {}, old {};
    // SIGPIPE is ignored in this process only around the call, and the old action is put back
    // afterwards.
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &old);
    auto out = run_ok(sh("yes | head -c 100000"));
    sigaction(SIGPIPE, &old, nullptr);
    EXPECT_EQ(out.out.size(), 100000u);
    EXPECT_EQ(out.err, "");
    EXPECT_EQ(out.exit_code, 0);
}

TEST(Process, OutputPastTheCapIsDroppedAndMarked) {
    // Five million bytes meet a cap of 1000. Only 1000 are kept and out_cut is set, while the rest
    // is still read and dropped so the child keeps running.
    auto out = run_ok({.argv = {"sh", "-c", "head -c 5000000 /dev/zero; printf 'e%.0s' 1 2 3 >&2"},
                       .output_cap = 1000});
    EXPECT_EQ(out.out.size(), 1000u);
    EXPECT_TRUE(out.out_cut);
    // The child was not stalled by the full pipe: it got to write its error and exit.
    EXPECT_EQ(out.err, "eee");
    EXPECT_FALSE(out.err_cut);
    EXPECT_EQ(out.exit_code, 0);

    // Output of exactly the cap is kept whole and not marked cut, so the flag means bytes were
    // really dropped.
    auto exact = run_ok({.argv = {"head", "-c", "1000", "/dev/zero"}, .output_cap = 1000});
    EXPECT_EQ(exact.out.size(), 1000u);
    EXPECT_FALSE(exact.out_cut);
}

TEST(Process, TheDeadlineEndsTheWholeGroup) {
    auto start = std::chrono::steady_clock::now();
    // The shell reports its pid (the group), then waits on a grandchild.
    auto out = run_ok({.argv = {"sh", "-c", "echo $$; sleep 30 & wait"}, .deadline = 300ms});
    EXPECT_LT(since(start), 10s);
    EXPECT_TRUE(out.timed_out);
    EXPECT_EQ(out.signal, SIGTERM);
    EXPECT_FALSE(out.exit_code.has_value());
    EXPECT_FALSE(out.succeeded());
    // The shell's pid read from its output is used as the group id to watch.
    pid_t pgid = std::stoi(out.out);
    // The grandchild got the signal too; give the kernel a moment to reap it.
    for (int i = 0; i < 200 && !group_gone(pgid); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(group_gone(pgid));
}

TEST(Process, AChildThatIgnoresTheRequestToEndIsKilled) {
    auto start = std::chrono::steady_clock::now();
    // The trap makes the shell ignore SIGTERM, so only the SIGKILL sent after the 200 ms grace can
    // end it, and that is the signal reported.
    auto out = run_ok({.argv = {"sh", "-c", "trap '' TERM; echo $$; sleep 30 & while :; do sleep 0.05; done"},
                       .deadline = 200ms,
                       .kill_grace = 200ms});
    EXPECT_LT(since(start), 10s);
    EXPECT_TRUE(out.timed_out);
    EXPECT_EQ(out.signal, SIGKILL);
    pid_t pgid = std::stoi(out.out);
    for (int i = 0; i < 200 && !group_gone(pgid); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(group_gone(pgid));
}

TEST(Process, AProgramLeftRunningByTheChildDoesNotHoldTheCall) {
    // The background sleep keeps the output pipe open after the shell ends, as
    // a persistent ssh master would.
    auto start = std::chrono::steady_clock::now();
    // The call must return once the shell exits, though the sleep still holds the pipe open. The
    // 30-second bound is far below both the sleep and the deadline.
    auto out = run_ok({.argv = {"sh", "-c", "sleep 60 & echo $!"}, .deadline = 120s});
    EXPECT_LT(since(start), 30s);
    EXPECT_EQ(out.exit_code, 0);
    EXPECT_FALSE(out.timed_out);
    ASSERT_FALSE(out.out.empty());
    pid_t left = std::stoi(out.out);
    // The sleep still runs after the call, so run_process left it alone; the test ends it itself.
    EXPECT_EQ(::kill(left, SIGKILL), 0) << "the program the child left is its own business";
}

// Splits the output of env -0 at NUL bytes, and each entry at its first '='. The npos break
// handles a last entry with no NUL after it.
std::map<std::string, std::string> env_of(const std::string& nul_separated) {
    std::map<std::string, std::string> env;
    std::size_t start = 0;
    while (start < nul_separated.size()) {
        std::size_t end = nul_separated.find('\0', start);
        std::string entry = nul_separated.substr(start, end - start);
        auto eq = entry.find('=');
        env[entry.substr(0, eq)] = entry.substr(eq + 1);
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return env;
}

TEST(Process, TheEnvironmentIsBuiltFromScratch) {
    const char* lang = std::getenv("LANG");
    // LANG is saved here and restored below, because the test overrides it for the child.
    const std::optional<std::string> saved_lang = lang ? std::optional<std::string>(lang) : std::nullopt;
    ::setenv("SORVIN_TEST_SECRET", "do not pass", 1);
    ::setenv("LANG", "C.UTF-8", 1);
    auto out = run_ok({.argv = {"env", "-0"}, .env_set = {{"FOO", "bar"}, {"ODD", "\xff\xfe bytes"}}});
    ::unsetenv("SORVIN_TEST_SECRET");
    // Only the two set names are expected, plus those in default_env_keep that this process has,
    // so the secret variable must not reach the child.
    std::set<std::string> expected = {"FOO", "ODD"};
    for (const auto& name : default_env_keep()) {
        if (std::getenv(name.c_str())) expected.insert(name);
    }
    if (saved_lang) {
        ::setenv("LANG", saved_lang->c_str(), 1);
    } else {
        ::unsetenv("LANG");
    }
    auto env = env_of(out.out);
    std::set<std::string> got;
    for (const auto& [k, v] : env) got.insert(k);
    EXPECT_EQ(got, expected);
    EXPECT_EQ(env["FOO"], "bar");
    EXPECT_EQ(env["ODD"], "\xff\xfe bytes");
    // LANG and PATH carry the values this process had when the call was made.
    EXPECT_EQ(env["LANG"], "C.UTF-8");
    EXPECT_EQ(env["PATH"], std::getenv("PATH"));
}

TEST(Process, TheCallerChoosesWhatIsKeptAndSetValuesWin) {
    ::setenv("SORVIN_TEST_KEPT", "kept", 1);
    // With env_keep given, only those names are copied. The unset name is left out rather than set
    // to empty, and env_set's PATH overrides the kept one.
    auto out = run_ok({.argv = {"env", "-0"},
                       .env_keep = {"SORVIN_TEST_KEPT", "PATH", "SORVIN_TEST_UNSET"},
                       .env_set = {{"PATH", "/usr/bin:/bin"}}});
    ::unsetenv("SORVIN_TEST_KEPT");
    auto env = env_of(out.out);
    EXPECT_EQ(env, (std::map<std::string, std::string>{{"PATH", "/usr/bin:/bin"}, {"SORVIN_TEST_KEPT", "kept"}}));
}

TEST(Process, RunsInTheFolderItIsGiven) {
    test::TempDir dir;
    // pwd -P resolves links, so it is compared with the canonical path of the temporary folder.
    auto out = run_ok({.argv = {"pwd", "-P"}, .cwd = dir.path()});
    EXPECT_EQ(out.out, std::filesystem::canonical(dir.path()).string() + "\n");
}

TEST(Process, AProgramThatCannotStartIsAnErrorWithASentence) {
    test::TempDir dir;
    test::write_file(dir / "plain.txt", "not a program");
    struct Case {
        const char* what;
        ProcessCall call;
        const char* says;
    };
    // Each case looks only for a phrase inside the error, since the rest, such as the folder or
    // the system's message, varies. The plain file is found, but the system refuses to run it.
    const Case cases[] = {
        {"no program", {.argv = {}}, "no program was named to run"},
        {"an unknown name", {.argv = {"sorvin-no-such-program"}}, "could not start sorvin-no-such-program: it was not found on the search path"},
        {"a missing folder", {.argv = {"true"}, .cwd = dir / "missing"}, "could not start true: the folder"},
        {"a file that is not a program", {.argv = {(dir / "plain.txt").string()}}, "Permission denied"},
        {"a bad variable name", {.argv = {"true"}, .env_set = {{"A=B", "x"}}}, "is not a variable name"},
        {"an argument with a NUL byte", {.argv = {"echo", std::string("a\0b", 3)}}, "NUL byte"},
    };
    for (const auto& c : cases) {
        auto r = run_process(c.call);
        ASSERT_FALSE(r.has_value()) << c.what;
        EXPECT_NE(r.error().find(c.says), std::string::npos) << c.what << ": " << r.error();
    }
}

TEST(Process, TheChildInheritsNoDescriptorButItsThreeStreams) {
    // A descriptor some library opened without close-on-exec.
    int leaky[2];
    // pipe() sets no close-on-exec, so these two descriptors would be inherited unless the call
    // closes them in the child.
    ASSERT_EQ(::pipe(leaky), 0);
    auto out = run_ok({.argv = {"sh", "-c", "ls /proc/$$/fd"}});
    ::close(leaky[0]);
    ::close(leaky[1]);
    std::set<std::string> fds;
    std::istringstream lines(out.out);
    for (std::string l; std::getline(lines, l);) fds.insert(l);
    // ls itself holds one more while it lists the folder of its parent shell;
    // the shell may keep a copy of its script elsewhere, never our pipe.
    EXPECT_TRUE(fds.count("0") && fds.count("1") && fds.count("2")) << out.out;
    EXPECT_FALSE(fds.count(std::to_string(leaky[0]))) << out.out;
    EXPECT_FALSE(fds.count(std::to_string(leaky[1]))) << out.out;
}

TEST(Process, ManyThreadsRunProgramsAtOnceAndEachGetsItsOwnOutput) {
    constexpr int threads = 8;
    constexpr int runs = 15;
    // Each thread writes only to its own list of failures, so the threads never share a container.
    std::vector<std::string> failures[threads];
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([t, &failures] {
            for (int i = 0; i < runs; ++i) {
                std::string word = std::to_string(t) + "-" + std::to_string(i);
                // Each run sends its own word through cat, so output that went to the wrong call
                // shows up as a mismatch.
                auto r = run_process({.argv = {"cat"}, .input = word, .deadline = 20s});
                if (!r || r->out != word || r->exit_code != 0) failures[t].push_back(word);
            }
        });
    }
    for (auto& th : pool) th.join();
    for (int t = 0; t < threads; ++t) EXPECT_TRUE(failures[t].empty()) << "thread " << t;
    // Every child was waited for: no ended child is left for anyone to reap.
    EXPECT_LE(::waitpid(-1, nullptr, WNOHANG), 0);
}

}  // namespace
}  // namespace sorvin
