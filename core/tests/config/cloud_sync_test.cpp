// The two-way sync on real folders: two settings folders sharing one cloud
// folder, the 2-second rule, the daily archives, and passes killed midway in a
// child process.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fmt/format.h>
#include <random>
#include <set>
#include <thread>

#include "config/archive.hpp"
#include "config/cloud_sync.hpp"
#include "support/app_log.hpp"
#include "support/settings_tree.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;

namespace sorvin {
namespace {

using test::mtime_of;
using test::mtime_set;
using test::read_file;
using test::TempDir;
using test::write_file;

// A fixed base time in seconds; every file is stamped relative to it, so sync decisions never
// depend on the clock.
constexpr std::time_t t0 = 1'800'000'000;

// Two machines' settings folders and the cloud folder they share.
struct TwoMachines {
    // Each pass syncs one machine's folder with the shared cloud settings folder, giving no names
    // as the third argument. As these tests read it, the return value is the number of files
    // brought down into the local folder.
    TempDir a, b, drive;
    fs::path cloud = drive / "sorvin" / "settings";
    fs::path history = drive / "sorvin" / "history";
    unsigned pass_a() { return cloud_sync_pass(a.path(), cloud, {}); }
    unsigned pass_b() { return cloud_sync_pass(b.path(), cloud, {}); }
};

// Writes the file, then sets its modification time down to the nanosecond, so the order between
// files is exact.
void file_at(const fs::path& p, const std::string& bytes, std::time_t sec, long nsec = 0) {
    write_file(p, bytes);
    mtime_set(p, sec, nsec);
}

TEST(CloudSync, AChangeOnOneMachineReachesTheOtherThroughTheCloud) {
    TwoMachines m;
    // Besides shareable files, A holds log.txt, a plugin, a workspace -state file and a
    // dot-prefixed .new temp file; the tree check below shows none of these is uploaded.
    file_at(m.a / "keys.json", "{\"version\": 17}", t0);
    file_at(m.a / "themes/mine.json", "{\"name\": \"mine\"}", t0, 123'456'789);
    file_at(m.a / "log.txt", "[config] a's own\n", t0);
    file_at(m.a / "plugins/p/main.js", "x", t0);
    file_at(m.a / "workspaces/work.json", "{}", t0);
    file_at(m.a / "workspaces/work-state.json", "{\"a\": 1}", t0);
    file_at(m.a / ".keys.json.77.1.new", "{\"half", t0);

    // A's pass uploads everything shareable and brings nothing down, so it returns 0.
    EXPECT_EQ(m.pass_a(), 0u);
    EXPECT_EQ(test::tree_of(m.cloud), (std::map<std::string, std::string>{{"keys.json", "{\"version\": 17}"},
                                                                         {"themes", "<folder>"},
                                                                         {"themes/mine.json", "{\"name\": \"mine\"}"},
                                                                         {"workspaces", "<folder>"},
                                                                         {"workspaces/work.json", "{}"}}));
    // B brings down three files: keys.json, the theme and the workspace.
    EXPECT_EQ(m.pass_b(), 3u);
    EXPECT_EQ(read_file(m.b / "themes/mine.json"), "{\"name\": \"mine\"}");
    EXPECT_EQ(mtime_of(m.b / "themes/mine.json").tv_nsec, 123'456'789);  // the source's time travels with it
    EXPECT_FALSE(fs::exists(m.b / "log.txt"));

    // B changes keys.json; A gets it with the next passes, and a second pass
    // finds nothing to do.
    file_at(m.b / "keys.json", "{\"version\": 18}", t0 + 100);
    // B's newer keys.json goes up and brings nothing down; A's next pass brings down exactly that
    // file.
    EXPECT_EQ(m.pass_b(), 0u);
    EXPECT_EQ(m.pass_a(), 1u);
    EXPECT_EQ(read_file(m.a / "keys.json"), "{\"version\": 18}");
    EXPECT_EQ(m.pass_a(), 0u);
    EXPECT_EQ(m.pass_b(), 0u);

    // A file deleted on one machine comes back from the cloud.
    fs::remove(m.a / "themes/mine.json");
    // A missing local file is treated as one to bring down, not as a deletion to push to the
    // cloud.
    EXPECT_EQ(m.pass_a(), 1u);
    EXPECT_TRUE(fs::exists(m.a / "themes/mine.json"));
}

// Times within 2000 ms either way leave both sides as they are, and exactly 2000 ms counts as
// within. The cloud wins only when it is more than 2000 ms newer, and the local file only when it
// is more than 2000 ms newer.
TEST(CloudSync, OnlyTimesMoreThanTwoSecondsApartAreCopied) {
    struct Row {
        long long cloud_later_ms;  // the cloud's copy against the local file
        const char* local_after;
        const char* cloud_after;
    };
    const Row rows[] = {
        {1500, "local", "cloud"},  {-1500, "local", "cloud"}, {2000, "local", "cloud"},
        {2500, "cloud", "cloud"},  {-2500, "local", "local"}, {2001, "cloud", "cloud"},
    };
    for (const auto& r : rows) {
        TwoMachines m;
        // The cloud's time in nanoseconds. For 2500 ms this is t0·10^9 + 2'500'000'000, which
        // splits back into t0 + 2 seconds and 500'000'000 ns.
        const long long cloud_ns = static_cast<long long>(t0) * 1'000'000'000 + r.cloud_later_ms * 1'000'000;
        file_at(m.a / "keys.json", "local", t0);
        file_at(m.cloud / "keys.json", "cloud", cloud_ns / 1'000'000'000, cloud_ns % 1'000'000'000);
        m.pass_a();
        EXPECT_EQ(read_file(m.a / "keys.json"), r.local_after) << r.cloud_later_ms;
        EXPECT_EQ(read_file(m.cloud / "keys.json"), r.cloud_after) << r.cloud_later_ms;
        // When a copy was made, both sides end with the same modification time in seconds.
        if (std::string(r.local_after) == r.cloud_after) {
            EXPECT_EQ(mtime_of(m.a / "keys.json").tv_sec, mtime_of(m.cloud / "keys.json").tv_sec) << r.cloud_later_ms;
        }
    }
}

// The names in the third argument are files this start wrote from defaults. keys.json comes down
// from the cloud even though A's copy is 60 s newer. buttons.json is not listed, so it follows the
// usual rule and goes up.
TEST(CloudSync, FilesThisStartWroteFromTheDefaultsComeDownThoughNewer) {
    TwoMachines m;
    file_at(m.cloud / "keys.json", "theirs", t0);
    file_at(m.a / "keys.json", "fresh default", t0 + 60);
    file_at(m.cloud / "buttons.json", "theirs", t0);
    file_at(m.a / "buttons.json", "mine", t0 + 60);
    EXPECT_EQ(cloud_sync_pass(m.a.path(), m.cloud, {"keys.json"}), 1u);
    EXPECT_EQ(read_file(m.a / "keys.json"), "theirs");
    EXPECT_EQ(read_file(m.cloud / "buttons.json"), "mine");
}

// The remote section of settings.json is stripped before upload and kept from the local file on
// the way down.
TEST(CloudSync, TheRemoteSectionNeverLeavesItsMachine) {
    TwoMachines m;
    file_at(m.a / "settings.json", R"({"fontSize": 14, "remote": {"host": "a"}})", t0 + 10);
    file_at(m.b / "settings.json", R"({"fontSize": 12, "remote": {"host": "b"}})", t0);
    m.pass_a();
    // The cloud copy is written with a two-space indent and a trailing newline, and without
    // remote.
    EXPECT_EQ(read_file(m.cloud / "settings.json"), "{\n  \"fontSize\": 14\n}\n");
    m.pass_b();
    // B takes A's newer fontSize but keeps its own remote host.
    EXPECT_EQ(Json::parse(read_file(m.b / "settings.json")), Json::parse(R"({"fontSize": 14, "remote": {"host": "b"}})"));

    // Another time's machine-only entries in the cloud are taken out; the
    // cloud's settings keep their time.
    file_at(m.cloud / "remote/devices.json", "{}", t0);
    // A's settings.json is also stamped t0 + 10, within two seconds of the cloud's, so nothing is
    // copied and only the cleaning changes the cloud file.
    file_at(m.cloud / "settings.json", R"({"fontSize": 14, "remote": {"host": "old"}})", t0 + 10);
    m.pass_a();
    EXPECT_FALSE(fs::exists(m.cloud / "remote"));
    EXPECT_EQ(read_file(m.cloud / "settings.json"), "{\n  \"fontSize\": 14\n}\n");
    EXPECT_EQ(mtime_of(m.cloud / "settings.json").tv_sec, t0 + 10);
}

// The pass is turned off by sync false, or by copy false without sync true. A sync value that is
// not a boolean, or settings that do not parse, leave it on. A pass that runs also creates the
// history folder.
TEST(CloudSync, TheSwitchesTurnTheSyncOff) {
    struct Row {
        const char* settings;
        bool syncs;
    };
    const Row rows[] = {
        {R"({})", true},
        {R"({"cloud": {"sync": false, "copy": true}})", false},
        {R"({"cloud": {"copy": false}})", false},
        {R"({"cloud": {"sync": true, "copy": false}})", true},
        {R"({"cloud": {"sync": "yes", "copy": true}})", true},
        {"not json", true},
    };
    for (const auto& r : rows) {
        TwoMachines m;
        file_at(m.a / "settings.json", r.settings, t0);
        m.pass_a();
        EXPECT_EQ(fs::exists(m.cloud / "settings.json"), r.syncs) << r.settings;
        EXPECT_EQ(fs::exists(m.history), r.syncs) << r.settings;
    }
}

// Entries sort shallower first and then by name, except that team and everything under it come
// after all the rest.
TEST(CloudSync, TeamEntriesComeLastAndShallowerPathsFirst) {
    std::vector<fs::path> paths = {"team/a.json", "themes/x/y.json", "z.json", "team", "a/b.json", "b.json"};
    std::sort(paths.begin(), paths.end(), sync_order_less);
    EXPECT_EQ(paths, (std::vector<fs::path>{"b.json", "z.json", "a/b.json", "themes/x/y.json", "team", "team/a.json"}));
}

// Fourteen archives from an earlier month plus today's make fifteen. The pass removes the oldest,
// day 01, which leaves 14 with today's last in name order.
TEST(CloudSync, TheDailyArchivesKeepTheLast14) {
    TwoMachines m;
    file_at(m.a / "keys.json", "{}", t0);
    for (int day = 1; day <= 14; ++day)
        write_file(m.history / fmt::format("sorvin-settings-2020-01-{:02}.zip", day), "old");
    m.pass_a();
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(m.history)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    ASSERT_EQ(names.size(), 14u);
    EXPECT_EQ(names.front(), "sorvin-settings-2020-01-02.zip");
    EXPECT_EQ(names.back(), "sorvin-settings-" + today_date_text() + ".zip");
    const std::string today = read_file(m.history / names.back());
    m.pass_a();  // the same day: no second archive
    EXPECT_EQ(std::distance(fs::directory_iterator(m.history), fs::directory_iterator()), 14);
    // The second pass on the same day leaves today's archive untouched.
    EXPECT_EQ(read_file(m.history / names.back()), today);
}

// A cloud folder inside the settings folder is refused: nothing is created, and the refusal is
// logged exactly once.
TEST(CloudSync, ACloudFolderNestedWithTheSettingsFolderIsRefused) {
    TempDir s;
    file_at(s / "keys.json", "{}", t0);
    fs::create_directories(s / "drive");
    EXPECT_EQ(cloud_sync_pass(s.path(), s / "drive" / "sorvin" / "settings", {}), 0u);
    EXPECT_FALSE(fs::exists(s / "drive" / "sorvin"));
    EXPECT_EQ(test::log_lines_with("lie one inside the other").size(), 1u);

    // The settings folder inside the cloud's settings folder.
    TempDir drive;
    const fs::path cloud = drive / "sorvin" / "settings";
    file_at(cloud / "inner" / "keys.json", "{}", t0);
    // The reverse nesting is refused too; inner/inner not existing shows the folder was not copied
    // into itself.
    EXPECT_EQ(cloud_sync_pass(cloud / "inner", cloud, {}), 0u);
    EXPECT_FALSE(fs::exists(cloud / "inner" / "inner"));
}

// A missing cloud folder is never created, and the pass brings nothing down.
TEST(CloudSync, WithoutTheCloudFolderAPassDoesNothing) {
    TempDir s;
    file_at(s / "keys.json", "{}", t0);
    EXPECT_EQ(cloud_sync_pass(s.path(), s.path().parent_path() / "no-such-drive" / "sorvin" / "settings", {}), 0u);
    EXPECT_FALSE(fs::exists(s.path().parent_path() / "no-such-drive"));
}

// cloud_bring_down brings one file down on demand. near.md's cloud copy is only 1 s newer, within
// the two-second rule, so the local file stays. While pass_ended is set, role.md is left alone
// although the cloud's copy is 10 s newer; once it is cleared, role.md comes down.
TEST(CloudSync, BringingDownOnDemandEndsWithTheStartUpPass) {
    TwoMachines m;
    file_at(m.a / "team/role.md", "old", t0);
    file_at(m.cloud / "team/role.md", "new", t0 + 10);
    file_at(m.a / "team/near.md", "local", t0);
    file_at(m.cloud / "team/near.md", "cloud", t0 + 1);
    CloudSyncContext context;
    context.settings = m.a.path();
    context.cloud = m.cloud;
    cloud_bring_down(context, m.a / "team/near.md");
    EXPECT_EQ(read_file(m.a / "team/near.md"), "local");
    context.pass_ended = true;
    cloud_bring_down(context, m.a / "team/role.md");
    EXPECT_EQ(read_file(m.a / "team/role.md"), "old");
    context.pass_ended = false;
    cloud_bring_down(context, m.a / "team/role.md");
    EXPECT_EQ(read_file(m.a / "team/role.md"), "new");
}

// The whole of `root` parses as JSON, file by file, apart from the temp files
// a killed write may leave (which are never synced).
std::vector<std::string> unparsable_files(const fs::path& root) {
    std::vector<std::string> bad;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        const std::string name = e.path().filename().string();
        // Folders, log.txt and dot-prefixed .new temp files are skipped; every other regular file
        // must parse as JSON.
        if (!e.is_regular_file() || name == "log.txt" || (name.starts_with(".") && name.ends_with(".new"))) continue;
        if (!json_parse(read_file(e.path()))) bad.push_back(e.path().string());
    }
    return bad;
}

// Runs the probe program in a forked child, so a pass can be stopped with SIGKILL at any point.
struct Child {
    pid_t pid = -1;
    // The probe program runs one pass between the two folders.
    static Child pass(const fs::path& settings, const fs::path& cloud) {
        Child c;
        // In the child, SORVIN_CONFIG points at the settings folder and stdout goes to /dev/null.
        // If execl fails the child exits with 127, so the parent sees a non-zero status.
        c.pid = ::fork();
        if (c.pid == 0) {
            ::setenv("SORVIN_CONFIG", settings.c_str(), 1);
            int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 1);
            ::execl(SORVIN_PROBE_EXE, SORVIN_PROBE_EXE, "cloud-sync", settings.c_str(), cloud.c_str(), nullptr);
            ::_exit(127);
        }
        return c;
    }
    // True when the pass had ended by itself.
    bool kill_and_wait() {
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        // A child that had already exited with 0 before SIGKILL reports a normal exit; a killed
        // child reports a signal, so the result tells whether the kill cut the pass short.
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    int wait() {
        int status = 0;
        ::waitpid(pid, &status, 0);
        // Gives the exit code, or -1 when the child ended by a signal.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
};

// Sixteen rounds each rewrite 60 theme files on one side and run a pass from it, killed after a
// random delay of up to one whole pass's duration. The other side's pass is then run and killed
// the same way. After every kill, every file on the touched sides must still parse.
TEST(CloudSync, APassKilledMidwayNeverLeavesAFileThatDoesNotParse) {
    TwoMachines m;
    constexpr int files = 60;
    constexpr int rounds = 16;
    // Padding makes each file about 3000 bytes, so a pass spends measurable time writing.
    const std::string pad(3000, 'x');
    auto rewrite = [&](const fs::path& side, int round) {
        for (int i = 0; i < files; ++i) {
            const fs::path p = side / fmt::format("themes/t{}/f{}.json", i % 6, i);
            // Round r stamps its files t0 + 10r, so each round is more than two seconds newer than
            // the one before.
            file_at(p, json_compact(Json{{"round", round}, {"i", i}, {"pad", pad}}), t0 + round * 10);
        }
    };
    // Collects the round numbers found across the 60 files on one side; more than one round means
    // that side holds a mix.
    auto rounds_in = [&](const fs::path& side) {
        std::set<int> seen;
        for (int i = 0; i < files; ++i) {
            auto v = json_parse(read_file(side / fmt::format("themes/t{}/f{}.json", i % 6, i)));
            if (v) seen.insert((*v)["round"].get<int>());
        }
        return seen;
    };
    // A whole pass first, to learn how long one takes here.
    rewrite(m.a.path(), 0);
    const auto start = std::chrono::steady_clock::now();
    // The duration of one full pass sets the range of the random kill delays.
    ASSERT_EQ(Child::pass(m.a.path(), m.cloud).wait(), 0);
    const auto whole = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);

    // A fixed seed makes the delays the same from run to run.
    std::mt19937 random(20261213);
    int cut_midway = 0;
    for (int round = 1; round <= rounds; ++round) {
        // The newer side alternates, so the killed passes write both ways.
        const fs::path& newer = round % 2 ? m.b.path() : m.a.path();
        const fs::path& older = round % 2 ? m.a.path() : m.b.path();
        rewrite(newer, round);
        Child child = Child::pass(newer, m.cloud);
        // The max with 1 keeps the modulus from being zero when a pass took under a microsecond.
        std::this_thread::sleep_for(std::chrono::microseconds(random() % std::max<long long>(whole.count(), 1)));
        const bool ended = child.kill_and_wait();
        ASSERT_EQ(unparsable_files(m.cloud), std::vector<std::string>{}) << "round " << round;
        ASSERT_EQ(unparsable_files(newer), std::vector<std::string>{}) << "round " << round;
        // A kill counts as mid-pass when the child had not exited by itself and the cloud holds
        // files from more than one round.
        if (!ended && rounds_in(m.cloud).size() > 1) ++cut_midway;
        // The other machine's pass is killed too, while it brings the files down.
        Child other = Child::pass(older, m.cloud);
        std::this_thread::sleep_for(std::chrono::microseconds(random() % std::max<long long>(whole.count(), 1)));
        other.kill_and_wait();
        ASSERT_EQ(unparsable_files(older), std::vector<std::string>{}) << "round " << round;
    }
    // Some kills did land in the middle of a pass, or the test proved nothing.
    EXPECT_GT(cut_midway, 0);

    // Whole passes afterwards bring both machines to the same files.
    ASSERT_EQ(Child::pass(m.b.path(), m.cloud).wait(), 0);
    // Round 16 was last written on A, so these whole passes carry it up to the cloud and down to
    // B.
    ASSERT_EQ(Child::pass(m.a.path(), m.cloud).wait(), 0);
    ASSERT_EQ(Child::pass(m.b.path(), m.cloud).wait(), 0);
    EXPECT_EQ(rounds_in(m.a.path()), std::set<int>{rounds});
    EXPECT_EQ(rounds_in(m.b.path()), std::set<int>{rounds});
}

}  // namespace
}  // namespace sorvin
