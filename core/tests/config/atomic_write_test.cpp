/*
 * Tests the settings writers and checks the files they leave behind using stat, inode numbers and
 * leftover temporaries. atomic_write writes a temporary named by temp_sibling_name next to the
 * final target, flushes it with the given SyncStep and puts it in place. It follows at most forty
 * links, keeps existing permission bits unless the file is private, and rewrites in place both for
 * hard-linked files and for folders it may not write. write_via_new uses a fixed ".sorvin-new"
 * temporary, applies the given mode and never follows links. A crash test kills writers at random
 * moments and checks that the file always holds one whole content or the other.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <random>
#include <string>
#include <vector>

#include "config/atomic_write.hpp"
#include "support/temp_dir.hpp"
#include "base/json.hpp"

namespace fs = std::filesystem;

namespace sorvin {
namespace {

using test::read_file;
using test::TempDir;
using test::write_file;

unsigned mode_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    // The 07777 mask keeps the setuid, setgid and sticky bits as well as the permission bits. If
    // stat fails, the zeroed struct makes this return 0.
    return st.st_mode & 07777;
}

ino_t inode_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_ino;
}

bool is_link(const fs::path& p) { return fs::is_symlink(fs::symlink_status(p)); }

// Temporaries an earlier write left in a folder.
std::vector<std::string> leftovers(const fs::path& folder) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder)) {
        std::string name = e.path().filename().string();
        if (name.ends_with(".new") || name.ends_with(".sorvin-new")) out.push_back(name);
    }
    return out;
}

// Sets the file-creation mask for one test.
struct Umask {
    mode_t old;
    // The constructor keeps the old mask so the destructor can restore it, even when an ASSERT
    // leaves the test early. Nested masks are restored in reverse order.
    explicit Umask(mode_t m) : old(::umask(m)) {}
    ~Umask() { ::umask(old); }
};

TEST(AtomicWrite, ANewFileGetsTheBytesAndTheUsualModeAndNoTemporaryStays) {
    Umask mask(022);
    TempDir dir;
    ASSERT_TRUE(atomic_write(dir / "settings.json", "{}\n"));
    EXPECT_EQ(read_file(dir / "settings.json"), "{}\n");
    EXPECT_EQ(mode_of(dir / "settings.json"), 0644u);
    EXPECT_TRUE(leftovers(dir.path()).empty());

    // Under a 027 mask a new file comes out as 0640, so the new file's mode follows the process
    // mask.
    Umask other(027);
    ASSERT_TRUE(atomic_write(dir / "other.json", "x"));
    EXPECT_EQ(mode_of(dir / "other.json"), 0640u);
}

TEST(AtomicWrite, PermissionBitsAreKeptUnlessTheFileIsPrivate) {
    Umask mask(022);
    TempDir dir;
    struct Case {
        const char* what;
        unsigned before;  // 0: no file yet
        bool private_file;
        unsigned after;
    };
    const Case cases[] = {
        {"a non-private write keeps 0640", 0640, false, 0640},
        {"a non-private write keeps 0600", 0600, false, 0600},
        {"a non-private write keeps 0755", 0755, false, 0755},
        {"a private write over 0644 leaves 0600", 0644, true, 0600},
        {"a private new file is 0600", 0, true, 0600},
    };
    int n = 0;
    for (const auto& c : cases) {
        fs::path file = dir / ("f" + std::to_string(n++));
        // A before value of 0 skips creating the file, so the case tests a file that does not
        // exist yet.
        if (c.before != 0) {
            write_file(file, "old");
            ASSERT_EQ(::chmod(file.c_str(), c.before), 0);
        }
        ASSERT_TRUE(atomic_write(file, "new", c.private_file)) << c.what;
        EXPECT_EQ(read_file(file), "new") << c.what;
        EXPECT_EQ(mode_of(file), c.after) << c.what;
    }
}

TEST(AtomicWrite, APrivateWriteIsNotWidenedByALeftoverTemporary) {
    Umask mask(022);
    TempDir dir;
    fs::path target = dir / "key";
    // The temporary's name is predictable; one left at that name with wide bits
    // must not lend them to the private file.
    std::string prefix = ".key." + std::to_string(::getpid()) + ".";
    // Temporary names have the form ".key.<pid>.<counter>.new". The counter is read from one call,
    // and a stale file is planted at the next counter, which is the name the following
    // atomic_write will reach.
    std::string name = temp_sibling_name(target).filename().string();
    // The substring skips the prefix and the 4-byte ".new" ending.
    auto n = std::stoull(name.substr(prefix.size(), name.size() - prefix.size() - 4));
    std::string next = prefix + std::to_string(n + 1) + ".new";
    write_file(dir / next, "stale");
    ASSERT_EQ(::chmod((dir / next).c_str(), 0666), 0);
    ASSERT_TRUE(atomic_write(target, "secret", true));
    EXPECT_EQ(mode_of(target), 0600u);
    EXPECT_EQ(read_file(target), "secret");
}

TEST(AtomicWrite, WritingThroughALinkChainReplacesTheFinalTargetAndKeepsTheLinks) {
    TempDir dir;
    fs::create_directories(dir / "real");
    write_file(dir / "real" / "settings.json", "old");
    // An absolute link to a relative one to a relative one with a folder part.
    fs::create_symlink("real/settings.json", dir / "c");
    fs::create_symlink("c", dir / "b");
    fs::create_symlink(dir / "b", dir / "a");
    ASSERT_TRUE(atomic_write(dir / "a", "new"));
    EXPECT_EQ(read_file(dir / "real" / "settings.json"), "new");
    EXPECT_TRUE(is_link(dir / "a"));
    EXPECT_TRUE(is_link(dir / "b"));
    EXPECT_TRUE(is_link(dir / "c"));
    EXPECT_EQ(resolve_write_target(dir / "a"), dir / "real" / "settings.json");
    // The temporary is made beside the final target, so any leftover would show up in real, not in
    // dir.
    EXPECT_TRUE(leftovers(dir / "real").empty());
}

TEST(AtomicWrite, ALinkToAFileNotYetThereCreatesIt) {
    TempDir dir;
    fs::create_symlink("state/new.json", dir / "link");
    // The missing folder state is created, and the link is kept pointing at the new file.
    ASSERT_TRUE(atomic_write(dir / "link", "made"));
    EXPECT_EQ(read_file(dir / "state" / "new.json"), "made");
    EXPECT_TRUE(is_link(dir / "link"));
}

// link0 -> link1 -> ... -> link{count-1} -> real
void make_chain(const fs::path& dir, int count) {
    write_file(dir / "real", "old");
    for (int i = 0; i < count; ++i) {
        // The last link points at real, and each other link points at the next one.
        fs::path to = i + 1 < count ? fs::path("link" + std::to_string(i + 1)) : fs::path("real");
        fs::create_symlink(to, dir / ("link" + std::to_string(i)));
    }
}

TEST(AtomicWrite, FortyLinksAreFollowedAndNoMore) {
    {
        TempDir dir;
        make_chain(dir.path(), 40);
        ASSERT_TRUE(atomic_write(dir / "link0", "new"));
        EXPECT_EQ(read_file(dir / "real"), "new");
        EXPECT_TRUE(is_link(dir / "link39"));
    }
    {
        // After forty links the path reached is written even though it is a
        // link again: the last link becomes a file and the real one is untouched.
        TempDir dir;
        make_chain(dir.path(), 41);
        // Forty hops from link0 end at link40, which is still a link. It is returned as it stands.
        EXPECT_EQ(resolve_write_target(dir / "link0"), dir / "link40");
        ASSERT_TRUE(atomic_write(dir / "link0", "new"));
        EXPECT_EQ(read_file(dir / "real"), "old");
        EXPECT_FALSE(is_link(dir / "link40"));
        EXPECT_EQ(read_file(dir / "link40"), "new");
        EXPECT_TRUE(is_link(dir / "link39"));
    }
}

TEST(AtomicWrite, AFileWithTwoHardLinksIsUpdatedUnderBothNames) {
    TempDir dir;
    write_file(dir / "one", "old content");
    fs::create_hard_link(dir / "one", dir / "two");
    ino_t before = inode_of(dir / "one");
    ASSERT_TRUE(atomic_write(dir / "one", "new"));
    EXPECT_EQ(read_file(dir / "one"), "new");
    EXPECT_EQ(read_file(dir / "two"), "new");
    // The inode is unchanged, which means the file was rewritten in place. Replacing it by rename
    // would have split the two names apart.
    EXPECT_EQ(inode_of(dir / "one"), before);
    EXPECT_EQ(inode_of(dir / "two"), before);
}

TEST(AtomicWrite, MissingFoldersAreCreated) {
    TempDir dir;
    fs::path target = dir / "a" / "b" / "c" / "file.json";
    ASSERT_TRUE(atomic_write(target, "deep"));
    EXPECT_EQ(read_file(target), "deep");
}

TEST(AtomicWrite, AFolderThatCannotBeMadeIsTheError) {
    TempDir dir;
    write_file(dir / "plain", "a file, not a folder");
    auto r = atomic_write(dir / "plain" / "sub" / "x.json", "x");
    ASSERT_FALSE(r);
    EXPECT_FALSE(r.error().empty());
}

TEST(AtomicWrite, AFailedFlushLeavesTheOldFileAndNoTemporary) {
    TempDir dir;
    write_file(dir / "settings.json", "old");
    // A SyncStep takes a file descriptor and returns a Status. A failing one makes the whole write
    // fail with its message.
    SyncStep failing = [](int) -> Status { return fail("Input/output error"); };
    auto r = atomic_write(dir / "settings.json", "new", false, failing);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Input/output error");
    EXPECT_EQ(read_file(dir / "settings.json"), "old");
    EXPECT_TRUE(leftovers(dir.path()).empty());
}

TEST(AtomicWrite, TemporaryNamesCarryTheNameTheProcessAndACounter) {
    TempDir dir;
    std::string pid = std::to_string(::getpid());
    fs::path first = temp_sibling_name(dir / "settings.json");
    fs::path second = temp_sibling_name(dir / "settings.json");
    EXPECT_EQ(first.parent_path(), dir.path());
    std::string a = first.filename().string();
    std::string b = second.filename().string();
    ASSERT_TRUE(a.starts_with(".settings.json." + pid + ".")) << a;
    ASSERT_TRUE(a.ends_with(".new")) << a;
    auto counter = [&](const std::string& s) {
        std::string mid = s.substr((".settings.json." + pid + ".").size());
        return std::stoull(mid.substr(0, mid.size() - 4));
    };
    // The counter goes up by one with each call in this process.
    EXPECT_EQ(counter(b), counter(a) + 1);
    // A name that is not UTF-8 is not copied into the temporary's.
    std::string odd = temp_sibling_name(dir / "bad\xff").filename().string();
    // The ".tmp." prefix takes the place of the name when the name is not valid UTF-8.
    EXPECT_TRUE(odd.starts_with(".tmp." + pid + ".")) << odd;
}

TEST(AtomicWrite, FlushesThatCannotBeDoneCountAsDoneOnlyForTheGeneralWriter) {
    // A pipe answers a flush with "invalid argument", as a file system without
    // a full flush would.
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    // full_sync treats the invalid-argument answer from the pipe as success.
    EXPECT_TRUE(full_sync(p[1]));
    ::close(p[0]);
    ::close(p[1]);
    // write_in_place reports the same answer as an error, because it does not treat the failed
    // flush as done.
    auto r = write_in_place("/dev/null", "bytes");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Invalid argument");
}

TEST(AtomicWrite, WriteInPlaceNeverCreatesAFile) {
    TempDir dir;
    EXPECT_FALSE(write_in_place(dir / "missing", "x"));
    EXPECT_FALSE(fs::exists(dir / "missing"));
    write_file(dir / "there", "a longer old content");
    ASSERT_TRUE(write_in_place(dir / "there", "short"));
    // The shorter content replaces the longer one completely, with no old bytes left at the end.
    EXPECT_EQ(read_file(dir / "there"), "short");
}

// Runs `body` in a child process that has dropped root for the user nobody.
// Returns the child's exit status, or nothing when privileges could not be dropped.
template <class F>
std::optional<int> as_nobody(F body) {
    pid_t pid = ::fork();
    if (pid == 0) {
        // Supplementary groups and the group are dropped before the user, because once the user is
        // no longer root the group can no longer be changed.
        if (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
            ::setresuid(65534, 65534, 65534) != 0) {
            ::_exit(100);
        }
        ::_exit(body());
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Exit code 100 stands for a failed privilege drop, so a body that returned 100 would be read
    // the same way. A child killed by a signal also gives nothing.
    if (!WIFEXITED(status) || WEXITSTATUS(status) == 100) return std::nullopt;
    return WEXITSTATUS(status);
}

TEST(AtomicWrite, AFolderThatMayNotBeWrittenFallsBackToWritingTheFileInPlace) {
    Umask mask(022);
    TempDir dir;
    fs::path folder = dir / "locked";
    fs::create_directories(folder);
    fs::path file = folder / "settings.json";
    fs::path missing = folder / "new.json";
    write_file(file, "old content");
    ino_t before = inode_of(file);

    // The checks run where the refusal is real: as root the folder's bits would
    // not stop us, so a child gives up root first.
    auto attempt = [&]() -> int {
        if (::access(folder.c_str(), W_OK) == 0) return 10;  // nothing would be refused
        if (::access(file.c_str(), W_OK) != 0) return 11;    // the setting is wrong
        if (!atomic_write(file, "new")) return 1;
        auto r = atomic_write(missing, "x");
        if (r || r.error() != "Permission denied") return 2;
        return 0;
    };
    int result;
    if (::geteuid() == 0) {
        // The folders become readable and searchable but not writable for nobody, and the file
        // becomes nobody's own.
        ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
        ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
        ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
        auto status = as_nobody(attempt);
        if (!status) GTEST_SKIP() << "root here cannot become the user nobody";
        if (*status == 11) GTEST_SKIP() << "the temporary folder is closed to the user nobody";
        result = *status;
    } else {
        ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
        result = attempt();
        ::chmod(folder.c_str(), 0755);
    }
    ASSERT_EQ(result, 0);
    EXPECT_EQ(read_file(file), "new");
    // The same inode shows the fallback wrote into the existing file instead of replacing it.
    EXPECT_EQ(inode_of(file), before);
    EXPECT_FALSE(fs::exists(missing));
    EXPECT_TRUE(leftovers(folder).empty());
}

TEST(WriteViaNew, TheTemporaryReplacesTheExtension) {
    struct Case {
        const char* path;
        const char* temp;
    };
    // Only the last extension is replaced. A name without one, or a dot-file, gets the ending
    // added, and a trailing dot counts as an empty extension.
    const Case cases[] = {
        {"/r/devices.json", "/r/devices.sorvin-new"},
        {"/r/gate", "/r/gate.sorvin-new"},
        {"/r/.env", "/r/.env.sorvin-new"},
        {"/r/a.tar.gz", "/r/a.tar.sorvin-new"},
        {"/r/name.", "/r/name.sorvin-new"},
        {"pair.json", "pair.sorvin-new"},
    };
    for (const auto& c : cases) EXPECT_EQ(via_new_temp(c.path), fs::path(c.temp)) << c.path;
}

TEST(WriteViaNew, WritesWithTheGivenModeAndLeavesNoTemporary) {
    Umask mask(022);
    TempDir dir;
    ASSERT_TRUE(write_via_new(dir / "gate", "#!/bin/sh\n", 0700));
    EXPECT_EQ(read_file(dir / "gate"), "#!/bin/sh\n");
    // 0700 is set exactly as given, even under a 022 mask.
    EXPECT_EQ(mode_of(dir / "gate"), 0700u);
    ASSERT_TRUE(write_via_new(dir / "devices.json", "[]", 0600));
    EXPECT_EQ(mode_of(dir / "devices.json"), 0600u);
    // No bits are copied from the file it replaces.
    ASSERT_EQ(::chmod((dir / "devices.json").c_str(), 0644), 0);
    ASSERT_TRUE(write_via_new(dir / "devices.json", "[1]", 0600));
    EXPECT_EQ(mode_of(dir / "devices.json"), 0600u);
    EXPECT_TRUE(leftovers(dir.path()).empty());
}

TEST(WriteViaNew, ALinkAtTheTargetIsReplacedNotFollowed) {
    TempDir dir;
    write_file(dir / "elsewhere", "untouched");
    fs::create_symlink(dir / "elsewhere", dir / "pair.json");
    ASSERT_TRUE(write_via_new(dir / "pair.json", "{}", 0600));
    // The link is replaced by a plain file, and its former target keeps its bytes.
    EXPECT_FALSE(is_link(dir / "pair.json"));
    EXPECT_EQ(read_file(dir / "pair.json"), "{}");
    EXPECT_EQ(read_file(dir / "elsewhere"), "untouched");
}

TEST(WriteViaNew, ALeftoverTemporaryIsRemovedEvenWhenItIsALink) {
    TempDir dir;
    write_file(dir / "pair.sorvin-new", "left by a failed write");
    ASSERT_TRUE(write_via_new(dir / "pair.json", "one", 0600));
    EXPECT_EQ(read_file(dir / "pair.json"), "one");

    // A link planted at the temporary's place must not be written through.
    write_file(dir / "victim", "untouched");
    // A link planted at the temporary's name is removed instead of being written through.
    fs::create_symlink(dir / "victim", dir / "pair.sorvin-new");
    ASSERT_TRUE(write_via_new(dir / "pair.json", "two", 0600));
    EXPECT_EQ(read_file(dir / "pair.json"), "two");
    EXPECT_EQ(read_file(dir / "victim"), "untouched");
    EXPECT_TRUE(leftovers(dir.path()).empty());
}

TEST(WriteViaNew, ATemporaryThatCannotBeRemovedFailsBeforeTheTargetIsTouched) {
    TempDir dir;
    write_file(dir / "devices.json", "old");
    write_file(dir / "devices.sorvin-new" / "inside", "a folder sits at the temporary's name");
    auto r = write_via_new(dir / "devices.json", "new", 0600);
    ASSERT_FALSE(r);
    // A folder at the temporary's name cannot be removed, so the write stops before the target is
    // touched.
    EXPECT_EQ(r.error(), "Is a directory");
    EXPECT_EQ(read_file(dir / "devices.json"), "old");
}

TEST(HexLower, DigestsAreSixtyFourLowercaseDigitsHighNibbleFirst) {
    std::array<std::uint8_t, 32> zero{};
    EXPECT_EQ(hex_lower(zero), std::string(64, '0'));
    std::array<std::uint8_t, 32> d{};
    // 0xAB becomes "ab" and 0x0F becomes "0f". Byte 30 stays zero, so the last four digits read
    // "00f0".
    d[0] = 0xAB;
    d[1] = 0x0F;
    d[31] = 0xF0;
    std::string hex = hex_lower(d);
    EXPECT_EQ(hex.size(), 64u);
    EXPECT_EQ(hex.substr(0, 4), "ab0f");
    EXPECT_EQ(hex.substr(60), "00f0");
    // SHA-256 of "abc".
    const std::array<std::uint8_t, 32> abc = {
        0xba, 0x78, 0x16, 0xbf, 0x8f, 0x01, 0xcf, 0xea, 0x41, 0x41, 0x40, 0xde, 0x5d, 0xae, 0x22, 0x23,
        0xb0, 0x03, 0x61, 0xa3, 0x96, 0x17, 0x7a, 0x9c, 0xb4, 0x10, 0xff, 0x61, 0xf2, 0x00, 0x15, 0xad};
    EXPECT_EQ(hex_lower(abc), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// A writer is killed at random moments, again and again; whatever moment the
// kill lands on, the file holds one whole content or the other.
void kill_writer_repeatedly(const fs::path& file, SyncStep sync, int kills, int max_delay_us) {
    // Two JSON texts of very different sizes make a torn write easy to spot: a mix would match
    // neither text and would usually fail to parse.
    const std::string small = json_pretty(Json{{"theme", "dark"}});
    Json big_value = Json::object();
    for (int i = 0; i < 400; ++i) big_value["key" + std::to_string(i)] = std::string(40, 'a' + i % 26);
    const std::string big = json_pretty(big_value);
    ASSERT_TRUE(atomic_write(file, small, false, sync));

    // The fixed seed makes the kill delays the same from run to run.
    std::mt19937 rng(12345);
    std::uniform_int_distribution<int> delay(0, max_delay_us);
    int saw_small = 0, saw_big = 0;
    for (int k = 0; k < kills; ++k) {
        int ready[2];
        ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::close(ready[0]);
            auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            // The child alternates between big and small writes, starting with big, for up to 20
            // seconds or until it is killed.
            for (unsigned i = 0; std::chrono::steady_clock::now() < until; ++i) {
                (void)atomic_write(file, i % 2 == 0 ? big : small, false, sync);
                // Readiness is signalled only after the first write has finished, so the file
                // already holds big content at least once.
                if (i == 0) (void)!::write(ready[1], "1", 1);
            }
            ::_exit(0);
        }
        ::close(ready[1]);
        // Wait for one whole write, so every round kills a writer at work.
        pollfd p{ready[0], POLLIN, 0};
        // Waits up to 10 seconds for the child to signal readiness.
        ASSERT_EQ(::poll(&p, 1, 10'000), 1);
        ::close(ready[0]);
        ::usleep(static_cast<useconds_t>(delay(rng)));
        ::kill(pid, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFSIGNALED(status));

        std::string now = read_file(file);
        auto parsed = json_parse(now);
        ASSERT_TRUE(parsed.has_value()) << "after kill " << k << ": " << parsed.error();
        ASSERT_TRUE(now == small || now == big) << "after kill " << k << " the file holds " << now.size() << " bytes";
        (now == small ? saw_small : saw_big)++;
    }
    // Killing a child cannot leave the file's last whole write as small before that child's first
    // big write has landed. This check confirms that the writes actually reached the file.
    EXPECT_GT(saw_big, 0) << "small " << saw_small << ", big " << saw_big;
}

TEST(AtomicWriteCrash, AWriterKilledAtRandomLeavesTheOldOrTheNewContent) {
    TempDir dir;
    // Without a flush, each write is fast, so there are 120 kills with delays of up to 2 ms.
    kill_writer_repeatedly(dir / "settings.json", no_sync, 120, 2000);
}

TEST(AtomicWriteCrash, AWriterThatFlushesKilledAtRandomLeavesTheOldOrTheNewContent) {
    TempDir dir;
    // Flushing slows each write, so there are fewer kills (25) with longer delays of up to 25 ms.
    kill_writer_repeatedly(dir / "settings.json", full_sync, 25, 25000);
}

}  // namespace
}  // namespace sorvin
