#include <gtest/gtest.h>

#include "keeper/keepers_folder.hpp"
#include "pty/block_output.hpp"
#include "pty/block_fixture.hpp"
#include "pty/typing.hpp"
#include "remote/blocks.hpp"
#include "support/app_log.hpp"

namespace sorvin {
namespace {

using namespace std::chrono_literals;
using test::EventShell;

TEST(PtySpawn, AKeeperBlockTypesReattachesWithItsScrollBackAndDiesWithSighup) {
    EventShell events;
    test::write_block_settings(true);
    const std::string id = test::next_block_id();
    test::BlockGuard guard{id};
    const auto socket = keeper_socket_path(settings_folder(), id);

    ASSERT_EQ(test::spawn_block(id), Json(nullptr));
    EXPECT_TRUE(std::filesystem::exists(socket));
    ASSERT_TRUE(events.wait_output(id, "bash-")) << "no prompt: " << events.output(id);
    EXPECT_TRUE(events.named("pty://replay/" + id).empty());
    // Every event of main's block goes to the main window only.
    for (const auto& e : events.named("pty://output/" + id)) EXPECT_EQ(e.target, "main");

    ASSERT_TRUE(pty_write_block(pty_state(), id, "echo h''i\r", false));
    ASSERT_TRUE(events.wait_output(id, "hi\r\n"));
    std::optional<std::uint32_t> pid;
    ASSERT_TRUE(events.wait([&] { return (pid = pty_pid_of(pty_state(), id)).has_value(); }));

    // A page reload: let go, then spawn again. The same shell comes back, once.
    EXPECT_TRUE(pty_detach_run(pty_state(), id));
    ASSERT_EQ(test::spawn_block(id), Json(nullptr));
    ASSERT_TRUE(events.wait([&] { return !events.named("pty://replay/" + id).empty(); }));
    EXPECT_NE(events.replay(id).find("hi\r\n"), std::string::npos);
    ASSERT_TRUE(events.wait([&] { return pty_pid_of(pty_state(), id) == pid; }));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(events.named("pty://replay/" + id).size(), 1u);

    // The shell notes the hang-up in a file; the kill sends no exit event.
    test::TempDir dir;
    const auto mark = dir / "hup";
    ASSERT_TRUE(pty_write_block(pty_state(), id, "exec bash --norc -c 'trap \"echo got > " + mark.string() + "; exit\" HUP; echo tra\"\"pped; while :; do sleep 0.05; done'\r", false));
    ASSERT_TRUE(events.wait_output(id, "trapped\r\n"));
    pty_kill_block(pty_state(), id);
    EXPECT_TRUE(events.wait([&] { return !std::filesystem::exists(socket); }));
    EXPECT_TRUE(events.wait([&] { return test::read_file(mark) == "got\n"; }));
    EXPECT_TRUE(events.wait([&] { return !test::process_alive(static_cast<pid_t>(*pid)); }));
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(events.named("pty://exit/" + id).empty());
    EXPECT_EQ(pty_pid_of(pty_state(), id), std::nullopt);
    // A second kill finds nothing to do.
    pty_kill_block(pty_state(), id);
}

TEST(PtySpawn, AKeeperBlockWhoseShellEndsSendsItsCodeUnlessLetGo) {
    EventShell events;
    test::write_block_settings(true);
    const std::string id = test::next_block_id();
    test::BlockGuard guard{id};
    ASSERT_EQ(test::spawn_block(id), Json(nullptr));
    ASSERT_TRUE(pty_write_block(pty_state(), id, "exit 3\r", false));
    ASSERT_TRUE(events.wait([&] { return !events.named("pty://exit/" + id).empty(); }));
    EXPECT_EQ(events.named("pty://exit/" + id).front().payload, Json(3));

    const std::string other = test::next_block_id();
    test::BlockGuard other_guard{other};
    ASSERT_EQ(test::spawn_block(other), Json(nullptr));
    ASSERT_TRUE(events.wait_output(other, "bash-"));
    ASSERT_TRUE(pty_write_block(pty_state(), other, "sleep 0.3; exit 4\r", false));
    pty_detach_run(pty_state(), other);
    const auto socket = keeper_socket_path(settings_folder(), other);
    ASSERT_TRUE(events.wait([&] { return !std::filesystem::exists(socket); }));
    EXPECT_TRUE(events.named("pty://exit/" + other).empty());
}

TEST(PtySpawn, AWindowHeldShellReplaysWhatItSaidWhileLetGoExactlyOnce) {
    EventShell events;
    test::write_block_settings(false, 10);
    const std::string id = test::next_block_id();
    test::BlockGuard guard{id};
    ASSERT_EQ(test::spawn_block(id), Json(nullptr));
    EXPECT_FALSE(std::filesystem::exists(keeper_socket_path(settings_folder(), id)));
    ASSERT_TRUE(events.wait_output(id, "bash-"));

    EXPECT_TRUE(pty_detach_run(pty_state(), id));
    ASSERT_TRUE(pty_write_block(pty_state(), id, "echo wh''ile away\r", false));
    // Nothing reaches the page while no terminal draws the block.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(events.output(id).find("while away"), std::string::npos);

    ASSERT_EQ(test::spawn_block(id), Json(nullptr));
    auto replays = events.named("pty://replay/" + id);
    ASSERT_EQ(replays.size(), 1u);
    EXPECT_NE(replays.front().payload.get<std::string>().find("while away\r\n"), std::string::npos);
    // A second spawn while attached replays nothing.
    ASSERT_EQ(test::spawn_block(id), Json(nullptr));
    EXPECT_EQ(events.named("pty://replay/" + id).size(), 1u);

    // Live again: new output comes as output, never as a second replay.
    ASSERT_TRUE(pty_write_block(pty_state(), id, "echo ba''ck\r", false));
    ASSERT_TRUE(events.wait_output(id, "back\r\n"));
    EXPECT_EQ(events.output(id).find("while away"), std::string::npos);
}

TEST(PtySpawn, AWindowHeldShellThatEndedWhileLetGoReplaysThenExits) {
    EventShell events;
    test::write_block_settings(false);
    const std::string id = test::next_block_id();
    test::BlockGuard guard{id};
    ASSERT_EQ(test::spawn_block(id), Json(nullptr));
    ASSERT_TRUE(events.wait_output(id, "bash-"));
    auto pid = pty_pid_of(pty_state(), id);
    ASSERT_TRUE(pid);
    pty_detach_run(pty_state(), id);
    ASSERT_TRUE(pty_write_block(pty_state(), id, "echo bye; exit 7\r", false));
    ASSERT_TRUE(events.wait([&] { return !test::process_alive(static_cast<pid_t>(*pid)); }));
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(events.named("pty://exit/" + id).empty());

    ASSERT_EQ(test::spawn_block(id), Json(nullptr));
    EXPECT_NE(events.replay(id).find("bye\r\n"), std::string::npos);
    auto exits = events.named("pty://exit/" + id);
    ASSERT_EQ(exits.size(), 1u);
    EXPECT_EQ(exits.front().payload, Json(7));
}

TEST(PtySpawn, TheMainThreadDoesNotWaitForAKeeperThatNeverAnswers) {
    (void)test::app_log_path();
    EventShell events;
    test::write_block_settings(true);
    test::TempDir dir;
    // A "keeper" that starts but never listens.
    const auto silent = dir / "silent-keeper";
    test::write_file(silent, "#!/bin/sh\necho $$ > " + (dir / "pid").string() + "\nexec sleep 30\n");
    std::filesystem::permissions(silent, std::filesystem::perms::owner_all);
    keeper_executable_set(silent);
    const std::string id = test::next_block_id();

    std::promise<Result<Json>> done;
    auto answered = done.get_future();
    const auto begin = std::chrono::steady_clock::now();
    pty_spawn(pty_state(), PtySpawnArgs{id, 80, 24, std::nullopt, std::nullopt, std::nullopt},
              [&done](Result<Json> r) { done.set_value(std::move(r)); });
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 500ms);
    ASSERT_EQ(answered.wait_for(10s), std::future_status::ready);
    const auto waited = std::chrono::steady_clock::now() - begin;
    auto answer = answered.get();
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "the keeper did not answer");
    EXPECT_GE(waited, 2800ms);
    EXPECT_EQ(test::log_lines_with("[pty] keeper started for " + id + ":").size(), 1u);
    // The keeper that never answered is left running.
    const auto pid = static_cast<std::uint32_t>(std::stoul(test::read_file(dir / "pid")));
    EXPECT_TRUE(test::process_alive(static_cast<pid_t>(pid)));
    ::kill(static_cast<pid_t>(pid), SIGKILL);
    keeper_executable_set(SORVIN_EXE);
}

TEST(PtySpawn, CommandsForAKeeperStillComingUpWaitForIt) {
    EventShell events;
    test::write_block_settings(true);
    const std::string id = test::next_block_id();
    test::BlockGuard guard{id};
    const auto socket = keeper_socket_path(settings_folder(), id);

    // Spawn, resize and a second spawn before the keeper answers: one shell, the new size.
    std::promise<Result<Json>> first, second;
    pty_spawn(pty_state(), PtySpawnArgs{id, 80, 24, std::nullopt, std::nullopt, std::nullopt},
              [&first](Result<Json> r) { first.set_value(std::move(r)); });
    ASSERT_TRUE(pty_resize_block(pty_state(), id, 101, 33));
    pty_spawn(pty_state(), PtySpawnArgs{id, 80, 24, std::nullopt, std::nullopt, std::nullopt},
              [&second](Result<Json> r) { second.set_value(std::move(r)); });
    EXPECT_EQ(first.get_future().get(), Json(nullptr));
    EXPECT_EQ(second.get_future().get(), Json(nullptr));
    ASSERT_TRUE(events.wait_output(id, "bash-"));
    ASSERT_TRUE(pty_write_block(pty_state(), id, "stty size\r", false));
    EXPECT_TRUE(events.wait_output(id, "33 101\r\n"));

    // A kill before the keeper answers ends it once it does.
    const std::string doomed = test::next_block_id();
    const auto doomed_socket = keeper_socket_path(settings_folder(), doomed);
    std::promise<Result<Json>> third;
    pty_spawn(pty_state(), PtySpawnArgs{doomed, 80, 24, std::nullopt, std::nullopt, std::nullopt},
              [&third](Result<Json> r) { third.set_value(std::move(r)); });
    pty_kill_block(pty_state(), doomed);
    EXPECT_EQ(third.get_future().get(), Json(nullptr));
    EXPECT_TRUE(events.wait_output(id, "33 101\r\n")) << events.output(id);
    EXPECT_EQ(pty_pid_of(pty_state(), doomed), std::nullopt);
}

TEST(PtySpawn, RecordsRawOutputWhenAsked) {
    EventShell events;
    test::write_block_settings(false);
    test::TempDir dir;
    const auto folder = dir / "rec" / "deeper";
    ::setenv("SORVIN_RECORD", folder.c_str(), 1);
    const std::string id = test::next_block_id();
    test::BlockGuard guard{id};
    ASSERT_EQ(test::spawn_block(id), Json(nullptr));
    ::unsetenv("SORVIN_RECORD");
    ASSERT_TRUE(pty_write_block(pty_state(), id, "printf 'r\\xe2\\x82\\xacw\\n'\r", false));
    ASSERT_TRUE(events.wait_output(id, "r\xE2\x82\xACw\r\n"));
    std::string name = id;
    std::ranges::replace(name, ':', '-');
    EXPECT_NE(test::read_file(folder / (name + ".raw")).find("r\xE2\x82\xACw\r\n"), std::string::npos);
}

TEST(PtySpawn, ABlockOnAnotherMachineIsRefusedWithTheRuleThatFailed) {
    EventShell events;
    test::write_block_settings(true);
    auto spawn_on = [](const std::string& id, const std::string& host, std::optional<std::string> cwd) {
        std::promise<Result<Json>> done;
        pty_spawn(pty_state(), PtySpawnArgs{id, 80, 24, std::move(cwd), host, true},
                  [&done](Result<Json> r) { done.set_value(std::move(r)); });
        auto r = done.get_future().get();
        EXPECT_FALSE(r);
        return r ? Json() : *json_parse(r.error());
    };
    // Remote work off: the plug-in is not installed.
    auto off = spawn_on("main:1", "abcdefgh", "/srv");
    EXPECT_EQ(off["remote"], "off");
    EXPECT_EQ(off["host"], "abcdefgh");

    test::write_file(settings_folder() / "plugins" / "remote" / ".sealed", "");
    Json s = *json_parse(test::read_file(settings_folder() / "settings.json"));
    s["remote"] = {{"enabled", true}};
    test::write_file(settings_folder() / "settings.json", json_pretty(s));

    struct Case {
        std::string id, host;
        std::optional<std::string> cwd;
        std::string part;
    };
    const Case cases[] = {
        {"main:1", "ABCDEFGH", "/srv", "not a pair of this Mac"},
        {"-x", "abcdefgh", "/srv", "the block was refused: it starts with a dash, which ssh and git read as an option"},
        {".", "abcdefgh", "/srv", "the block was refused: it is a dot or two, which a path reads as a folder"},
        {std::string(65, 'a'), "abcdefgh", "/srv",
         "the block was refused: a block is at most 64 characters of A-Z, a-z, 0-9, dot, colon, underscore and dash"},
        {"main:2", "abcdefgh", std::nullopt, "a block on a host needs its folder on the host"},
    };
    for (const auto& c : cases) {
        Json e = spawn_on(c.id, c.host, c.cwd);
        EXPECT_EQ(e["remote"], "refused") << c.id;
        EXPECT_EQ(e["parts"], Json::array({c.part})) << c.id;
        EXPECT_EQ(hosted_block_known(c.id), HostedState::unknown) << c.id;
        EXPECT_EQ(pty_pid_of(pty_state(), c.id), std::nullopt);
    }
    std::filesystem::remove(settings_folder() / "plugins" / "remote" / ".sealed");
}

TEST(ShellProgramCommand, NamesTheProgramsFile) {
    test::write_file(settings_folder() / "settings.json", R"({"shell": {"program": "/opt/homebrew/bin/fish"}})");
    EXPECT_EQ(shell_program(), "fish");
    test::write_file(settings_folder() / "settings.json", "{}");
    const char* saved = std::getenv("SHELL");
    std::string keep = saved ? saved : "";
    ::unsetenv("SHELL");
    EXPECT_EQ(shell_program(), "zsh");
    ::setenv("SHELL", "/usr/bin/bash", 1);
    EXPECT_EQ(shell_program(), "bash");
    if (saved) ::setenv("SHELL", keep.c_str(), 1);
}

}  // namespace
}  // namespace sorvin
