// Threads of the core: one way to start a named thread, and the marks that
// say which thread is the main one. Every long-lived thread carries a name
// (ps, gdb and the sanitizer reports show it); loops that run for the life of
// something take a stop token, so their owner can end them and wait.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

#include "base/result.hpp"

namespace sorvin {

// Starts `body` on a detached thread named `name` (the system shows at most
// 15 bytes of it). Fails with the system's sentence when no thread can be made.
Status thread_start(std::string_view name, std::move_only_function<void()> body);

// Starts a long-lived loop on a thread named `name`; the loop ends when the
// returned thread is asked to stop (or destroyed, which asks and waits).
Result<std::jthread> loop_start(std::string_view name, std::function<void(std::stop_token)> body);

// Loops that share one stop request, for threads started by a caller that
// only takes plain bodies: each body handed out observes the group's token,
// and the group counts the bodies running so its owner can wait for them.
class LoopGroup {
public:
    // A body for a thread: runs `loop` with the group's token while counted.
    std::function<void()> body(std::function<void(std::stop_token)> loop);

    // Asks every loop to stop and waits up to `within` for the running ones
    // to end; true when none still runs. Bodies started later stop at once.
    bool stop(std::chrono::milliseconds within);

private:
    std::stop_source source_;
    std::mutex mutex_;
    std::condition_variable ended_;
    std::size_t running_ = 0;
};

// Marks the calling thread as the main thread (the window shell's loop, or the
// test shell's); a later mark replaces the earlier one.
void main_thread_mark();

// Whether the calling thread is the marked main thread (false before any mark).
bool on_main_thread();

// Stops the process with a message naming `what` unless the calling thread is
// (or is not) the main thread: waiting for work on the main thread would block
// it, and main-thread work elsewhere would race the loop.
void expect_main_thread(std::string_view what);
void expect_off_main_thread(std::string_view what);

}  // namespace sorvin
