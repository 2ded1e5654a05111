/*
 * Keeps one process-wide atomic deadline, in Unix milliseconds, that allows the front until then,
 * along with the clock to compare it against.
 */
#include "lib/front_permit.hpp"

#include <atomic>
#include <chrono>

namespace sorvin {
namespace {
std::atomic<std::uint64_t> permit{0};
}

std::uint64_t front_allowed_until() { return permit.load(); }

void front_allow_until(std::uint64_t until_ms) { permit.exchange(until_ms); }

std::uint64_t unix_now_ms() {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::system_clock::now().time_since_epoch())
                  .count();
    // A clock set before 1970 reads as 0.
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

}  // namespace sorvin
