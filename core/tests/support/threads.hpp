// The threads of this process by name, as tests that stop threads ask it.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

namespace sorvin::test {

// Threads of this process whose name is `name` (the system keeps 15 bytes).
inline std::size_t threads_named(std::string_view name) {
    std::size_t n = 0;
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
        std::ifstream comm(task.path() / "comm");
        std::string shown;
        if (std::getline(comm, shown) && shown == name.substr(0, 15)) ++n;
    }
    return n;
}

template <class Pred>
bool threads_named_until(std::string_view name, Pred pred, std::chrono::milliseconds bound) {
    const auto until = std::chrono::steady_clock::now() + bound;
    while (!pred(threads_named(name))) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Waits up to `bound` for at most `most` threads named `name`: a joined
// thread leaves the system's list a moment after the join returns.
inline bool threads_named_at_most(std::string_view name, std::size_t most,
                                  std::chrono::milliseconds bound = std::chrono::seconds(5)) {
    return threads_named_until(name, [most](std::size_t n) { return n <= most; }, bound);
}

// Waits up to `bound` for at least `least`: a new thread takes its name a
// moment after it starts.
inline bool threads_named_at_least(std::string_view name, std::size_t least,
                                   std::chrono::milliseconds bound = std::chrono::seconds(5)) {
    return threads_named_until(name, [least](std::size_t n) { return n >= least; }, bound);
}

}  // namespace sorvin::test
