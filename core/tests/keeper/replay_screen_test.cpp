// A replay must draw what the live terminal showed. Real programs (vim after
// a resize, htop past the keeper's limit) run in a real keeper; the live
// stream and the replay written into a fresh terminal are both rendered by a
// real terminal emulator (xterm.js, headless, run by node) and compared cell
// by cell, with the cursor, the active screen and the modes.
#include <gtest/gtest.h>

#include <poll.h>

#include <fmt/format.h>

#include <string>
#include <vector>

#include "base/json.hpp"
#include "keeper/keeper.hpp"
#include "keeper/keeper_client.hpp"
#include "support/run_program.hpp"
#include "support/temp_dir.hpp"

namespace sorvin {
namespace {

using namespace keeper_test;
namespace fs = std::filesystem;

// The paths are built from the source file's location, taken from __FILE__ at compile time, so the
// script and the package are looked up in the source tree.
const fs::path here = fs::path(__FILE__).parent_path();
const fs::path renderer = here / "screen_of.mjs";
const fs::path xterm_headless = here / "../../../web/node_modules/@xterm/headless";

// Each group of 3 bytes becomes 4 letters of 6 bits each; a leftover single byte gives two letters
// and "==", two leftover bytes give three letters and "=". For "M" (0x4D): v is 0x4D0000, v >> 18
// is 19 ('T') and the next 6 bits are 16 ('Q'), so "TQ==".
std::string base64(std::string_view in) {
    static constexpr char a[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    // The test i + 2 < size takes only whole groups, leaving 0, 1 or 2 bytes for the tail below.
    for (; i + 2 < in.size(); i += 3) {
        const unsigned v = (static_cast<unsigned char>(in[i]) << 16) | (static_cast<unsigned char>(in[i + 1]) << 8) |
                           static_cast<unsigned char>(in[i + 2]);
        out += {a[v >> 18], a[(v >> 12) & 63], a[(v >> 6) & 63], a[v & 63]};
    }
    if (i + 1 == in.size()) {
        const unsigned v = static_cast<unsigned char>(in[i]) << 16;
        out += {a[v >> 18], a[(v >> 12) & 63], '=', '='};
    } else if (i + 2 == in.size()) {
        const unsigned v = (static_cast<unsigned char>(in[i]) << 16) | (static_cast<unsigned char>(in[i + 1]) << 8);
        out += {a[v >> 18], a[(v >> 12) & 63], a[(v >> 6) & 63], '='};
    }
    return out;
}

// What a terminal was given, as the renderer reads it.
struct Feed {
    // One step per line: "T cols rows" opens the terminal, "W <base64>" writes bytes and "R cols
    // rows" resizes. Base64 keeps output bytes such as newlines from breaking the line format.
    std::string steps;
    Feed(int cols, int rows) { steps = "T " + std::to_string(cols) + " " + std::to_string(rows) + "\n"; }
    void write(std::string_view bytes) {
        // Empty writes are dropped, so an empty replay leaves only the T line.
        if (!bytes.empty()) steps += "W " + base64(bytes) + "\n";
    }
    void resize(int cols, int rows) { steps += "R " + std::to_string(cols) + " " + std::to_string(rows) + "\n"; }
};

// The screen xterm.js draws from a feed.
Json rendered(const Feed& feed, const fs::path& dir, const std::string& name) {
    const fs::path input = dir / (name + ".steps");
    test::write_file(input, feed.steps);
    // node is found through env on the PATH. The renderer gets the steps file and the package
    // folder, with its ".." parts resolved, and prints the drawn screen as JSON on stdout.
    auto ran = test::run_program("/usr/bin/env",
                                 {"node", renderer.string(), input.string(), fs::weakly_canonical(xterm_headless).string()}, dir);
    EXPECT_EQ(ran.status, 0) << ran.err;
    auto parsed = json_parse(ran.out);
    EXPECT_TRUE(parsed) << ran.out;
    // On a failed parse the failure is recorded and a null Json is returned, so the caller still
    // gets a value to compare.
    return parsed ? *parsed : Json();
}

// Cell-by-cell differences, readable in a failure.
std::vector<std::string> differences(const Json& live, const Json& replay) {
    std::vector<std::string> out;
    // These keys are compared as whole values; the screens below are compared cell by cell so that
    // a failure names the row and column.
    for (const char* key : {"buffer", "cursor", "modes"}) {
        if (live[key] != replay[key]) out.push_back(fmt::format("{}: live {} replay {}", key, live[key].dump(), replay[key].dump()));
    }
    for (const char* screen : {"screen", "normal"}) {
        const Json& a = live[screen];
        const Json& b = replay[screen];
        // A screen present on one side only is reported once and its cells are skipped.
        if (a.is_null() != b.is_null()) {
            out.push_back(fmt::format("{}: only one side has it", screen));
            continue;
        }
        if (a.is_null()) continue;
        // Only rows and columns present on both sides are compared, so these loops report no
        // difference in size on its own.
        for (std::size_t row = 0; row < a.size() && row < b.size(); ++row) {
            for (std::size_t col = 0; col < a[row].size() && col < b[row].size(); ++col) {
                if (a[row][col] != b[row][col]) {
                    out.push_back(fmt::format("{} row {} col {}: live {} replay {}", screen, row, col, a[row][col].dump(),
                                              b[row][col].dump()));
                }
            }
        }
    }
    return out;
}

// Reads output frames into the feed until the program has been quiet a while.
void read_quiet(Client& c, Feed& live, std::size_t* bytes = nullptr, std::chrono::milliseconds quiet = 400ms) {
    // Returns when no frame arrives within `quiet` (poll gives 0), when the connection ends, or at
    // the overall deadline. Only 'O' frames go into the feed and the byte count; other frames are
    // read and dropped.
    const auto give_up = Clock::now() + deadline;
    while (Clock::now() < give_up) {
        pollfd p{c.fd(), POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(quiet.count())) == 0) return;
        auto f = c.next();
        if (!f) return;
        if (f->tag == 'O') {
            live.write(f->payload);
            if (bytes) *bytes += f->payload.size();
        }
    }
}

// The replay a second connection gets.
std::string replay_of(const fs::path& socket) {
    // A new connection is made because the replay arrives as an 'S' frame to a client that
    // connects; frames before it are skipped.
    auto again = Client::connect(socket);
    EXPECT_TRUE(again);
    if (!again) return {};
    while (auto f = again->next()) {
        if (f->tag == 'S') return f->payload;
    }
    ADD_FAILURE() << "no S frame";
    return {};
}

// Both the renderer script and the installed headless package must exist; each test asserts this
// with a hint to run npm ci.
bool tools_here() {
    return fs::exists(renderer) && fs::exists(xterm_headless / "package.json");
}

std::vector<std::pair<std::string, std::string>> program_env(const fs::path& home) {
    // A fixed TERM and UTF-8 locale for the program, with HOME set to the test's temporary folder.
    return {{"TERM", "xterm-256color"}, {"LANG", "C.UTF-8"}, {"HOME", home.string()}};
}

TEST(KeeperReplay, VimAfterAResizeDrawsTheSameScreen) {
    ASSERT_TRUE(tools_here()) << "run npm ci in web/ for @xterm/headless";
    test::TempDir dir;
    const fs::path text = dir / "lines.txt";
    std::string lines;
    for (int i = 1; i <= 200; ++i) lines += "line " + std::to_string(i) + "\n";
    test::write_file(text, lines);
    const fs::path socket = dir / "main_1.sock";
    Process keeper = keeper_start(socket, {"/usr/bin/vim", "-u", "NONE", "-i", "NONE", "-N", text.string()}, std::nullopt,
                                  "80", "24", program_env(dir.path()));
    auto client = Client::connect(socket);
    ASSERT_TRUE(client);
    Feed live(80, 24);
    read_quiet(*client, live);
    // Keys are sent, then the resize is both sent to the keeper and recorded in the live feed at
    // the same point, so xterm.js redraws the live screen at the size the program saw before its
    // next output.
    ASSERT_TRUE(client->send('W', "50G"));
    read_quiet(*client, live);
    ASSERT_TRUE(client->send('R', "100,30"));
    live.resize(100, 30);
    read_quiet(*client, live);
    ASSERT_TRUE(client->send('W', "ohello\x1b"));
    read_quiet(*client, live);
    client->close();

    // The replay is written into a fresh terminal already at the final 100 by 30, since it must
    // draw the screen from the replay alone.
    Feed replay(100, 30);
    replay.write(replay_of(socket));
    const Json a = rendered(live, dir.path(), "live");
    const Json b = rendered(replay, dir.path(), "replay");
    // The live screen must be on the alternate buffer, otherwise vim never drew and an empty
    // comparison would pass.
    ASSERT_EQ(a["buffer"], "alternate") << "vim did not draw: " << a.dump();
    auto diff = differences(a, b);
    EXPECT_TRUE(diff.empty()) << diff.size() << " differences, the first: " << diff.front();
    (void)keeper_frame_write(keeper_socket_connect(socket)->get(), 'K', "");
}

TEST(KeeperReplay, HtopPastTheLimitDrawsTheSameScreenAndModes) {
    ASSERT_TRUE(tools_here()) << "run npm ci in web/ for @xterm/headless";
    ASSERT_TRUE(fs::exists("/usr/bin/htop")) << "htop is one of the packages scripts/install-deps.sh installs";
    test::TempDir dir;
    const fs::path socket = dir / "main_2.sock";
    Process keeper = keeper_start(socket, {"/usr/bin/htop", "-d", "1"}, std::nullopt, "160", "50", program_env(dir.path()));
    auto client = Client::connect(socket);
    ASSERT_TRUE(client);
    Feed live(160, 50);
    std::size_t bytes = 0;
    read_quiet(*client, live, &bytes, 300ms);
    // Each ^L redraws the whole screen; the sort keys change what it shows.
    const char* keys[] = {"\x0c\x0c", "P", "\x0c\x0c", "M", "\x0c\x0c", "T"};
    // Keys are sent until the program has written 1.5 times keeper_scrollback_limit, at most 400
    // rounds; the check after requires more than 1.25 times, so the kept bytes were cut. With a
    // limit of 1000 the loop would run to 1500 bytes and need over 1250.
    for (int round = 0; bytes < keeper_scrollback_limit + keeper_scrollback_limit / 2 && round < 400; ++round) {
        ASSERT_TRUE(client->send('W', keys[round % std::size(keys)]));
        read_quiet(*client, live, &bytes, 100ms);
    }
    ASSERT_GT(bytes, keeper_scrollback_limit + keeper_scrollback_limit / 4);
    // Stopped (SIGSTOP) so that nothing is drawn between the live screen and the replay.
    ::kill(children_of(keeper.pid()).at(0), SIGSTOP);
    // A last quiet read takes in anything the program drew before it stopped.
    read_quiet(*client, live, &bytes, 500ms);
    client->close();

    const std::string payload = replay_of(socket);
    Feed replay(160, 50);
    replay.write(payload);
    const Json a = rendered(live, dir.path(), "live");
    const Json b = rendered(replay, dir.path(), "replay");
    ASSERT_EQ(a["buffer"], "alternate");
    // The live screen must show application cursor keys on, so the mode comparison below checks a
    // mode the program set before the cut.
    EXPECT_EQ(a["modes"]["applicationCursorKeysMode"], true);
    auto diff = differences(a, b);
    EXPECT_TRUE(diff.empty()) << diff.size() << " differences, the first: " << diff.front();
    ::kill(children_of(keeper.pid()).at(0), SIGCONT);
    (void)keeper_frame_write(keeper_socket_connect(socket)->get(), 'K', "");
}

}  // namespace
}  // namespace sorvin
