// The settings archive on real folders: what goes in, how entries look, and
// the checks on the place it is written to.
#include <gtest/gtest.h>
#include <zip.h>

#include "config/archive.hpp"
#include "support/app_log.hpp"
#include "support/settings_tree.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;

namespace sorvin {
namespace {

using test::read_file;
using test::TempDir;
using test::write_file;

// Holds one archive entry as the library reads it back. mode is the Unix mode and method is the
// compression method.
struct Entry {
    std::string name;
    std::string content;
    zip_uint32_t mode;
    std::time_t mtime;
    zip_uint16_t method;
};

// What the library reads back from an archive, in its order.
std::vector<Entry> archive_read(const fs::path& archive) {
    std::vector<Entry> out;
    int code = 0;
    // ZIP_CHECKCONS makes the open fail on an inconsistent archive. The list then comes back
    // empty, and the name checks in the tests fail.
    zip_t* za = zip_open(archive.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
    if (!za) return out;
    for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i) {
        zip_stat_t st;
        zip_stat_index(za, i, 0, &st);
        Entry e{st.name, "", 0, st.mtime, st.comp_method};
        zip_uint8_t opsys;
        zip_file_get_external_attributes(za, i, 0, &opsys, &e.mode);
        // Zip keeps the Unix mode in the high 16 bits of the external attributes.
        e.mode >>= 16;
        zip_file_t* f = zip_fopen_index(za, i, 0);
        char buf[4096];
        // The loop reads in 4096-byte pieces until zip_fread returns 0 or an error. An entry that
        // cannot be opened keeps empty content.
        for (zip_int64_t n; f && (n = zip_fread(f, buf, sizeof buf)) > 0;) e.content.append(buf, n);
        if (f) zip_fclose(f);
        out.push_back(std::move(e));
    }
    // zip_discard closes the archive without writing anything back, so reading does not change the
    // file.
    zip_discard(za);
    return out;
}

std::vector<std::string> names_of(const std::vector<Entry>& entries) {
    std::vector<std::string> names;
    for (const auto& e : entries) names.push_back(e.name);
    return names;
}

TEST(MachineOnlyEntry, TellsThisMachinesOwnEntriesApart) {
    TempDir s;
    // This file makes "work" a workspace, so only work's -state and -history files count as
    // belonging to this machine.
    write_file(s / "workspaces/work.json", "{}");
    struct Row {
        const char* rel;
        bool machine_only;
    };
    const Row rows[] = {
        {"log.txt", true},
        {"plugins/x/manifest.json", true},
        {"remote/devices.json", true},
        {"session.json", true},
        {"keys.json", false},
        {"themes/mine.json", false},
        {"team/rules.json", false},
        {"workspaces/work.json", false},
        {"workspaces/work-state.json", true},    // its workspace exists
        {"workspaces/work-history.json", true},
        {"workspaces/solo-state.json", false},   // no workspace named solo
        {"other/work-state.json", false},
        {"workspaces/-state.json", false},       // no workspace named ""
    };
    for (const auto& r : rows) EXPECT_EQ(machine_only_entry(s.path(), r.rel), r.machine_only) << r.rel;
}

TEST(SettingsArchive, HoldsTheShareableEntriesInNameOrderWithFixedDatesAndModes) {
    TempDir s, out;
    write_file(s / "keys.json", "{\"version\": 17}\n");
    write_file(s / "log.txt", "[config] a line\n");
    write_file(s / "plugins/p/main.js", "x");
    write_file(s / "remote/devices.json", "{}");
    write_file(s / "themes/mine.json", "{\"name\": \"mine\"}");
    write_file(s / "team/rules.json", "[]");
    write_file(s / "workspaces/work.json", "{}");
    write_file(s / "workspaces/work-state.json", "{}");
    write_file(s / "workspaces/work-history.json", "{}");
    write_file(s / "workspaces/solo-state.json", "{\"solo\": 1}");
    fs::create_directories(s / "sounds/empty");
    // The link is expected to be left out: keys-link.json does not appear among the entries.
    fs::create_symlink(s / "keys.json", s / "keys-link.json");
    // A far-off modification time is set to show that file times do not reach the archive, because
    // every entry below has the same fixed date.
    test::mtime_set(s / "keys.json", 2'000'000'000);

    auto written = settings_zip_to_file(s.path(), out / "backup");
    ASSERT_TRUE(written) << written.error();
    // A target without a .zip ending gets ".zip" added, and the ".part" temporary is gone once the
    // write succeeds.
    EXPECT_EQ(*written, (out / "backup.zip").string());
    EXPECT_FALSE(fs::exists(out / "backup.zip.part"));

    // Machine-only files (log.txt, plugins, remote, work-state, work-history) are absent, but
    // solo-state stays because there is no solo workspace. The empty folder still appears as an
    // entry.
    const auto entries = archive_read(out / "backup.zip");
    // Folders are opened last met, first opened.
    EXPECT_EQ(names_of(entries), (std::vector<std::string>{"keys.json", "sounds/", "team/", "themes/", "workspaces/",
                                                           "workspaces/solo-state.json", "workspaces/work.json",
                                                           "themes/mine.json", "team/rules.json", "sounds/empty/"}));
    std::tm y1980{};
    y1980.tm_year = 80;
    y1980.tm_mday = 1;
    y1980.tm_isdst = -1;
    // Midnight on 1 January 1980 is the earliest DOS time. tm_isdst = -1 lets mktime decide for
    // itself whether daylight saving applies.
    const std::time_t dos_epoch = std::mktime(&y1980);  // the library reads DOS times as local time
    for (const auto& e : entries) {
        EXPECT_EQ(e.mtime, dos_epoch) << e.name;
        if (e.name.ends_with("/")) {
            // Folder entries are stored uncompressed with mode 0755, while files are deflated with
            // mode 0644, whatever their modes on disk.
            EXPECT_EQ(e.mode, static_cast<zip_uint32_t>(S_IFDIR | 0755)) << e.name;
            EXPECT_EQ(e.method, ZIP_CM_STORE) << e.name;
        } else {
            EXPECT_EQ(e.mode, static_cast<zip_uint32_t>(S_IFREG | 0644)) << e.name;
            EXPECT_EQ(e.method, ZIP_CM_DEFLATE) << e.name;
        }
    }
    EXPECT_EQ(entries[0].content, "{\"version\": 17}\n");

    // Unchanged files give the same archive, byte for byte.
    test::mtime_set(s / "themes/mine.json", 1'000'000'000);
    auto again = settings_zip_to_file(s.path(), out / "again.zip");
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(read_file(out / "again.zip"), read_file(out / "backup.zip"));
}

TEST(SettingsArchive, SettingsJsonLeavesItsRemoteMemberBehind) {
    struct Row {
        const char* text;
        const char* stored;
    };
    // With a remote member, the member is removed and the rest is rewritten with two-space
    // indentation, keys in name order and a final line break. Text without the member, text that
    // is not JSON and a top-level array are all stored unchanged.
    const Row rows[] = {
        {"{\"remote\": {\"host\": \"h\"}, \"b\": 1, \"a\": {\"z\": 1, \"y\": 2}}", "{\n  \"a\": {\n    \"y\": 2,\n    \"z\": 1\n  },\n  \"b\": 1\n}\n"},
        {"{\"b\":1,   \"a\":2}", "{\"b\":1,   \"a\":2}"},  // no remote: byte for byte
        {"not json {", "not json {"},
        {"[1, 2]", "[1, 2]"},
    };
    for (const auto& r : rows) {
        TempDir s, out;
        write_file(s / "settings.json", r.text);
        ASSERT_TRUE(settings_zip_to_file(s.path(), out / "a.zip"));
        const auto entries = archive_read(out / "a.zip");
        // The folder holds only settings.json, so the archive has exactly one entry.
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].content, r.stored) << r.text;
    }
}

TEST(SettingsArchive, NamesItCannotHoldAreLeftOutWithALogLine) {
    TempDir s, out;
    write_file(s / "keys.json", "{}");
    // A name with a backslash is left out of the archive.
    write_file(s / "a\\b.json", "backslash");
    write_file(s / "a/b.json", "slash");
    // A name that is not valid UTF-8 is left out. Its log line shows the bad byte as the UTF-8
    // replacement character.
    write_file(s / "bad\xff.json", "not utf-8");
    write_file(s / "gr\xc3\xbc\xc3\x9f.json", "utf-8");

    auto written = settings_zip_to_file(s.path(), out / "a.zip");
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(names_of(archive_read(out / "a.zip")),
              (std::vector<std::string>{"a/", "gr\xc3\xbc\xc3\x9f.json", "keys.json", "a/b.json"}));
    // Exactly one log line is expected for each left-out name, no more and no fewer.
    EXPECT_EQ(test::log_lines_with("cannot be kept there: a\\b.json").size(), 1u);
    EXPECT_EQ(test::log_lines_with("cannot be kept there: bad\xef\xbf\xbd.json").size(), 1u);
}

TEST(SettingsArchive, RefusesPlacesItMustNotWrite) {
    TempDir s, out;
    write_file(s / "keys.json", "{}");
    fs::create_directories(out / "taken.zip");
    write_file(out / "old.zip", "the old archive");

    struct Row {
        fs::path target;
        std::string error;
    };
    // A target anywhere inside the settings folder is refused, even a deeper one without a .zip
    // ending. A missing parent folder is reported on the ".part" path with the system message.
    const Row rows[] = {
        {s / "inside.zip", "choose a place outside the settings folder"},
        {s / "themes" / "deep", "choose a place outside the settings folder"},
        {out / "taken.zip", (out / "taken.zip").string() + " is a folder, not a file"},
        {out / "nowhere" / "x.zip", (out / "nowhere" / "x.zip.part").string() + ": No such file or directory"},
    };
    for (const auto& r : rows) {
        auto written = settings_zip_to_file(s.path(), r.target);
        ASSERT_FALSE(written) << r.target;
        EXPECT_EQ(written.error(), r.error);
    }
    // After all the refusals, the settings folder still holds only its one file, so nothing was
    // written into it.
    EXPECT_EQ(test::tree_of(s.path()), (std::map<std::string, std::string>{{"keys.json", "{}"}}));

    auto missing = settings_zip_to_file(s / "gone", out / "x.zip");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "no settings folder at " + (s / "gone").string());

    // A failure leaves an existing archive whole and no part file.
    TempDir only_mine;
    write_file(only_mine / "log.txt", "mine");
    auto failed = settings_zip_to_file(only_mine.path(), out / "old.zip");
    ASSERT_FALSE(failed);
    // The folder holds only the machine-only log, so nothing is left to archive.
    EXPECT_EQ(failed.error(), "the settings folder holds nothing to archive");
    EXPECT_EQ(read_file(out / "old.zip"), "the old archive");
    EXPECT_FALSE(fs::exists(out / "old.zip.part"));

    // The ending check is case-sensitive: "name.ZIP" still gets ".zip" added. value_or("") turns a
    // failure into an empty string, which then fails the comparison.
    EXPECT_EQ(settings_zip_to_file(s.path(), out / "name.ZIP").value_or(""), (out / "name.ZIP.zip").string());
}

}  // namespace
}  // namespace sorvin
