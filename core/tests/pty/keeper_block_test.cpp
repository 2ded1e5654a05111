// Keeper blocks as a page uses them: a shell that cannot start says why at
// once, a keeper that dies ends its block, a let-go connection says nothing
// more, and a block whose shell just ended comes back as a fresh shell.
#include <gtest/gtest.h>

#include <signal.h>

#include "pty/block_fixture.hpp"
#include "keeper/keepers_folder.hpp"
#include "pty/block_output.hpp"
#include "pty/typing.hpp"
#include "support/process_state.hpp"
#include "support/run_program.hpp"

namespace sorvin {
namespace {

using namespace std::chrono_literals;
using test::EventShell;

// Writes settings with keep on, integration off and the given program and args, and makes the
// built program the keeper executable.
void write_shell(const std::string& program, const std::vector<std::string>& args) {
    Json s = {{"shell", {{"program", program}, {"args", args}, {"integration", false}, {"keep", true}}}};
    test::write_file(settings_folder() / "settings.json", json_pretty(s));
    keeper_executable_set(SORVIN_EXE);
}

// A shell that cannot be started must fail the spawn at once with its reason, not with a "did not
// answer" timeout. It must leave no pid and no keeper socket behind.
TEST(KeeperBlock, AShellThatCannotStartIsAnsweredWithItsReason) {
    EventShell events;
    test::TempDir dir;
    struct Case {
        const char* name;
        std::string program;
        const char* reason;
    };
    // The three failures are a missing absolute path, a folder given as the program, and a bare
    // name not found on the PATH.
    const Case cases[] = {
        {"a missing program", "/no/such/shell", "/no/such/shell could not be started"},
        {"a folder given as the shell", dir.path().string(), "could not be started"},
        {"a name not on the PATH", "no-such-shell-anywhere", "no such program in the PATH"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_shell(c.program, {});
        const std::string id = test::next_block_id();
        auto answer = test::spawn_block(id);
        ASSERT_FALSE(answer);
        EXPECT_NE(answer.error().find(c.reason), std::string::npos) << answer.error();
        EXPECT_EQ(answer.error().find("did not answer"), std::string::npos) << answer.error();
        EXPECT_EQ(pty_pid_of(pty_state(), id), std::nullopt);
        EXPECT_FALSE(std::filesystem::exists(keeper_socket_path(settings_folder(), id)));
    }
}

// These shells start but end at once. The spawn succeeds, and the exit event carries the shell's
// code. Bash exits 2 on an unknown option; /bin/false has an empty said, which find("") always
// matches.
TEST(KeeperBlock, AShellThatEndsAtOnceShowsWhatItSaidAndItsCode) {
    EventShell events;
    struct Case {
        const char* name;
        std::string program;
        std::vector<std::string> args;
        const char* said;
        int code;
    };
    const Case cases[] = {
        {"a bad option", "/bin/bash", {"--no-such-option"}, "invalid option", 2},
        {"/bin/false", "/bin/false", {}, "", 1},
        {"a shell that exits at once", "/bin/sh", {"-c", "echo bye now; exit 9"}, "bye now", 9},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_shell(c.program, c.args);
        const std::string id = test::next_block_id();
        // The guard lives inside the loop, so each case's keeper is ended before the next case
        // starts.
        test::BlockGuard guard{id};
        ASSERT_EQ(test::spawn_block(id), Json(nullptr));
        ASSERT_TRUE(events.wait([&] { return !events.named("pty://exit/" + id).empty(); }));
        EXPECT_EQ(events.named("pty://exit/" + id).front().payload, Json(c.code));
        EXPECT_NE(events.output(id).find(c.said), std::string::npos) << events.output(id);
    }
}

// Run for both SIGKILL and SIGTERM. Killing the keeper must send the exit event with
// lost_keeper_code and drop the pid. The same id must then start a new keeper and shell.
TEST(KeeperBlock, AKilledKeeperEndsItsBlockAndTheIdSpawnsAFreshShell) {
    for (int sig : {SIGKILL, SIGTERM}) {
        SCOPED_TRACE(sig == SIGKILL ? "SIGKILL" : "SIGTERM");
        EventShell events;
        test::write_block_settings(true);
        const std::string id = test::next_block_id();
        test::BlockGuard guard{id};
        ASSERT_EQ(test::spawn_block(id), Json(nullptr));
        // "bash-" is the start of bash's default prompt when no rc file runs, so it shows the
        // shell is ready.
        ASSERT_TRUE(events.wait_output(id, "bash-"));
        std::optional<std::uint32_t> shell;
        ASSERT_TRUE(events.wait([&] { return (shell = pty_pid_of(pty_state(), id)).has_value(); }));
        // The keeper is the shell's parent, read from /proc/<pid>/stat.
        auto keeper = test::parent_of(*shell);
        ASSERT_TRUE(keeper);
        ::kill(static_cast<pid_t>(*keeper), sig);

        ASSERT_TRUE(events.wait([&] { return !events.named("pty://exit/" + id).empty(); }));
        EXPECT_EQ(events.named("pty://exit/" + id).front().payload, Json(lost_keeper_code));
        EXPECT_EQ(pty_pid_of(pty_state(), id), std::nullopt);
        // The same id spawns afresh: a new keeper, a new shell. A keeper ending
        // on SIGTERM still holds its socket for a moment after the window
        // lost it; the respawn comes once it has gone.
        ::kill(static_cast<pid_t>(*shell), SIGKILL);
        ASSERT_TRUE(events.wait([&] { return !test::process_alive(static_cast<pid_t>(*keeper)); }));
        ASSERT_EQ(test::spawn_block(id), Json(nullptr));
        std::optional<std::uint32_t> fresh;
        ASSERT_TRUE(events.wait([&] { return (fresh = pty_pid_of(pty_state(), id)).has_value(); }));
        // A different pid shows the respawn did not reach the old shell.
        EXPECT_NE(fresh, shell);
        // Bash joins fr''esh into "fresh", so "fresh\r\n" can only come from the echo's output,
        // not from the typed line.
        ASSERT_TRUE(pty_write_block(pty_state(), id, "echo fr''esh\r", false));
        EXPECT_TRUE(events.wait_output(id, "fresh\r\n"));
    }
}

TEST(KeeperBlock, NoEventOfALetGoConnectionReachesThePageAfterTheDetach) {
    EventShell events;
    // A page that takes its time with each event, so the reader has output
    // in hand when the detach comes.
    events.emit_delay_us = 2000;
    test::write_block_settings(true);
    const std::string id = test::next_block_id();
    test::BlockGuard guard{id};
    ASSERT_EQ(test::spawn_block(id), Json(nullptr));
    ASSERT_TRUE(events.wait_output(id, "bash-"));
    // An endless echo loop keeps output flowing, so the reader has frames in hand when the detach
    // comes.
    ASSERT_TRUE(pty_write_block(pty_state(), id, "while :; do echo flood-line; done\r", false));
    ASSERT_TRUE(events.wait_output(id, "flood-line\r\nflood-line\r\n"));
    ASSERT_TRUE(pty_detach_run(pty_state(), id));
    // Event count at the moment of detach; 300 ms later it must not have grown.
    const std::size_t at_detach = events.named("pty://output/" + id).size();
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(events.named("pty://output/" + id).size(), at_detach) << "output of the let-go connection came after";
    // The same id joins the keeper again and gets its replay.
    events.emit_delay_us = 0;
    // A spawn on the same id reconnects to the running keeper instead of starting a shell, and
    // gets the kept output as a replay.
    ASSERT_EQ(test::spawn_block(id), Json(nullptr));
    EXPECT_TRUE(events.wait([&] { return !events.named("pty://replay/" + id).empty(); }));
    (void)pty_write_block(pty_state(), id, "\x03", false);
}

// Repeated eight times to catch a respawn that races the end of the previous shell.
TEST(KeeperBlock, ASpawnRightAfterTheShellEndedStartsAFreshShell) {
    EventShell events;
    test::write_block_settings(true);
    for (int attempt = 0; attempt < 8; ++attempt) {
        SCOPED_TRACE(attempt);
        const std::string id = test::next_block_id();
        test::BlockGuard guard{id};
        ASSERT_EQ(test::spawn_block(id), Json(nullptr));
        ASSERT_TRUE(events.wait_output(id, "bash-"));
        ASSERT_TRUE(pty_write_block(pty_state(), id, "exit 5\r", false));
        ASSERT_TRUE(events.wait([&] { return !events.named("pty://exit/" + id).empty(); }));
        EXPECT_EQ(events.named("pty://exit/" + id).front().payload, Json(5));
        // Output length so far; the search for a new prompt starts past it, so the old prompt does
        // not count.
        const std::size_t seen = events.output(id).size();
        // What a page does on the exit event: let go and spawn again at once.
        pty_detach_run(pty_state(), id);
        ASSERT_EQ(test::spawn_block(id), Json(nullptr));
        EXPECT_TRUE(events.wait([&] { return events.output(id).find("bash-", seen) != std::string::npos; }))
            << "no fresh shell: " << events.output(id).substr(seen);
        EXPECT_TRUE(events.wait([&] { return pty_pid_of(pty_state(), id).has_value(); }));
    }
}

// Runs the sorvin-invoke tool found beside the built program with its own config folder. It must
// print null, leave a keeper listening on the block's socket, and that keeper's first frame must
// be P.
TEST(KeeperBlock, TheInvokeToolStartsTheProgramBesideItAsTheKeeper) {
    test::TempDir config;
    const auto tool = std::filesystem::path(SORVIN_EXE).parent_path() / "sorvin-invoke";
    ASSERT_TRUE(std::filesystem::exists(tool));
    Json s = {{"shell", {{"program", "/bin/sh"}, {"args", Json::array()}, {"integration", false}, {"keep", true}}}};
    test::write_file(config / "settings.json", json_pretty(s));
    auto ran = test::run_program(tool, {"pty_spawn", R"({"id":"main:1","cols":80,"rows":24})"}, config.path());
    EXPECT_EQ(ran.status, 0) << ran.err;
    EXPECT_EQ(ran.out, "null\n") << ran.err;
    const auto socket = keeper_socket_path(config.path(), "main:1");
    auto fd = keeper_socket_connect(socket);
    ASSERT_TRUE(fd) << "no keeper listens at " << socket;
    auto p = keeper_frame_read(fd->get());
    ASSERT_TRUE(p);
    // A K frame then ends the keeper, so it does not outlive the test.
    EXPECT_EQ(p->tag, 'P');
    (void)keeper_frame_write(fd->get(), 'K', "");
}

}  // namespace
}  // namespace sorvin
