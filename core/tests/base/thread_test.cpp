// Loops sharing one stop request: every loop of a group ends when it is
// asked, and the group's owner can wait for them.
#include "base/thread.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

namespace sorvin {
namespace {

using namespace std::chrono_literals;

// Waits on the token alone, like a loop between two rounds of work.
void wait_for_stop(std::stop_token stop, std::atomic<int>& ended) {
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock lock(m);
    cv.wait(lock, stop, [] { return false; });
    ++ended;
}

TEST(LoopGroup, StopEndsEveryLoopAndWaitsForThem) {
    LoopGroup group;
    std::atomic<int> ended{0};
    std::vector<std::jthread> threads;
    std::atomic<int> started{0};
    for (int i = 0; i < 2; ++i) {
        auto body = group.body([&](std::stop_token stop) {
            ++started;
            wait_for_stop(std::move(stop), ended);
        });
        threads.emplace_back(std::move(body));
    }
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (started.load() < 2 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
    ASSERT_EQ(started.load(), 2);
    EXPECT_TRUE(group.stop(5s));
    EXPECT_EQ(ended.load(), 2) << "the stop returned before its loops ended";

    // A body started after the stop ends at once.
    std::thread late(group.body([&](std::stop_token stop) { wait_for_stop(std::move(stop), ended); }));
    late.join();
    EXPECT_EQ(ended.load(), 3);
}

TEST(LoopGroup, ABoundedStopSaysWhenALoopIsStillBusy) {
    LoopGroup group;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::promise<void> inside;
    std::jthread busy(group.body([&](std::stop_token) {
        inside.set_value();
        released.wait();
    }));
    inside.get_future().wait();
    EXPECT_FALSE(group.stop(20ms));
    release.set_value();
    EXPECT_TRUE(group.stop(5s));
}

}  // namespace
}  // namespace sorvin
