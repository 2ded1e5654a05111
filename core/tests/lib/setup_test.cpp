/*
 * Tests app_setup, which brings up the settings files, the worker threads, the menu, the main
 * window's place and the keep-awake holds from the last run. It also tests the small parsers
 * app_setup relies on. A Threads recorder stands in for the thread starter, so the start order can
 * be read from what it records, and only the bodies a test names actually run. Each test gets a
 * new RecordingShell, and ScopedEnv sets or clears the environment variables that set-up reads.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "awake/awake.hpp"
#include "config/cloud_sync.hpp"
#include "config/folder.hpp"
#include "keeper/keeper_client.hpp"
#include "lib/setup.hpp"
#include "support/app_log.hpp"
#include "support/recording_shell.hpp"
#include "support/temp_dir.hpp"

namespace sorvin {
namespace {

namespace fs = std::filesystem;
using keeper_test::ScopedEnv;

// Whole seconds since the epoch by the system clock, the same scale as the "until" values written
// in the holds test.
std::uint64_t now_seconds() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

// Records the threads the set-up asks for instead of starting them (their
// loops would outlive the test), running only the bodies a test names.
struct Threads {
    // Requests that were not refused, in the order they were made.
    std::vector<std::string> started;  // "what", or "name: what" for a named thread
    // When set, a request with this "what" fails with "no thread for " plus the what and is not
    // recorded.
    std::optional<std::string> refuse;
    // Bodies whose "what" appears here run at once, on the calling thread, before the starter
    // returns.
    std::vector<std::string> run;

    ThreadStarter starter() {
        // The function captures this, so the Threads object must outlive every call made through
        // it.
        return [this](const std::string& name, const std::string& what, std::function<void()> body) -> Status {
            if (refuse && *refuse == what) return fail("no thread for " + what);
            started.push_back(name.empty() ? what : name + ": " + what);
            if (std::find(run.begin(), run.end(), what) != run.end()) body();
            return ok();
        };
    }
};

// Threads the set-up starts on its own (the window's nudge) may still use the
// shell after the test, so each test's shell lives on.
class Setup : public ::testing::Test {
protected:
    // SORVIN_WINDOW_AT and SORVIN_CLOUD are cleared, so main is not placed and no cloud copy
    // starts unless a test sets them. The log, awake file and plugins folder are removed so that
    // each test sees only its own.
    void SetUp() override {
        test::test_settings_folder();
        shell_ = new test::RecordingShell();
        env_.unset("SORVIN_WINDOW_AT");
        env_.unset("SORVIN_CLOUD");
        std::error_code ec;
        fs::remove(settings_folder() / "log.txt", ec);
        fs::remove(settings_folder() / "awake.json", ec);
        fs::remove_all(settings_folder() / "plugins", ec);
    }
    void TearDown() override { set_shell(nullptr); }
    std::size_t lines(const std::string& text) const { return test::log_lines_with(text).size(); }

    test::RecordingShell* shell_ = nullptr;
    Threads threads_;
    ScopedEnv env_;
};

// With nothing set, exactly three threads start in this order and a non-empty menu is built. No
// "move main" call is made, because SORVIN_WINDOW_AT is unset. The window line is logged only when
// quiet_window() holds.
TEST_F(Setup, BringsUpTheFilesTheThreadsAndTheMenu) {
    ASSERT_TRUE(app_setup(threads_.starter()));
    // This test process has a settings folder of its own: no usage counts, and
    // no cloud copy without SORVIN_CLOUD.
    EXPECT_EQ(threads_.started,
              (std::vector<std::string>{"the update check", "the fault sender", "the settings watcher"}));
    EXPECT_EQ(lines("[cloud] skipped: this instance has its own config folder"), 2u);
    EXPECT_EQ(lines("[leaving] Quit is held for the question"), 1u);
    EXPECT_EQ(lines("[window] a test window: the system may not bring it to the front (FM-WINDOW-1502)"),
              quiet_window() ? 1u : 0u);
    EXPECT_EQ(lines("[window] a test window, but"), 0u);
    EXPECT_TRUE(fs::exists(settings_folder() / "NOTICES.md"));
    EXPECT_TRUE(fs::exists(settings_folder() / "sounds" / "Beep.wav"));
    ASSERT_TRUE(shell_->menu().has_value());
    EXPECT_FALSE(shell_->menu()->empty());
    auto c = shell_->calls();
    EXPECT_TRUE(std::none_of(c.begin(), c.end(), [](const std::string& l) { return l.starts_with("move main"); }));
}

// The value gives x, y, width and height, and main is sized to 800x600 before it is moved to
// 10,20. A field that is not a number is dropped, so "10,a,20,800,600" still places main. Three or
// five numbers place nothing.
TEST_F(Setup, TheLaunchPlaceSizesThenPlacesMain) {
    struct Row {
        const char* value;
        bool placed;
    };
    const Row rows[] = {
        {" 10, 20 ,800 , 600", true},
        {"10,a,20,800,600", true},
        {"10,20,800", false},
        {"10,20,800,600,5", false},
    };
    for (const auto& r : rows) {
        // A new shell on every pass, because a thread from the pass before may still nudge the old
        // one.
        shell_ = new test::RecordingShell();  // the last one may still be nudged
        env_.set("SORVIN_WINDOW_AT", r.value);
        ASSERT_TRUE(app_setup(threads_.starter())) << r.value;
        auto c = shell_->calls();
        auto size = std::find(c.begin(), c.end(), "size main 800x600");
        auto move = std::find(c.begin(), c.end(), "move main 10,20");
        if (!r.placed) {
            EXPECT_EQ(move, c.end()) << r.value;
            continue;
        }
        ASSERT_NE(size, c.end()) << r.value;
        ASSERT_NE(move, c.end()) << r.value;
        EXPECT_LT(size, move) << r.value;
    }
}

// A menu failure is returned as the start's error, but only after all three threads have been
// asked for.
TEST_F(Setup, AMenuThatCannotBeBuiltStopsTheStartAfterTheThreadsRun) {
    shell_->fail_menu("the menu bar could not be made");
    auto started = app_setup(threads_.starter());
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), "the menu bar could not be made");
    EXPECT_EQ(threads_.started.size(), 3u);
}

// Refusing the second thread ends the start there: only the first thread is recorded and no menu
// is set.
TEST_F(Setup, AThreadThatCannotBeMadeStopsTheStartThere) {
    threads_.refuse = "the fault sender";
    auto started = app_setup(threads_.starter());
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), "no thread for the fault sender");
    EXPECT_EQ(threads_.started, std::vector<std::string>{"the update check"});
    EXPECT_FALSE(shell_->menu().has_value());
}

// With SORVIN_CLOUD set, the cloud copy starts before the watcher. The named start-up pass runs
// inline, so pass_ended is already true when app_setup returns. The settings copy is under
// sorvin/settings in the cloud folder.
TEST_F(Setup, WithACloudFolderTheCopyAndOneStartUpPassRun) {
    test::TempDir cloud;
    env_.set("SORVIN_CLOUD", cloud.path().string());
    threads_.run = {"the start-up pass"};
    ASSERT_TRUE(app_setup(threads_.starter()));
    EXPECT_EQ(lines("[cloud] skipped"), 0u);
    EXPECT_EQ(threads_.started, (std::vector<std::string>{"the update check", "the fault sender", "the cloud copy",
                                                          "the settings watcher", "cloud-start: the start-up pass"}));
    auto context = cloud_sync_context();
    ASSERT_TRUE(context);
    EXPECT_EQ(context->cloud, cloud.path() / "sorvin" / "settings");
    EXPECT_TRUE(context->pass_ended.load());

    // The context is set once per process: a second start runs no second pass.
    threads_.started.clear();
    ASSERT_TRUE(app_setup(threads_.starter()));
    EXPECT_EQ(std::count(threads_.started.begin(), threads_.started.end(), "cloud-start: the start-up pass"), 0);
}

// SORVIN_CONFIG or KLAVO_CONFIG being set at all, even to an empty value, turns usage counts off.
// They are allowed only when both are unset.
TEST_F(Setup, UsageCountsAreSentOnlyWithoutAFolderOfItsOwn) {
    struct Row {
        std::optional<std::string> sorvin, klavo;
        bool allowed;
    };
    const Row rows[] = {
        {std::nullopt, std::nullopt, true},
        {"", std::nullopt, false},
        {std::nullopt, "", false},
        {"/somewhere", std::nullopt, false},
        {std::nullopt, "/elsewhere", false},
    };
    for (const auto& r : rows) {
        ScopedEnv env;
        r.sorvin ? env.set("SORVIN_CONFIG", *r.sorvin) : env.unset("SORVIN_CONFIG");
        r.klavo ? env.set("KLAVO_CONFIG", *r.klavo) : env.unset("KLAVO_CONFIG");
        EXPECT_EQ(usage_counts_allowed(), r.allowed);
    }
}

TEST_F(Setup, RemoteWorkStartsOnlyWhenItsPlugInIsInstalled) {
    ASSERT_TRUE(app_setup(threads_.starter()));
    EXPECT_EQ(std::count(threads_.started.begin(), threads_.started.end(), "the tailnet wipe"), 0);

    test::write_file(settings_folder() / "plugins" / "remote" / ".sealed", "");
    threads_.started.clear();
    ASSERT_TRUE(app_setup(threads_.starter()));
    ASSERT_FALSE(threads_.started.empty());
    EXPECT_EQ(threads_.started.front(), "the tailnet wipe");
    auto notifier = remote_state_notifier();
    ASSERT_TRUE(notifier);
    (*notifier)();
    EXPECT_EQ(shell_->events_named("remote://state").size(), 1u);
}

// store_back_run sends the given path, as a JSON string payload, to every window under the label
// "*".
TEST_F(Setup, AGivenBackStoreFileReachesEveryWindowByName) {
    ASSERT_TRUE(app_setup(threads_.starter()));
    store_back_run("workspaces/dev-history.json");
    auto sent = shell_->events_named("sorvin-desk-store-back");
    ASSERT_FALSE(sent.empty());
    for (const auto& e : sent) {
        EXPECT_EQ(e.label, "*");
        EXPECT_EQ(e.payload, Json("workspaces/dev-history.json"));
    }
}

// "person" ends an hour from now and "remote-host" has no end, so both come back. "ended" ends at
// now and is dropped. The id under "wait:limits" is dropped even though it has no end. The file is
// then written again with just the two kept holds.
TEST_F(Setup, KeepAwakeHoldsOfTheLastRunComeBack) {
    const std::uint64_t now = now_seconds();
    const std::string later = std::to_string(now + 3600);
    test::write_file(awake_file_path(),
                     "[{\"id\":\"person\",\"kind\":\"display\",\"reason\":\"asked for\",\"until\":" + later + "},"
                     "{\"id\":\"wait:limits:claude\",\"kind\":\"system\",\"reason\":\"limits\",\"until\":null},"
                     "{\"id\":\"ended\",\"kind\":\"system\",\"reason\":\"gone\",\"until\":" + std::to_string(now) + "},"
                     "{\"id\":\"remote-host\",\"kind\":\"system\",\"reason\":\"Remote work\"}]");
    ASSERT_TRUE(app_setup(threads_.starter()));
    EXPECT_EQ(lines("[awake] restored person Display until Some(" + later + "): asked for"), 1u);
    EXPECT_EQ(lines("[awake] restored remote-host System until None: Remote work"), 1u);
    EXPECT_EQ(lines("[awake] restored"), 2u);
    const std::vector<Hold> holds = awake_holds();
    ASSERT_EQ(holds.size(), 2u);
    EXPECT_EQ(holds[0].id, "person");
    EXPECT_EQ(holds[1].id, "remote-host");
    auto written = awake_holds_parse(test::read_file(awake_file_path()));
    ASSERT_TRUE(written);
    EXPECT_EQ(written->size(), 2u);
}

// A file that restores nothing is left byte for byte and logs no awake line. That covers ended
// holds only, a bare object rather than a list, an unknown kind, and text that is not JSON.
TEST_F(Setup, HoldsFilesThatRestoreNothingAreLeftAlone) {
    const std::string texts[] = {
        "[{\"id\":\"ended\",\"kind\":\"system\",\"reason\":\"gone\",\"until\":1}]",
        "{\"id\":\"person\",\"kind\":\"system\",\"reason\":\"x\"}",
        "[{\"id\":\"person\",\"kind\":\"sleepy\",\"reason\":\"x\"}]",
        "not json",
    };
    for (const auto& text : texts) {
        test::write_file(awake_file_path(), text);
        ASSERT_TRUE(app_setup(threads_.starter()));
        EXPECT_EQ(test::read_file(awake_file_path()), text);
        EXPECT_EQ(lines("[awake]"), 0u) << text;
    }
}

// Fields split on commas and blanks around them are trimmed. Empty fields and fields that are not
// whole numbers are dropped, and exactly four must remain within the 32-bit range, each with at
// most one sign. So "1.5,0,0,0,0" loses 1.5 and gives four zeros. "+-1,0,0,0" keeps only three and
// gives no value.
TEST(SetupParts, LaunchPlaceNumbers) {
    using A = std::array<std::int32_t, 4>;
    struct Row {
        const char* value;
        std::optional<A> numbers;
    };
    const Row rows[] = {
        {"10,20,800,600", A{10, 20, 800, 600}},
        {" 10 , 20,\t800 ,600 ", A{10, 20, 800, 600}},
        {"10,x,20,800,600", A{10, 20, 800, 600}},
        {"-5,+7,,800,600", A{-5, 7, 800, 600}},
        {"1.5,0,0,0,0", A{0, 0, 0, 0}},
        {"2147483648,0,0,0", std::nullopt},
        {"+-1,0,0,0", std::nullopt},
        {"10,20,800", std::nullopt},
        {"1,2,3,4,5", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& r : rows) EXPECT_EQ(window_at_parse(r.value), r.numbers) << r.value;
}

// Trailing newlines are stripped but a carriage return stays. A path that is not absolute, or
// nothing left at all, gives no value.
TEST(SetupParts, OneTimeKeysPath) {
    EXPECT_EQ(once_keys_path("/home/a/.ssh/authorized_keys\n\n"), "/home/a/.ssh/authorized_keys");
    EXPECT_EQ(once_keys_path("/k\r\n"), "/k\r");
    EXPECT_EQ(once_keys_path("relative/keys\n"), std::nullopt);
    EXPECT_EQ(once_keys_path("\n\n"), std::nullopt);
    EXPECT_EQ(once_keys_path(""), std::nullopt);
}

TEST(SetupParts, HoldsThatStillCount) {
    const std::vector<Hold> holds{
        {"a", HoldKind::system, "r", 100},
        {"b", HoldKind::display, "r", 101},
        {"wait:limits", HoldKind::system, "r", std::nullopt},
        {"wait:limitsX", HoldKind::system, "r", 500},
        {"c", HoldKind::system, "r", std::nullopt},
    };
    // At 100, a hold is kept only if its until is later than 100 or absent, and any id starting
    // with "wait:limits" goes regardless. So "a", which ends at 100, and both wait ids are
    // dropped, leaving "b" and "c".
    auto kept = holds_to_restore(holds, 100);
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0].id, "b");
    EXPECT_EQ(kept[1].id, "c");
    // The kind is capitalised, and until shows as Some(n) or None.
    EXPECT_EQ(hold_restored_line(kept[0]), "[awake] restored b Display until Some(101): r");
    EXPECT_EQ(hold_restored_line(kept[1]), "[awake] restored c System until None: r");
}

}  // namespace
}  // namespace sorvin
