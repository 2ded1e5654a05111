// Codex's session logs: names, times, the two line scans and the reader that
// keeps up with a growing log, on real files written by hand.
#include "codex/codex.hpp"

#include <sys/stat.h>
#include <utime.h>

#include <ctime>
#include <fstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace sorvin {
namespace {

using test::TempDir;
namespace fs = std::filesystem;

// The reader's windows in these tests are 1 MiB for a first reading and 16 MiB beyond it.
constexpr std::uint64_t MiB = 1'048'576;

// A token_count line with one 300-minute and one 10080-minute window.
std::string token_line(std::string_view ts, double five_used, std::uint64_t five_reset, double week_used, std::uint64_t week_reset,
                       std::string_view extra = "") {
    // The doubled braces are fmt's escapes for literal ones; extra is inserted into rate_limits
    // right after the secondary window, so a caller can add fields such as a reached flag.
    return fmt::format(
        R"({{"timestamp":"{}","type":"event_msg","payload":{{"type":"token_count","info":{{"last_token_usage":{{"input_tokens":1200}},"model_context_window":272000}},"rate_limits":{{"primary":{{"used_percent":{},"window_minutes":300,"resets_at":{}}},"secondary":{{"used_percent":{},"window_minutes":10080,"resets_at":{}}}{}}}}}}})",
        ts, five_used, five_reset, week_used, week_reset, extra);
}

// Exactly n bytes of lines that are no JSON, the last ending in "\n".
std::string filler(std::uint64_t n) {
    // Lines of 1000 bytes (999 'x' and a newline) while more than 1000 remain, then one shorter
    // line: n = 2500 gives two full lines and then 499 'y' plus a newline, and n = 0 gives
    // nothing.
    std::string out;
    while (n > 1000) {
        out += std::string(999, 'x') + "\n";
        n -= 1000;
    }
    if (n > 0) out += std::string(n - 1, 'y') + "\n";
    return out;
}

TEST(CodexLog, SessionIdsComeFromTheNameAlone) {
    struct Case { std::string name; std::optional<std::string> id; };
    // An id is the 36 characters of a UUID just before ".jsonl" in a name starting with
    // "rollout-", with other text allowed between; the shortest name that can hold one is 8 + 36 +
    // 6 = 50 bytes.
    const std::vector<Case> cases = {
        {"rollout-2025-03-07T14-05-09-0195f1a2-7c3b-7d51-9a2e-3f4b5c6d7e8f.jsonl", "0195f1a2-7c3b-7d51-9a2e-3f4b5c6d7e8f"},
        {"rollout-0195F1A2-7C3B-7D51-9A2E-3F4B5C6D7E8F.jsonl", "0195F1A2-7C3B-7D51-9A2E-3F4B5C6D7E8F"},  // 50 bytes
        {"rollout-0195f1a2-7c3b-7d51-9a2e-3f4b5c6d7e8g.jsonl", std::nullopt},                        // g is no hex digit
        {"rollout-2025-0195f1a2-7c3b-7d51-9a2e-3f4b5c6d7e8f.json", std::nullopt},
        {"rollout-0195f1a2-7c3b-7d51-9a2e3f4b5c6d7e8f-.jsonl", std::nullopt},                        // dash misplaced
        {"session-2025-0195f1a2-7c3b-7d51-9a2e-3f4b5c6d7e8f.jsonl", std::nullopt},
        {"rollout-195f1a2-7c3b-7d51-9a2e-3f4b5c6d7e8f.jsonl", std::nullopt},                          // 49 bytes
    };
    for (const auto& c : cases) EXPECT_EQ(rollout_file_id(c.name), c.id) << c.name;
}

TEST(CodexLog, IsoTimesInUtcOnly) {
    struct Case { std::string text; std::optional<std::uint64_t> secs; };
    // Only a trailing Z is accepted, and a fractional part is dropped, so 14:05:09.312Z gives the
    // same seconds as 14:05:09Z. Offsets, a blank in place of the T, missing fields, non-digits
    // and times before 1970 give nothing; the leap day checks February 29.
    const std::vector<Case> cases = {
        {"2025-03-07T14:05:09.312Z", 1741356309},
        {"1970-01-01T00:00:00Z", 0},
        {"2024-02-29T23:59:59Z", 1709251199},
        {"2025-03-07T14:05:09+00:00", std::nullopt},
        {"1969-12-31T23:59:59Z", std::nullopt},
        {"2025-03-07 14:05:09Z", std::nullopt},
        {"2025-03T14:05:09Z", std::nullopt},
        {"2025-03-07T14:05Z", std::nullopt},
        {"2025-03-07T14:05:xxZ", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(iso_utc_parse(c.text), c.secs) << c.text;
}

TEST(CodexLog, UsageLimitKinds) {
    // Kinds match ignoring case and whether the words are joined by '_', '-', a blank or nothing;
    // a missing word or extra text after them fails.
    for (auto k : {"usage_limit_reached", "UsageLimitExceeded", "usage-limit-exceeded", "USAGE LIMIT REACHED"})
        EXPECT_TRUE(is_usage_limit_kind(k)) << k;
    for (auto k : {"usage_limit", "rate_limit_reached", "", "usage_limit_exceeded_x"}) EXPECT_FALSE(is_usage_limit_kind(k)) << k;
}

TEST(CodexLog, RateLimitLinesAsATable) {
    using K = LimitsRecord::Kind;
    const std::string head = R"({"timestamp":"2025-03-07T14:05:09Z","type":"event_msg","payload":{"type":"token_count","rate_limits":)";
    struct Case { std::string what; std::string limits; K kind; std::size_t windows; };
    // A limit tagged with another id is skipped whole, while one with no id is taken. Credits and
    // individual_limit are no windows. An object lacking used_percent makes the record unreadable,
    // but bad entries beside a good one are just dropped.
    const std::vector<Case> cases = {
        {"codex's own limit", R"({"limit_id":"codex","primary":{"used_percent":12.5,"window_minutes":300,"resets_at":1741370000}})", K::known, 1},
        {"another limit is passed over", R"({"limit_id":"other","primary":{"used_percent":12.5,"window_minutes":300,"resets_at":1}})", K::none, 0},
        {"no limit id is taken", R"({"primary":{"used_percent":1,"window_minutes":300}})", K::known, 1},
        {"credits and individual limit only", R"({"credits":{"balance":3},"individual_limit":{"x":1}})", K::none, 0},
        {"an object without used_percent", R"({"primary":{"window_minutes":300}})", K::unreadable, 0},
        {"a bad entry beside a good one", R"({"a":{"used_percent":-1},"b":{"used_percent":"9"},"c":{"used_percent":3}})", K::known, 1},
        {"no object at all", R"({"plan_type":"plus"})", K::none, 0},
    };
    for (const auto& c : cases) {
        // The closing braces end the payload and the line object, and the newline ends the line.
        auto r = rate_limits_scan(head + c.limits + "}}\n");
        EXPECT_EQ(r.kind, c.kind) << c.what;
        EXPECT_EQ(r.windows.size(), c.windows) << c.what;
    }
}

TEST(CodexLog, WindowFieldsAndReachedKind) {
    const std::string head = R"({"type":"event_msg","payload":{"type":"token_count","rate_limits":)";
    // Worked through: -0.0 becomes +0.0, resets_at 12.7 is cut to 12, a window_minutes of 300.0 is
    // dropped for not being an integer, and with no timestamp the record has no time.
    // spend_control_reached set to true wins over rate_limit_reached_type.
    auto r = rate_limits_scan(head + R"({"b":{"used_percent":-0.0,"window_minutes":300.0,"resets_at":12.7},"a":{"used_percent":5,"window_minutes":10080,"resets_at":99},"plan_type":"pro","spend_control_reached":true,"rate_limit_reached_type":"primary"}}})" "\n");
    ASSERT_EQ(r.kind, LimitsRecord::Kind::known);
    ASSERT_EQ(r.windows.size(), 2u);
    // Keys in byte order: "a" before "b".
    EXPECT_EQ(r.windows[0].window_minutes, 10080u);
    EXPECT_EQ(r.windows[1].window_minutes, std::nullopt);  // 300.0 is no integer
    EXPECT_EQ(r.windows[1].resets_at, 12u);
    EXPECT_EQ(r.windows[1].used_percent, 0.0);
    EXPECT_FALSE(std::signbit(r.windows[1].used_percent));
    EXPECT_EQ(r.at, std::nullopt);
    EXPECT_EQ(r.plan_type, "pro");
    EXPECT_EQ(r.reached, "spend_control_reached");
    // With spend_control_reached false the reached type is used; null with no type gives nothing;
    // a non-boolean value, even a string, counts as reached.
    EXPECT_EQ(limit_reached_kind(Json::parse(R"({"spend_control_reached":false,"rate_limit_reached_type":"secondary"})")), "secondary");
    EXPECT_EQ(limit_reached_kind(Json::parse(R"({"spend_control_reached":null})")), std::nullopt);
    EXPECT_EQ(limit_reached_kind(Json::parse(R"({"spend_control_reached":"yes"})")), "spend_control_reached");
}

TEST(CodexLog, TurnSignalsCarryThroughALog) {
    // A turn context, a token count whose reached type is X and whose context window is 0, and a
    // task end stopped by a usage limit.
    const std::string lines =
        R"({"type":"turn_context","payload":{"model":"gpt-5-codex","effort":"high"}})" "\n"
        R"({"type":"event_msg","payload":{"type":"token_count","info":{"last_token_usage":{"input_tokens":5000},"model_context_window":0},"rate_limits":{"rate_limit_reached_type":"X"}}})" "\n"
        R"({"timestamp":"2025-03-07T14:05:09Z","type":"event_msg","payload":{"type":"task_complete","error":{"codex_error_info":"usage_limit_exceeded"}}})" "\n";
    // The second argument holds the signals from earlier lines; {} starts empty, while the later
    // scans continue from s.
    auto s = turn_signals_scan(lines, {});
    ASSERT_TRUE(s.turn);
    EXPECT_EQ(s.turn->model, "gpt-5-codex");
    EXPECT_EQ(s.turn->effort, "high");
    EXPECT_FALSE(s.context);  // a window of 0 changes nothing
    ASSERT_TRUE(s.stopped);
    // The stop takes its time from the task_complete line and its reached kind from the pending X
    // of the token count before it, which the stop then uses up.
    EXPECT_EQ(s.stopped->at, 1741356309u);
    EXPECT_EQ(s.stopped->reached, "X");
    EXPECT_FALSE(s.pending_reached);

    // A task start clears the stop, and so does a task end whose error is no usage-limit kind.
    auto started = turn_signals_scan(R"({"type":"event_msg","payload":{"type":"task_started"}})" "\n", s);
    EXPECT_FALSE(started.stopped);
    auto other_end = turn_signals_scan(R"({"type":"event_msg","payload":{"type":"task_complete","error":{"codex_error_info":"other"}}})" "\n", s);
    EXPECT_FALSE(other_end.stopped);
    // Context is read from input_tokens and model_context_window once the window is above 0.
    auto ctx = turn_signals_scan(R"({"type":"event_msg","payload":{"type":"token_count","info":{"last_token_usage":{"input_tokens":7},"model_context_window":100}}})" "\n", s);
    ASSERT_TRUE(ctx.context);
    EXPECT_EQ(ctx.context->used, 7u);
    EXPECT_EQ(ctx.context->size, 100u);
}

TEST(CodexLog, CodexHomeFromTheEnvironment) {
    test::ScopedEnv env;
    env.set("HOME", "/home/someone");
    // A blank CODEX_HOME falls back to HOME/.codex; one with content is used as given, blanks
    // included; with neither set the path is the relative .codex.
    env.set("CODEX_HOME", "   ");
    EXPECT_EQ(codex_home(), fs::path("/home/someone/.codex"));
    env.set("CODEX_HOME", " /x/codex ");
    EXPECT_EQ(codex_home(), fs::path(" /x/codex "));
    env.unset("CODEX_HOME");
    env.unset("HOME");
    EXPECT_EQ(codex_home(), fs::path(".codex"));
}

// The day folders by UTC and by local date: at 20:00 UTC in a zone fourteen
// hours ahead, the local date is already tomorrow, so both are read.
TEST(CodexLog, DayFoldersOfUtcAndLocalDates) {
    TempDir t;
    const auto sessions = t / "sessions";
    for (auto d : {"2025/03/06", "2025/03/07", "2025/03/08"}) fs::create_directories(sessions / d);
    const std::uint64_t at_ms = 1741377600000;  // 2025-03-07 20:00:00 UTC
    test::ScopedEnv env;
    // TZ only takes effect for local-time conversions after tzset, hence the call after each
    // change.
    env.set("TZ", "Pacific/Kiritimati");
    ::tzset();
    auto folders = codex_day_folders(sessions, at_ms);
    env.set("TZ", "UTC");
    ::tzset();
    auto utc_only = codex_day_folders(sessions, at_ms);
    std::vector<fs::path> want = {sessions / "2025/03/07", sessions / "2025/03/08", sessions / "2025/03/06"};
    EXPECT_EQ(folders, want);  // today UTC, today local, yesterday UTC (yesterday local is today UTC)
    // In UTC, today local is today UTC, so the list shrinks to two folders.
    EXPECT_EQ(utc_only, (std::vector<fs::path>{sessions / "2025/03/07", sessions / "2025/03/06"}));
    // After 08 goes, 06 is made a link to a link to 07; it is still listed under its own path
    // rather than merged with 07.
    fs::remove_all(sessions / "2025/03/08");
    fs::create_directory_symlink(sessions / "2025/03/07", t / "linked");
    fs::remove_all(sessions / "2025/03/06");
    fs::create_directory_symlink(t / "linked", sessions / "2025/03/06");
    EXPECT_EQ(codex_day_folders(sessions, at_ms), (std::vector<fs::path>{sessions / "2025/03/07", sessions / "2025/03/06"}));
}

TEST(CodexLog, WalkFindsLogsFiveLevelsDownAndNeverFollowsLinks) {
    TempDir t;
    const std::string id = "0195f1a2-7c3b-7d51-9a2e-3f4b5c6d7e8f";
    fs::create_directories(t / "a/b/c/d/e/f");
    test::write_file(t / "a/b/c/d/e" / ("rollout-x-" + id + ".jsonl"), "{}\n");    // five levels down
    test::write_file(t / "a/b/c/d/e/f" / ("rollout-y-" + id + ".jsonl"), "{}\n");  // six: not visited
    test::write_file(t / "a" / "notes.jsonl", "{}\n");
    fs::create_directory_symlink(t / "a/b", t / "link");
    // Through the link, the five-level file would turn up again at link/c/d/e; a single result
    // shows the link is not followed, and notes.jsonl, having no rollout name, is not counted.
    auto found = rollout_files_walk(t.path());
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].id, id);
    EXPECT_GT(found[0].modified_ms, 0u);
}

TEST(CodexLog, OnlyWholeLinesAreConsumed) {
    TempDir t;
    const auto log = t / "log.jsonl";
    test::write_file(log, "one\ntwo\npart");
    // Only bytes up to the last newline come back, and offset marks where they end: "one\ntwo\n"
    // is 8 bytes, leaving "part" for later.
    auto r = file_lines_from(log, 0, false);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->text, "one\ntwo\n");
    EXPECT_EQ(r->offset, 8u);
    // Starting at byte 1 lands inside "one"; with the skip flag the cut "ne\n" is dropped.
    auto skipped = file_lines_from(log, 1, true);
    EXPECT_EQ(skipped->text, "two\n");
    std::ofstream(log, std::ios::app) << "ial\n";
    // Resuming at 8 after "ial\n" is appended gives the now whole line.
    auto next = file_lines_from(log, r->offset, false);
    EXPECT_EQ(next->text, "partial\n");
    // A missing file gives no result.
    EXPECT_FALSE(file_lines_from(t / "missing", 0, false));
}

// The first reading's window: a log of exactly 1 MiB is read from byte 0
// with nothing skipped; one byte more and the read starts at byte 1 and drops
// its cut first line.
TEST(CodexLog, FirstWindowBoundaries) {
    TempDir t;
    const std::string tail = token_line("2025-03-07T14:05:09Z", 10, 2000000000, 20, 2000000000) + "\n";
    struct Case { std::uint64_t size; std::uint64_t offset; };
    for (const Case& c : std::vector<Case>{{MiB, MiB}, {MiB + 1, MiB + 1}}) {
        const auto log = t / fmt::format("{}.jsonl", c.size);
        // The first line is a whole record that counts only when it is not dropped.
        const std::string first = R"({"type":"turn_context","payload":{"model":"first-line"}})" "\n";
        // The filler fills the gap so the file is exactly c.size bytes, with the token_count
        // record as its last line.
        const std::string body = first + filler(c.size - first.size() - tail.size()) + tail;
        test::write_file(log, body);
        ASSERT_EQ(fs::file_size(log), c.size);
        auto s = rollout_file_read(log, std::nullopt);
        // In both cases the whole file is consumed, so the offset is the file size.
        EXPECT_EQ(s.offset, c.offset);
        EXPECT_EQ(s.limits.kind, LimitsRecord::Kind::known);
        EXPECT_EQ(s.turn.turn.has_value(), c.size == MiB) << "first line read only when the window starts at byte 0";
    }
}

// Incremental reading up to 16 MiB of growth, boundary included; more and the
// log is read afresh from its end. A log that shrank is read afresh too.
TEST(CodexLog, IncrementalReadingBoundaries) {
    TempDir t;
    const auto log = t / "grow.jsonl";
    const std::string ctx = R"({"type":"turn_context","payload":{"model":"m1"}})" "\n";
    test::write_file(log, ctx);
    auto first = rollout_file_read(log, std::nullopt);
    ASSERT_TRUE(first.turn.turn);
    EXPECT_EQ(first.offset, ctx.size());

    for (std::uint64_t growth : {std::uint64_t{16 * MiB}, std::uint64_t{16 * MiB + 1}}) {
        // Each round starts from the first reading, whose offset is the end of the model line that
        // both grown logs begin with.
        RolloutFileState cached = first;
        const auto grown = t / fmt::format("grown-{}.jsonl", growth);
        // The first bytes hold the model line, as the cached reading saw them.
        test::write_file(grown, ctx + filler(growth));
        auto s = rollout_file_read(grown, cached);
        if (growth == 16 * MiB) {
            EXPECT_TRUE(s.turn.turn) << "an incremental read keeps the cached turn";
            EXPECT_EQ(s.offset, ctx.size() + growth);
        } else {
            // Past 16 MiB the log is read from its end, and the model line at its start lies
            // outside that window.
            EXPECT_FALSE(s.turn.turn) << "a fresh read starts with empty signals";
        }
    }
    RolloutFileState far = first;
    far.offset = 10 * MiB;  // the log is now shorter than what was read
    auto shrunk = rollout_file_read(log, far);
    // The fresh read starts from byte 0, finds the model line again and ends at the real size.
    EXPECT_EQ(shrunk.offset, ctx.size());
    EXPECT_TRUE(shrunk.turn.turn);
}

TEST(CodexLog, SecondWindowOnlyWhenTheFirstHoldsNoRecord) {
    TempDir t;
    const std::string rec = token_line("2025-03-07T14:05:09Z", 10, 2000000000, 20, 2000000000) + "\n";
    const auto deep = t / "deep.jsonl";
    // The record lies 2 MiB before the end: only the 16 MiB window sees it.
    test::write_file(deep, filler(MiB) + rec + filler(2 * MiB - rec.size()));
    // The file is 3 MiB and the record starts exactly 2 MiB before the end, so the last 1 MiB
    // holds only filler and the 16 MiB window, here the whole file, is needed.
    auto s = rollout_file_read(deep, std::nullopt);
    EXPECT_EQ(s.limits.kind, LimitsRecord::Kind::known);
    EXPECT_EQ(s.offset, 3 * MiB);

    const auto unreadable = t / "unreadable.jsonl";
    std::string body = test::read_file(deep);
    // This unreadable record falls in the last 1 MiB, so the first window holds a record and the
    // known one deeper in is never reached.
    body += R"({"type":"event_msg","payload":{"type":"token_count","rate_limits":{"primary":{"window_minutes":300}}}})" "\n";
    test::write_file(unreadable, body);
    EXPECT_EQ(rollout_file_read(unreadable, std::nullopt).limits.kind, LimitsRecord::Kind::unreadable);
}

// A single line of 20 MiB fits no window: it is skipped, and the next line
// after it is read.
TEST(CodexLog, ASingleHugeLineIsSkipped) {
    TempDir t;
    const auto log = t / "huge.jsonl";
    std::string body = R"({"type":"event_msg","payload":{"type":"token_count","rate_limits":{"p":{"used_percent":)";
    // The line is over 20 MiB, more than the 16 MiB window.
    body += std::string(20 * MiB, '1') + "}}}}\n";
    test::write_file(log, body);
    auto s = rollout_file_read(log, std::nullopt);
    EXPECT_EQ(s.limits.kind, LimitsRecord::Kind::none);
    // The offset moves past the skipped line, so the next reading starts after it.
    EXPECT_EQ(s.offset, body.size());
    std::ofstream(log, std::ios::app) << token_line("2025-03-07T14:05:09Z", 1, 2, 3, 4) << "\n";
    // Reading again from s sees only the appended token_count line.
    EXPECT_EQ(rollout_file_read(log, s).limits.kind, LimitsRecord::Kind::known);
}

}  // namespace
}  // namespace sorvin
