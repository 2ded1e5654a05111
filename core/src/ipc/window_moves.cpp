#include "ipc/window_moves.hpp"

#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <thread>

#include "config/log.hpp"

namespace sorvin {
namespace {

using namespace std::chrono_literals;

// A screen value as a whole number of points: truncated toward zero,
// saturating at the limits, not-a-number as 0.
std::int32_t to_points(double v) {
    if (std::isnan(v)) return 0;
    if (v >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) return std::numeric_limits<std::int32_t>::max();
    if (v <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(std::trunc(v));
}

}  // namespace

Status window_back_into_view(Shell& app, const std::string& label) {
    if (!app.window_exists(label)) return fail("no window " + label);
    const std::vector<Rect> screens = app.screens();
    if (screens.empty()) return fail("no display to bring the window back onto");
    // The shell speaks in points already, so the screen's scale plays no part.
    const Rect& screen = screens.front();
    const std::int64_t x = to_points(screen.x), y = to_points(screen.y);
    const std::int64_t w = to_points(screen.width), h = to_points(screen.height);
    auto outer = app.window_outer_rect(label);
    if (!outer) return fail(outer.error());
    const std::int64_t ww = to_points(outer->width), wh = to_points(outer->height);
    const std::int64_t nx = x + std::max<std::int64_t>(0, (w - ww) / 2);
    const std::int64_t ny = y + std::max<std::int64_t>(0, (h - wh) / 2);
    if (auto moved = app.window_set_position(label, static_cast<double>(nx), static_cast<double>(ny)); !moved) {
        return moved;
    }
    write_log_line("[window] " + label + ": brought back into view at " + std::to_string(nx) + "," + std::to_string(ny));
    return ok();
}

void window_nudge(const std::string& label) {
    std::this_thread::sleep_for(250ms);
    // The content size, not the outer one: setting the outer size as the
    // content's would leave the window larger by its frame.
    auto inner = shell().window_inner_rect(label);
    if (!inner) return;
    (void)shell().window_set_size(label, inner->width + 1, inner->height);
    std::this_thread::sleep_for(80ms);
    (void)shell().window_set_size(label, inner->width, inner->height);
}

}  // namespace sorvin
