#include "ipc/runtime.hpp"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "base/thread.hpp"

namespace sorvin {
namespace {

// A pool that keeps `core` threads, starts more (up to `max`) while tasks wait
// and no thread is free, and lets the extra ones go after `keep_alive` idle.
class Pool {
public:
    Pool(std::string name, std::size_t core, std::size_t max, std::chrono::seconds keep_alive)
        : name_(std::move(name)), core_(core), max_(max), keep_alive_(keep_alive) {}

    void submit(std::function<void()> task) {
        std::unique_lock lock(mutex_);
        queue_.push_back(std::move(task));
        // A woken thread counts as idle until it takes its task, so compare
        // with the queue's length rather than with zero.
        if (idle_ >= queue_.size()) {
            lock.unlock();
            ready_.notify_one();
            return;
        }
        if (threads_ < max_) {
            ++threads_;
            lock.unlock();
            start_thread();
            return;
        }
        lock.unlock();
        ready_.notify_one();
    }

private:
    void start_thread() {
        if (!thread_start(name_, [this] { run(); })) {
            // No thread could be made: the queued task waits for a thread to free up.
            std::lock_guard lock(mutex_);
            --threads_;
        }
    }

    void run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            while (queue_.empty()) {
                ++idle_;
                bool woken = ready_.wait_for(lock, keep_alive_, [this] { return !queue_.empty(); });
                --idle_;
                if (!woken && threads_ > core_) {
                    --threads_;
                    return;
                }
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

    const std::string name_;
    const std::size_t core_;
    const std::size_t max_;
    const std::chrono::seconds keep_alive_;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> queue_;
    std::size_t threads_ = 0;
    std::size_t idle_ = 0;
};

// Never destroyed: detached threads may still be inside the pool at exit.
Pool& workers() {
    static Pool* pool = [] {
        std::size_t cores = std::max<std::size_t>(2, std::thread::hardware_concurrency());
        return new Pool("sorvin-worker", cores, std::max<std::size_t>(64, cores * 4), std::chrono::seconds(10));
    }();
    return *pool;
}

Pool& blocking() {
    static Pool* pool = new Pool("sorvin-blocking", 0, 512, std::chrono::seconds(10));
    return *pool;
}

}  // namespace

void spawn(std::function<void()> task) { workers().submit(std::move(task)); }

void spawn_blocking(std::function<void()> job) { blocking().submit(std::move(job)); }

}  // namespace sorvin
