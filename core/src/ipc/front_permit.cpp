/*
 * Keeps the front permit as one atomic deadline in milliseconds that any thread may read or set,
 * and two atomic flags that limit refusal logging to one line per request kind.
 * front_request_allowed compares the given clock against the deadline.
 */
#include "ipc/front_permit.hpp"

#include <atomic>
#include <chrono>

#include "config/log.hpp"

namespace sorvin {
namespace {
std::atomic<std::uint64_t> permit{0};
std::atomic<bool> webview_refusal_logged{false};
std::atomic<bool> program_refusal_logged{false};
}  // namespace

std::uint64_t front_allowed_until() { return permit.load(); }

void front_allow_until(std::uint64_t until_ms) { permit.exchange(until_ms); }

std::uint64_t unix_now_ms() {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::system_clock::now().time_since_epoch())
                  .count();
    // A clock set before the epoch gives a negative count, which is clamped to 0.
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

bool front_request_allowed(FrontRequest kind, std::uint64_t now_ms) {
    // The deadline is exclusive: with a permit of 1000, now 999 passes and now 1000 is held. A
    // permit of 0 holds every request.
    if (now_ms < front_allowed_until()) return true;
    // Later refusals stay silent, so a page that keeps asking logs once.
    if (kind == FrontRequest::webview) {
        if (!webview_refusal_logged.exchange(true))
            write_log_line("[window] a test window: a webview's request for the front held (FM-WINDOW-1440)");
    } else {
        if (!program_refusal_logged.exchange(true))
            write_log_line("[window] a test window: not brought to the front (FM-WINDOW-1200)");
    }
    return false;
}

}  // namespace sorvin
