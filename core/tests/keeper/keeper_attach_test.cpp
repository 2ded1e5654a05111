// Who gets the keeper and what they get: the newest window over an idle one,
// a shell that ended before any window came, and a flood that crosses a
// re-attach without a line lost or doubled.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <charconv>
#include <cstring>
#include <string>

#include "keeper/keeper.hpp"
#include "keeper/keeper_client.hpp"
#include "support/temp_dir.hpp"

namespace sorvin {
namespace {

using namespace keeper_test;
namespace fs = std::filesystem;

TEST(KeeperAttach, TheNewestWindowWinsOverOneThatNeitherReadsNorCloses) {
    test::TempDir dir;
    const fs::path socket = dir / "main_1.sock";
    Process keeper = keeper_start(socket, {"/bin/sh", "-c", "echo up; exec cat"});
    auto idle = Client::connect(socket);
    ASSERT_TRUE(idle);
    // The idle window is given its opening frames and then reads no more.
    auto other = Client::connect(socket);
    ASSERT_TRUE(other);
    pollfd p{other->fd(), POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 5000), 1) << "the new window waits behind the idle one";
    auto first = other->next();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->tag, 'P');
    // The new window types and is answered; the idle one was let go.
    ASSERT_TRUE(other->send('W', "typed\r"));
    ASSERT_TRUE(other->output_until("typed\r\n"));
    std::string idle_out;
    while (auto f = idle->next()) {
        if (f->tag == 'O') idle_out += f->payload;
    }
    EXPECT_EQ(idle_out.find("typed"), std::string::npos) << "output went on to the old window";
    ASSERT_TRUE(other->send('K', ""));
    EXPECT_EQ(keeper.wait(), 0);
}

TEST(KeeperAttach, AShellThatEndsBeforeAnyWindowCameIsToldToTheFirstWindow) {
    struct Case {
        const char* name;
        std::vector<std::string> shell;
        const char* said;
        const char* code;
    };
    const Case cases[] = {
        {"a bad option", {"/bin/bash", "--no-such-option"}, "invalid option", "2"},
        {"a shell that exits at once", {"/bin/sh", "-c", "echo leaving; exit 7"}, "leaving", "7"},
        {"/bin/false", {"/bin/false"}, "", "1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const fs::path socket = dir / "main_2.sock";
        Process keeper = keeper_start(socket, c.shell);
        // Well after the shell has ended.
        ASSERT_TRUE(eventually([&] { return path_exists(socket) && children_of(keeper.pid()).empty(); }));
        auto client = Client::connect(socket);
        ASSERT_TRUE(client);
        std::string out;
        std::optional<std::string> code;
        while (auto f = client->next()) {
            if (f->tag == 'O') out += f->payload;
            if (f->tag == 'X') code = f->payload;
            if (code) break;
        }
        EXPECT_NE(out.find(c.said), std::string::npos) << out;
        EXPECT_EQ(code, c.code);
        // That window has had the end: nobody else is told it again.
        EXPECT_FALSE(path_exists(socket));
        client->close();
        EXPECT_EQ(keeper.wait(), 0);
    }
}

// The text of `seq 1 n` as the terminal gives it.
std::string seq_text(int from, int to) {
    std::string out;
    for (int i = from; i <= to; ++i) out += std::to_string(i) + "\r\n";
    return out;
}

// A window in a process of its own that connects and reads; it says on
// `told` once it has read `bytes`, and goes on reading until it is killed.
pid_t window_that_reads(const fs::path& socket, std::size_t bytes, int told) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, socket.c_str(), sizeof addr.sun_path - 1);
    pid_t pid = ::fork();
    if (pid == 0) {
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        while (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) ::usleep(5000);
        char buf[65536];
        std::size_t got = 0;
        for (;;) {
            ssize_t n = ::read(fd, buf, sizeof buf);
            if (n <= 0) ::_exit(0);
            if (got < bytes && got + static_cast<std::size_t>(n) >= bytes) (void)!::write(told, "!", 1);
            got += static_cast<std::size_t>(n);
        }
    }
    return pid;
}

TEST(KeeperAttach, AFloodAcrossALetGoAndAKilledWindowLosesAndDoublesNoLine) {
    constexpr int count = 300'000;  // 30 bursts of 10,000 lines
    for (const bool killed : {false, true}) {
        SCOPED_TRACE(killed ? "the window process killed" : "the window let go");
        test::TempDir dir;
        const fs::path socket = dir / "main_3.sock";
        // In bursts, so the flood is still on when the second window comes.
        Process keeper = keeper_start(
            socket, {"/bin/sh", "-c",
                     "i=0; while [ $i -lt 30 ]; do seq $((i*10000+1)) $((i*10000+10000)); sleep 0.05; i=$((i+1)); done; "
                     "printf END; exec cat"});
        if (killed) {
            int told[2];
            ASSERT_EQ(::pipe(told), 0);
            pid_t window = window_that_reads(socket, 400'000, told[1]);
            pollfd p{told[0], POLLIN, 0};
            EXPECT_EQ(::poll(&p, 1, 15000), 1);
            ::close(told[0]);
            ::close(told[1]);
            ::kill(window, SIGKILL);
            int st;
            ::waitpid(window, &st, 0);
        } else {
            auto first = Client::connect(socket);
            ASSERT_TRUE(first);
            std::string some;
            while (some.size() < 400'000) {
                auto f = first->next();
                ASSERT_TRUE(f);
                if (f->tag == 'O') some += f->payload;
            }
            first->close();
        }
        auto again = Client::connect(socket);
        ASSERT_TRUE(again);
        std::string replay;
        std::string after;
        while (auto f = again->next()) {
            if (f->tag == 'S') replay = f->payload;
            if (f->tag == 'O') after += f->payload;
            if (after.ends_with("END")) break;
        }
        ASSERT_TRUE(after.ends_with("END")) << "the flood was over before the second window came";
        after.resize(after.size() - 3);
        // The replay ends in the newest kept bytes, and those and the output
        // after them are the stream's end, every line once: walk back from
        // the seam as far as the replay agrees with the stream.
        const std::string all = seq_text(1, count);
        ASSERT_TRUE(all.ends_with(after)) << "the output after the replay is not the stream's end";
        const std::size_t seam = all.size() - after.size();
        std::size_t agree = 0;
        while (agree < replay.size() && agree < seam && replay[replay.size() - 1 - agree] == all[seam - 1 - agree]) ++agree;
        EXPECT_GE(agree + 16, keeper_scrollback_limit) << "the replay does not end in the newest bytes of the limit, "
                                                        << "or a line was lost or doubled at the seam";
        ASSERT_TRUE(again->send('K', ""));
        EXPECT_EQ(keeper.wait(), 0);
    }
}

}  // namespace
}  // namespace sorvin
