// Codex's limits for one block and the team's Codex sessions: the answer's
// shape, the stopping window, the bounded reader table, and the day-long
// scan that reads each log only where it grew.
#include "codex_limits/codex_limits.hpp"

#include <sys/stat.h>
#include <utime.h>

#include <fstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/invoke.hpp"
#include "support/temp_dir.hpp"
#include "transcript/fake_agent.hpp"
#include "codex_signals/codex_sessions.hpp"

namespace sorvin {
namespace {

namespace fs = std::filesystem;
using test::codex_now_ms;
using test::codex_now_s;
using test::codex_uuid;
using test::TempDir;

// Milliseconds in one day, the span the team scan keeps: a log with an mtime exactly day_ms before
// the scan is still listed, and one a millisecond older is not.
constexpr std::uint64_t day_ms = 86'400'000;

// A rate-limit window where a missing minutes or resets leaves that key out entirely instead of
// writing null.
Json window(double used, std::optional<std::uint64_t> minutes, std::optional<std::uint64_t> resets) {
    Json w = {{"used_percent", used}};
    if (minutes) w["window_minutes"] = *minutes;
    if (resets) w["resets_at"] = *resets;
    return w;
}

// A newline-terminated token_count event carrying only rate_limits; without ts the line has no
// timestamp of its own, so readers fall back to the file's mtime.
std::string limits_line(Json limits, std::optional<std::string> ts = {}) {
    Json line = {{"type", "event_msg"}, {"payload", {{"type", "token_count"}, {"rate_limits", std::move(limits)}}}};
    if (ts) line["timestamp"] = *ts;
    return line.dump() + "\n";
}

// The total goes under info.total_token_usage.total_tokens; rate_limits is attached only when
// limits is not null, so the default gives a total with no windows.
std::string tokens_line(std::uint64_t total, Json limits = nullptr) {
    Json payload = {{"type", "token_count"}, {"info", {{"total_token_usage", {{"total_tokens", total}}}}}};
    if (!limits.is_null()) payload["rate_limits"] = std::move(limits);
    return Json{{"type", "event_msg"}, {"payload", std::move(payload)}}.dump() + "\n";
}

// The task_complete event with usage_limit_exceeded that marks a turn as stopped by a limit; an
// answer gains "hit" only when such a line is present.
std::string limit_stop(const std::string& ts) {
    return Json{{"type", "event_msg"}, {"timestamp", ts},
                {"payload", {{"type", "task_complete"}, {"error", {{"codex_error_info", "usage_limit_exceeded"}}}}}}.dump() + "\n";
}

// Sets access and modification time together, split into whole seconds and the rest in
// nanoseconds: 1500 ms gives tv_sec 1 and tv_nsec 500,000,000.
void set_mtime_ms(const fs::path& p, std::uint64_t ms) {
    struct timespec times[2];
    times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(ms / 1000);
    times[0].tv_nsec = times[1].tv_nsec = static_cast<long>(ms % 1000) * 1'000'000;
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
}

// One full read with no earlier state, so each answer in these tests sees the whole file from its
// start.
RolloutFileState read_once(const fs::path& p) { return rollout_file_read(p, std::nullopt); }

TEST(CodexLimitsAnswer, ATurnStoppedOnALimitNamesTheWindowThatStoppedIt) {
    struct Case {
        const char* what;
        Json limits;
        Json hit;
    };
    // Traced through the cases: among windows at 100 or more, the fuller wins first (100.5 beats
    // 100.0 though its reset is 1), then the later resetsAt (2000 over 1000), then the longer
    // window (10080 over 300); with none full, resetsAt and minutes are null, and spend control
    // names no window even beside a full one.
    const Case cases[] = {
        {"the later reset wins among full windows",
         {{"a", window(100.0, 300, 1000)}, {"b", window(100.0, 300, 2000)}, {"c", window(50.0, 10080, 9000)}},
         {{"reached", "rate_limit"}, {"at", codex_now_s}, {"resetsAt", 2000}, {"minutes", 300}}},
        {"then the longer window",
         {{"a", window(100.0, 10080, 1000)}, {"b", window(100.0, 300, 1000)}},
         {{"reached", "rate_limit"}, {"at", codex_now_s}, {"resetsAt", 1000}, {"minutes", 10080}}},
        {"a fuller window whatever its reset",
         {{"a", window(100.5, 300, 1)}, {"b", window(100.0, 300, 5000)}},
         {{"reached", "rate_limit"}, {"at", codex_now_s}, {"resetsAt", 1}, {"minutes", 300}}},
        {"no full window",
         {{"a", window(99.9, 300, 1)}},
         {{"reached", "rate_limit"}, {"at", codex_now_s}, {"resetsAt", nullptr}, {"minutes", nullptr}}},
        {"spend control names no window",
         {{"a", window(100.0, 300, 1)}, {"spend_control_reached", true}},
         {{"reached", "spend_control_reached"}, {"at", codex_now_s}, {"resetsAt", nullptr}, {"minutes", nullptr}}},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const auto log = dir / "rollout.jsonl";
        Json limits = c.limits;
        // Every case but spend control is marked rate_limit_reached_type "rate_limit", which
        // becomes hit.reached; the spend-control case expects "spend_control_reached" instead.
        if (!limits.contains("spend_control_reached")) limits["rate_limit_reached_type"] = "rate_limit";
        // The stop line's timestamp equals codex_now_s and becomes hit.at; the limits line, an
        // hour earlier, does not set it.
        test::write_file(log, limits_line(limits, "2025-03-07T19:00:00Z") + limit_stop("2025-03-07T20:00:00Z"));
        Json a = codex_limits_answer(log, read_once(log));
        EXPECT_EQ(a["hit"], c.hit) << c.what;
        EXPECT_EQ(a["state"], "told");
        EXPECT_EQ(a["record"], log.string());
    }
}

TEST(CodexLimitsAnswer, RecordsContextTurnAndTimes) {
    TempDir dir;
    const auto log = dir / "rollout.jsonl";
    const Json turn = {{"type", "turn_context"}, {"payload", {{"model", "gpt-5-codex"}, {"effort", "high"}}}};
    // last_token_usage.input_tokens becomes context.used and model_context_window becomes
    // context.size; with no rate_limits the state stays "none".
    const Json count = {{"type", "event_msg"}, {"payload", {{"type", "token_count"},
        {"info", {{"last_token_usage", {{"input_tokens", 1200}}}, {"model_context_window", 272000}}}}}};
    test::write_file(log, turn.dump() + "\n" + count.dump() + "\n");
    Json a = codex_limits_answer(log, read_once(log));
    EXPECT_EQ(a, Json({{"state", "none"}, {"record", log.string()}, {"context", {{"used", 1200}, {"size", 272000}}},
                       {"turn", {{"model", "gpt-5-codex"}, {"effort", "high"}}}}));
    EXPECT_FALSE(a.contains("hit"));

    // A told record without a time takes the log's time; no stop, no "hit".
    test::write_file(log, limits_line({{"primary", window(100.0, 300, 7)}, {"plan_type", "pro"}}));
    // With no timestamp, "at" comes from the mtime in seconds: codex_now_ms + 999 truncates to
    // codex_now_s, so the milliseconds are dropped, not rounded.
    set_mtime_ms(log, codex_now_ms + 999);
    Json told = codex_limits_answer(log, read_once(log));
    EXPECT_EQ(told["at"], codex_now_s);
    EXPECT_EQ(told["plan"], "pro");
    // Each window is answered as minutes, used and resetsAt; its key in rate_limits, here
    // "primary", is not carried over.
    EXPECT_EQ(told["windows"], Json::parse(R"([{"minutes":300,"used":100.0,"resetsAt":7}])"));
    EXPECT_FALSE(told.contains("hit"));
    // An unreadable record answers nothing but state "changed": no record path, no windows.
    EXPECT_EQ(codex_rate_limit_record(LimitsRecord{LimitsRecord::Kind::unreadable}), Json({{"state", "changed"}}));
}

TEST(CodexReadingsTable, HoldsAtMostSixtyFourLogs) {
    TempDir dir;
    CodexReadings table;
    for (int i = 0; i < 65; ++i) test::write_file(dir / fmt::format("{}.jsonl", i), limits_line({{"a", window(1.0 * i, 300, 9)}}));
    // Fills the table to exactly its limit of 64 distinct logs.
    for (int i = 0; i < 64; ++i) table.read(dir / fmt::format("{}.jsonl", i));
    EXPECT_EQ(table.size(), 64u);
    // Reading a log already held neither adds an entry nor triggers a clear.
    table.read(dir / "5.jsonl");
    EXPECT_EQ(table.size(), 64u) << "reading a known log again drops nothing";
    // A 65th distinct log clears the whole table rather than evicting one entry, so the size falls
    // from 64 to 1.
    table.read(dir / "64.jsonl");
    EXPECT_EQ(table.size(), 1u);
    EXPECT_TRUE(table.holds(dir / "64.jsonl"));
}

TEST(CodexLimitsCommand, ALiveCodexProcessAndItsAppendedLines) {
    TempDir dir;
    // The log sits under year/month/day folders with a uuid in its rollout name, the layout the
    // fake Codex process is started to write.
    const auto log = dir / "sessions/2025/03/07" / ("rollout-2025-03-07T19-00-00-" + codex_uuid(7) + ".jsonl");
    fs::create_directories(log.parent_path());
    test::FakeAgent codex(test::FakeAgent::codex_args(log));
    ASSERT_TRUE(codex.ready());
    auto ask = [&](Json pids) { return test::invoke_answer("codex_limits", {{"pids", std::move(pids)}}); };
    // Before anything is written the answer already names the live process's log, with state
    // "none".
    Json empty = ask({codex.pid()});
    EXPECT_EQ(empty, Json({{"state", "none"}, {"record", log.string()}}));
    std::string line = limits_line({{"primary", window(42.0, 300, 5000)}}, "2025-03-07T19:30:00Z");
    // The trailing newline is stripped, so the appended record is an unterminated last line, and
    // it is still read.
    line.pop_back();
    ASSERT_TRUE(codex.say(line));
    Json told = ask({codex.pid()});
    EXPECT_EQ(told["state"], "told");
    // The line's timestamp is half an hour before codex_now_s, hence codex_now_s - 1800.
    EXPECT_EQ(told["at"], codex_now_s - 1800);
    EXPECT_EQ(told["windows"][0]["used"], 42.0);
    // With no pids there is nothing to look up, so not even a record path is given.
    EXPECT_EQ(ask(Json::array()), Json({{"state", "none"}}));
    // Adding 1,073,741,824 beside the live pid turns the whole answer into "none", not only that
    // id's share of it.
    EXPECT_EQ(ask({codex.pid(), 1'073'741'824u}), Json({{"state", "none"}})) << "a hosted id among local ones";
}

class TeamSessions : public ::testing::Test {
protected:
    fs::path sessions() const { return dir_ / "sessions"; }
    fs::path log(const std::string& day, int n) const {
        // n goes into both the file name and the uuid, so every log path is distinct.
        return sessions() / day / fmt::format("rollout-{}-{}.jsonl", n, codex_uuid(n));
    }
    // The mtime is set after the write, since writing would otherwise replace it and the day
    // window is judged by mtime.
    void put(const fs::path& p, const std::string& body, std::uint64_t mtime_ms) {
        fs::create_directories(p.parent_path());
        test::write_file(p, body);
        set_mtime_ms(p, mtime_ms);
    }
    void append(const fs::path& p, const std::string& body, std::uint64_t mtime_ms) {
        // Appending keeps the earlier bytes at their offsets, so the scanner's cached offset still
        // falls inside the file.
        std::ofstream(p, std::ios::app | std::ios::binary) << body;
        set_mtime_ms(p, mtime_ms);
    }
    TempDir dir_;
    TeamCodexScanner scanner_;
};

TEST_F(TeamSessions, TheLastDaysLogsWithTokenTotalsAndWeeklyWindows) {
    const auto a = log("2025/03/07", 1), b = log("2025/03/06", 2), old = log("2025/03/01", 3), none = log("2025/03/07", 4);
    // The later total, 25, counts; only the 10080-minute window becomes "week", the 300-minute one
    // does not.
    put(a, tokens_line(10) + tokens_line(25, {{"p", window(5.0, 300, 1)}, {"s", window(33.0, 10080, 77)}}), codex_now_ms - 1000);
    // Exactly a day old and still listed; its only window is 300 minutes, so week is null.
    put(b, tokens_line(7, {{"p", window(5.0, 300, 1)}}), codex_now_ms - day_ms);
    put(old, tokens_line(1), codex_now_ms - day_ms - 1);
    // Limits but no total: left out of the answer, yet kept in the cache.
    put(none, limits_line({{"p", window(5.0, 300, 1)}}), codex_now_ms);
    Json got = team_codex_sessions_json(scanner_.scan(sessions(), codex_now_ms));
    EXPECT_EQ(got, Json::parse(fmt::format(R"([
        {{"record":"{}","tokens":7,"week":null}},
        {{"record":"{}","tokens":25,"week":{{"minutes":10080,"used":33.0,"resetsAt":77}}}}])", b.string(), a.string())));
    auto cached = scanner_.cached_paths();
    // a, b and none are cached; old lies beyond the day and is not kept.
    EXPECT_EQ(cached.size(), 3u) << "a log without a total keeps its place; the old one has none";
    EXPECT_EQ(std::count(cached.begin(), cached.end(), old), 0);

    // The total appears later: the next scan reads only the new lines. A
    // second later the log of exactly a day ago has aged out, cache and all.
    append(none, tokens_line(99), codex_now_ms + 1000);
    // A second later b is a day and a second old, so it leaves both the answer and the cache,
    // while none now has its total of 99.
    Json again = team_codex_sessions_json(scanner_.scan(sessions(), codex_now_ms + 1000));
    ASSERT_EQ(again.size(), 2u);
    EXPECT_EQ(again[1]["record"], none.string());
    EXPECT_EQ(again[1]["tokens"], 99);
    cached = scanner_.cached_paths();
    EXPECT_EQ(std::count(cached.begin(), cached.end(), b), 0);
}

TEST_F(TeamSessions, AQuickScanListsTodayAndTheCacheUntilAMinutePasses) {
    const auto today = log("2025/03/07", 1), older = log("2025/02/20", 2);
    put(today, tokens_line(1), codex_now_ms);
    EXPECT_EQ(scanner_.scan(sessions(), codex_now_ms).size(), 1u);
    put(older, tokens_line(2), codex_now_ms);  // an old date folder, but written just now
    // Within 60,000 ms of the last full walk only today's folder and the cache are listed, so the
    // fresh log in an older folder is missed.
    EXPECT_EQ(scanner_.scan(sessions(), codex_now_ms + 59'999).size(), 1u) << "the quick listing does not walk old folders";
    // At 60,000 ms a full walk runs and finds it, since its mtime is within the day.
    EXPECT_EQ(scanner_.scan(sessions(), codex_now_ms + 60'000).size(), 2u);
}

TEST_F(TeamSessions, ARewrittenOrFastGrowingLogIsReadAfreshFromItsTail) {
    const auto a = log("2025/03/07", 1);
    // The 100 spaces put the cached offset past the total's line.
    put(a, tokens_line(50) + std::string(100, ' ') + "\n", codex_now_ms);
    EXPECT_EQ(scanner_.scan(sessions(), codex_now_ms)[0].tokens, 50u);
    // The file is now shorter than the cached offset, so it is read again from the start and 3 is
    // found.
    put(a, tokens_line(3), codex_now_ms);  // shorter than the cached offset
    EXPECT_EQ(scanner_.scan(sessions(), codex_now_ms)[0].tokens, 3u);
    // 17 MiB appended: beyond an incremental read, so the tail is read; its
    // last MiB holds no total, the last 16 MiB do.
    append(a, tokens_line(4) + std::string(17 * 1024 * 1024, 'x') + "\n" + tokens_line(8) + std::string(2 * 1024 * 1024, 'y') + "\n",
           codex_now_ms);
    // Total 4 lies more than 16 MiB from the end, so only 8, after the 17 MiB of filler, is within
    // the tail read.
    EXPECT_EQ(scanner_.scan(sessions(), codex_now_ms)[0].tokens, 8u);
}

TEST_F(TeamSessions, ATotalOnlyFarFromTheEndIsNotFound) {
    const auto a = log("2025/03/07", 1), b = log("2025/03/07", 2);
    // 2 MiB after the total keeps it within a tail read, so a is listed with 5.
    put(a, tokens_line(5) + std::string(2 * 1024 * 1024, 'x') + "\n", codex_now_ms);
    // 20 MiB of filler after its only total puts it out of reach, so b is not listed.
    put(b, tokens_line(6) + std::string(20 * 1024 * 1024, 'x') + "\n", codex_now_ms);
    auto got = scanner_.scan(sessions(), codex_now_ms);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].record, a.string());
    // A root that does not exist gives an empty list; 120,000 ms on, a full walk is due too.
    EXPECT_TRUE(scanner_.scan(dir_ / "nothing-here", codex_now_ms + 120'000).empty());
}

TEST(TotalTokens, TheLastUsableLineCounts) {
    // With two totals the last line wins.
    EXPECT_EQ(total_tokens_of_text(tokens_line(3) + tokens_line(4)), 4u);
    // A payload whose type is not token_count is ignored even though it carries a total, so 3
    // stands.
    EXPECT_EQ(total_tokens_of_text(tokens_line(3) + R"({"payload":{"type":"other","info":{"total_token_usage":{"total_tokens":9}}}})" "\n"), 3u);
    // A negative total is not usable, and with no other line the result is empty.
    EXPECT_EQ(total_tokens_of_text(R"({"payload":{"type":"token_count","info":{"total_token_usage":{"total_tokens":-1}}}})"), std::nullopt);
}

}  // namespace
}  // namespace sorvin
