// The machine-wide Codex limits: which logs a scan reads, when it walks the
// whole tree, which record wins and which windows it answers.
#include "codex_signals/codex_signals.hpp"

#include <sys/stat.h>
#include <utime.h>

#include <ctime>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "codex_signals/codex_sessions.hpp"

namespace sorvin {
namespace {

using test::codex_now_ms;
using test::codex_now_s;
using test::codex_uuid;
using test::TempDir;
namespace fs = std::filesystem;

// Window i gets used_percent 10 × (i + 1), so the first window reads 10.0 and the second 20.0,
// which tells the tests which one was chosen; extra holds keys set beside the windows.
std::string record(std::optional<std::string> ts, std::vector<std::pair<std::uint64_t, std::uint64_t>> windows,
                   Json extra = Json::object()) {
    Json limits = extra;
    for (std::size_t i = 0; i < windows.size(); ++i)
        limits[fmt::format("w{}", i)] = {{"used_percent", 10.0 * (i + 1)}, {"window_minutes", windows[i].first}, {"resets_at", windows[i].second}};
    Json line = {{"type", "event_msg"}, {"payload", {{"type", "token_count"}, {"rate_limits", limits}}}};
    if (ts) line["timestamp"] = *ts;
    return line.dump() + "\n";
}

void put_log(const fs::path& file, const std::string& body, std::uint64_t mtime_s) {
    fs::create_directories(file.parent_path());
    test::write_file(file, body);
    // Access and modification time are both set to mtime_s seconds, the time an untimed record
    // competes with and the order files are kept in.
    struct utimbuf times {static_cast<time_t>(mtime_s), static_cast<time_t>(mtime_s)};
    ::utime(file.c_str(), &times);
}

class Scan : public ::testing::Test {
protected:
    fs::path today() const { return dir_ / "sessions/2025/03/07"; }
    fs::path sessions() const { return dir_ / "sessions"; }
    TempDir dir_;
    CodexSignalsScanner scanner_;
};

TEST_F(Scan, NothingToReadGivesEmptyFields) {
    auto s = scanner_.scan(dir_ / "no-such", codex_now_ms);
    EXPECT_FALSE(s.five_hour || s.week || s.at || s.reached);
    // With nothing read, all four JSON keys are still present, each null.
    EXPECT_EQ(codex_signals_json(s), Json::parse(R"({"five_hour":null,"week":null,"reached":null,"at":null})"));
}

TEST_F(Scan, TheNewestRecordGivesBothWindows) {
    const std::uint64_t later = codex_now_s + 3600;
    put_log(today() / ("rollout-a-" + codex_uuid(1) + ".jsonl"), record("2025-03-07T19:00:00Z", {{300, later}, {10080, later}}), codex_now_s - 100);
    put_log(today() / ("rollout-b-" + codex_uuid(2) + ".jsonl"),
            record("2025-03-07T18:00:00Z", {{300, later}}, {{"spend_control_reached", true}}), codex_now_s - 10);
    auto s = scanner_.scan(sessions(), codex_now_ms);
    ASSERT_TRUE(s.five_hour && s.week);
    EXPECT_EQ(s.five_hour->used_percent, 10.0);
    EXPECT_EQ(s.five_hour->resets_at, later);
    EXPECT_EQ(s.week->used_percent, 20.0);
    // 1741374000 is codex_now_s - 3600, the timestamp inside a's record.
    EXPECT_EQ(s.at, 1741374000u) << "the record's own time wins over the newer file";
    EXPECT_FALSE(s.reached);
    EXPECT_EQ(codex_signals_json(s)["week"], (Json{{"used_percent", 20.0}, {"resets_at", later}}));
    // Once the five-hour reset has passed, it is no longer answered.
    auto after = scanner_.scan(sessions(), (later + 1) * 1000);
    EXPECT_FALSE(after.five_hour);
}

TEST_F(Scan, WindowChoiceAsATable) {
    const std::uint64_t f = codex_now_s + 100;
    struct Case { std::string what; std::vector<std::pair<std::uint64_t, std::uint64_t>> windows; std::optional<double> five, week; };
    // Without a 300-minute window the shortest serves as five_hour (60, read as 20.0); 10080 is
    // the week before 43200, else the longest is taken; a reset equal to now already counts as
    // passed; 2000 minutes fits neither.
    const std::vector<Case> cases = {
        {"60 and 240, no 300: the shortest", {{240, f}, {60, f}}, 20.0, std::nullopt},
        {"10080 and 43200: the week", {{43200, f}, {10080, f}}, std::nullopt, 20.0},
        {"20160 and 43200: the longest", {{20160, f}, {43200, f}}, std::nullopt, 20.0},
        {"a reset already passed", {{300, codex_now_s}, {10080, codex_now_s - 1}}, std::nullopt, std::nullopt},
        {"2000 minutes is neither", {{2000, f}}, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        LimitsRecord r = rate_limits_scan(record(std::nullopt, c.windows));
        // rate_limits_scan parses the record text; codex_signals_from then judges each window's
        // reset against now in seconds.
        auto s = codex_signals_from(r, codex_now_s);
        EXPECT_EQ(s.five_hour ? std::optional(s.five_hour->used_percent) : std::nullopt, c.five) << c.what;
        EXPECT_EQ(s.week ? std::optional(s.week->used_percent) : std::nullopt, c.week) << c.what;
    }
}

TEST_F(Scan, EqualTimesGoToTheNewerFileAndUntimedRecordsUseTheFile) {
    const std::uint64_t f = codex_now_s + 100;
    put_log(today() / ("rollout-a-" + codex_uuid(1) + ".jsonl"), record("2025-03-07T19:00:00Z", {{300, f}}), codex_now_s - 50);
    put_log(today() / ("rollout-b-" + codex_uuid(2) + ".jsonl"), record("2025-03-07T19:00:00Z", {{300, f}}, {{"rate_limit_reached_type", "b"}}), codex_now_s - 20);
    // Both records carry the same timestamp, so the newer file, b with mtime codex_now_s - 20,
    // wins.
    EXPECT_EQ(scanner_.scan(sessions(), codex_now_ms).reached, "b");
    // A record without a time competes with its file's time, which is newer here.
    put_log(today() / ("rollout-c-" + codex_uuid(3) + ".jsonl"), record(std::nullopt, {{300, f}}, {{"rate_limit_reached_type", "c"}}), codex_now_s - 5);
    auto s = scanner_.scan(sessions(), codex_now_ms);
    EXPECT_EQ(s.reached, "c");
    // "at" stays empty because the winning record had no time of its own.
    EXPECT_FALSE(s.at);
    // An unreadable newest record leaves the best known one standing.
    put_log(today() / ("rollout-d-" + codex_uuid(4) + ".jsonl"),
            R"({"type":"event_msg","payload":{"type":"token_count","rate_limits":{"primary":{"window_minutes":300}}}})" "\n", codex_now_s - 1);
    EXPECT_EQ(scanner_.scan(sessions(), codex_now_ms).reached, "c");
}

TEST_F(Scan, OnlyTheTwentyNewestLogsAreKept) {
    for (int i = 0; i < 25; ++i)
        put_log(today() / ("rollout-" + codex_uuid(i) + ".jsonl"), record("2025-03-07T19:00:00Z", {{300, codex_now_s + 60}}), codex_now_s - 100 + i);
    scanner_.scan(sessions(), codex_now_ms);
    auto kept = scanner_.cached_paths();
    ASSERT_EQ(kept.size(), 20u);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(std::ranges::count(kept, today() / ("rollout-" + codex_uuid(i) + ".jsonl")), 0) << "log " << i << " is among the oldest";
}

// An old log outside today's and yesterday's folders is found by a full walk
// only; walks are at least 60,000 ms apart.
TEST_F(Scan, AFullWalkAtMostOnceAMinute) {
    // This first scan is a full walk and starts the minute that must pass before the next one.
    scanner_.scan(sessions(), codex_now_ms);  // the first scan walks (and finds nothing)
    const auto old = sessions() / "2025/03/04" / ("rollout-" + codex_uuid(9) + ".jsonl");
    // Three days old in both folder and mtime, so only a full walk reaches it.
    put_log(old, record("2025-03-04T10:00:00Z", {{10080, codex_now_s + 600}}), codex_now_s - 3 * 86'400);
    EXPECT_FALSE(scanner_.scan(sessions(), codex_now_ms + 59'999).week);
    EXPECT_TRUE(scanner_.scan(sessions(), codex_now_ms + 60'000).week);
    // Kept through the cache from then on, without another walk.
    EXPECT_TRUE(scanner_.scan(sessions(), codex_now_ms + 60'001).week);
    fs::remove(old);
    // Once the file is gone, the cache drops it without waiting for a walk.
    EXPECT_FALSE(scanner_.scan(sessions(), codex_now_ms + 60'002).week);
    EXPECT_TRUE(scanner_.cached_paths().empty());
}

TEST(CodexSignalsScan, TheProcessScanReadsCodexHome) {
    TempDir home;
    test::ScopedEnv env("CODEX_HOME", home.path().c_str());
    const auto now = static_cast<std::uint64_t>(std::time(nullptr));
    std::tm utc{};
    const std::time_t t = static_cast<std::time_t>(now);
    ::gmtime_r(&t, &utc);
    // The folder is named from the real current UTC date, so the quick listing covers it.
    const auto day = home.path() / "sessions" / fmt::format("{:04}/{:02}/{:02}", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday);
    // Only resets_at, now + 3600, needs to lie ahead; the record's own timestamp is far older and
    // five_hour is still answered.
    put_log(day / ("rollout-" + codex_uuid(5) + ".jsonl"), record("2025-03-07T19:00:00Z", {{300, now + 3600}}), now);
    auto s = codex_signals_scan();
    ASSERT_TRUE(s.five_hour);
    EXPECT_EQ(s.five_hour->resets_at, now + 3600);
}

}  // namespace
}  // namespace sorvin
