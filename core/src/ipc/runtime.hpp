// The asynchronous runtime behind the command table: a pool of worker threads
// that runs command tasks, and a separate, larger pool for blocking work (git,
// curl, file scans) so that slow jobs never hold up the tasks. Both pools grow
// when every thread is busy and shrink again when idle; threads are detached
// and the pools live until the process ends.
#pragma once

#include <functional>
#include <future>
#include <type_traits>
#include <utility>

#include "base/thread.hpp"

namespace sorvin {

// Runs `task` on a worker thread, soon. Safe from any thread.
void spawn(std::function<void()> task);

// Runs `job` on the blocking pool, soon. Safe from any thread.
void spawn_blocking(std::function<void()> job);

// Runs `f` on the blocking pool and waits for its value (or its exception).
// Meant for tasks on a worker; on the main thread it stops the process, since
// the wait would freeze every window.
template <class F>
std::invoke_result_t<F> run_blocking(F&& f) {
    expect_off_main_thread("run_blocking");
    using R = std::invoke_result_t<F>;
    auto job = std::make_shared<std::packaged_task<R()>>(std::forward<F>(f));
    std::future<R> done = job->get_future();
    spawn_blocking([job] { (*job)(); });
    return done.get();
}

}  // namespace sorvin
