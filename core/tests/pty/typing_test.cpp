/*
 * Checks how typed input is planned and how it reaches a block's terminal. typing_plan turns input
 * into timed pieces. pty_write_block is run against a live block whose shell starts a raw-mode
 * reader that logs each read with a timestamp, so the tests see which bytes arrived together and
 * how far apart. Each block test sets up in the same order: settings, a fresh id with its guard, a
 * spawn, then writes, then waits on events rather than fixed sleeps. The last test drives the
 * remote typing gate, whose backlog count pty_write_block also updates.
 */
#include <gtest/gtest.h>

#include "pty/block_fixture.hpp"
#include "pty/typing.hpp"
#include "remote/blocks.hpp"
#include "support/app_log.hpp"

namespace sorvin {
namespace {

using namespace std::chrono_literals;
using test::EventShell;

// Copies each planned piece into an owned string paired with its pause, so a whole plan compares
// with a literal list in one EXPECT_EQ.
std::vector<std::pair<std::uint64_t, std::string>> pieces_of(const TypingPlan& p) {
    std::vector<std::pair<std::uint64_t, std::string>> out;
    for (const auto& piece : p.pieces) out.emplace_back(piece.pause_ms, std::string(piece.bytes));
    return out;
}

TEST(TypingPlan, CutsLongLinesSoEnterComesApart) {
    using Pieces = std::vector<std::pair<std::uint64_t, std::string>>;
    // Thirty-nine characters plus the LF make 40, over the 32 that still go whole, so this line is
    // split.
    const std::string forty = std::string(39, 'x');
    const std::string two_byte = "\xC3\xA9";
    std::string twenty_wide;
    // Twenty two-byte characters make 40 bytes but only 20 characters; with the LF that is 21
    // characters in 41 bytes and stays whole, so the limit counts characters, not bytes.
    for (int i = 0; i < 20; ++i) twenty_wide += two_byte;
    struct Case {
        const char* what;
        std::string data;
        Pieces pieces;
        // The sum of the bytes in the pieces that go out: in the CR LF case 40 letters plus one CR
        // give 41, not the 42 bytes handed in.
        std::uint64_t counted;
    };
    // A line is cut only when it ends in a line end and, with that end, runs past 32 characters:
    // the text goes at once and a lone CR follows 250 ms later. A leading slash followed by a
    // non-digit sends the command word and its space first, then the rest 100 ms on, but never an
    // empty argument piece.
    const Case cases[] = {
        {"a 40-character line ending in LF: the text, then a CR", forty + "\n", {{0, forty}, {250, "\r"}}, 40},
        {"a 31-byte line ending in CR LF is whole", std::string(29, 'a') + "\r\n", {{0, std::string(29, 'a') + "\r\n"}}, 31},
        {"21 characters in 41 bytes are whole", twenty_wide + "\n", {{0, twenty_wide + "\n"}}, 41},
        {"33 characters with the line end are split", std::string(32, 'b') + "\r", {{0, std::string(32, 'b')}, {250, "\r"}}, 33},
        {"32 characters with the line end are whole", std::string(31, 'b') + "\r", {{0, std::string(31, 'b') + "\r"}}, 32},
        {"CR LF becomes one CR", std::string(40, 'c') + "\r\n", {{0, std::string(40, 'c')}, {250, "\r"}}, 41},
        {"a slash command goes first, its argument 100 ms later",
         "/model claude-opus-4-with-a-long-name-indeed\r",
         {{0, "/model "}, {100, "claude-opus-4-with-a-long-name-indeed"}, {250, "\r"}}, 45},
        {"a slash then a digit is no command", "/1 " + std::string(40, 'd') + "\r", {{0, "/1 " + std::string(40, 'd')}, {250, "\r"}}, 44},
        {"a command name to the end of the line", "/" + std::string(40, 'e') + "\r", {{0, "/" + std::string(40, 'e')}, {250, "\r"}}, 42},
        {"a command whose space ends the text", "/" + std::string(40, 'f') + " \r", {{0, "/" + std::string(40, 'f') + " "}, {250, "\r"}}, 43},
        {"a line end in the middle only: whole", std::string(20, 'g') + "\n" + std::string(20, 'g'), {{0, std::string(20, 'g') + "\n" + std::string(20, 'g')}}, 41},
        {"a keystroke", "a", {{0, "a"}}, 1},
    };
    for (const auto& c : cases) {
        TypingPlan plan = typing_plan(c.data);
        EXPECT_EQ(pieces_of(plan), c.pieces) << c.what;
        // counted is checked on its own because it is not the length of the input whenever CR LF
        // is folded into one CR.
        EXPECT_EQ(plan.counted, c.counted) << c.what;
    }
}

// A program in the block that reads its terminal raw and notes every read
// with its time, so the test sees what reached the shell and when.
std::string raw_reader(const std::filesystem::path& log, int reads) {
    // Prints the ready word in two halves, so the shell's echo of this command line cannot satisfy
    // a wait for it; only the running program's output can. stty raw turns off line buffering and
    // echo, so each os.read returns whatever bytes have arrived, and after the given number of
    // reads the program ends.
    return "stty raw -echo; python3 -c 'import os,sys,time\nf=open(sys.argv[1],\"w\")\nprint(\"rea\"+\"dy\",flush=True)\n"
           "for _ in range(" + std::to_string(reads) + "):\n d=os.read(0,65536); f.write(\"%.3f %s\\n\" % (time.monotonic(), d.hex())); f.flush()' '" +
           log.string() + "'\r";
}

// Parses the log back: each line holds a monotonic time in seconds and the bytes of one read in
// hex, two digits per byte, which are turned back into raw bytes.
std::vector<std::pair<double, std::string>> reads_of(const std::filesystem::path& log) {
    std::vector<std::pair<double, std::string>> out;
    std::istringstream in(test::read_file(log));
    double at;
    std::string hex;
    while (in >> at >> hex) {
        std::string bytes;
        // Steps two digits at a time; a trailing odd digit is skipped.
        for (std::size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
        out.emplace_back(at, bytes);
    }
    return out;
}

TEST(PtyWrite, ALongLineArrivesAsTheTextThenALoneCrAQuarterSecondLater) {
    EventShell events;
    test::write_block_settings(true);
    const std::string id = test::next_block_id();
    test::BlockGuard guard{id};
    ASSERT_EQ(test::spawn_block(id), Json(nullptr));
    test::TempDir dir;
    const auto log = dir / "reads";
    // The reader makes exactly two reads: one for the text and one for the CR that comes later.
    ASSERT_TRUE(pty_write_block(pty_state(), id, raw_reader(log, 2), false));
    ASSERT_TRUE(events.wait_output(id, "ready"));

    const std::string line = std::string(39, 'q');
    // Counted before the write, so the check below looks only at events that this write adds.
    const auto entered_before = events.named("pty://entered/" + id).size();
    const auto begin = std::chrono::steady_clock::now();
    ASSERT_TRUE(pty_write_block(pty_state(), id, line + "\n", false));
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 200ms);  // the quarter-second pause is not slept here
    ASSERT_TRUE(events.wait([&] { return reads_of(log).size() == 2; }));
    auto reads = reads_of(log);
    EXPECT_EQ(reads[0].second, line);
    EXPECT_EQ(reads[1].second, "\r");  // the LF never reaches the shell
    // The CR must trail the text by at least 0.2 s but clearly less than a second.
    const double gap = reads[1].first - reads[0].first;
    EXPECT_GE(gap, 0.2);
    EXPECT_LT(gap, 1.0);

    // Enter sends two events: one named for the block with a null payload aimed at main, and a
    // general one whose payload is the block id.
    auto entered = events.named("pty://entered/" + id);
    ASSERT_EQ(entered.size(), entered_before + 1);
    EXPECT_EQ(entered.back().payload, Json(nullptr));
    EXPECT_EQ(entered.back().target, "main");
    auto any = events.named("pty://entered");
    ASSERT_GE(any.size(), 1u);
    EXPECT_EQ(any.back().payload, Json(id));
}

TEST(PtyWrite, TwoCallsInARowKeepTheirOrder) {
    EventShell events;
    test::write_block_settings(false);
    const std::string id = test::next_block_id();
    test::BlockGuard guard{id};
    ASSERT_EQ(test::spawn_block(id), Json(nullptr));
    test::TempDir dir;
    const auto log = dir / "reads";
    ASSERT_TRUE(pty_write_block(pty_state(), id, raw_reader(log, 3), false));
    ASSERT_TRUE(events.wait_output(id, "ready"));
    // Forty characters plus CR make 41, past the limit, so the CR is held back 250 ms; the "z" of
    // the next call must not overtake it.
    const std::string line = std::string(40, 'w');
    ASSERT_TRUE(pty_write_block(pty_state(), id, line + "\r", false));
    ASSERT_TRUE(pty_write_block(pty_state(), id, "z", false));
    std::string later;
    // The reads after the first are joined, because CR and "z" may come in one read or two. Three
    // reads are asked for, so the reader is still running in either case.
    ASSERT_TRUE(events.wait([&] {
        auto reads = reads_of(log);
        later.clear();
        for (std::size_t i = 1; i < reads.size(); ++i) later += reads[i].second;
        return later.size() >= 2;
    })) << later;
    auto reads = reads_of(log);
    EXPECT_EQ(reads[0].second, line);
    // The second call waited behind the first call's CR, a quarter second on.
    EXPECT_EQ(later, "\rz");
    EXPECT_GE(reads[1].first - reads[0].first, 0.2);
}

TEST(PtyWrite, TwoRacingStartLinesTypeOnce) {
    (void)test::app_log_path();
    EventShell events;
    test::write_block_settings(true);
    const std::string id = test::next_block_id();
    test::BlockGuard guard{id};
    ASSERT_EQ(test::spawn_block(id), Json(nullptr));
    // Waits for the prompt so the shell is ready before the race.
    ASSERT_TRUE(events.wait_output(id, "bash-"));

    Status a, b;
    // Both threads send the same start line with the start flag set. Both calls must report
    // success, but only one may type it.
    std::thread one([&] { a = pty_write_block(pty_state(), id, "echo sta''rted\r", true); });
    std::thread two([&] { b = pty_write_block(pty_state(), id, "echo sta''rted\r", true); });
    one.join();
    two.join();
    EXPECT_TRUE(a);
    EXPECT_TRUE(b);
    ASSERT_TRUE(events.wait_output(id, "started\r\n"));
    // Gives a second copy, if one were typed, time to show before the output is checked.
    std::this_thread::sleep_for(300ms);
    const std::string out = events.output(id);
    // find and rfind agree only when the text occurs exactly once.
    EXPECT_EQ(out.find("started\r\n"), out.rfind("started\r\n"));
    EXPECT_EQ(test::log_lines_with("[pty] " + id + " had its start line: not typed").size(), 1u);

    // The keeper remembers: after a reload the start line is still not typed again.
    pty_detach_run(pty_state(), id);
    ASSERT_EQ(test::spawn_block(id), Json(nullptr));
    ASSERT_TRUE(events.wait([&] {
        auto lock = pty_sessions_lock(pty_state());
        auto it = pty_state().sessions.find(id);
        return it != pty_state().sessions.end() && it->second.shared->started.load() == start_typed;
    }));
    // A start line sent now succeeds without typing and adds a second log line.
    EXPECT_TRUE(pty_write_block(pty_state(), id, "echo sta''rted\r", true));
    EXPECT_EQ(test::log_lines_with("[pty] " + id + " had its start line: not typed").size(), 2u);
}

TEST(PtyWrite, ALargePasteIntoAShellThatDoesNotReadNeverHoldsTheCaller) {
    // Run once in the block's own terminal and once through the keeper.
    for (bool keep : {false, true}) {
        EventShell events;
        test::write_block_settings(keep);
        const std::string id = test::next_block_id();
        test::BlockGuard guard{id};
        ASSERT_EQ(test::spawn_block(id), Json(nullptr));
        // -icanon lets head take the paste without waiting for a line end, and -echo keeps the 4
        // MiB out of the output; the shell sleeps 3 s before it reads.
        ASSERT_TRUE(pty_write_block(pty_state(), id, "stty -icanon -echo; echo wai''ting; sleep 3; head -c 4194304 | wc -c\r", false));
        ASSERT_TRUE(events.wait_output(id, "waiting"));
        // 4u << 20 is 4,194,304 bytes, the count head reads and wc should print.
        const std::string paste(4u << 20, 'p');
        const auto begin = std::chrono::steady_clock::now();
        ASSERT_TRUE(pty_write_block(pty_state(), id, paste, false));
        ASSERT_TRUE(pty_write_block(pty_state(), id, "echo af''ter\r", false));
        // The shell sleeps three seconds before it reads anything, and reading
        // it all takes longer still: a call that waited for it would show.
        EXPECT_LT(std::chrono::steady_clock::now() - begin, 2500ms) << (keep ? "keeper" : "own terminal");
        // Everything arrives, in order: the whole paste, then the next line.
        EXPECT_TRUE(events.wait_output(id, "4194304", 30s)) << (keep ? "keeper" : "own terminal");
        EXPECT_TRUE(events.wait_output(id, "after", 30s)) << (keep ? "keeper" : "own terminal");
    }
}

TEST(PtyWrite, WithoutASessionItAnswersNoSuchPty) {
    EventShell events;
    // The start flag changes nothing here: without a session both calls fail the same way and send
    // no entered event.
    EXPECT_EQ(pty_write_block(pty_state(), "main:missing", "x", false).error(), "no such pty");
    EXPECT_EQ(pty_write_block(pty_state(), "main:missing", "x", true).error(), "no such pty");
    EXPECT_TRUE(events.named("pty://entered").empty());
}

TEST(PtyWrite, TheRemoteGateBoundsWhatIsOnItsWay) {
    // The pid keeps the id unique to this test process.
    const std::string id = "main:gate-" + std::to_string(::getpid());
    ASSERT_TRUE(remote_block_register(id, "abcdefgh"));
    // Marks the pair's link as just heard from, so the gate treats it as alive.
    pair_link_heard("abcdefgh");
    // A gate that returns no error lets the 65,000 bytes through and records them as the block's
    // backlog.
    ASSERT_FALSE(remote_typing_gate(id, 65'000));
    // 65,000 plus 600 is 65,600, more than the gate lets through, so the write is refused with a
    // timeout error in JSON and nothing is added.
    auto refused = pty_write_block(pty_state(), id, std::string(599, 'x') + "\r", false);
    ASSERT_FALSE(refused);
    Json e = *json_parse(refused.error());
    EXPECT_EQ(e["remote"], "timeout");
    EXPECT_EQ(typing_backlog_of(id), 65'000u);
    // 536 bytes pass the gate; with no shell to type into they are given back.
    EXPECT_EQ(pty_write_block(pty_state(), id, std::string(535, 'x') + "\r", false).error(), "no such pty");
    // The 536 bytes were given back, so the backlog is 65,000 again; 65,000 plus 536 is 65,536,
    // which the gate allowed.
    EXPECT_EQ(typing_backlog_of(id), 65'000u);

    // A link that has said nothing for 3 seconds is not alive.
    const auto later = std::chrono::steady_clock::now() + 4s;
    // The gate is asked as of a time 4 s from now, past the 3 s the link may stay silent.
    auto stale = remote_typing_gate(id, 0, later);
    ASSERT_TRUE(stale);
    EXPECT_EQ(stale->cls, "unreachable");
    // Once the link is down with the off class, the gate reports that class.
    pair_link_down("abcdefgh", remote_error_new("off", "abcdefgh", {}));
    EXPECT_EQ(remote_typing_gate(id, 0)->cls, "off");
    remote_block_gone(id);
    EXPECT_FALSE(remote_typing_gate(id, 1'000'000));  // a block its host reported gone is not checked
    remote_block_forget(id);
    // Forgetting the block drops its backlog entry entirely.
    EXPECT_EQ(typing_backlog_of(id), std::nullopt);
}

}  // namespace
}  // namespace sorvin
