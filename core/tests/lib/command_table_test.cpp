// The program's command table, the commands it answers itself, and how sync
// and async commands share the threads.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "lib/command_table.hpp"
#include "ipc/runtime.hpp"
#include "support/app_log.hpp"
#include "support/invoke.hpp"
#include "support/recording_shell.hpp"

namespace sorvin {
namespace {

// Each name is between 7 and 27 bytes and appears once. find() returns the address of that same
// row, not a copy.
TEST(CommandTable, NamesAreUniqueAndOfTheAllowedLength) {
    std::set<std::string_view> seen;
    for (const auto& c : command_table().commands()) {
        EXPECT_GE(c.name.size(), 7u) << c.name;
        EXPECT_LE(c.name.size(), 27u) << c.name;
        EXPECT_TRUE(seen.insert(c.name).second) << c.name << " twice";
        EXPECT_EQ(command_table().find(c.name), &c);
    }
    EXPECT_EQ(command_table().find("log_front")->kind, Kind::sync);
    EXPECT_EQ(command_table().find("remote_director")->kind, Kind::sync);
    // Sending a signal is quick: it answers on the calling thread.
    EXPECT_EQ(command_table().find("proc_kill")->kind, Kind::sync);
}

TEST(CommandTable, LogFrontWritesOneUiLine) {
    test::app_log_path();
    // The pid in the word keeps lines written by other runs into the shared log from matching.
    // Exactly one "[ui]" line is expected, and the answer is JSON null.
    const std::string word = "front" + std::to_string(::getpid()) + "word";
    auto r = test::invoke("log_front", {{"message", word}});
    ASSERT_TRUE(r.answer) << r.answer.error();
    EXPECT_EQ(*r.answer, Json(nullptr));
    EXPECT_EQ(test::log_lines_with(word), std::vector<std::string>{"[ui] " + word});
}

TEST(CommandTable, LogFrontWithoutMessageWritesNothing) {
    auto r = test::invoke("log_front", {{"text", "front-missing-message"}});
    ASSERT_FALSE(r.answer);
    // The missing-key error names both the key and the command. The check on the log shows that
    // nothing was written when the arguments were bad.
    EXPECT_EQ(r.answer.error(),
              "invalid args `message` for command `log_front`: command log_front missing required key message");
    EXPECT_TRUE(test::log_lines_with("front-missing-message").empty());
}

TEST(CommandTable, RemoteDirectorWhileRemoteWorkIsOff) {
    auto r = test::invoke("remote_director", {{"key", "abcdefgh"}, {"ask", {{"agent", "claude"}}}});
    ASSERT_FALSE(r.answer);
    // While remote work is off, the error text is itself JSON, with remote "off", an empty host,
    // no parts and a words string.
    auto value = json_parse(r.answer.error());
    ASSERT_TRUE(value) << r.answer.error();
    EXPECT_EQ((*value)["remote"], "off");
    EXPECT_EQ((*value)["host"], "");
    EXPECT_EQ((*value)["parts"], Json::array());
    EXPECT_TRUE((*value)["words"].is_string());
    // The arguments are still read first.
    auto missing = test::invoke("remote_director", {{"key", "abcdefgh"}});
    EXPECT_EQ(missing.answer.error(),
              "invalid args `ask` for command `remote_director`: command remote_director missing required key ask");
}

// Two slow calls that each wait until the other has started (they can only
// both finish when they run side by side) and then until the test lets them go.
struct Meeting {
    std::mutex mutex;
    std::condition_variable changed;
    // arrived counts the calls that have entered, released is set by the test, and finished
    // records the order in which calls returned.
    int arrived = 0;
    bool released = false;
    std::vector<std::string> finished;
};
Meeting& meeting() {
    // The state is function-static so that slow_meet, which takes only its command arguments, can
    // reach it. It lasts across both rounds, so the test resets it before each round.
    static Meeting m;
    return m;
}

// The first wait passes only when a second call has also arrived, which requires both to be on
// different threads at once. The linger sleep runs with the mutex unlocked so the other call can
// finish meanwhile.
Result<Json> slow_meet(std::string who, std::uint32_t linger_ms) {
    auto& m = meeting();
    std::unique_lock lock(m.mutex);
    ++m.arrived;
    m.changed.notify_all();
    if (!m.changed.wait_for(lock, std::chrono::seconds(20), [&] { return m.arrived >= 2; }))
        return fail("the other call never ran beside this one");
    if (!m.changed.wait_for(lock, std::chrono::seconds(20), [&] { return m.released; }))
        return fail("never let go");
    lock.unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(linger_ms));
    lock.lock();
    m.finished.push_back(who);
    return Json(who);
}

std::thread::id blocking_thread() {
    // run_blocking returns the id of the thread that ran the lambda. on_blocking_pool compares
    // that id with the calling worker's id.
    return run_blocking([] { return std::this_thread::get_id(); });
}
Json on_blocking_pool() {
    return blocking_thread() != std::this_thread::get_id() ? "elsewhere" : "same thread";
}

Json quick_sync() { return "quick"; }

TEST(CommandTable, SlowAsyncCallsRunSideBySideAndSyncCallsNeverWait) {
    static const CommandTable table(std::vector<Command>{
        {"slow_meet", Kind::async, wrap<slow_meet>("who", "linger")},
        {"quick_sync", Kind::sync, wrap<quick_sync>()},
        {"on_blocking_pool", Kind::async, wrap<on_blocking_pool>()},
    });
    // The lingers are swapped between rounds. With (300, 0), "first" sleeps 300ms after release,
    // so the answers come as {"second", "first"}. Order follows linger, not call order.
    for (auto [first_linger, second_linger] : {std::pair{300u, 0u}, std::pair{0u, 300u}}) {
        {
            std::lock_guard lock(meeting().mutex);
            meeting().arrived = 0;
            meeting().released = false;
            meeting().finished.clear();
        }
        std::mutex answers_mutex;
        std::vector<std::string> answered;
        std::condition_variable answered_changed;
        auto start = [&](const std::string& who, unsigned linger) {
            InvokeCall call;
            call.command = "slow_meet";
            call.label = "main";
            call.args = {{"who", who}, {"linger", linger}};
            call.answer = [&](Result<Json> r) {
                std::lock_guard lock(answers_mutex);
                answered.push_back(r ? r->get<std::string>() : r.error());
                answered_changed.notify_all();
            };
            EXPECT_TRUE(table.invoke(call));
        };
        start("first", first_linger);
        start("second", second_linger);
        // Both slow calls are out on workers and held there; a sync call
        // answers at once, on the main thread, before either of them.
        auto quick = test::invoke_in(table, "quick_sync");
        ASSERT_TRUE(quick.answer);
        {
            std::lock_guard lock(answers_mutex);
            // Both slow calls are still held short of release, so no answer may have come back
            // yet.
            EXPECT_TRUE(answered.empty());
        }
        {
            std::lock_guard lock(meeting().mutex);
            meeting().released = true;
            meeting().changed.notify_all();
        }
        std::unique_lock lock(answers_mutex);
        // This waits up to 30s for both answers, which arrive on worker threads through the answer
        // callback.
        ASSERT_TRUE(answered_changed.wait_for(lock, std::chrono::seconds(30), [&] { return answered.size() == 2; }));
        // The one that lingered answers last, whichever was called first.
        const std::vector<std::string> expected =
            first_linger > second_linger ? std::vector<std::string>{"second", "first"}
                                         : std::vector<std::string>{"first", "second"};
        EXPECT_EQ(answered, expected);
    }
    auto pooled = test::invoke_in(table, "on_blocking_pool");
    ASSERT_TRUE(pooled.answer) << pooled.answer.error();
    // "elsewhere" means run_blocking handed the lambda to a thread other than the async worker.
    EXPECT_EQ(*pooled.answer, "elsewhere");
}

// These are atomic because worker threads write them and the test thread reads them.
std::atomic<std::thread::id> ran_on;
std::atomic<bool> ran_on_main{false};
void record_thread() {
    ran_on = std::this_thread::get_id();
    ran_on_main = on_main_thread();
}

TEST(CommandTable, SyncCommandsRunOnTheMainThreadAndAsyncOnesDoNot) {
    static const CommandTable table(std::vector<Command>{
        {"where_sync", Kind::sync, wrap<record_thread>()},
        {"where_async", Kind::async, wrap<record_thread>()},
    });
    auto r = test::invoke_in(table, "where_sync");
    ASSERT_TRUE(r.answer);
    EXPECT_TRUE(ran_on_main.load());
    // The sync row ran on the main thread, but not on the test's own thread. The main thread is
    // the one invoke_in drives.
    EXPECT_NE(ran_on.load(), std::this_thread::get_id());
    r = test::invoke_in(table, "where_async");
    ASSERT_TRUE(r.answer);
    EXPECT_FALSE(ran_on_main.load());
}

Json waits_on_the_blocking_pool() { return run_blocking([] { return Json("late"); }); }

TEST(CommandTableDeathTest, ASyncCommandThatWaitsForTheBlockingPoolStopsTheProgram) {
    // The wait would freeze every window; a sync row must never do it.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    static const CommandTable table(std::vector<Command>{
        {"waits_sync", Kind::sync, wrap<waits_on_the_blocking_pool>()},
        {"waits_async", Kind::async, wrap<waits_on_the_blocking_pool>()},
    });
    // The async row may wait on the blocking pool. Only the sync row must end in the death
    // message.
    auto pooled = test::invoke_in(table, "waits_async");
    ASSERT_TRUE(pooled.answer) << pooled.answer.error();
    EXPECT_EQ(*pooled.answer, "late");
    EXPECT_DEATH(test::invoke_in(table, "waits_sync"), "run_blocking ran on the main thread");
}

TEST(CommandTable, WorkHandedToTheMainThreadRunsLaterOnItInOrder) {
    std::vector<int> order;
    std::vector<bool> on_main;
    test::RecordingShell shell;
    std::thread worker([&] {
        for (int i = 0; i < 3; ++i)
            sorvin::shell().run_on_main([&, i] {
                order.push_back(i);
                on_main.push_back(on_main_thread());
            });
    });
    // The worker is joined before draining, so all three tasks are queued before any runs. None
    // runs until main_loop_drain, and then they run in the order they were queued.
    worker.join();
    test::main_loop_drain();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(on_main, (std::vector<bool>{true, true, true}));
}

std::uint32_t echo_number(std::uint32_t n) { return n; }

TEST(CommandTable, ManyAsyncCallsAreEachAnsweredExactlyOnce) {
    static const CommandTable table(std::vector<Command>{
        {"echo_number", Kind::async, wrap<echo_number>("n")},
    });
    std::atomic<int> answers{0};
    std::mutex m;
    std::set<std::uint32_t> got;
    std::condition_variable all;
    constexpr std::uint32_t calls = 500;
    for (std::uint32_t i = 0; i < calls; ++i) {
        InvokeCall call;
        call.command = "echo_number";
        call.label = "main";
        call.args = {{"n", i}};
        call.answer = [&](Result<Json> r) {
            std::lock_guard lock(m);
            ++answers;
            if (r) got.insert(r->get<std::uint32_t>());
            all.notify_all();
        };
        ASSERT_TRUE(table.invoke(call));
    }
    std::unique_lock lock(m);
    // After 500 answers arrive, the extra 50ms gives a duplicate answer time to land. The set size
    // of 500 shows that each number came back.
    ASSERT_TRUE(all.wait_for(lock, std::chrono::seconds(30), [&] { return answers.load() >= int(calls); }));
    lock.unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(answers.load(), int(calls));
    EXPECT_EQ(got.size(), calls);
}

}  // namespace
}  // namespace sorvin
