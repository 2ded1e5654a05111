/*
 * Tests the application log writer and the desk store it hands lines to. write_log_line_in appends
 * one line and a line break to log.txt in the given folder. Once the file is past 512,000 bytes,
 * the writer first cuts it down to a tail of at most 256,000 bytes that starts on a line start.
 * When a pair is cached for the folder with desk_pair_cache_put, only lines tagged "[remote]" stay
 * in log.txt, and all other lines go to the desk store, which numbers, cuts and trims them. Each
 * test that caches a pair clears it again with std::nullopt before it ends.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "config/desk_store.hpp"
#include "config/folder.hpp"
#include "config/log.hpp"
#include "support/temp_dir.hpp"
#include "base/process.hpp"

namespace fs = std::filesystem;

namespace sorvin {
namespace {

using test::read_file;
using test::TempDir;
using test::write_file;

// `count` lines of exactly `width` bytes each, the line break included.
std::string lines_of(std::size_t count, std::size_t width, char fill = 'a') {
    // The fill takes width - 1 bytes and the break takes the last one, so width must be at least
    // 1. For example, lines_of(2, 3) gives "aa\naa\n", which is 6 bytes.
    std::string line(width - 1, fill);
    line.push_back('\n');
    std::string out;
    out.reserve(count * width);
    for (std::size_t i = 0; i < count; ++i) out += line;
    return out;
}

TEST(AppLog, ALineIsAppendedWithALineBreakToANewLog) {
    // With the mask at 022, the log file is expected to come out as 0644. The old mask is put back
    // right after the writes.
    mode_t old = ::umask(022);
    TempDir dir;
    write_log_line_in(dir.path(), "[config] first");
    // An embedded line break is written as it stands, so this one call puts two lines into the
    // file.
    write_log_line_in(dir.path(), "[ui] two\nlines");
    // An empty text still adds its line break, which is why the expected content ends in "\n\n".
    write_log_line_in(dir.path(), "");
    ::umask(old);
    EXPECT_EQ(read_file(dir / "log.txt"), "[config] first\n[ui] two\nlines\n\n");
    struct stat st {};
    ASSERT_EQ(::stat((dir / "log.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST(AppLog, TheLogIsCutOnlyPastFiveHundredTwelveThousandBytes) {
    struct Case {
        const char* what;
        std::string before;
        std::string after;  // the log after writing "[ui] next"
    };
    // 5120 lines of 100 bytes each come to exactly 512,000 bytes, which is the largest size that
    // is never cut.
    const std::string at_limit = lines_of(5120, 100);  // 512,000 bytes
    // One byte more; the last 256,000 bytes then start inside a line, so
    // that partial line goes and the log starts at the next line start.
    const std::string past_limit = at_limit + "b";
    // The byte before the last 256,000 is a line break: exactly those are kept.
    const std::string on_a_line_start = lines_of(5121, 100);
    // No line break within the last 256,000 bytes: nothing is kept.
    const std::string one_long_line = "short\n" + std::string(600'000, 'z');
    // Line k starts at byte 100k. For 512,001 bytes, the last 256,000 bytes start at byte 256,001,
    // which is inside the line at 256,000, so the kept tail starts at 256,100. For 5121 lines
    // (512,100 bytes), the last 256,000 bytes start at 256,100, which is already a line start.
    const Case cases[] = {
        {"512,000 bytes are left alone", at_limit, at_limit + "[ui] next\n"},
        {"512,001 bytes are cut to a line start", past_limit, past_limit.substr(256'100) + "[ui] next\n"},
        {"a cut on a line start keeps 256,000 bytes", on_a_line_start,
         on_a_line_start.substr(on_a_line_start.size() - 256'000) + "[ui] next\n"},
        {"a cut with no line break to start at empties the log", one_long_line, "[ui] next\n"},
    };
    // Each case gets its own folder, so the log cut in one case cannot affect the next.
    for (const auto& c : cases) {
        TempDir dir;
        write_file(dir / "log.txt", c.before);
        write_log_line_in(dir.path(), "[ui] next");
        std::string after = read_file(dir / "log.txt");
        // The sizes are compared first to give a short failure message. EXPECT_TRUE is used on the
        // whole text so that a mismatch does not print half a megabyte.
        EXPECT_EQ(after.size(), c.after.size()) << c.what;
        EXPECT_TRUE(after == c.after) << c.what;
    }
}

TEST(AppLog, AfterACutTheLogStartsOnALineAndHoldsAtMostTheKeptPartAndTheNewLine) {
    TempDir dir;
    // Lines of varied length so the cut point lands at an arbitrary place.
    std::string before;
    // The loop stops at the first size above 512,000, so the single write that follows is the one
    // that triggers the cut. The i % 97 dots vary the line lengths from 0 to 96 extra bytes.
    for (int i = 0; before.size() <= 512'000; ++i) before += "[config] line " + std::to_string(i) + std::string(i % 97, '.') + "\n";
    write_file(dir / "log.txt", before);
    write_log_line_in(dir.path(), "[ui] after the cut");
    std::string after = read_file(dir / "log.txt");
    // "[ui] after the cut\n" is 19 bytes, so the file may hold at most 256,019 bytes.
    EXPECT_LE(after.size(), 256'000u + std::string("[ui] after the cut\n").size());
    EXPECT_TRUE(after.starts_with("[config] line ")) << after.substr(0, 40);
    EXPECT_TRUE(after.ends_with("[ui] after the cut\n"));
    // What is kept is the end of what was there.
    std::string kept = after.substr(0, after.size() - std::string("[ui] after the cut\n").size());
    EXPECT_TRUE(before.ends_with(kept));
    // The byte just before the kept part in the old log must be a line break, which proves the cut
    // landed on a line start.
    EXPECT_EQ(before[before.size() - kept.size() - 1], '\n');
}

TEST(AppLog, ALogThatIsNotUtf8IsNeverCut) {
    TempDir dir;
    // The first line holds bytes that are not valid UTF-8, and the 600,000 bytes that follow put
    // the file well past the cut limit.
    std::string before = "\xff\xfe not text\n" + lines_of(6000, 100);
    write_file(dir / "log.txt", before);
    write_log_line_in(dir.path(), "[ui] next");
    // The 10 extra bytes are "[ui] next\n", so the only change is the append and no cut happens.
    EXPECT_EQ(read_file(dir / "log.txt").size(), before.size() + 10);
}

// 8 threads write 200 lines of roughly 225 bytes each, which is about 360,000 bytes in total. That
// stays under the cut limit, so no line can be lost to a cut.
TEST(AppLog, LinesFromManyThreadsArriveWholeAndOnce) {
    TempDir dir;
    constexpr int threads = 8;
    constexpr int each = 200;
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([&dir, t] {
            for (int i = 0; i < each; ++i) {
                write_log_line_in(dir.path(), "[test] thread " + std::to_string(t) + " line " + std::to_string(i) +
                                                  " " + std::string(200, 'a' + t));
            }
        });
    }
    for (auto& th : pool) th.join();
    std::istringstream in(read_file(dir / "log.txt"));
    std::set<std::string> seen;
    int count = 0;
    for (std::string line; std::getline(in, line); ++count) {
        auto t = line.find("thread ");
        ASSERT_NE(t, std::string::npos) << line;
        // The number right after "thread " names the writer, and stoi stops reading at the
        // following space.
        int thread = std::stoi(line.substr(t + 7));
        // The 200-letter tail uses a letter that depends on the thread, so a line spliced together
        // from two writers fails this check.
        EXPECT_TRUE(line.ends_with(" " + std::string(200, 'a' + thread))) << line;
        seen.insert(line);
    }
    EXPECT_EQ(count, threads * each);
    // The count and the number of distinct lines must both equal 1600, which rules out lost lines
    // and duplicated lines.
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(threads * each));
}

TEST(AppLog, WhileTheStoreLivesOnAWorkshopOnlyRemoteLinesStayHere) {
    TempDir dir;
    desk_pair_cache_put(dir.path(), "pair-1");
    struct Case {
        const char* line;
        bool local;
    };
    // In these cases a line stays local exactly when it begins with the eight bytes "[remote]". A
    // leading space, a missing bracket or an extra letter all send the line to the store.
    const Case cases[] = {
        {"[config] settings.json does not parse", false},
        {"[remote]", true},  // exactly the eight bytes of the tag
        {"[remote] link down", true},
        {"[remote", false},  // seven bytes: an ordinary line
        {"[remotes] x", false},
        {" [remote] x", false},
    };
    std::string expected_local;
    std::vector<std::string> expected_handed;
    for (const auto& c : cases) {
        write_log_line_in(dir.path(), c.line);
        if (c.local) {
            expected_local += std::string(c.line) + "\n";
        } else {
            expected_handed.push_back(c.line);
        }
    }
    std::vector<std::string> handed;
    // The visitor sees the store kept for this folder. Each handed line records log.txt as its
    // file, and the lines keep the order in which they were written.
    desk_store_visit(dir.path(), [&](DeskStoreState& state) {
        for (const auto& l : state.lines) {
            EXPECT_EQ(l.file, "log.txt");
            handed.push_back(l.text);
        }
    });
    EXPECT_EQ(read_file(dir / "log.txt"), expected_local);
    EXPECT_EQ(handed, expected_handed);
    desk_pair_cache_put(dir.path(), std::nullopt);
}

TEST(AppLog, WithoutAWorkshopEveryLineIsWrittenHere) {
    TempDir dir;
    // With no pair cached, nothing is handed over, so even a line that looks like a remote tag is
    // written locally.
    write_log_line_in(dir.path(), "[config] one");
    write_log_line_in(dir.path(), "[remote");
    EXPECT_EQ(read_file(dir / "log.txt"), "[config] one\n[remote\n");
}

TEST(AppLog, TheSettingsFoldersLogIsTheOneWritten) {
    // A fresh process with a settings folder of its own writes its log there.
    TempDir dir;
    // The probe executable runs in a fresh process. SORVIN_CONFIG points its settings folder at
    // dir, and the "log" command writes the two lines that follow it.
    auto r = run_process({.argv = {SORVIN_PROBE_EXE, "log", "[config] from the probe", "[ui] second"},
                          .env_set = {{"SORVIN_CONFIG", dir.path().string()}}});
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(r->exit_code, 0) << r->err;
    EXPECT_EQ(read_file(dir / "log.txt"), "[config] from the probe\n[ui] second\n");
}

TEST(DeskStore, LinesAreNumberedInOrderAndLongOnesCutOnACharacterBoundary) {
    DeskStoreState s;
    // "é" is two bytes; placed so that the limit falls between them.
    std::string straddling = std::string(desk_line_max - 1, 'a') + "\xc3\xa9" + "tail";
    std::string exact(desk_line_max, 'b');
    std::string one_more(desk_line_max + 1, 'c');
    // Sequence numbers keep counting across calls and across files, and s.seq holds the last
    // number handed out.
    desk_store_add_lines(s, "log.txt", {"first", straddling});
    desk_store_add_lines(s, "team/history.jsonl", {exact, one_more});
    ASSERT_EQ(s.lines.size(), 4u);
    for (std::size_t i = 0; i < s.lines.size(); ++i) EXPECT_EQ(s.lines[i].seq, i + 1);
    EXPECT_EQ(s.seq, 4u);
    EXPECT_EQ(s.lines[0].text, "first");
    EXPECT_EQ(s.lines[1].text, std::string(desk_line_max - 1, 'a'));
    EXPECT_EQ(s.lines[2].text, exact);
    EXPECT_EQ(s.lines[3].text, std::string(desk_line_max, 'c'));
    EXPECT_EQ(s.lines[3].file, "team/history.jsonl");
}

TEST(DeskStore, TrimDropsLogLinesFirstAndOnlyPastTheLimit) {
    // Pending bytes count each line's length plus one, and whole-file texts.
    auto make = [](std::size_t total) {
        DeskStoreState s;
        s.files["session.json"] = std::string(1000, 's');
        s.lines.push_back({"team/history.jsonl", 1, std::string(99, 'h')});  // 100 bytes
        s.lines.push_back({"log.txt", 2, std::string(99, 'l')});             // 100 bytes
        std::size_t rest = total - 1000 - 200 - 1;
        s.lines.push_back({"log.txt", 3, std::string(rest, 'm')});
        s.seq = 3;
        return s;
    };
    {
        DeskStoreState s = make(desk_pending_max);
        desk_store_trim(s);
        EXPECT_EQ(s.lines.size(), 3u) << "at the limit nothing goes";
    }
    {
        // One byte over the limit removes the oldest log line (seq 2). The older history line (seq
        // 1) is kept because log lines are dropped first.
        DeskStoreState s = make(desk_pending_max + 1);
        desk_store_trim(s);
        ASSERT_EQ(s.lines.size(), 2u);
        EXPECT_EQ(s.lines[0].seq, 1u) << "the history line stays";
        EXPECT_EQ(s.lines[1].seq, 3u) << "the oldest log line went";
    }
    {
        DeskStoreState s;
        // The file alone fills the budget, so both history lines go even though no log line is
        // left to drop. The file itself stays.
        s.files["big"] = std::string(desk_pending_max, 'f');
        s.lines.push_back({"team/history.jsonl", 1, "old"});
        s.lines.push_back({"team/history.jsonl", 2, "new"});
        desk_store_trim(s);
        EXPECT_TRUE(s.lines.empty()) << "history goes too when no log line is left";
        EXPECT_EQ(s.files.size(), 1u) << "whole files are never dropped here";
    }
    {
        DeskStoreState s;
        // desk_pending_max - 4 plus "old" with its break is exactly the limit. The 2-byte log line
        // pushes the total over, and dropping that line alone is enough.
        s.files["big"] = std::string(desk_pending_max - 4, 'f');
        s.lines.push_back({"team/history.jsonl", 1, "old"});  // 4 bytes: exactly at the limit
        s.lines.push_back({"log.txt", 2, "x"});               // 2 more
        desk_store_trim(s);
        ASSERT_EQ(s.lines.size(), 1u);
        EXPECT_EQ(s.lines[0].text, "old");
    }
}

TEST(DeskStore, OnlyTheLogAndTeamHistoryAreHandedOverAndOnlyWithAPair) {
    TempDir dir;
    // Without a cached pair, an append is refused and returns false.
    EXPECT_FALSE(desk_store_line_append(dir.path(), "log.txt", {"x"}));
    desk_pair_cache_put(dir.path(), "pair-7");
    EXPECT_EQ(desk_pair_cached(dir.path()), "pair-7");
    // With a pair cached, session.json is still refused, because only the log and the team history
    // are accepted.
    EXPECT_FALSE(desk_store_line_append(dir.path(), "session.json", {"x"}));
    EXPECT_TRUE(desk_store_line_append(dir.path(), "team/history.jsonl", {"{\"a\":1}", "{\"a\":2}"}));
    EXPECT_TRUE(desk_store_line_append(dir.path(), "log.txt", {"[ui] y"}));
    std::deque<PendingLine> lines;
    desk_store_visit(dir.path(), [&](DeskStoreState& state) { lines = state.lines; });
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].text, "{\"a\":1}");
    EXPECT_EQ(lines[2].file, "log.txt");
    // The refused session.json call took no number, so the third accepted line has seq 3.
    EXPECT_EQ(lines[2].seq, 3u);
    desk_pair_cache_put(dir.path(), std::nullopt);
    // Once the pair is cleared, appends are refused again.
    EXPECT_FALSE(desk_store_line_append(dir.path(), "log.txt", {"z"}));
}

}  // namespace
}  // namespace sorvin
