/*
 * Starts named threads and keeps track of which thread is marked as the main one. thread_start and
 * loop_start turn a failure to create a thread into a Status rather than an exception. LoopGroup
 * counts running bodies under a mutex and signals a condition variable as each one ends, so stop
 * can wait on the count. The main-thread mark is one atomic thread id that the expect_ checks
 * compare against.
 */
#include "base/thread.hpp"

#include <pthread.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <system_error>

namespace sorvin {
namespace {

std::atomic<std::thread::id> main_id{};

void name_this_thread(const std::string& name) {
    // The system takes at most 15 bytes and refuses longer names outright.
    std::string shown = name.substr(0, 15);
    // An empty name leaves the system's default name in place.
    if (!shown.empty()) ::pthread_setname_np(::pthread_self(), shown.c_str());
}

[[noreturn]] void wrong_thread(std::string_view what, std::string_view where) {
    std::fprintf(stderr, "sorvin: %.*s ran %.*s\n", static_cast<int>(what.size()), what.data(),
                 static_cast<int>(where.size()), where.data());
    std::abort();
}

}  // namespace

Status thread_start(std::string_view name, std::move_only_function<void()> body) {
    try {
        // The name is copied into a std::string because the view may not outlive the call.
        std::thread([name = std::string(name), body = std::move(body)]() mutable {
            name_this_thread(name);
            body();
        }).detach();
    } catch (const std::system_error& e) {
        return fail(e.what());
    }
    return ok();
}

Result<std::jthread> loop_start(std::string_view name, std::function<void(std::stop_token)> body) {
    try {
        // jthread passes its own stop token as the first argument, and destroying it requests a
        // stop and joins.
        return std::jthread([name = std::string(name), body = std::move(body)](std::stop_token stop) {
            name_this_thread(name);
            body(std::move(stop));
        });
    } catch (const std::system_error& e) {
        return fail(e.what());
    }
}

std::function<void()> LoopGroup::body(std::function<void(std::stop_token)> loop) {
    // Capturing this means the group must outlive every body it hands out.
    return [this, loop = std::move(loop)] {
        {
            std::lock_guard lock(mutex_);
            // The count rises only once the thread runs, so a body not yet started is not waited
            // for. It sees the stop request when it begins.
            ++running_;
        }
        loop(source_.get_token());
        std::lock_guard lock(mutex_);
        --running_;
        ended_.notify_all();
    };
}

bool LoopGroup::stop(std::chrono::milliseconds within) {
    source_.request_stop();
    std::unique_lock lock(mutex_);
    // Returns false when some loop is still running once `within` has passed.
    return ended_.wait_for(lock, within, [this] { return running_ == 0; });
}

void main_thread_mark() { main_id.store(std::this_thread::get_id(), std::memory_order_release); }

// A default thread id matches no thread, so this is false before any mark.
bool on_main_thread() { return main_id.load(std::memory_order_acquire) == std::this_thread::get_id(); }

void expect_main_thread(std::string_view what) {
    if (!on_main_thread()) wrong_thread(what, "off the main thread");
}

void expect_off_main_thread(std::string_view what) {
    if (on_main_thread()) wrong_thread(what, "on the main thread, which must never wait");
}

}  // namespace sorvin
