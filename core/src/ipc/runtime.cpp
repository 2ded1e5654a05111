#include "ipc/runtime.hpp"

#include <algorithm>

#include "base/thread.hpp"
#include "config/log.hpp"

namespace sorvin {

TaskPool::TaskPool(std::string name, std::size_t core, std::size_t max, std::chrono::milliseconds keep_alive)
    : name_(std::move(name)), core_(core), max_(std::max<std::size_t>(1, max)), keep_alive_(keep_alive) {}

TaskPool::~TaskPool() {
    (void)stop();
    // Threads let go by an earlier, bounded stop still touch the pool on
    // their way out.
    std::unique_lock lock(mutex_);
    gone_.wait(lock, [this] { return let_go_ == 0; });
}

bool TaskPool::submit(std::function<void()> task) {
    std::vector<std::jthread> ended;
    {
        std::lock_guard lock(mutex_);
        if (stopped_) return false;
        ended = ended_take();
        queue_.push_back(std::move(task));
        // A woken thread counts as idle until it takes its task, so compare
        // with the queue's length rather than with zero.
        if (idle_ < queue_.size() && live_.size() < max_) start_thread();
    }
    ready_.notify_one();
    return true;  // the threads that ended are joined here, outside the lock
}

bool TaskPool::stop(std::chrono::milliseconds within) {
    std::unique_lock lock(mutex_);
    stopped_ = true;
    for (auto& [id, thread] : live_) thread.request_stop();
    const auto all_gone = [this] { return live_.empty(); };
    if (within == std::chrono::milliseconds::max()) {
        gone_.wait(lock, all_gone);
    } else {
        gone_.wait_for(lock, within, all_gone);
    }
    std::vector<std::jthread> ended = ended_take();
    std::unordered_map<std::thread::id, std::jthread> busy;
    busy.swap(live_);
    let_go_ += busy.size();
    lock.unlock();
    // A thread still inside a long task must not hold up the end of the
    // program; it finds the queue empty afterwards and ends unwaited.
    for (auto& [id, thread] : busy) thread.detach();
    return busy.empty();
}

std::size_t TaskPool::threads() const {
    std::lock_guard lock(mutex_);
    return live_.size();
}

std::vector<std::jthread> TaskPool::ended_take() {
    std::vector<std::jthread> ended;
    ended.swap(ended_);
    return ended;
}

// Under mutex_. Without a thread the queued task waits for one to free up.
void TaskPool::start_thread() {
    auto started = loop_start(name_, [this](std::stop_token stop) { run(std::move(stop)); });
    if (!started) return;
    const auto id = started->get_id();
    live_.emplace(id, std::move(*started));
}

// Under mutex_: the thread hands its own handle over to be joined by the
// next caller (a thread cannot join itself).
void TaskPool::thread_ends() {
    if (auto node = live_.extract(std::this_thread::get_id())) {
        ended_.push_back(std::move(node.mapped()));
    } else {
        --let_go_;
    }
    gone_.notify_all();
}

void TaskPool::run(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    for (;;) {
        while (queue_.empty()) {
            if (stop.stop_requested()) return thread_ends();
            ++idle_;
            bool woken = ready_.wait_for(lock, stop, keep_alive_, [this] { return !queue_.empty(); });
            --idle_;
            if (!woken && !stop.stop_requested() && live_.size() > core_) return thread_ends();
        }
        std::function<void()> task = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        try {
            task();
        } catch (...) {
            // A task answers its own failures; anything left must not end the thread.
        }
        task = nullptr;
        lock.lock();
    }
}

namespace {

// Never destroyed: a thread let go at the end may still be inside its pool.
TaskPool& workers() {
    static TaskPool* pool = [] {
        std::size_t cores = std::max<std::size_t>(2, std::thread::hardware_concurrency());
        return new TaskPool("sorvin-worker", cores, std::max<std::size_t>(64, cores * 4), std::chrono::seconds(10));
    }();
    return *pool;
}

TaskPool& blocking() {
    static TaskPool* pool = new TaskPool("sorvin-blocking", 0, 512, std::chrono::seconds(10));
    return *pool;
}

void refused(const char* what) { write_log_line(std::string("[runtime] ") + what + " came after the end and was not run"); }

}  // namespace

void spawn(std::function<void()> task) {
    if (!workers().submit(std::move(task))) refused("a task");
}

void spawn_blocking(std::function<void()> job) {
    if (!blocking().submit(std::move(job))) refused("a blocking job");
}

bool runtime_stop(std::chrono::milliseconds within) {
    const auto until = std::chrono::steady_clock::now() + within;
    const bool tasks = workers().stop(within);
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    const bool jobs = blocking().stop(std::max(std::chrono::milliseconds(0), left));
    return tasks && jobs;
}

}  // namespace sorvin
