/*
 * Drives the terminal block commands by name through test::invoke, the way a page calls them, and
 * checks each answer. The first test takes one block from spawn through typing, process queries,
 * resize, detach, rejoin and kill. The second checks that arguments of the wrong type or range are
 * refused with an error naming the key, before anything starts. A BlockGuard ends the block when a
 * test returns. eventually() polls for state that settles on other threads.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include "pty/block_fixture.hpp"
#include "pty/child.hpp"
#include "support/invoke.hpp"

namespace sorvin {
namespace {

using namespace std::chrono_literals;

// The page's road to a block: every call through the gate and the table.
TEST(BlockCommands, APageSpawnsTypesAsksAndKills) {
    // Keep is on, so the shell outlives a detach; that is why the spawn after pty_detach finds the
    // same pid again.
    test::write_block_settings(true);
    const std::string id = test::next_block_id();
    test::BlockGuard guard{id};

    // answers counts how often the command replied; a spawn must reply exactly once.
    auto spawned = test::invoke("pty_spawn", {{"id", id}, {"cols", 100}, {"rows", 30}, {"cwd", "/tmp"}});
    ASSERT_TRUE(spawned.handled);
    ASSERT_EQ(spawned.answer, Json(nullptr)) << spawned.answer.error();
    EXPECT_EQ(*spawned.answers, 1);

    Json pid;
    // The pid appears only once the shell is up, so the lambda stores each reply in pid for the
    // calls below.
    ASSERT_TRUE(test::eventually([&] { return (pid = test::invoke("pty_pid", {{"id", id}}).answer.value_or(Json())).is_number(); }));
    EXPECT_EQ(test::invoke("proc_cwd", {{"pid", pid}}).answer, Json("/tmp"));

    // The "\r" acts as Enter; the shell then runs sleep as its child.
    ASSERT_EQ(test::invoke("pty_write", {{"id", id}, {"data", "sleep 30\r"}}).answer, Json(nullptr));
    ASSERT_TRUE(test::eventually([&] {
        auto names = test::invoke("proc_tree_names", {{"pid", pid}}).answer;
        return names && !names->empty() && names->back() == "sleep";
    }));
    auto pids = test::invoke("proc_tree_pids", {{"pid", pid}}).answer;
    // Two pids: the shell itself and the sleep it started.
    ASSERT_TRUE(pids && pids->size() == 2);
    EXPECT_EQ(test::invoke("proc_tree_ports", {{"pid", pid}}).answer, Json::array());
    // The page's own program is refused; a stranger's pid in the tree is stopped.
    EXPECT_EQ(test::invoke("proc_kill", {{"pid", ::getpid()}}).answer, Json(false));
    EXPECT_EQ(test::invoke("proc_stop", {{"pid", pid}, {"names", {"sleep"}}}).answer, Json(true));

    EXPECT_EQ(test::invoke("pty_resize", {{"id", id}, {"cols", 120}, {"rows", 40}}).answer, Json(nullptr));
    // The answer 1 is the one block of the main window that was let go; the spawn right after
    // joins it again.
    EXPECT_EQ(test::invoke("pty_page_start", Json::object(), {.label = "main"}).answer, Json(1));
    EXPECT_EQ(test::invoke("pty_spawn", {{"id", id}, {"cols", 100}, {"rows", 30}}).answer, Json(nullptr));
    // An empty keep list does not end this block, which the pid check at the rejoin below depends
    // on.
    EXPECT_EQ(test::invoke("pty_sweep_own", {{"keep", Json::array()}}).answer, Json(nullptr));
    EXPECT_EQ(test::invoke("pty_detach", {{"id", id}}).answer, Json(nullptr));
    // After a detach the table holds no session for the id, so there is no pid to give.
    EXPECT_EQ(test::invoke("pty_pid", {{"id", id}}).answer, Json(nullptr));
    EXPECT_EQ(test::invoke("pty_spawn", {{"id", id}, {"cols", 100}, {"rows", 30}}).answer, Json(nullptr));
    ASSERT_TRUE(test::eventually([&] { return test::invoke("pty_pid", {{"id", id}}).answer == pid; }));
    EXPECT_EQ(test::invoke("pty_kill", {{"id", id}}).answer, Json(nullptr));
    EXPECT_TRUE(test::eventually([&] { return !test::process_alive(pid.get<pid_t>()); }));
    EXPECT_EQ(test::invoke("pty_pid", {{"id", id}}).answer, Json(nullptr));
    EXPECT_TRUE(test::invoke("shell_program").answer->is_string());
}

TEST(BlockCommands, MistypedArgumentsAreRefusedBeforeTheCommandRuns) {
    struct Case {
        const char* command;
        Json args;
        const char* key;
    };
    // Each case names the key its error must mention: cols missing, fresh given as a string, cols
    // 70000 above 65535, a numeric id, a negative number in keep, and a pid given as text.
    const Case cases[] = {
        {"pty_spawn", {{"id", "main:1"}, {"rows", 24}}, "cols"},
        {"pty_spawn", {{"id", "main:1"}, {"cols", 80}, {"rows", 24}, {"fresh", "yes"}}, "fresh"},
        {"pty_resize", {{"id", "main:1"}, {"cols", 70000}, {"rows", 24}}, "cols"},
        {"pty_write", {{"id", 7}, {"data", "x"}}, "id"},
        {"pty_sweep_own", {{"keep", {1, -2}}}, "keep"},
        {"proc_kill", {{"pid", "12"}}, "pid"},
    };
    for (const auto& c : cases) {
        auto r = test::invoke(c.command, c.args);
        ASSERT_TRUE(r.handled) << c.command;
        // A refused call carries an error, not a value.
        ASSERT_FALSE(r.answer) << c.command;
        EXPECT_NE(r.answer.error().find(c.key), std::string::npos) << c.command << ": " << r.answer.error();
    }
    EXPECT_EQ(pty_pid_of(pty_state(), "main:1"), std::nullopt);  // nothing was started
}

}  // namespace
}  // namespace sorvin
