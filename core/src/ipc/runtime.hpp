// The asynchronous runtime behind the command table: a pool of worker threads
// that runs command tasks, and a separate, larger pool for blocking work (git,
// curl, file scans) so that slow jobs never hold up the tasks. Both pools grow
// when every thread is busy and shrink again when idle. The pools hold their
// threads: the program's orderly end stops them and waits a moment for them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/thread.hpp"

namespace sorvin {

// A pool that keeps `core` threads, starts more (up to `max`) while tasks wait
// and no thread is free, and lets the extra ones go after `keep_alive` idle.
// Stopping it refuses new tasks and lets its threads finish every task already
// queued before they end.
class TaskPool {
public:
    TaskPool(std::string name, std::size_t core, std::size_t max, std::chrono::milliseconds keep_alive);
    // Stops the pool and waits for every thread, however long its task takes
    // (a thread an earlier stop let go included).
    ~TaskPool();
    TaskPool(const TaskPool&) = delete;
    TaskPool& operator=(const TaskPool&) = delete;

    // Queues `task`; false (and the task is dropped unrun) once the pool is stopped.
    bool submit(std::function<void()> task);

    // Refuses new tasks, asks the threads to end once the queue is empty and
    // waits up to `within` for them. True when every thread ended and was
    // joined; a thread still busy then is let go and ends after the queue.
    bool stop(std::chrono::milliseconds within = std::chrono::milliseconds::max());

    // Threads the pool holds now (busy or idle).
    std::size_t threads() const;

private:
    void start_thread();
    void run(std::stop_token stop);
    void thread_ends();
    std::vector<std::jthread> ended_take();

    const std::string name_;
    const std::size_t core_;
    const std::size_t max_;
    const std::chrono::milliseconds keep_alive_;
    mutable std::mutex mutex_;
    std::condition_variable_any ready_;
    std::condition_variable gone_;
    std::deque<std::function<void()>> queue_;
    std::unordered_map<std::thread::id, std::jthread> live_;
    std::vector<std::jthread> ended_;  // threads on their way out, joined by the next caller
    std::size_t idle_ = 0;
    std::size_t let_go_ = 0;  // threads a bounded stop stopped waiting for
    bool stopped_ = false;
};

// Runs `task` on a worker thread, soon. Safe from any thread.
void spawn(std::function<void()> task);

// Runs `job` on the blocking pool, soon. Safe from any thread.
void spawn_blocking(std::function<void()> job);

// Stops both pools at the program's end: the workers first (their tasks may
// still hand jobs to the blocking pool), then the blocking pool, the two
// together given `within` before their busy threads are let go. Tasks handed in after this are not run.
// True when every thread was joined.
bool runtime_stop(std::chrono::milliseconds within);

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
