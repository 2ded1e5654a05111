// Where keeper sockets live, the short folder's checks, and the page-start
// sweeps over real sockets (and one real keeper).
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <string>

#include "keeper/keeper_client.hpp"
#include "keeper/keepers_folder.hpp"
#include "support/app_log.hpp"
#include "support/invoke.hpp"
#include "support/temp_dir.hpp"

namespace sorvin {
namespace {

namespace fs = std::filesystem;
using namespace keeper_test;

// The per-user parent that keepers_folder places short folders under, keyed by the effective uid
// so each user gets a separate one; the tests compare against this instead of writing a uid by
// hand.
std::string euid_folder() { return "/tmp/sorvin-" + std::to_string(::geteuid()); }

// A socket that answers connections (they wait in its queue), or, once
// closed, a stale socket file that refuses them.
class Listener {
public:
    // Parent folders are made first because bind does not create them; the socket is bound and
    // listening before the constructor returns, so a later connect succeeds and waits in the
    // backlog of 8 without any accept.
    explicit Listener(const fs::path& path) {
        fs::create_directories(path.parent_path());
        fd_.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        // The address struct was zeroed and strncpy copies at most one byte less than sun_path
        // holds, so the name is always terminated; a longer path would be cut, and bind's failure
        // message names the full path.
        std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
        EXPECT_EQ(::bind(fd_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << path;
        EXPECT_EQ(::listen(fd_.get(), 8), 0);
    }
    // Closing the descriptor stops listening but leaves the socket file on disk; connects to it
    // are then refused, which is how these tests make a stale socket.
    void close() { fd_.reset(); }
    // Everything the first waiting connection sent before it closed.
    std::string first_connection_bytes() {
        // accept4 blocks until a connection is queued, and the read loop runs until the peer
        // closes (read gives 0) or fails (-1), so this returns only after the sender has finished
        // and closed.
        OwnedFd conn(::accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC));
        std::string got;
        char buf[64];
        ssize_t n;
        while ((n = ::read(conn.get(), buf, sizeof buf)) > 0) got.append(buf, static_cast<std::size_t>(n));
        return got;
    }

private:
    OwnedFd fd_;
};

// Removes a short keepers' folder a test made under /tmp.
struct ShortFolder {
    // The error_code overload is used so that a folder that was never made, or is already gone,
    // does not throw from the destructor.
    fs::path path;
    ~ShortFolder() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

TEST(KeepersFolder, SocketPathStaysInTheSettingsFolderUpTo103Bytes) {
    // "<settings>/pty/main_7.sock" adds 16 bytes to the settings path.
    const fs::path at_103 = "/tmp/" + std::string(82, 'a');
    // "/tmp/" plus 82 letters is 87 bytes, and the 16 added bytes make 103, the longest path kept
    // in the settings folder; one more letter gives 104, which moves the socket. The ASSERT below
    // guards this arithmetic.
    const fs::path at_104 = "/tmp/" + std::string(83, 'a');
    ASSERT_EQ((at_103 / "pty" / "main_7.sock").native().size(), 103u);

    EXPECT_EQ(keeper_socket_path(at_103, "main:7"), at_103 / "pty" / "main_7.sock");
    // Past the limit the socket goes under keepers_folder, a folder named by 16 lowercase hex
    // digits inside euid_folder; the checks pin that shape without relying on the digest's value.
    fs::path moved = keeper_socket_path(at_104, "main:7");
    EXPECT_EQ(moved, keepers_folder(at_104) / "main_7.sock");
    EXPECT_EQ(moved.parent_path().parent_path(), euid_folder());
    std::string digest = moved.parent_path().filename();
    ASSERT_EQ(digest.size(), 16u);
    EXPECT_EQ(digest.find_first_not_of("0123456789abcdef"), std::string::npos) << digest;

    // Every colon in the label becomes an underscore, not only the last one, so "a:b:1" gives
    // a_b_1.sock.
    EXPECT_EQ(keeper_socket_path("/cfg", "ws-3:12"), fs::path("/cfg/pty/ws-3_12.sock"));
    EXPECT_EQ(keeper_socket_path("/cfg", "a:b:1"), fs::path("/cfg/pty/a_b_1.sock"));
}

// Only equality between folders is checked: spellings that differ in repeated or trailing slashes
// share one short folder, while an extra "." component gives a different one.
TEST(KeepersFolder, ShortFolderDigestsThePathsComponents) {
    // SHA-256 of "/Usersme.configsorvin", its first 8 bytes.
    EXPECT_EQ(keepers_folder("/Users/me/.config/sorvin"), fs::path(euid_folder()) / "a924b0fb7be1a5ee");
    // Repeated and trailing slashes make no components of their own.
    EXPECT_EQ(keepers_folder("/Users//me/.config/sorvin/"), keepers_folder("/Users/me/.config/sorvin"));
    // A dot is a component like any other.
    EXPECT_NE(keepers_folder("/Users/me/./sorvin"), keepers_folder("/Users/me/sorvin"));
}

// keepers_folder_check makes a missing folder with mode 0700, or narrows an existing one to 0700,
// and both count as success; it makes only the last level, so a missing parent fails with the
// system's message for the failed mkdir.
TEST(KeepersFolder, CheckMakesOneLevelAndClosesItToThisUser) {
    test::TempDir dir;
    fs::path made = dir / "short";
    ASSERT_TRUE(keepers_folder_check(made));
    struct stat st;
    ASSERT_EQ(::lstat(made.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    fs::path open = dir / "open";
    fs::create_directory(open);
    ::chmod(open.c_str(), 0755);
    ASSERT_TRUE(keepers_folder_check(open));
    ASSERT_EQ(::lstat(open.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    auto deep = keepers_folder_check(dir / "missing" / "short");
    ASSERT_FALSE(deep);
    EXPECT_EQ(deep.error(), "the keepers' folder " + (dir / "missing" / "short").string() +
                                " could not be made: No such file or directory");
}

// Each refused path gets the same message naming it. A symlink is refused even when its target is
// this user's own folder, and the lstat at the end shows the target's mode was not changed through
// the link.
TEST(KeepersFolder, CheckRefusesALinkAFileAndAnotherUsersFolder) {
    test::TempDir dir;
    fs::create_directory(dir / "real");
    fs::create_directory_symlink(dir / "real", dir / "link");
    test::write_file(dir / "file", "");
    std::vector<fs::path> refused{dir / "link", dir / "file"};
    // Only root can give a folder to another uid, so without root /usr, owned by root, is used; a
    // refusal must leave it unchanged.
    if (::geteuid() == 0) {
        fs::create_directory(dir / "theirs");
        ASSERT_EQ(::chown((dir / "theirs").c_str(), 65534, 65534), 0);
        refused.push_back(dir / "theirs");
    } else {
        refused.push_back("/usr");  // root's, and never changed by a refusal
    }
    for (const auto& folder : refused) {
        SCOPED_TRACE(folder);
        auto r = keepers_folder_check(folder);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), folder.string() +
                                 " is not a folder of this user's, so no keeper listens there: remove it, or start "
                                 "sorvin with a shorter SORVIN_CONFIG");
    }
    struct stat st;
    ASSERT_EQ(::lstat((dir / "real").c_str(), &st), 0);
    // The target keeps its default mode, not 0700, so the check did not follow the link to tighten
    // it.
    EXPECT_NE(st.st_mode & 0777, 0700u) << "the link's target was changed";
}

// Only names of the form "<label>_<n>.sock" are listed, with n decimal and within uint32. A
// leading '+' and leading zeros pass (main_+4 gives 4, main_007 gives 7), while a bare sign, a
// '-', 4294967296 (one past the uint32 maximum), a trailing suffix, a space, a second underscore,
// another label or no underscore do not.
TEST(KeepersFolder, ListsOnlyTheWindowsNumberedSockets) {
    test::TempDir dir;
    const std::vector<std::pair<std::string, std::optional<std::uint32_t>>> names = {
        {"main_3.sock", 3},           {"main_+4.sock", 4},        {"main_007.sock", 7},
        {"main_4294967295.sock", 4294967295u},
        {"main_4294967296.sock", {}}, {"main_x.sock", {}},        {"main_.sock", {}},
        {"main_+.sock", {}},          {"main_-3.sock", {}},       {"main_3.sockx", {}},
        {"main_3 .sock", {}},         {"main_3_4.sock", {}},      {"ws-1_3.sock", {}},
        {"mainx_3.sock", {}},         {"main3.sock", {}},
    };
    // Empty regular files are enough here, since listing goes only by the file's name.
    for (const auto& [name, _] : names) test::write_file(dir / name, "");
    auto listed = keepers_listed(dir.path(), "main");
    std::map<std::string, std::uint32_t> got;
    for (const auto& k : listed) got[k.path.filename()] = k.number;
    std::map<std::string, std::uint32_t> want;
    for (const auto& [name, number] : names) {
        if (number) want[name] = *number;
    }
    EXPECT_EQ(got, want);
    // A folder that does not exist lists nothing instead of failing.
    EXPECT_TRUE(keepers_listed(dir / "none", "main").empty());
}

// keepers_alive_run looks in both the settings folder's pty folder and the short folder, reports
// each socket that answers by number and deletes each that refuses. Number 3 is live in both
// folders but appears once in the answer.
TEST(KeepersFolder, AliveAnswersTheWindowsLiveKeepersAndRemovesStaleSockets) {
    test::TempDir dir;
    const fs::path settings = dir.path();
    const fs::path pty = settings / "pty";
    Listener three(pty / "main_3.sock");
    Listener twelve(pty / "main_12.sock");
    // Closed at once, so main_12.sock refuses connects and the run below must delete it.
    twelve.close();
    // This socket answers but has no number, so it is neither reported nor removed; ws-1_3.sock
    // belongs to another label and is left too.
    Listener bad_name(pty / "main_x.sock");
    Listener other_window(pty / "ws-1_3.sock");
    // The short folder is scanned too.
    ShortFolder short_folder{keepers_folder(settings)};
    // euid_folder must pass the check before the short folder inside it can be made, since the
    // check makes only one level.
    ASSERT_TRUE(keepers_folder_check(euid_folder()));
    ASSERT_TRUE(keepers_folder_check(short_folder.path));
    Listener five(short_folder.path / "main_5.sock");
    Listener three_again(short_folder.path / "main_3.sock");

    EXPECT_EQ(keepers_alive_run(settings, "main"), (std::vector<std::uint32_t>{3, 5}));
    EXPECT_FALSE(path_exists(pty / "main_12.sock"));
    EXPECT_TRUE(path_exists(pty / "main_3.sock"));
    EXPECT_TRUE(path_exists(pty / "main_x.sock"));
    EXPECT_TRUE(path_exists(pty / "ws-1_3.sock"));
    EXPECT_EQ(keepers_alive_run(settings, "ws-1"), std::vector<std::uint32_t>{3});
    // A label with no sockets gives an empty list.
    EXPECT_TRUE(keepers_alive_run(settings, "win-9").empty());
}

// keepers_sweep_run returns how many live keepers outside the keep list it ended. main:5 gets a
// frame and its socket is removed and logged; stale main:9 is removed without a log line or a
// count; main:3 is kept, and ws-1's socket is not touched.
TEST(KeepersFolder, SweepSendsTheKillFrameToKeepersNotKeptAndRemovesTheirSockets) {
    test::TempDir dir;
    const fs::path settings = dir.path();
    const fs::path pty = settings / "pty";
    Listener three(pty / "main_3.sock");
    Listener five(pty / "main_5.sock");
    Listener stale(pty / "main_9.sock");
    stale.close();
    Listener other_window(pty / "ws-1_5.sock");

    EXPECT_EQ(keepers_sweep_run(settings, "main", {3}), 1u);
    // first_connection_bytes returns only after the sweep closed its connection, so this compares
    // the whole frame it wrote: 'K' followed by four zero bytes.
    EXPECT_EQ(five.first_connection_bytes(), std::string("K\0\0\0\0", 5));
    EXPECT_FALSE(path_exists(pty / "main_5.sock"));
    EXPECT_FALSE(path_exists(pty / "main_9.sock"));
    EXPECT_TRUE(path_exists(pty / "main_3.sock"));
    EXPECT_TRUE(path_exists(pty / "ws-1_5.sock"));
    auto lines = test::log_lines_with("[pty] swept keeper main:5: no block for it");
    EXPECT_EQ(lines.size(), 1u);
    EXPECT_TRUE(test::log_lines_with("swept keeper main:9").empty());
    EXPECT_TRUE(test::log_lines_with("swept keeper main:3").empty());
}

// A real keeper runs on the socket keeper_socket_path gives for "ws-2:4". The sweep with an empty
// keep list ends it, the keeper exits with status 0, and alive then finds no keeper for ws-2.
TEST(KeepersFolder, SweepEndsARealKeeperAndAliveNoLongerSeesIt) {
    test::TempDir dir;
    const fs::path settings = dir.path();
    const fs::path socket = keeper_socket_path(settings, "ws-2:4");
    Process keeper = keeper_start(socket, {"/bin/sh", "-c", "exec cat"});
    // The socket may not exist yet when keeper_start returns, so the test waits for the file
    // before asking.
    ASSERT_TRUE(eventually([&] { return path_exists(socket); }));
    EXPECT_EQ(keepers_alive_run(settings, "ws-2"), std::vector<std::uint32_t>{4});
    EXPECT_EQ(keepers_sweep_run(settings, "ws-2", {}), 1u);
    EXPECT_EQ(keeper.wait(), 0);
    EXPECT_TRUE(keepers_alive_run(settings, "ws-2").empty());
}

TEST(KeepersCommands, AnswerForTheCallingWindowsKeepers) {
    // The commands use the shared test settings folder, so its pty folder is removed at the end to
    // leave no sockets for other tests.
    const fs::path pty = test::test_settings_folder() / "pty";
    struct Cleanup {
        fs::path p;
        ~Cleanup() {
            std::error_code ec;
            fs::remove_all(p, ec);
        }
    } cleanup{pty};
    Listener three(pty / "main_3.sock");
    Listener five(pty / "main_5.sock");
    Listener other(pty / "ws-1_4.sock");

    auto alive = test::invoke("keepers_alive", Json::object(), {.label = "main"});
    ASSERT_TRUE(alive.answer) << alive.answer.error();
    EXPECT_EQ(*alive.answer, Json::parse("[3, 5]"));
    auto theirs = test::invoke("keepers_alive", Json::object(), {.label = "ws-1"});
    ASSERT_TRUE(theirs.answer) << theirs.answer.error();
    EXPECT_EQ(*theirs.answer, Json::parse("[4]"));

    auto bad = test::invoke("keepers_sweep", {{"keep", "3"}}, {.label = "main"});
    EXPECT_FALSE(bad.answer);
    EXPECT_TRUE(path_exists(pty / "main_5.sock"));

    auto swept = test::invoke("keepers_sweep", {{"keep", {3}}}, {.label = "main"});
    ASSERT_TRUE(swept.answer) << swept.answer.error();
    // The answer is the count of keepers ended, here 1 for main:5.
    EXPECT_EQ(*swept.answer, Json(1));
    EXPECT_FALSE(path_exists(pty / "main_5.sock"));
    EXPECT_TRUE(path_exists(pty / "main_3.sock"));
    EXPECT_TRUE(path_exists(pty / "ws-1_4.sock"));
}

}  // namespace
}  // namespace sorvin
