// The keeper process end to end: the real program in its keeper mode, a real
// shell on its pseudo-terminal, and a frame-level client on its socket.
#include <gtest/gtest.h>

#include <sys/ioctl.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <algorithm>
#include <charconv>
#include <string>

#include "keeper/keeper.hpp"
#include "keeper/keeper_client.hpp"
#include "support/temp_dir.hpp"

namespace sorvin {
namespace {

using namespace keeper_test;
namespace fs = std::filesystem;

// The shell most tests run; keeper_start gives it PS1 set to "$ ", so its prompt is exactly "$ ".
const std::vector<std::string> plain_shell{"/bin/sh"};

// A keeper of /bin/sh, attached, past its first prompt (typing before it
// would come back as the terminal's echo ahead of the prompt).
struct Attached {
    Process keeper;
    // Empty when no connection was made by the deadline, so every caller checks it before use.
    std::optional<Client> client;
};

// Starts the keeper with the given lines, cols and rows, connects, and reads to the first "$ ".
// Every frame read so far stays in client->seen, which is how tests find the P frame at
// seen.at(0).
Attached attach_shell(const fs::path& socket, std::optional<std::string> lines = std::nullopt,
                      const std::string& cols = "80", const std::string& rows = "24") {
    Attached a{keeper_start(socket, plain_shell, lines, cols, rows), std::nullopt};
    a.client = Client::connect(socket);
    if (a.client) {
        // An EXPECT, not an ASSERT: gtest's ASSERT macros return from the function, which needs a
        // void return type.
        EXPECT_TRUE(a.client->output_until("$ "));
    }
    return a;
}

// Keeps the order the frames came in, so at(0) is the first frame read on the connection.
std::vector<char> tags(const std::vector<KeeperFrame>& frames) {
    std::vector<char> out;
    for (const auto& f : frames) out.push_back(f.tag);
    return out;
}

// Types a command and gathers output until the marker it prints appears.
std::string run_line(Client& c, const std::string& command, const std::string& until) {
    // The typed "\r" stands for Enter. The terminal echoes the typed line back as output, so
    // markers are built with shell arithmetic: "echo first-$((20+1))" echoes with "$((20+1))" in
    // it, and only the command's own output holds "first-21".
    EXPECT_TRUE(c.send('W', command + "\r"));
    std::string out;
    // The gathered text includes the echo of the command, so callers check only for the marker or
    // for what must be missing.
    EXPECT_TRUE(c.output_until(until, &out)) << "got: " << out;
    return out;
}

// Empty text gives false; "-1" gives false because only the characters '0' to '9' count.
bool all_digits(const std::string& s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char ch) { return ch >= '0' && ch <= '9'; });
}

TEST(Keeper, FirstAttachGetsPidLinesEmptySnapshotThenTheKeptOutput) {
    struct Case {
        const char* name;
        std::optional<std::string> lines;
        bool l_frame;
    };
    // Only the value "1" adds an L frame. In every case the shell prints "lines=unset", because
    // keeper_start takes the variable out of the test's environment and, when set, it stays out of
    // the shell's.
    const Case cases[] = {
        {"lines flag 1", "1", true},
        {"no lines variable", std::nullopt, false},
        {"lines variable true", "true", false},
        {"lines variable 11", "11", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        fs::path socket = dir / "main_1.sock";
        // exec replaces the shell with cat in the same process, so the pid in the P frame is the
        // keeper's only child throughout.
        Process keeper = keeper_start(
            socket, {"/bin/sh", "-c", "echo lines=${SORVIN_KEEPER_LINES-unset}; exec cat"}, c.lines);
        // Once cat runs, the shell's line is out before anyone attached.
        ASSERT_TRUE(eventually([&] {
            // The child's name turns to "cat" only after the exec, which runs after echo, so the
            // line is already out before the test connects.
            auto kids = children_of(keeper.pid());
            return !kids.empty() && process_name(kids[0]) == "cat";
        }));
        auto client = Client::connect(socket);
        ASSERT_TRUE(client);

        auto p = client->next();
        ASSERT_TRUE(p);
        EXPECT_EQ(p->tag, 'P');
        ASSERT_TRUE(all_digits(p->payload)) << p->payload;
        // The P payload is the shell's pid in decimal, and it must name the one direct child of
        // the keeper.
        EXPECT_EQ(children_of(keeper.pid()), std::vector<pid_t>{std::stoi(p->payload)});
        // On a fresh keeper the L payload is "0". The re-attach test sees "1" after an earlier
        // window sent an L frame.
        if (c.l_frame) {
            auto l = client->next();
            ASSERT_TRUE(l);
            EXPECT_EQ(l->tag, 'L');
            EXPECT_EQ(l->payload, "0");
        }
        auto s = client->next();
        ASSERT_TRUE(s);
        EXPECT_EQ(s->tag, 'S');
        // A first attach gets an empty snapshot even though the shell has already printed; that
        // earlier output comes as O frames instead.
        EXPECT_EQ(s->payload, "");
        std::string out;
        EXPECT_TRUE(client->output_until("lines=unset\r\n", &out)) << out;
        ASSERT_FALSE(client->seen.empty());
        // seen holds only the frames output_until read, which all come after the S frame, so the
        // kept line opens with an O.
        EXPECT_EQ(client->seen.front().tag, 'O');
    }
}

// A keeper is started for every block: it must not carry the window's
// libraries, which cost it a tenth of a second and tens of MiB.
TEST(Keeper, AKeeperLoadsNoWindowLibrary) {
    test::TempDir dir;
    Attached a = attach_shell(dir / "main_1.sock");
    ASSERT_TRUE(a.client);
    // /proc/<pid>/maps lists every file mapped into the keeper, shared libraries included, so a
    // library name missing from it means the library is not loaded.
    std::string maps = test::read_file(fs::path("/proc") / std::to_string(a.keeper.pid()) / "maps");
    ASSERT_FALSE(maps.empty());
    for (const char* library : {"libgtk-3", "libwebkit2gtk", "libgdk-3", "libsorvin-window"}) {
        EXPECT_EQ(maps.find(library), std::string::npos) << library;
    }
}

TEST(Keeper, TypingReachesTheShellAndItsOutputComesBack) {
    test::TempDir dir;
    auto a = attach_shell(dir / "main_2.sock");
    ASSERT_TRUE(a.client);
    // The marker starts with "\r\n" because the echoed "echo hi\r\n" already ends in "hi\r\n";
    // only the command's output follows a line end.
    std::string out = run_line(*a.client, "echo hi", "\r\nhi\r\n");
    for (const auto& f : a.client->seen) {
        EXPECT_TRUE(f.tag == 'P' || f.tag == 'S' || f.tag == 'O') << f.tag;
        if (f.tag == 'O') {
            // The keeper sends output in O frames of at most 8192 bytes each.
            EXPECT_LE(f.payload.size(), 8192u);
        }
    }
    // seen starts at the connect, so the P and S frames of the attach come before any output.
    EXPECT_EQ(tags(a.client->seen).at(0), 'P');
    EXPECT_EQ(tags(a.client->seen).at(1), 'S');
}

TEST(Keeper, ReattachGetsTheScrollBackAsSnapshotAndNoOldOutput) {
    test::TempDir dir;
    fs::path socket = dir / "main_3.sock";
    // "1" turns on the L frames that the re-attach checks below.
    auto a = attach_shell(socket, "1");
    ASSERT_TRUE(a.client);
    run_line(*a.client, "echo first-$((20+1))", "first-21\r\n");
    // The payload is arbitrary: after any L frame the next attach reports "1".
    ASSERT_TRUE(a.client->send('L', "whatever"));
    a.client->close();

    auto again = Client::connect(socket);
    ASSERT_TRUE(again);
    auto p = again->next();
    ASSERT_TRUE(p);
    EXPECT_EQ(p->tag, 'P');
    auto l = again->next();
    ASSERT_TRUE(l);
    EXPECT_EQ(l->tag, 'L');
    EXPECT_EQ(l->payload, "1");
    auto s = again->next();
    ASSERT_TRUE(s);
    EXPECT_EQ(s->tag, 'S');
    // The output of the first window comes back inside the snapshot.
    EXPECT_NE(s->payload.find("first-21\r\n"), std::string::npos) << s->payload;

    std::string out = run_line(*again, "echo second-$((20+2))", "second-22\r\n");
    // Output that reached the first window as O frames is not repeated as O frames to the second.
    EXPECT_EQ(out.find("first-21"), std::string::npos) << "old output came again as O: " << out;
}

TEST(Keeper, SnapshotRestoresTheScreenThenKeepsExactlyTheLast262144Bytes) {
    test::TempDir dir;
    fs::path socket = dir / "main_4.sock";
    // head and tr give 300000 bytes of 'a', then END: 300003 bytes in all, more than the 262144
    // kept.
    Process keeper = keeper_start(socket, {"/bin/sh", "-c", "head -c 300000 /dev/zero | tr '\\0' a; printf END; exec cat"});
    auto first = Client::connect(socket);
    ASSERT_TRUE(first);
    ASSERT_TRUE(first->output_until("END"));
    first->close();

    auto again = Client::connect(socket);
    ASSERT_TRUE(again);
    ASSERT_EQ(again->next()->tag, 'P');
    auto s = again->next();
    ASSERT_TRUE(s);
    ASSERT_EQ(s->tag, 'S');
    // The screen the dropped bytes drew comes first (a screen of a's), then
    // the newest bytes.
    const std::string kept = std::string(262144 - 3, 'a') + "END";
    // Strictly longer: a screen restore comes ahead of the kept bytes.
    ASSERT_GT(s->payload.size(), kept.size());
    EXPECT_TRUE(s->payload.ends_with(kept));
    const std::string restore = s->payload.substr(0, s->payload.size() - kept.size());
    EXPECT_NE(restore.find(std::string(80, 'a')), std::string::npos) << restore;
    // At most one 80 by 24 screen of 1920 cells plus 256 bytes of control text, so under 2176
    // bytes.
    EXPECT_LT(restore.size(), 80u * 24u + 256u);
}

TEST(Keeper, ResizeFramesSetTheTerminalSizeAndBadOnesChangeNothing) {
    test::TempDir dir;
    // stty size prints rows before columns, so a 100 by 30 terminal shows as "30 100".
    auto a = attach_shell(dir / "main_5.sock", std::nullopt, "100", "30");
    ASSERT_TRUE(a.client);
    run_line(*a.client, "stty size", "30 100\r\n");

    // Wrong separator, missing fields, values over 65535, a sign other than '+', non-digit bytes,
    // and three fields. send only tells that the bytes were written, not whether the keeper took
    // them.
    const std::string bad[] = {"120x40", ",40", "120,", "", "70000,40", "120,65536", "-1,40", "12\xff,40", "a,b", "120,40,5"};
    for (const auto& payload : bad) ASSERT_TRUE(a.client->send('R', payload));
    std::string out = run_line(*a.client, "stty size; echo sized-$((1+1))", "sized-2\r\n");
    // The old size printed right before the marker shows that none of the bad frames changed the
    // terminal.
    EXPECT_NE(out.find("30 100\r\nsized-2"), std::string::npos) << out;

    ASSERT_TRUE(a.client->send('R', "120,40"));
    run_line(*a.client, "stty size", "40 120\r\n");
    // A leading '+' on each number is accepted, as the ResizePayloads cases below also show.
    ASSERT_TRUE(a.client->send('R', "+90,+20"));
    run_line(*a.client, "stty size", "20 90\r\n");
}

TEST(Keeper, SizeArgumentsThatAreNotNumbersGiveEightyByTwentyFour) {
    test::TempDir dir;
    // Arguments that are not numbers, like "abc" and an empty rows value, fall back to 80 columns
    // and 24 rows.
    auto a = attach_shell(dir / "main_6.sock", std::nullopt, "abc", "");
    ASSERT_TRUE(a.client);
    run_line(*a.client, "stty size", "24 80\r\n");
}

TEST(Keeper, KillFrameHangsUpTheShellRemovesTheSocketAndEndsAtOnce) {
    test::TempDir dir;
    fs::path socket = dir / "main_7.sock";
    auto a = attach_shell(socket);
    ASSERT_TRUE(a.client);
    ASSERT_EQ(a.client->seen.at(0).tag, 'P');
    // The P frame from attach_shell gives the shell's pid, which is needed to watch its children
    // and its end.
    pid_t shell = std::stoi(a.client->seen.at(0).payload);
    // A command is running in the foreground when the kill comes.
    ASSERT_TRUE(a.client->send('W', "sleep 1000\r"));
    // Waits until sleep is running as the shell's child, so the kill comes while a foreground
    // command is busy.
    ASSERT_TRUE(eventually([&] {
        auto kids = children_of(shell);
        return !kids.empty() && process_name(kids[0]) == "sleep";
    }));
    ASSERT_TRUE(a.client->send('K', ""));
    // The keeper exits 0 on a kill frame, whatever the shell does.
    EXPECT_EQ(a.keeper.wait(), 0);
    EXPECT_FALSE(path_exists(socket));
    EXPECT_TRUE(eventually([&] { return !test::process_alive(shell); }));
    // Nothing is sent back.
    auto after = a.client->next();
    // next gives nothing at the end of the stream or after the receive timeout; the only thing
    // forbidden here is an X frame.
    EXPECT_FALSE(after && after->tag == 'X');
}

TEST(Keeper, AKillEndsTheKeeperWhileItsOutputWaitsOnAWindowThatStoppedReading) {
    test::TempDir dir;
    fs::path socket = dir / "main_8.sock";
    auto a = attach_shell(socket);
    ASSERT_TRUE(a.client);
    // A shell that ignores the hang-up keeps the terminal open and its output
    // coming, so only the keeper's own end can stop the thread that relays it.
    ASSERT_TRUE(a.client->send('W', "trap '' HUP; yes\r"));
    ASSERT_TRUE(a.client->output_until("y\r\ny\r\n"));
    // The window reads nothing more: its buffer fills until the keeper's
    // writes wait, and what waits in it stops growing.
    int last = -1;
    int same = 0;
    // FIONREAD gives the bytes waiting unread on the client's socket. Three equal readings in a
    // row, 20 ms apart, count as full; last starts at -1, so the first reading never counts.
    ASSERT_TRUE(eventually([&] {
        std::this_thread::sleep_for(20ms);
        int waiting = 0;
        if (::ioctl(a.client->fd(), FIONREAD, &waiting) != 0) return false;
        same = waiting == last ? same + 1 : 0;
        last = waiting;
        return same >= 3;
    }));
    // The kill is written while the keeper's own writes to this window are blocked.
    ASSERT_TRUE(a.client->send('K', ""));
    EXPECT_EQ(a.keeper.wait(), 0);
    EXPECT_FALSE(path_exists(socket));
}

TEST(Keeper, AKillFromAConnectionThatClosedBeforeItsTurnIsStillObeyed) {
    test::TempDir dir;
    fs::path socket = dir / "main_15.sock";
    auto a = attach_shell(socket);
    ASSERT_TRUE(a.client);
    // While the window is attached, a sweep's connection waits in the queue;
    // it sends its kill and is gone long before the keeper turns to it.
    {
        auto sweep = keeper_socket_connect(socket);
        ASSERT_TRUE(sweep);
        ASSERT_TRUE(keeper_frame_write(sweep->get(), 'K', ""));
    }
    // Letting the window go is what makes the keeper turn to the queued connection and read its
    // kill.
    a.client->close();
    EXPECT_EQ(a.keeper.wait(), 0);
    EXPECT_FALSE(path_exists(socket));
}

TEST(Keeper, ShellEndWhileAttachedSendsTheExitCodeLastAndEndsWhenTheConnectionCloses) {
    test::TempDir dir;
    fs::path socket = dir / "main_8.sock";
    auto a = attach_shell(socket);
    ASSERT_TRUE(a.client);
    // exit 3 ends the shell while the window is still attached.
    ASSERT_TRUE(a.client->send('W', "echo bye; exit 3\r"));
    std::optional<KeeperFrame> x;
    std::string out;
    // Frames are read until the X frame, which comes after all output.
    while (auto f = a.client->next()) {
        if (f->tag == 'X') {
            x = f;
            break;
        }
        if (f->tag == 'O') out += f->payload;
    }
    ASSERT_TRUE(x);
    EXPECT_EQ(x->payload, "3");
    EXPECT_NE(out.find("bye\r\n"), std::string::npos) << out;
    // The keeper serves the connection until the window lets go of it; its
    // socket went with the shell, so a window coming back starts afresh.
    EXPECT_TRUE(a.keeper.running());
    EXPECT_FALSE(path_exists(socket));
    a.client->close();
    EXPECT_EQ(a.keeper.wait(), 0);
    EXPECT_FALSE(path_exists(socket));
}

TEST(Keeper, ShellEndWithNobodyAttachedEndsTheKeeper) {
    test::TempDir dir;
    fs::path socket = dir / "main_9.sock";
    // The shell reads one line and exits 5; the keeper still exits 0, as checked below.
    Process keeper = keeper_start(socket, {"/bin/sh", "-c", "read line; exit 5"});
    {
        auto client = Client::connect(socket);
        ASSERT_TRUE(client);
        // The client is closed at the end of this block, so nobody is attached when the shell
        // ends.
        ASSERT_TRUE(client->send('W', "\r"));
    }
    EXPECT_EQ(keeper.wait(), 0);
    EXPECT_FALSE(path_exists(socket));
    // With the path gone, a new connection fails.
    EXPECT_FALSE(keeper_socket_connect(socket));
}

TEST(Keeper, AKeeperWhoseSocketWasRemovedStillEndsWithItsShellAndSparesANewSocket) {
    test::TempDir dir;
    fs::path socket = dir / "main_10.sock";
    fs::path gate = dir / "gate";
    // The shell ends once the test has removed the socket and a second keeper
    // has bound the same path.
    Process old_keeper = keeper_start(socket, {"/bin/sh", "-c", "while [ ! -e " + gate.string() + " ]; do sleep 0.02; done"});
    ASSERT_TRUE(eventually([&] { return path_exists(socket); }));
    // The old keeper keeps running after its path is removed; the new keeper then binds the same
    // path.
    fs::remove(socket);
    Process new_keeper = keeper_start(socket, {"/bin/sh", "-c", "exec cat"});
    ASSERT_TRUE(eventually([&] { return path_exists(socket); }));
    test::write_file(gate, "");

    EXPECT_EQ(old_keeper.wait(), 0);
    // On its way out the old keeper must leave this path alone, since it now belongs to the new
    // keeper.
    EXPECT_TRUE(path_exists(socket)) << "the old keeper removed the new keeper's socket";
    auto client = Client::connect(socket);
    ASSERT_TRUE(client);
    auto p = client->next();
    ASSERT_TRUE(p);
    EXPECT_EQ(p->tag, 'P');
    EXPECT_TRUE(new_keeper.running());
}

TEST(Keeper, SurvivesAClientKilledMidFrame) {
    test::TempDir dir;
    fs::path socket = dir / "main_11.sock";
    auto a = attach_shell(socket);
    ASSERT_TRUE(a.client);
    // The first window is let go, so the keeper turns to the next connection.
    a.client->close();

    // A client process that announces 100 bytes of typing, sends 10, and is
    // killed once they are out.
    int sent[2];
    ASSERT_EQ(::pipe(sent), 0);
    pid_t killed = ::fork();
    if (killed == 0) {
        auto fd = keeper_socket_connect(socket);
        if (!fd) ::_exit(1);
        // A 5-byte head with tag W and a length of 100 in its last byte, then "echo half": 14
        // bytes, far short of the announced payload.
        std::string partial("W\0\0\0\x64" "echo half", 14);
        (void)socket_write_all(fd->get(), partial);
        (void)!::write(sent[1], "x", 1);
        ::pause();
        ::_exit(0);
    }
    ::close(sent[1]);
    char got;
    // Waiting for the child's byte makes sure the partial frame is written before the kill.
    ASSERT_EQ(::read(sent[0], &got, 1), 1);
    ::close(sent[0]);
    ::kill(killed, SIGKILL);
    int st;
    ::waitpid(killed, &st, 0);

    auto again = Client::connect(socket);
    ASSERT_TRUE(again);
    std::string out = run_line(*again, "echo alive-$((1+1))", "alive-2\r\n");
    // The cut-off frame never reaches the shell as typing.
    EXPECT_EQ(out.find("echo half"), std::string::npos);
    EXPECT_TRUE(a.keeper.running());
}

TEST(Keeper, ABadFrameClosesOnlyThatConnection) {
    struct Case {
        const char* name;
        std::string bytes;
    };
    const Case cases[] = {
        {"a length of 4 GiB", std::string("W\xff\xff\xff\xff", 5)},
        {"a length one past the cap", [] {
             std::string head(5, '\0');
             // Writes a 5-byte head for tag W with a length one above keeper_frame_max.
             keeper_frame_head_put(head.data(), 'W', keeper_frame_max + 1);
             return head;
         }()},
        {"random bytes", [] {
             std::string junk;
             // A fixed seed gives the same bytes on every run; OR-ing with 0x80 gives each byte a
             // value of 0x80 or above.
             unsigned x = 12345;
             for (int i = 0; i < 4096; ++i) {
                 x = x * 1103515245 + 12345;
                 junk.push_back(static_cast<char>(0x80 | (x >> 24)));
             }
             return junk;
         }()},
    };
    test::TempDir dir;
    fs::path socket = dir / "main_12.sock";
    auto a = attach_shell(socket);
    ASSERT_TRUE(a.client);
    a.client->close();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto bad = Client::connect(socket);
        ASSERT_TRUE(bad);
        ASSERT_TRUE(bad->send_raw(c.bytes));
        // The keeper closes the connection: the stream ends after whatever it
        // had already sent.
        while (auto f = bad->next()) {
            // Before closing, the keeper sends only what an attach gets: no X frame, since the
            // shell lives on.
            ASSERT_TRUE(f->tag == 'P' || f->tag == 'S' || f->tag == 'O') << f->tag;
        }
        // A bad frame ends only its connection; the keeper and the shell keep running.
        EXPECT_TRUE(a.keeper.running());
    }
    auto good = Client::connect(socket);
    ASSERT_TRUE(good);
    run_line(*good, "echo still-$((2+2))", "still-4\r\n");
}

TEST(Keeper, FramesOfUnknownTagsAreReadWholeAndIgnored) {
    test::TempDir dir;
    auto a = attach_shell(dir / "main_13.sock");
    ASSERT_TRUE(a.client);
    // An unknown tag and an O frame sent by the client are both read whole and dropped. An empty W
    // sends no typing.
    ASSERT_TRUE(a.client->send('Z', "echo ignored\r"));
    ASSERT_TRUE(a.client->send('O', "echo ignored\r"));
    ASSERT_TRUE(a.client->send('W', ""));
    std::string out = run_line(*a.client, "echo after-$((3+3))", "after-6\r\n");
    EXPECT_EQ(out.find("ignored"), std::string::npos) << out;
}

// Output racing an attach is neither lost nor doubled: the snapshot and the
// O frames after it join into exactly what the shell printed.
TEST(Keeper, OutputDuringAttachIsNeitherLostNorDoubled) {
    test::TempDir dir;
    fs::path socket = dir / "main_14.sock";
    // The shell prints numbered lines for a while, so attaches land in the
    // middle of the stream.
    Process keeper = keeper_start(
        socket, {"/bin/sh", "-c", "i=0; while [ $i -lt 300000 ]; do i=$((i+1)); echo $i; done; exec cat"});
    auto first = Client::connect(socket);
    ASSERT_TRUE(first);
    // After this first attach, each later attach is a re-attach and gets the kept bytes as its
    // snapshot.
    first->close();
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        auto c = Client::connect(socket);
        ASSERT_TRUE(c);
        std::string text;
        bool ended = false;
        // At most 40 frames a round, so the next round reconnects while the numbers are still
        // coming.
        for (int frames = 0; frames < 40; ++frames) {
            auto f = c->next();
            if (!f) break;
            if (f->tag == 'S' || f->tag == 'O') text += f->payload;
            // The leading "\n" makes this match only the whole last line.
            if (text.find("\n300000\r\n") != std::string::npos) {
                ended = true;
                break;
            }
        }
        // From the first whole line on, every number follows the one before.
        auto start = text.find("\r\n");
        ASSERT_NE(start, std::string::npos);
        long previous = -1;
        std::size_t at = start + 2;
        while (true) {
            auto end = text.find("\r\n", at);
            if (end == std::string::npos) break;
            long n = 0;
            auto [ptr, ec] = std::from_chars(text.data() + at, text.data() + end, n);
            // The whole line must parse as one number: ptr stops at the "\r\n", so stray bytes
            // fail. In "…98\r\n99\r\n100\r\n" the lines after the first line end give 99 then 100.
            ASSERT_TRUE(ec == std::errc() && ptr == text.data() + end) << text.substr(at, end - at);
            if (previous >= 0) {
                ASSERT_EQ(n, previous + 1);
            }
            previous = n;
            at = end + 2;
        }
        EXPECT_GE(previous, 0) << "no whole line came";
        // Once 300000 is seen there is nothing new for later rounds to check.
        if (ended) break;
    }
}

TEST(Keeper, SignalsToTheStartingProcessGroupDoNotReachTheKeeper) {
    test::TempDir dir;
    fs::path socket = dir / "main_16.sock";
    // A stand-in for the window: the leader of its own process group, as a
    // program started from a terminal is; the keeper starts as its child.
    std::vector<std::string> args = keeper_argv(socket, "80", "24", {"/bin/cat"});
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t window = ::fork();
    if (window == 0) {
        ::setpgid(0, 0);
        if (::fork() == 0) {
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::pause();
        ::_exit(0);
    }
    ::setpgid(window, window);
    auto client = Client::connect(socket);
    ASSERT_TRUE(client);

    // What a terminal sends its foreground group on Ctrl-C and on closing.
    ::kill(-window, SIGINT);
    ::kill(-window, SIGHUP);
    int st;
    ::waitpid(window, &st, 0);
    EXPECT_TRUE(WIFSIGNALED(st));

    // The keeper's shell here is /bin/cat, so the typed text comes back through the terminal.
    run_line(*client, "still here", "still here\r\n");
    ASSERT_TRUE(client->send('K', ""));
    // The keeper is a grandchild this test cannot wait for, so its end is watched through its
    // socket path.
    EXPECT_TRUE(eventually([&] { return !path_exists(socket); }));
}

TEST(KeeperUsage, BadUsagePrintsTheUsageLineAndExitsTwo) {
    const std::string usage = "sorvin --keeper <socket> <cols> <rows> [cwd] -- <shell> [args\xE2\x80\xA6]\n";
    // Each case is missing an argument or a shell after "--"; the last gives an empty socket path.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"/tmp/x.sock"},
        {"/tmp/x.sock", "80"},
        {"/tmp/x.sock", "80", "24"},
        {"/tmp/x.sock", "80", "24", "--"},
        {"", "80", "24", "--", "/bin/sh"},
    };
    for (const auto& rest : cases) {
        std::vector<std::string> argv{SORVIN_EXE, "--keeper"};
        argv.insert(argv.end(), rest.begin(), rest.end());
        SCOPED_TRACE(::testing::PrintToString(rest));
        Process p = Process::start(argv);
        EXPECT_EQ(p.wait(), 2);
        // stderr must hold exactly the usage line and nothing more.
        EXPECT_EQ(p.stderr_text(), usage);
    }
}

TEST(KeeperUsage, AStartThatFailsSaysWhyAndExitsOne) {
    test::TempDir dir;
    test::write_file(dir / "file", "");
    struct Case {
        const char* name;
        fs::path socket;
        std::string shell;
    };
    // A folder under a regular file cannot be made, and the shell path names no file; both must
    // leave no socket behind.
    const Case cases[] = {
        {"socket folder under a file", dir / "file" / "sub" / "k.sock", "/bin/sh"},
        {"shell that does not exist", dir / "k.sock", (dir / "no-such-shell").string()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Process p = Process::start(keeper_argv(c.socket, "80", "24", {c.shell}));
        EXPECT_EQ(p.wait(), 1);
        std::string err = p.stderr_text();
        EXPECT_TRUE(err.starts_with("keeper: ")) << err;
        EXPECT_TRUE(err.ends_with("\n")) << err;
        EXPECT_FALSE(path_exists(c.socket));
    }
}

TEST(KeeperParts, ExitCodeText) {
    EXPECT_EQ(exit_code_text(0), "0");
    EXPECT_EQ(exit_code_text(3), "3");
    EXPECT_EQ(exit_code_text(-1), "-1");
    EXPECT_EQ(exit_code_text(2147483647), "2147483647");
    // INT_MIN is written as -2147483647 - 1 because the literal 2147483648 does not fit in an int.
    EXPECT_EQ(exit_code_text(-2147483647 - 1), "-2147483648");
}

TEST(KeeperParts, ResizePayloads) {
    struct Case {
        std::string payload;
        std::optional<std::pair<int, int>> size;
    };
    // Two fields split by one comma, each 0 to 65535 with one optional leading '+'. Spaces, a
    // minus sign, a second '+', a third field and non-digit bytes are all rejected.
    const Case cases[] = {
        {"120,40", std::pair{120, 40}}, {"+120,+40", std::pair{120, 40}}, {"0,0", std::pair{0, 0}},
        {"65535,65535", std::pair{65535, 65535}}, {"120x40", std::nullopt}, {",40", std::nullopt},
        {"120,", std::nullopt}, {"65536,1", std::nullopt}, {"1,65536", std::nullopt}, {"-1,2", std::nullopt},
        {"++1,2", std::nullopt}, {" 1,2", std::nullopt}, {"1,2,3", std::nullopt}, {"\xc3\x28,1", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.payload);
        auto got = keeper_resize_parse(c.payload);
        ASSERT_EQ(got.has_value(), c.size.has_value());
        if (got) {
            EXPECT_EQ(got->cols, c.size->first);
            EXPECT_EQ(got->rows, c.size->second);
        }
    }
}

}  // namespace
}  // namespace sorvin
