// The task pools: growth while every thread is busy, shrinking when idle, and
// an orderly stop that finishes what is queued and leaves no thread behind.
#include "ipc/runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "support/threads.hpp"

namespace sorvin {
namespace {

using namespace std::chrono_literals;

template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds bound = 5s) {
    const auto until = std::chrono::steady_clock::now() + bound;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// Holds tasks until the test opens it.
struct Gate {
    std::promise<void> opener;
    std::shared_future<void> opened = opener.get_future().share();
    void open() { opener.set_value(); }
    void wait() const { opened.wait(); }
};

TEST(TaskPool, StartsAThreadPerBusyTaskUpToItsMost) {
    TaskPool pool("pool-grow", 0, 3, 10s);
    Gate gate;
    std::atomic<int> inside{0};
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(pool.submit([&] {
            ++inside;
            gate.wait();
        }));
    }
    // All three run at once: each waits for the gate the others also wait for.
    EXPECT_TRUE(eventually([&] { return inside.load() == 3; }));
    EXPECT_EQ(pool.threads(), 3u);
    gate.open();
    EXPECT_TRUE(pool.stop(5s));
}

TEST(TaskPool, StopRunsEveryQueuedTaskThenJoinsItsThreads) {
    TaskPool pool("pool-stop", 1, 1, 10s);
    Gate gate;
    std::atomic<int> ran{0};
    ASSERT_TRUE(pool.submit([&] { gate.wait(); }));
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(pool.submit([&] { ++ran; }));
    EXPECT_TRUE(test::threads_named_at_least("pool-stop", 1));

    auto stopped = std::async(std::launch::async, [&] { return pool.stop(); });
    // Probes go in until the stop has begun and refuses them; each one taken
    // before that is queued work like any other and runs too.
    std::atomic<int> probes_taken{0};
    std::atomic<int> probes_ran{0};
    ASSERT_TRUE(eventually([&] {
        if (!pool.submit([&] { ++probes_ran; })) return true;
        ++probes_taken;
        return false;
    }));
    gate.open();
    EXPECT_TRUE(stopped.get());
    EXPECT_EQ(ran.load(), 5);
    EXPECT_EQ(probes_ran.load(), probes_taken.load());
    EXPECT_FALSE(pool.submit([&] { ++ran; }));
    EXPECT_EQ(pool.threads(), 0u);
    EXPECT_TRUE(test::threads_named_at_most("pool-stop", 0));
}

TEST(TaskPool, ABoundedStopLetsABusyThreadGoToFinishTheQueue) {
    Gate gate;
    std::atomic<int> ran{0};
    {
        TaskPool pool("pool-letgo", 1, 1, 10s);
        ASSERT_TRUE(pool.submit([&] { gate.wait(); }));
        ASSERT_TRUE(pool.submit([&] { ++ran; }));
        EXPECT_FALSE(pool.stop(20ms));
        EXPECT_EQ(pool.threads(), 0u);
        gate.open();
        // The pool's end waits for the thread it let go.
    }
    EXPECT_EQ(ran.load(), 1);
    EXPECT_TRUE(test::threads_named_at_most("pool-letgo", 0));
}

TEST(TaskPool, IdleThreadsAboveTheCoreLeaveAndAreJoined) {
    TaskPool pool("pool-idle", 0, 4, 20ms);
    std::atomic<int> ran{0};
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(pool.submit([&] { ++ran; }));
    EXPECT_TRUE(eventually([&] { return ran.load() == 3 && pool.threads() == 0; }));
    // Still takes work after shrinking to nothing.
    ASSERT_TRUE(pool.submit([&] { ++ran; }));
    EXPECT_TRUE(eventually([&] { return ran.load() == 4; }));
    EXPECT_TRUE(pool.stop(5s));
    EXPECT_TRUE(test::threads_named_at_most("pool-idle", 0));
}

TEST(TaskPool, ATaskThatThrowsLeavesItsThreadWorking) {
    TaskPool pool("pool-throw", 1, 1, 10s);
    std::atomic<int> ran{0};
    ASSERT_TRUE(pool.submit([] { throw std::runtime_error("lost"); }));
    ASSERT_TRUE(pool.submit([&] { ++ran; }));
    EXPECT_TRUE(eventually([&] { return ran.load() == 1; }));
    EXPECT_TRUE(pool.stop(5s));
}

}  // namespace
}  // namespace sorvin
