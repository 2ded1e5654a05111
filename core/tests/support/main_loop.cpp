#include "support/main_loop.hpp"

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>

#include "base/thread.hpp"

namespace sorvin::test {
namespace {

struct Loop {
    std::mutex mutex;
    std::condition_variable posted;
    std::deque<std::function<void()>> queue;

    Loop() {
        // Lives as long as the test process, like a window's loop lives as
        // long as the program.
        if (!thread_start("test-main", [this] { run(); })) {
            std::fputs("the test binary could not start its main loop\n", stderr);
            std::abort();
        }
    }

    void run() {
        for (;;) {
            std::function<void()> fn;
            {
                std::unique_lock lock(mutex);
                posted.wait(lock, [&] { return !queue.empty(); });
                fn = std::move(queue.front());
                queue.pop_front();
            }
            // A test that runs a real window shell marks that shell's loop as
            // main meanwhile; this loop takes the mark back for its own work.
            main_thread_mark();
            fn();
        }
    }
};

Loop& loop() {
    static auto* l = new Loop();  // never destroyed: its thread outlives main()
    return *l;
}

}  // namespace

void main_loop_post(std::function<void()> fn) {
    Loop& l = loop();
    {
        std::lock_guard lock(l.mutex);
        l.queue.push_back(std::move(fn));
    }
    l.posted.notify_one();
}

void main_loop_drain() {
    on_main_loop([] {});
}

}  // namespace sorvin::test
