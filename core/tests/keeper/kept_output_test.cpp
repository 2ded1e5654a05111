// The keeper's kept output: the newest bytes cut only between sequences and
// characters, and a replay that restores the terminal state at the cut.
#include <gtest/gtest.h>

#include <string>

#include "keeper/kept_output.hpp"
#include "keeper/term_state.hpp"

namespace sorvin {
namespace {

// The state a terminal is left in by some bytes, written out: two byte
// streams leave the same screens, cursor, pen and modes when these agree.
std::string state_after(std::string_view bytes, std::uint16_t cols, std::uint16_t rows) {
    TermState t(cols, rows);
    t.feed(bytes);
    return t.restore(cols, rows);
}

std::string lines_of(int from, int to) {
    std::string out;
    for (int i = from; i <= to; ++i) out += std::to_string(i) + "\r\n";
    return out;
}

TEST(KeptOutput, KeepsTheNewestBytesAndCutsBetweenSequencesAndCharacters) {
    struct Case {
        const char* name;
        std::string unit;  // written again and again
    };
    const Case cases[] = {
        {"plain lines", "a line of text\r\n"},
        {"three-byte characters", "\xe2\x94\x80\xe2\x94\x82 box \xe2\x94\x8c\r\n"},
        {"four-byte characters", "\xf0\x9f\x98\x80 smile\r\n"},
        {"colour and cursor sequences", "\x1b[38;2;10;20;30mx\x1b[0m\x1b[12;40H\x1b[?25l"},
        {"titles and marks", "\x1b]0;a title\x07\x1b]133;A\x1b\\$ "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        constexpr std::size_t limit = 1000;
        KeptOutput kept(80, 24, limit);
        std::string all;
        for (int i = 0; i < 700; ++i) {
            // Pieces that split units anywhere.
            std::string piece = c.unit.substr(i % c.unit.size()) + c.unit.substr(0, i % c.unit.size());
            kept.append(piece);
            all += piece;
            if (i % 37 != 0) continue;
            const std::string_view now = kept.bytes();
            ASSERT_LE(now.size(), limit);
            ASSERT_TRUE(std::string_view(all).ends_with(now));
            ASSERT_GE(now.size() + 300, std::min(all.size(), limit)) << "cut far more than needed";
            // The cut starts a character and no sequence is split by it.
            VtScan before;
            for (unsigned char b : std::string_view(all).substr(0, all.size() - now.size())) before.step(b);
            EXPECT_TRUE(before.clean()) << "cut inside a sequence at " << all.size() - now.size();
            if (!now.empty()) {
                EXPECT_NE(static_cast<unsigned char>(now[0]) & 0xC0, 0x80) << "cut inside a character";
            }
            // The replay is the restored state and exactly the kept bytes.
            const std::string replay = kept.replay();
            EXPECT_TRUE(std::string_view(replay).ends_with(now));
            EXPECT_EQ(state_after(replay, 80, 24), state_after(all, 80, 24));
        }
    }
}

TEST(KeptOutput, AReplayRestoresTheModesInForceAtTheCut) {
    struct Case {
        const char* name;
        std::string set;
    };
    const Case cases[] = {
        {"the alternate screen over a drawn normal one", "normal text\r\n\x1b[?1049h\x1b[5;5Hon the alternate"},
        {"cursor keys and keypad", "\x1b[?1h\x1b="},
        {"mouse tracking and its encoding", "\x1b[?1002h\x1b[?1006h"},
        {"bracketed paste and focus", "\x1b[?2004h\x1b[?1004h"},
        {"scroll margins in origin mode", "\x1b[3;20r\x1b[?6h"},
        {"no autowrap, hidden cursor, bar cursor", "\x1b[?7l\x1b[?25l\x1b[6 q"},
        {"line drawing shifted in", "\x1b)0\x0e"},
        {"insert mode", "\x1b[4h"},
        {"a title", "\x1b]2;building\x07"},
        {"a pen in force", "\x1b[1;4;38;5;208;48;2;1;2;3m"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        KeptOutput kept(80, 24, 4096);
        std::string all = c.set + lines_of(1, 3000);
        // Filler that does not touch the modes pushes the setting far past the cut.
        kept.append(all);
        ASSERT_EQ(kept.bytes().find(c.set), std::string::npos) << "the setting is still in the kept bytes";
        const std::string replay = kept.replay();
        EXPECT_EQ(state_after(replay, 80, 24), state_after(all, 80, 24));
    }
}

TEST(KeptOutput, AResizeInTheKeptBytesResetsTheMarginsWhereItHappened) {
    // A program sets margins for 24 rows, the window grows to 30 rows, and
    // the program draws relying on the terminal having reset them.
    const std::string before = "\x1b[?1049h\x1b[1;23r\x1b[23;1H";
    const std::string after = "\x1b[30;1Hbottom\x1b[1;1H\x1b[Mtop";
    KeptOutput kept(80, 24, 262144);
    kept.append(before);
    kept.resize(100, 30);
    kept.append(after);
    TermState live(80, 24);
    live.feed(before);
    live.resize(100, 30);
    live.feed(after);
    EXPECT_EQ(state_after(kept.replay(), 100, 30), live.restore(100, 30));
    // Without the resize's effect the margins of 24 rows would still hold.
    EXPECT_NE(state_after(before + after, 100, 30), live.restore(100, 30));
}

TEST(KeptOutput, AHelperTakingTheDroppedBytesAsideGivesTheSameReplay) {
    KeptOutput alone(80, 24, 2000);
    KeptOutput helped(80, 24, 2000);
    helped.set_helper(true);
    std::string all;
    for (int i = 0; i < 400; ++i) {
        const std::string piece = "\x1b[3" + std::to_string(i % 8) + "m" + std::to_string(i) + " \xe2\x94\x80\r\n";
        alone.append(piece);
        helped.append(piece);
        if (i == 150) {
            alone.resize(100, 30);
            helped.resize(100, 30);
        }
        // The helper's work is out while more output and a resize come.
        if (helped.work_wanted()) {
            auto work = helped.work_take();
            helped.append("x");
            alone.append("x");
            const auto cut = helped.work_do(work);
            helped.work_done(work, cut);
        }
    }
    EXPECT_EQ(helped.bytes(), alone.bytes());
    EXPECT_EQ(helped.replay(), alone.replay());
}

TEST(KeptOutput, AHelperFarBehindAFloodStartsAfreshAndDrawsTheSame) {
    KeptOutput alone(80, 24, 1000);
    KeptOutput helped(80, 24, 1000);
    helped.set_helper(true);
    // Set long before the cut, in force at it.
    const std::string modes = "\x1b[?2004h\x1b]2;flood\x07";
    alone.append(modes);
    helped.append(modes);
    const std::string flood = lines_of(1, 6000);
    alone.append(flood);
    helped.append(flood);
    ASSERT_TRUE(helped.work_wanted());
    auto work = helped.work_take();
    EXPECT_TRUE(work.fresh);
    EXPECT_LT(work.bytes.size(), flood.size() / 4);
    const auto cut = helped.work_do(work);
    helped.work_done(work, cut);
    EXPECT_EQ(helped.bytes(), alone.bytes());
    // The screen a flood leaves is drawn by its last lines; modes set before
    // the fresh start are the price of not holding the flood up.
    EXPECT_EQ(state_after(helped.replay(), 80, 24), state_after(lines_of(1, 6000), 80, 24));
    EXPECT_NE(state_after(alone.replay(), 80, 24), state_after(lines_of(1, 6000), 80, 24));
}

TEST(KeptOutput, NothingWrittenReplaysNothing) {
    KeptOutput kept(80, 24, 262144);
    EXPECT_EQ(kept.replay(), "");
    kept.resize(120, 40);
    EXPECT_EQ(kept.replay(), "");
}

}  // namespace
}  // namespace sorvin
