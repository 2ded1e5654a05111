/*
 * Tests how a block's output reaches the page. FakeKeeper plays the keeper on one end of a socket
 * pair while block_output_start reads the other. Each frame sent (P, O, S, L, X) can then be
 * checked against the events EventShell records, and each frame the window sends back (L, W, R, K)
 * can be read with next(). The OutputGatherer tests drive a gatherer on its own. They check that a
 * large burst goes out at once, small pieces gather per interval, order holds when flushes race,
 * the interval comes from settings, timing is logged once, and the flusher thread ends with the
 * gatherer.
 */
#include <gtest/gtest.h>

#include <sys/socket.h>

#include "pty/block_fixture.hpp"
#include "keeper/frame.hpp"
#include "pty/block_output.hpp"
#include "pty/typing.hpp"
#include "support/app_log.hpp"
#include "support/threads.hpp"

namespace sorvin {
namespace {

using namespace std::chrono_literals;
using test::EventShell;

// The test plays the keeper on the far end of a socket pair.
struct FakeKeeper {
    OwnedFd far;
    std::string id;

    // started is handed to block_output_start. With false, a write that asks for the start line is
    // refused until the keeper sends L or S, as the start-line test shows.
    explicit FakeKeeper(bool started, std::string block_id = test::next_block_id()) : id(std::move(block_id)) {
        int sv[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
        far.reset(sv[1]);
        EXPECT_TRUE(block_output_start(pty_state(), id, OwnedFd(sv[0]), started));
    }
    // Ends the session so an id never carries over into another test.
    ~FakeKeeper() { pty_kill_block(pty_state(), id); }

    void send(char tag, std::string_view payload) { ASSERT_TRUE(keeper_frame_write(far.get(), tag, payload)); }
    // The next frame the window sent, waiting at most a second.
    std::optional<KeeperFrame> next() {
        // A one-second receive timeout makes next() return nullopt instead of blocking when the
        // window sends nothing.
        timeval tv{1, 0};
        ::setsockopt(far.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        return keeper_frame_read(far.get());
    }
    std::uint8_t started() {
        // The session is looked up while holding the sessions lock, since the table can change on
        // other threads.
        auto lock = pty_sessions_lock(pty_state());
        return pty_state().sessions.at(id).shared->started.load();
    }
};

TEST(BlockOutput, AKeeperLinkTurnsFramesIntoEvents) {
    EventShell events;
    FakeKeeper k(false);
    const std::string& id = k.id;

    // The pid: a number is taken, anything else leaves it.
    EXPECT_EQ(pty_pid_of(pty_state(), id), std::nullopt);
    // "+<pid>" is taken as a number. The "twelve" frame after it is ignored, so the pid stays the
    // same.
    k.send('P', "+" + std::to_string(::getpid()));
    ASSERT_TRUE(events.wait([&] { return pty_pid_of(pty_state(), id) == static_cast<std::uint32_t>(::getpid()); }));
    k.send('P', "twelve");
    // O frames arrive in order, so once "x" is out, the P frame before it has been handled.
    k.send('O', "x");
    ASSERT_TRUE(events.wait_output(id, "x"));
    EXPECT_EQ(pty_pid_of(pty_state(), id), static_cast<std::uint32_t>(::getpid()));

    // A character cut between two frames arrives whole, in the second piece.
    k.send('O', "a\xE2\x82");
    k.send('O', "\xAC" "b");
    ASSERT_TRUE(events.wait_output(id, "a\xE2\x82\xAC" "b"));
    auto outputs = events.named("pty://output/" + id);
    EXPECT_EQ(outputs.back().payload, "\xE2\x82\xAC" "b");
    // 0xFF is never valid UTF-8, so it comes out as EF BF BD, the U+FFFD replacement character.
    k.send('O', "\xFF!");
    ASSERT_TRUE(events.wait_output(id, "\xEF\xBF\xBD!"));

    // Kept output: a replay, never through the gatherer; an empty one sends nothing.
    k.send('S', "");
    k.send('S', "kept \xE2\x82");
    k.send('O', "y");
    ASSERT_TRUE(events.wait_output(id, "y"));
    auto replays = events.named("pty://replay/" + id);
    ASSERT_EQ(replays.size(), 1u);
    EXPECT_EQ(replays[0].payload, "kept ");
    // The replay goes to the label before the first colon.
    EXPECT_EQ(replays[0].target, id.substr(0, id.find(':')));

    // An unknown tag is skipped; the X that follows still ends the block, with code -1.
    k.send('Z', "ignored");
    k.send('X', "-1");
    ASSERT_TRUE(events.wait([&] { return !events.named("pty://exit/" + id).empty(); }));
    EXPECT_EQ(events.named("pty://exit/" + id).front().payload, Json(-1));
}

TEST(BlockOutput, AnExitThatIsNotANumberIsZeroAndALetGoBlockSendsNone) {
    EventShell events;
    FakeKeeper k(true);
    // Output sent before the X arrives in full, and an X payload that is not a number gives exit
    // code 0.
    k.send('O', "last words");
    k.send('X', "abc");
    ASSERT_TRUE(events.wait([&] { return !events.named("pty://exit/" + k.id).empty(); }));
    EXPECT_EQ(events.named("pty://exit/" + k.id).front().payload, Json(0));
    EXPECT_EQ(events.output(k.id), "last words");  // all output before the end

    FakeKeeper gone(true);
    // After a detach, an X from that keeper produces no exit event.
    pty_detach_run(pty_state(), gone.id);
    (void)keeper_frame_write(gone.far.get(), 'X', "0");
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(events.named("pty://exit/" + gone.id).empty());
}

TEST(BlockOutput, TheStartLineFollowsWhatTheKeeperSays) {
    (void)test::app_log_path();
    EventShell events;
    FakeKeeper k(false);
    EXPECT_EQ(pty_write_block(pty_state(), k.id, "claude\r", true).error(),
              "the keeper has not said yet whether its shell had its start line");

    k.send('L', "0");
    ASSERT_TRUE(events.wait([&] { return k.started() == start_not_typed; }));
    // An empty start line: the keeper is told, nothing is typed, no event.
    ASSERT_TRUE(pty_write_block(pty_state(), k.id, "", true));
    auto frame = k.next();
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->tag, 'L');
    EXPECT_EQ(frame->payload, "");
    EXPECT_EQ(k.started(), start_typed);
    EXPECT_TRUE(events.named("pty://entered/" + k.id).empty());

    // Once the block is marked typed, this start-line write sends no frame; the first frame read
    // later comes from the write after L "yes". It logs one line.
    ASSERT_TRUE(pty_write_block(pty_state(), k.id, "claude\r", true));
    EXPECT_EQ(test::log_lines_with("[pty] " + k.id + " had its start line: not typed").size(), 1u);

    // A re-attach where the keeper says it was typed; any other payload says not.
    k.send('L', "1");
    ASSERT_TRUE(events.wait([&] { return k.started() == start_typed; }));
    k.send('L', "yes");
    ASSERT_TRUE(events.wait([&] { return k.started() == start_not_typed; }));
    // Not typed, so the window sends L first and then W carrying the text.
    ASSERT_TRUE(pty_write_block(pty_state(), k.id, "claude\r", true));
    frame = k.next();
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->tag, 'L');
    frame = k.next();
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->tag, 'W');
    EXPECT_EQ(frame->payload, "claude\r");
    // An S frame on a re-attach tells that the shell was already running.
    FakeKeeper joined(false);
    joined.send('S', "");
    ASSERT_TRUE(events.wait([&] { return joined.started() == start_typed; }));
}

TEST(BlockControl, ResizeAndKillReachTheKeeperAsFrames) {
    (void)test::app_log_path();
    EventShell events;
    FakeKeeper k(true);
    // A resize goes to the keeper as R with "cols,rows" and is logged once.
    ASSERT_TRUE(pty_resize_block(pty_state(), k.id, 120, 40));
    auto frame = k.next();
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->tag, 'R');
    EXPECT_EQ(frame->payload, "120,40");
    EXPECT_EQ(test::log_lines_with("[pty] resize " + k.id + ": 120x40").size(), 1u);

    // An unknown id is answered true and logs nothing.
    EXPECT_TRUE(pty_resize_block(pty_state(), "main:nothing-here", 1, 1));
    EXPECT_TRUE(test::log_lines_with("[pty] resize main:nothing-here").empty());

    // A kill sends K with an empty payload. The keeper's X afterwards reaches no one, and the pid
    // is gone.
    pty_kill_block(pty_state(), k.id);
    frame = k.next();
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->tag, 'K');
    EXPECT_EQ(frame->payload, "");
    // The keeper would end the shell; its X must not reach the page.
    (void)keeper_frame_write(k.far.get(), 'X', "0");
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(events.named("pty://exit/" + k.id).empty());
    EXPECT_EQ(pty_pid_of(pty_state(), k.id), std::nullopt);
}

TEST(BlockOutput, EventsOfAnIdWithoutAWindowGoToEveryWindow) {
    EventShell events;
    // None of these ids names a window here: no colon, an empty label, or nothing after the colon.
    // Their events go to "*".
    for (std::string id : {std::string("lonely") + std::to_string(::getpid()), std::string(":7"), std::string("main:")}) {
        FakeKeeper k(true, id);
        k.send('O', "hello");
        ASSERT_TRUE(events.wait_output(id, "hello"));
        EXPECT_EQ(events.named("pty://output/" + id).front().target, "*") << id;
    }
}

TEST(OutputGatherer, CollectsByIntervalAndFlushesABurstAtOnce) {
    EventShell events;
    const std::string id = test::next_block_id();
    // A 30 ms interval. The 70,000-byte piece is flushed inside push itself, so the event is
    // already there when push returns.
    auto g = OutputGatherer::make(id, 30);
    g->push(std::string(70'000, 'a'));
    // Sent by the push itself: a burst does not wait for the timer.
    EXPECT_EQ(events.named("pty://output/" + id).size(), 1u);

    // Fifty short lines stay held, so there is still one event. The timer then sends them as one
    // second event, in push order.
    for (int i = 0; i < 50; ++i) g->push("line " + std::to_string(i) + "\n");
    EXPECT_EQ(events.named("pty://output/" + id).size(), 1u);
    ASSERT_TRUE(events.wait([&] { return events.named("pty://output/" + id).size() == 2; }));
    std::string expected;
    for (int i = 0; i < 50; ++i) expected += "line " + std::to_string(i) + "\n";
    EXPECT_EQ(events.named("pty://output/" + id).back().payload, expected);
    g->finish();
}

TEST(OutputGatherer, KeepsTheOrderWhenTheFlusherAndABurstRace) {
    EventShell events;
    // A 300 µs delay on each event and a 1 ms interval make the timer's flushes overlap the
    // bursts. Pieces where i % 97 == 0, 31 of them, are 70,000 bytes and flush from push.
    events.emit_delay_us = 300;
    const std::string id = test::next_block_id();
    auto g = OutputGatherer::make(id, 1);
    std::string expected;
    for (int i = 0; i < 3000; ++i) {
        // A pause every 50 pieces lets the timer fire between pushes.
        if (i % 50 == 0) std::this_thread::sleep_for(std::chrono::microseconds(700));
        // Mostly small pieces, now and then one that overflows at once.
        std::string piece = i % 97 == 0 ? std::string(70'000, static_cast<char>('A' + i % 26)) : "<" + std::to_string(i) + ">";
        expected += piece;
        g->push(piece);
    }
    // finish sends whatever is still held, so the joined output must equal everything pushed.
    g->finish();
    EXPECT_TRUE(events.output(id) == expected) << "the output came out of order";
}

TEST(OutputGatherer, ReadsItsIntervalFromTheSettings) {
    struct Case {
        const char* settings;
        unsigned ms;
    };
    // 10 and 32 are taken as is. 33, -1, 10.5, 10.0 written as a float, the string "10", a term
    // that is not an object, text that is not JSON and an array all give 0. A missing file gives 0
    // too.
    const Case cases[] = {
        {R"({"term": {"gatherMs": 10}})", 10}, {R"({"term": {"gatherMs": 32}})", 32}, {R"({"term": {"gatherMs": 33}})", 0},
        {R"({"term": {"gatherMs": -1}})", 0},  {R"({"term": {"gatherMs": 10.5}})", 0}, {R"({"term": {"gatherMs": 10.0}})", 0},
        {R"({"term": {"gatherMs": "10"}})", 0}, {R"({"term": 10})", 0},               {"not json", 0},
        {"[]", 0},
    };
    for (const auto& c : cases) {
        test::write_file(settings_folder() / "settings.json", c.settings);
        EXPECT_EQ(gather_ms_read(), c.ms) << c.settings;
    }
    std::filesystem::remove(settings_folder() / "settings.json");
    EXPECT_EQ(gather_ms_read(), 0u);
}

TEST(OutputGatherer, TimingLogsTheTotalsAtEachBlocksEnd) {
    (void)test::app_log_path();
    EventShell events;
    const auto before = test::log_lines_with("[timing] handing output to the window: ").size();
    ::setenv("SORVIN_TIMING", "", 1);
    auto g = OutputGatherer::make(test::next_block_id(), 0);
    g->push("12345");
    g->finish();
    // A second finish adds no log line, so the count rises by exactly one.
    g->finish();  // once only
    ::unsetenv("SORVIN_TIMING");
    auto lines = test::log_lines_with("[timing] handing output to the window: ");
    ASSERT_EQ(lines.size(), before + 1);
    // Five bytes is the "12345" pushed.
    EXPECT_TRUE(lines.back().ends_with(" ms for 5 bytes")) << lines.back();
}

// Both finish and dropping the gatherer must end its block-gather thread.
TEST(OutputGatherer, ItsFlusherEndsWithItsFinishOrItsEnd) {
    EventShell events;
    for (bool finish : {true, false}) {
        const std::size_t before = test::threads_named("block-gather");
        auto g = OutputGatherer::make(test::next_block_id(), 30);
        EXPECT_TRUE(test::threads_named_at_least("block-gather", before + 1));
        g->push("x");
        if (finish) {
            g->finish();
        } else {
            g.reset();
        }
        EXPECT_TRUE(test::threads_named_at_most("block-gather", before)) << (finish ? "finished" : "dropped");
    }
}

TEST(BlockOutput, TheGathererOfABlockEndsWhenTheBlockEnds) {
    EventShell events;
    // gatherMs 20 is read when the block starts, which gives it a gatherer thread. The file is
    // then removed so later tests see no settings. The X frame ends the block and, with it, that
    // thread.
    test::write_file(settings_folder() / "settings.json", R"({"term": {"gatherMs": 20}})");
    const std::size_t before = test::threads_named("block-gather");
    FakeKeeper k(true);
    std::filesystem::remove(settings_folder() / "settings.json");
    EXPECT_TRUE(test::threads_named_at_least("block-gather", before + 1));
    k.send('O', "gathered");
    ASSERT_TRUE(events.wait_output(k.id, "gathered"));
    k.send('X', "0");
    ASSERT_TRUE(events.wait([&] { return !events.named("pty://exit/" + k.id).empty(); }));
    EXPECT_TRUE(test::threads_named_at_most("block-gather", before));
}

}  // namespace
}  // namespace sorvin
