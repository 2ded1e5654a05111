// The program's entry: the single-instance lock on the settings folder, the
// command-line modes that never take it, and what the entry hands the shell.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "lib/app_main.hpp"
#include "config/folder.hpp"
#include "lib/folder_lock.hpp"
#include "support/run_program.hpp"
#include "support/temp_dir.hpp"

namespace sorvin {
namespace {

using namespace std::chrono_literals;

using test::Ran;

// Runs the built program with these arguments against the given folder and returns what the tests
// read back from the run: exit status, standard output, standard error and how long it took.
Ran run_sorvin(const std::filesystem::path& folder, const std::vector<std::string>& args) {
    return test::run_program(SORVIN_EXE, args, folder);
}

// Trailing newlines are dropped first so the answer is the last line with text. For example,
// "a\nb\n\n" becomes "a\nb" and gives "b". Text with no newline comes back whole, and empty text
// gives an empty string.
std::string last_line(const std::string& text) {
    std::string t = text;
    while (!t.empty() && t.back() == '\n') t.pop_back();
    auto nl = t.rfind('\n');
    return nl == std::string::npos ? t : t.substr(nl + 1);
}

TEST(FolderLock, TakenLockHoldsOurPidAndRefusesASecondHolder) {
    test::TempDir dir;
    // The first take uses the default wait. The lock records the canonical folder and writes our
    // pid into folder.lock as bare digits with no newline.
    auto first = folder_lock_take(dir.path());
    ASSERT_EQ(first.kind, LockOutcome::Kind::held);
    EXPECT_EQ(first.lock.folder(), std::filesystem::canonical(dir.path()));
    EXPECT_EQ(test::read_file(dir / "folder.lock"), std::to_string(::getpid()));

    // A second open of the file is a second holder, even in one process.
    auto second = folder_lock_take(dir.path(), 0ms);
    // With a 0ms wait, the conflict comes back at once instead of retrying. The message names the
    // canonical folder and the pid read from the lock file.
    ASSERT_EQ(second.kind, LockOutcome::Kind::conflict);
    EXPECT_EQ(second.message, "sorvin is already running on the settings folder " +
                                  std::filesystem::canonical(dir.path()).string() +
                                  " \u2014 another program (pid " + std::to_string(::getpid()) +
                                  ") holds it. Two programs on one folder overwrite each other's settings, so "
                                  "this one did not start. Close the other one, or start this one with a folder "
                                  "of its own: SORVIN_CONFIG=<folder>.");
    EXPECT_FALSE(second.lock.held());

    // Released when the holder goes.
    first = LockOutcome{};
    // Assigning an empty outcome destroys the held lock. That must free the file, because the next
    // take has no time to wait.
    EXPECT_EQ(folder_lock_take(dir.path(), 0ms).kind, LockOutcome::Kind::held);
}

// Reached through a link, the folder is still the one folder: the second
// program meets the first one's lock and the message names the real folder.
TEST(FolderLock, AFolderReachedThroughALinkIsLockedAndNamedByItsRealPath) {
    test::TempDir dir;
    std::filesystem::create_directories(dir / "real");
    std::filesystem::create_directory_symlink(dir / "real", dir / "link");
    const auto real = std::filesystem::canonical(dir / "real");

    auto first = folder_lock_take(dir / "link");
    ASSERT_EQ(first.kind, LockOutcome::Kind::held);
    EXPECT_EQ(first.lock.folder(), real);
    // Both the link and the real path are refused, so the lock belongs to the resolved folder and
    // not to the spelling of the path.
    for (const auto& path : {dir / "link", dir / "real"}) {
        auto second = folder_lock_take(path, 0ms);
        ASSERT_EQ(second.kind, LockOutcome::Kind::conflict) << path;
        EXPECT_TRUE(second.message.starts_with("sorvin is already running on the settings folder " + real.string() +
                                               " \u2014 "))
            << second.message;
    }
}

TEST(FolderLock, AStaleLockFileDoesNotBlock) {
    test::TempDir dir;
    // The old text is longer than any pid. Expecting exactly our pid afterwards shows that a take
    // empties the file before writing, so no tail of the old text survives past the new digits.
    test::write_file(dir / "folder.lock", "999999999 and more text that is longer than a pid");
    auto taken = folder_lock_take(dir.path(), 0ms);
    ASSERT_EQ(taken.kind, LockOutcome::Kind::held);
    EXPECT_EQ(test::read_file(dir / "folder.lock"), std::to_string(::getpid()));
}

TEST(FolderLock, TheHolderIsNamedFromTheLockFilesText) {
    struct Row { const char* text; const char* holder; };
    const Row rows[] = {
        {"  \n\t ", "another program"},
        {"", "another program"},
        {" 4242\n", "another program (pid 4242)"},
    };
    // The test rewrites the held file's text directly. Text that is empty or only whitespace names
    // no pid ("another program"), and surrounding whitespace is trimmed: " 4242\n" gives "pid
    // 4242".
    for (const auto& row : rows) {
        test::TempDir dir;
        auto first = folder_lock_take(dir.path());
        ASSERT_EQ(first.kind, LockOutcome::Kind::held);
        test::write_file(dir / "folder.lock", row.text);
        auto second = folder_lock_take(dir.path(), 0ms);
        ASSERT_EQ(second.kind, LockOutcome::Kind::conflict);
        EXPECT_NE(second.message.find(std::string(" \u2014 ") + row.holder + " holds it."), std::string::npos)
            << second.message;
    }
}

TEST(FolderLock, WaitsForAHolderThatLeavesInTime) {
    test::TempDir dir;
    // The first lock is kept in a unique_ptr so the other thread can release it with reset() after
    // 300ms. A second take with a 10s budget then succeeds, so it keeps retrying through the wait
    // instead of failing at the first conflict.
    auto first = std::make_unique<LockOutcome>(folder_lock_take(dir.path()));
    ASSERT_EQ(first->kind, LockOutcome::Kind::held);
    std::thread leaver([&] {
        std::this_thread::sleep_for(300ms);
        first.reset();
    });
    auto second = folder_lock_take(dir.path(), 10s);
    leaver.join();
    EXPECT_EQ(second.kind, LockOutcome::Kind::held);
}

TEST(FolderLock, AFolderThatCannotHoldTheFileGivesNoLock) {
    test::TempDir dir;
    // A folder that does not exist gives the kind none, which is neither held nor a conflict, and
    // the outcome carries no held lock.
    auto missing = folder_lock_take(dir / "not" / "there", 0ms);
    EXPECT_EQ(missing.kind, LockOutcome::Kind::none);
    EXPECT_FALSE(missing.lock.held());
}

TEST(FolderLock, TheLockIsNotInheritedByChildren) {
    test::TempDir dir;
    auto first = folder_lock_take(dir.path());
    ASSERT_EQ(first.kind, LockOutcome::Kind::held);
    int fds_open_in_child = 0;
    // A child that execs keeps only descriptors without close-on-exec.
    for (int fd = 3; fd < 1024; ++fd) {
        int flags = ::fcntl(fd, F_GETFD);
        if (flags < 0) continue;
        char link[64];
        std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        std::error_code ec;
        auto target = std::filesystem::read_symlink(link, ec);
        if (!ec && target.parent_path() == std::filesystem::canonical(dir.path()) && !(flags & FD_CLOEXEC))
            ++fds_open_in_child;
    }
    EXPECT_EQ(fds_open_in_child, 0);
}

TEST(ProgramEntry, ASecondInstanceOnTheFolderStopsWith73AfterAboutThreeSeconds) {
    test::TempDir dir;
    auto holder = folder_lock_take(dir.path());
    ASSERT_EQ(holder.kind, LockOutcome::Kind::held);
    // An unknown first argument starts the window application like none.
    Ran second = run_sorvin(dir.path(), {"--help"});
    // Exit status 73 after at least 2.5s shows that the entry waits for the holder before giving
    // up.
    EXPECT_EQ(second.status, 73) << second.err;
    EXPECT_GE(second.took, 2500ms);
    std::string message = "sorvin is already running on the settings folder " +
                          std::filesystem::canonical(dir.path()).string() + " \u2014 another program (pid " +
                          std::to_string(::getpid()) + ") holds it.";
    EXPECT_TRUE(second.err.starts_with(message)) << second.err;
    // The refusal printed on stderr is also the last line of log.txt in the folder. The losing
    // program leaves the holder's pid in the lock file.
    EXPECT_EQ(last_line(second.err), last_line(test::read_file(dir / "log.txt")));
    EXPECT_EQ(test::read_file(dir / "folder.lock"), std::to_string(::getpid())) << "the holder's pid stays";
}

TEST(ProgramEntry, AStaleLockFromAnEndedProgramDoesNotBlockAStart) {
    test::TempDir dir;
    // The file exists with a pid in it, but no one holds it. A start takes it over and rewrites it
    // with its own pid as digits only.
    test::write_file(dir / "folder.lock", "1");
    Ran ran = run_sorvin(dir.path(), {});
    EXPECT_NE(ran.status, 73) << ran.err;
    EXPECT_EQ(ran.err.find("already running"), std::string::npos) << ran.err;
    // The lock file now names the program that took it over.
    std::string pid = test::read_file(dir / "folder.lock");
    EXPECT_FALSE(pid.empty());
    EXPECT_NE(pid, "1");
    EXPECT_EQ(pid.find_first_not_of("0123456789"), std::string::npos) << pid;
}

TEST(ProgramEntry, ModesRunBesideAHeldLockWithoutWaiting) {
    test::TempDir dir;
    auto holder = folder_lock_take(dir.path());
    ASSERT_EQ(holder.kind, LockOutcome::Kind::held);
    struct Row { std::vector<std::string> args; int status; const char* err; };
    // None of these modes waits on the held lock. A short --keeper prints its usage and exits 2.
    // Bad --codex-member-launch arguments exit 1 silently, including an argument that is a byte
    // which is not valid UTF-8.
    const Row rows[] = {
        {{"--keeper"}, 2, "sorvin --keeper <socket> <cols> <rows> [cwd] -- <shell> [args\u2026]\n"},
        {{"--keeper", "/tmp/s", "100", "40"}, 2, "sorvin --keeper <socket> <cols> <rows> [cwd] -- <shell> [args\u2026]\n"},
        {{"--codex-member-launch", "only-one"}, 1, ""},
        {{"--codex-member-launch"}, 1, ""},
        {{"--codex-member-launch", "a", "\xff"}, 1, ""},
    };
    for (const auto& row : rows) {
        Ran ran = run_sorvin(dir.path(), row.args);
        EXPECT_EQ(ran.status, row.status) << row.args[0] << ": " << ran.err;
        EXPECT_EQ(ran.err, row.err) << row.args[0];
        EXPECT_EQ(ran.out, "");
    }
    // Modes that are not built yet say so and fail, never opening a window.
    for (const char* mode : {"--host-bridge", "--managed-codex", "--check-managed-claude"}) {
        Ran ran = run_sorvin(dir.path(), {mode, "x"});
        EXPECT_EQ(ran.status, 1) << mode;
        EXPECT_NE(ran.err.find("not built"), std::string::npos) << mode << ": " << ran.err;
    }
    // None of the modes creates log.txt in the folder.
    EXPECT_FALSE(std::filesystem::exists(dir / "log.txt")) << "the modes write nothing to the folder";
}

TEST(ProgramEntry, TheShellGetsTheGateAndTheQuietFlag) {
    WindowAppSpec spec = window_app_spec();
    ASSERT_TRUE(spec.invoke);
    ASSERT_TRUE(spec.setup && spec.window_event && spec.menu_event && spec.run_event);
    EXPECT_EQ(spec.quiet, quiet_window());
    std::optional<Result<Json>> answer;
    InvokeCall call;
    call.command = "log_front";
    call.label = "web-12";
    call.args = {{"message", "x"}};
    call.answer = [&](Result<Json> r) { answer = std::move(r); };
    // The gate refuses web-12. invoke returns true because the call was handled, and the answer
    // carries the refusal sentence.
    EXPECT_TRUE(spec.invoke(call));
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->error(), "web-12 may not call log_front");

    InvokeCall unknown;
    unknown.command = "not_a_command";
    unknown.label = "main";
    unknown.answer = [&](Result<Json> r) { answer = std::move(r); };
    answer.reset();
    // A name no table knows, coming from main, gets false back and its answer callback is never
    // called.
    EXPECT_FALSE(spec.invoke(unknown)) << "the shell answers names no table knows";
    EXPECT_FALSE(answer.has_value());
}

}  // namespace
}  // namespace sorvin
