// The copy in the cloud folder and the two commands that show and write it.
#include <gtest/gtest.h>

#include <future>

#include "config/archive.hpp"
#include "config/cloud.hpp"
#include "config/cloud_sync.hpp"
#include "config/folder.hpp"
#include "support/invoke.hpp"
#include "support/scoped_env.hpp"
#include "support/settings_tree.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;

namespace sorvin {
namespace {

using test::mtime_of;
using test::mtime_set;
using test::read_file;
using test::ScopedEnv;
using test::TempDir;
using test::write_file;

// With SORVIN_CLOUD unset, status reports the cloud as unavailable, with empty paths, zero
// copiedAt and a history size of 14.
TEST(CloudStatus, WithoutSorvinCloudTheCloudIsOff) {
    ScopedEnv env("SORVIN_CLOUD", nullptr);
    auto r = test::invoke("config_cloud_status");
    ASSERT_TRUE(r.answer) << r.answer.error();
    const Json& s = *r.answer;
    EXPECT_EQ(s["available"], false);
    EXPECT_EQ(s["path"], "");
    EXPECT_EQ(s["exists"], false);
    EXPECT_EQ(s["copiedAt"], 0);
    EXPECT_EQ(s["settingsPath"], "");
    EXPECT_EQ(s["historyPath"], "");
    EXPECT_EQ(s["historyKept"], 14);

    // This test process has a settings folder of its own.
    auto copy = test::invoke("config_cloud_copy_now");
    // The own-folder refusal comes before the cloud check, so it is the answer even while the
    // cloud is off.
    ASSERT_FALSE(copy.answer);
    EXPECT_EQ(copy.answer.error(), "this instance has its own config folder: the copy in iCloud Drive is not its to write");
    {
        // With SORVIN_CONFIG cleared the own-folder refusal no longer applies, so the refusal seen
        // is the cloud being off.
        ScopedEnv shared("SORVIN_CONFIG", nullptr);
        auto off = test::invoke("config_cloud_copy_now");
        ASSERT_FALSE(off.answer);
        EXPECT_EQ(off.answer.error(), "iCloud Drive is not turned on on this Mac");
    }
}

// The cloud points at a temp folder, and the copy lands at sorvin/sorvin-settings.zip under it.
// Status then reports that path, the zip's modification time in seconds as copiedAt, and the
// settings and history folders beside it.
TEST(CloudStatus, ShowsTheCopyAfterItIsWritten) {
    TempDir drive;
    ScopedEnv env("SORVIN_CLOUD", drive.path().c_str());
    // Puts a file into the settings folder before the copy is made.
    write_file(settings_folder() / "archive-test.txt", "shareable");
    const fs::path zip = drive / "sorvin" / "sorvin-settings.zip";

    auto copy = test::invoke("config_cloud_copy_now");
    ASSERT_TRUE(copy.answer) << copy.answer.error();
    EXPECT_EQ(*copy.answer, zip.string());
    auto r = test::invoke("config_cloud_status");
    ASSERT_TRUE(r.answer) << r.answer.error();
    const Json& s = *r.answer;
    EXPECT_EQ(s["available"], true);
    EXPECT_EQ(s["path"], zip.string());
    EXPECT_EQ(s["exists"], true);
    EXPECT_EQ(s["copiedAt"], mtime_of(zip).tv_sec);
    EXPECT_EQ(s["settingsPath"], (drive / "sorvin" / "settings").string());
    EXPECT_EQ(s["historyPath"], (drive / "sorvin" / "history").string());
}

// Both switches default to on. Copy off turns sync off too unless sync is set true, and sync off
// leaves copy on. Text that does not parse becomes a null Json through value_or and reads as the
// defaults.
TEST(CloudStatus, TheSwitchesComeFromSettingsJson) {
    TempDir s;
    struct Row {
        const char* settings;
        bool on, sync;
    };
    const Row rows[] = {
        {"{}", true, true},
        {R"({"cloud": {"copy": false}})", false, false},
        {R"({"cloud": {"copy": false, "sync": true}})", false, true},
        {R"({"cloud": {"sync": false}})", true, false},
        {"[", true, true},
    };
    for (const auto& r : rows) {
        const Json settings = json_parse(r.settings).value_or(Json());
        EXPECT_EQ(cloud_sync_on(settings), r.sync) << r.settings;
        EXPECT_EQ(cloud_copy_on(settings), r.on) << r.settings;
    }
}

// A cycle runs the sync pass first. It then rewrites the zip only when the copy switch is on and
// some shareable file in the settings folder is newer than the zip.
TEST(CloudCopy, ACycleSyncsAndWritesTheCopyOnlyWhenAShareableFileIsNewer) {
    TempDir drive, s;
    ScopedEnv env("SORVIN_CLOUD", drive.path().c_str());
    const fs::path zip = drive / "sorvin" / "sorvin-settings.zip";
    write_file(s / "keys.json", "{}");
    // Fixed times make each comparison exact. The zip is then stamped 1'900'000'000, later than
    // keys.json, so only a file stamped after that can lead to a new copy.
    mtime_set(s / "keys.json", 1'800'000'000);

    cloud_copy_cycle(s.path());
    ASSERT_TRUE(fs::exists(zip));
    EXPECT_TRUE(fs::exists(drive / "sorvin" / "settings" / "keys.json"));  // the pass ran first
    mtime_set(zip, 1'900'000'000);
    const std::string first = read_file(zip);

    // Only this machine's files changed: the copy stays.
    write_file(s / "log.txt", "[config] a line");
    mtime_set(s / "log.txt", 2'000'000'000);
    cloud_copy_cycle(s.path());
    // The zip's time is unchanged, which shows it was not rewritten even though log.txt is newer.
    EXPECT_EQ(mtime_of(zip).tv_sec, 1'900'000'000);

    // A newer shareable file, but the switch is off.
    write_file(s / "settings.json", R"({"cloud": {"copy": false, "sync": true}})");
    mtime_set(s / "settings.json", 2'000'000'000);
    cloud_copy_cycle(s.path());
    EXPECT_EQ(mtime_of(zip).tv_sec, 1'900'000'000);

    write_file(s / "settings.json", R"({"cloud": {"copy": true}})");
    mtime_set(s / "settings.json", 2'000'000'000);
    cloud_copy_cycle(s.path());
    // With copy on, the same newer settings.json now rewrites the zip, and its bytes differ
    // because that file's contents changed.
    EXPECT_NE(read_file(zip), first);
}

// Runs the loop on its own thread twice, once with the stop asked for before it starts and once
// right after. Both runs must return within five seconds.
TEST(CloudCopyLoop, EndsAtOnceWhenAskedToStopWhileItWaits) {
    using namespace std::chrono_literals;
    for (bool before : {true, false}) {
        std::stop_source stop;
        if (before) stop.request_stop();
        // The lambda captures stop by reference. The future's destructor waits for the loop at the
        // end of each iteration, so the loop never outlives stop.
        auto looping = std::async(std::launch::async, [&] { cloud_copy_loop(stop.get_token()); });
        stop.request_stop();
        // The first copy waits two minutes: only the stop ends it sooner.
        EXPECT_EQ(looping.wait_for(5s), std::future_status::ready) << (before ? "stopped before" : "stopped while waiting");
    }
}

}  // namespace
}  // namespace sorvin
