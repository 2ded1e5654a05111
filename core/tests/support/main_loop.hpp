// The test binary's main thread. In the program a page's calls arrive on the
// window's loop and workers hand work back to it; here one loop thread plays
// that part, so a sync command runs where it runs in a window, the guards that
// keep waits off the main thread (run_blocking) stop a test as they would stop
// the program, and work handed over with run_on_main is run later, in order,
// by the loop, never inline on the thread that handed it over.
#pragma once

#include <functional>
#include <future>
#include <memory>
#include <type_traits>
#include <utility>

namespace sorvin::test {

// Queues `fn` on the loop; returns at once.
void main_loop_post(std::function<void()> fn);

// Runs `f` on the loop and waits for its value (or its exception). Never call
// it from the loop itself: the loop would wait for its own turn.
template <class F>
std::invoke_result_t<F> on_main_loop(F&& f) {
    using R = std::invoke_result_t<F>;
    auto job = std::make_shared<std::packaged_task<R()>>(std::forward<F>(f));
    std::future<R> done = job->get_future();
    main_loop_post([job] { (*job)(); });
    return done.get();
}

// Waits until everything posted before this call has run.
void main_loop_drain();

}  // namespace sorvin::test
