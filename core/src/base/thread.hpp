// Threads of the core: one way to start a named thread, and the marks that
// say which thread is the main one. Every long-lived thread carries a name
// (ps, gdb and the sanitizer reports show it); loops that run for the life of
// something take a stop token, so their owner can end them and wait.
#pragma once

#include <functional>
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
