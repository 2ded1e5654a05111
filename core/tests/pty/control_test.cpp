/*
 * Tests the pty control functions on sessions built by hand, plus two on real shells. Table fills
 * its own PtyState, so these tests never touch the process-wide pty_state(). A window-held session
 * has a backlog with an attached flag and a killer wrapping a real sleeping Child. A keeper
 * session has a socket link and a BlockWriter, with the far end held but never read. Then
 * pty_page_start_run and pty_sweep_own_run act on that table, block_number_of parses ids, and
 * resize and kill run against real bash shells.
 */
#include <gtest/gtest.h>

#include <sys/socket.h>

#include "pty/block_fixture.hpp"
#include "pty/child.hpp"
#include "pty/block_output.hpp"
#include "pty/typing.hpp"
#include "support/app_log.hpp"

namespace sorvin {
namespace {

using namespace std::chrono_literals;
using test::EventShell;

// Sessions made by hand in a table of their own: a window-held one with a
// real process to end, or a keeper link with nobody at the far end.
struct Table {
    PtyState state;
    std::vector<std::unique_ptr<test::Child>> children;
    std::vector<OwnedFd> far_ends;

    // Returns the child's pid so a test can check later whether the process was ended; attached
    // records whether a terminal is drawing the block.
    pid_t window_held(const std::string& id, bool attached) {
        children.push_back(std::make_unique<test::Child>("exec sleep 60"));
        BlockSession s;
        s.shared = std::make_shared<BlockShared>();
        s.backlog = std::make_shared<Backlog>();
        s.backlog->attached = attached;
        // killer wraps the real pid, so ending this session signals an actual process.
        s.killer = std::make_shared<PtyChild>(children.back()->pid());
        state.sessions[id] = std::move(s);
        return children.back()->pid();
    }
    void keeper(const std::string& id) {
        int sv[2];
        ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv);
        // The far end is kept open for the whole test, so the link never sees a hang-up.
        far_ends.emplace_back(sv[1]);
        BlockSession s;
        s.shared = std::make_shared<BlockShared>();
        s.link = std::make_shared<OwnedFd>(sv[0]);
        // The writer gets a dup of the link, so link and writer each own a descriptor.
        s.writer = BlockWriter::over_link(OwnedFd(::dup(sv[0])), id);
        state.sessions[id] = std::move(s);
    }
    bool attached(const std::string& id) {
        auto& s = state.sessions.at(id);
        std::lock_guard lock(s.backlog->mutex);
        return s.backlog->attached;
    }
};

TEST(PtyPageStart, LetsGoOfTheCallingWindowsBlocksOnly) {
    (void)test::app_log_path();
    const auto logged = test::log_lines_with("[pty] the page started again:").size();
    Table t;
    t.window_held("main:1", true);
    t.keeper("main:2");
    t.window_held("ws-5:1", true);
    t.window_held("mainly:1", true);
    // Two let go: main:1 stays in the table but detached, and keeper main:2 leaves the table.
    // ws-5:1 and mainly:1 are untouched, so the label must match "main" exactly, not as a prefix.
    EXPECT_EQ(pty_page_start_run(t.state, "main"), 2u);
    EXPECT_FALSE(t.attached("main:1"));
    EXPECT_FALSE(t.state.sessions.contains("main:2"));
    EXPECT_TRUE(t.attached("ws-5:1"));
    EXPECT_TRUE(t.attached("mainly:1"));
    // One log line per run that let something go; the empty table below adds none.
    EXPECT_EQ(test::log_lines_with("[pty] the page started again:").size(), logged + 1);
    EXPECT_EQ(test::log_lines_with("[pty] the page started again:").back(),
              "[pty] the page started again: 2 shell(s) of main let go for its terminals");

    Table empty;
    EXPECT_EQ(pty_page_start_run(empty.state, "main"), 0u);
    EXPECT_EQ(test::log_lines_with("[pty] the page started again:").size(), logged + 1);
}

TEST(PtySweepOwn, EndsUndrawnWindowHeldShellsWhoseBlocksLeft) {
    (void)test::app_log_path();
    Table t;
    const pid_t gone = t.window_held("main:3", false);
    const pid_t drawn = t.window_held("main:4", true);
    const pid_t kept = t.window_held("main:+2", false);
    t.keeper("main:5");
    const pid_t other = t.window_held("ws-5:3", false);
    t.window_held("main:x", false);  // no block number: never picked
    // With keep {1, 2}, only main:3 ends: it is undrawn and 3 is not kept. main:4 is drawn,
    // main:+2 has number 2, main:5 is a keeper, ws-5:3 belongs to another window, and main:x has
    // no number.
    pty_sweep_own_run(t.state, "main", {1, 2});
    EXPECT_FALSE(t.state.sessions.contains("main:3"));
    EXPECT_TRUE(test::eventually([&] { return !test::process_alive(gone); }));
    EXPECT_EQ(test::log_lines_with("[pty] ended main:3: its block left the layout while no terminal drew it").size(), 1u);
    for (const char* stays : {"main:4", "main:+2", "main:5", "ws-5:3", "main:x"}) EXPECT_TRUE(t.state.sessions.contains(stays)) << stays;
    for (pid_t alive : {drawn, kept, other}) EXPECT_TRUE(test::process_alive(alive));
}

// 4294967296 is 2^32, one past the largest 32-bit value, so it is refused. A leading '+' is
// accepted, while '-', an empty number and trailing letters are not.
TEST(BlockNumber, IsTheDecimalAfterTheLastColon) {
    EXPECT_EQ(block_number_of("main:7"), 7u);
    EXPECT_EQ(block_number_of("ws-1:+12"), 12u);
    EXPECT_EQ(block_number_of("a:b:3"), 3u);
    EXPECT_EQ(block_number_of("main:4294967296"), std::nullopt);
    EXPECT_EQ(block_number_of("main:-1"), std::nullopt);
    EXPECT_EQ(block_number_of("main:"), std::nullopt);
    EXPECT_EQ(block_number_of("main:1x"), std::nullopt);
}

TEST(PtyResize, AWindowHeldShellsTerminalTakesTheNewSize) {
    EventShell events;
    test::write_block_settings(false);
    const std::string id = test::next_block_id();
    test::BlockGuard guard{id};
    // stty size prints rows then columns, so 90 columns by 30 rows reads back as "30 90".
    ASSERT_EQ(test::spawn_block(id, 90, 30), Json(nullptr));
    ASSERT_TRUE(pty_write_block(pty_state(), id, "stty size\r", false));
    ASSERT_TRUE(events.wait_output(id, "30 90\r\n"));
    ASSERT_TRUE(pty_resize_block(pty_state(), id, 120, 40));
    ASSERT_TRUE(pty_write_block(pty_state(), id, "stty size\r", false));
    EXPECT_TRUE(events.wait_output(id, "40 120\r\n"));
}

TEST(PtyKill, AWindowHeldShellGetsAHangUpAndSendsNoExit) {
    EventShell events;
    test::write_block_settings(false);
    const std::string id = test::next_block_id();
    test::BlockGuard guard{id};
    ASSERT_EQ(test::spawn_block(id), Json(nullptr));
    test::TempDir dir;
    // The trap writes "got" to a file on SIGHUP. tra""pped is sent so that only the shell's output
    // spells "trapped", not the echo of the typed line.
    ASSERT_TRUE(pty_write_block(pty_state(), id, "exec bash --norc -c 'trap \"echo got > " + (dir / "hup").string() + "; exit\" HUP; echo tra\"\"pped; while :; do sleep 0.05; done'\r", false));
    ASSERT_TRUE(events.wait_output(id, "trapped\r\n"));
    auto pid = pty_pid_of(pty_state(), id);
    ASSERT_TRUE(pid);
    pty_kill_block(pty_state(), id);
    EXPECT_TRUE(events.wait([&] { return test::read_file(dir / "hup") == "got\n"; }));
    EXPECT_TRUE(events.wait([&] { return !test::process_alive(static_cast<pid_t>(*pid)); }));
    // Gives a late exit event 200 ms to show up before checking that none came.
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(events.named("pty://exit/" + id).empty());
}

}  // namespace
}  // namespace sorvin
