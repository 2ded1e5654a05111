/*
 * Takes a PNG picture of a rectangle of a window's page. block_snapshot hands the work to the
 * blocking pool. block_snapshot_run then checks that the window exists, permits and requests its
 * raise, and waits for it to be drawn. After that it reads the page's place, turns the rectangle
 * into a screen region with shot_region, and picks a folder and a free file name. Last, it
 * captures the region and either puts the picture on the clipboard or writes the file. The raise
 * must come before the place is read and the capture is taken.
 */
#include "shots/shots.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <thread>

#include <fmt/format.h>

#include "base/process.hpp"
#include "base/text.hpp"
#include "clipboard/clipboard.hpp"
#include "config/atomic_write.hpp"
#include "config/folder.hpp"
#include "config/log.hpp"
#include "files/files.hpp"
#include "ipc/front_permit.hpp"
#include "ipc/runtime.hpp"

namespace sorvin {
namespace {

// Beyond this a coordinate means nothing on any screen; it only keeps the
// conversion to whole numbers defined.
constexpr double far_away = 1e15;

std::int64_t whole(double v) {
    // Clamping comes before rounding and conversion, so that a huge or infinite value still lands
    // inside the range of std::int64_t.
    return static_cast<std::int64_t>(std::round(std::clamp(v, -far_away, far_away)));
}

// Shots for agents are read within minutes; a day is ample.
constexpr std::int64_t shots_kept_seconds = 86'400;

}  // namespace

ShotRegion shot_region(const PagePlace& place, double left, double top, double width, double height) {
    const double x0 = place.x + left;
    const double y0 = place.y + top;
    double w0 = width;
    double h0 = height;
    if (place.monitor) {
        const Rect& m = *place.monitor;
        // `room_x` is the distance from the region's left edge to the monitor's right edge. For a
        // monitor at x 0 that is 1440 wide, x0 = 1400 and width 100, room is 40, so w0 is 40. A
        // region starting past the edge gets a negative room and is held at 1.
        const double room_x = m.x + m.width - x0;
        const double room_y = m.y + m.height - y0;
        // When the room is NaN, the requested size is kept unchanged.
        if (!std::isnan(room_x)) w0 = std::max(1.0, std::min(width, room_x));
        if (!std::isnan(room_y)) h0 = std::max(1.0, std::min(height, room_y));
    }
    return ShotRegion{whole(x0), whole(y0), whole(w0), whole(h0)};
}

std::string shot_region_text(const ShotRegion& r) { return fmt::format("{},{},{},{}", r.x, r.y, r.w, r.h); }

std::string shot_number_text(double v) {
    char buf[64];
    // std::to_chars with no format gives the shortest text that reads back to the same double, and
    // 64 bytes is ample for it. fmt is only the fallback.
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    if (ec != std::errc()) return fmt::format("{}", v);
    return std::string(buf, end);
}

std::filesystem::path shot_folder(bool to_agent) {
    if (to_agent) return settings_folder() / "shots";
    const char* home = std::getenv("HOME");
    const std::string base = home && is_utf8(home) ? std::string(home) : std::string("/tmp");
    return std::filesystem::path(base + "/Downloads");
}

std::string shot_stamp() {
    ProcessCall call;
    call.argv = {"date", "+%Y-%m-%d-%H%M%S"};
    // The deadline and the output cap keep a stuck or noisy `date` from holding the thread. Either
    // failure gives "now".
    call.deadline = std::chrono::milliseconds(5000);
    call.output_cap = 4096;
    auto ran = run_process(call);
    if (!ran) return "now";
    std::string stamp(trim_white_space(ran->out));
    return stamp.empty() ? "now" : stamp;
}

std::filesystem::path shot_file(const std::filesystem::path& folder, const std::string& stamp) {
    auto taken = [](const std::filesystem::path& p) {
        // The error_code overload means a path whose existence cannot be checked counts as free.
        std::error_code ec;
        return std::filesystem::exists(p, ec);
    };
    const std::filesystem::path first = folder / ("sorvin-" + stamp + ".png");
    if (!taken(first)) return first;
    for (int n = 2; n <= 999; ++n) {
        std::filesystem::path next = folder / fmt::format("sorvin-{}-{}.png", stamp, n);
        if (!taken(next)) return next;
    }
    return first;
}

Result<std::string> block_snapshot_run(const std::string& window, double left, double top, double width,
                                       double height, bool to_clipboard, bool to_agent) {
    if (!shell().window_exists(window)) return fail("no such window");
    // A test instance holds every raise; this one must go through, or the
    // picture would show whatever covers the window.
    front_allow_until(unix_now_ms() + 1500);
    // The focus request runs on the main thread. The wait below gives the window time to come
    // forward before its place is read.
    shell().run_on_main([window] { (void)shell().window_focus(window); });
    // The window manager and the page need a moment to draw the raised window.
    std::this_thread::sleep_for(std::chrono::milliseconds(220));

    auto place = shell().window_page_place(window);
    if (!place) return fail(place.error());
    const ShotRegion region = shot_region(*place, left, top, width, height);
    // The webview offset is logged multiplied by the scale, next to the region in points.
    write_log_line(fmt::format("[snapshot] window {}: region {} of {}×{}, webview {},{}, scale {}", window,
                               shot_region_text(region), shot_number_text(width), shot_number_text(height),
                               shot_number_text(place->x * place->scale), shot_number_text(place->y * place->scale),
                               shot_number_text(place->scale)));

    const std::filesystem::path folder = shot_folder(to_agent);
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return fail(ec.message());
    // Only the agent's folder is pruned of files older than a day; Downloads is never pruned here.
    if (to_agent) remove_older_than(folder, shots_kept_seconds);
    const std::filesystem::path file = shot_file(folder, shot_stamp());

    auto png = shell().screen_capture_png(
        Rect{double(region.x), double(region.y), double(region.w), double(region.h)});
    if (!png) return fail(png.error());
    // On the clipboard path, the folder has been created and a name chosen, but no file is
    // written.
    if (to_clipboard) {
        auto put = clipboard_write_picture(*png);
        if (!put) return fail(put.error());
        return std::string("on the clipboard");
    }
    auto written = atomic_write(file, *png);
    if (!written) return fail(written.error());
    return file.string();
}

void block_snapshot(double left, double top, double width, double height, bool to_clipboard,
                    std::optional<bool> to_agent, const Caller& caller, Later later) {
    // The wait for the window to come forward holds a thread of the blocking
    // pool, never a worker of the command tasks.
    spawn_blocking([=, window = caller.window, later = std::move(later)] {
        // A missing `to_agent` means the Downloads folder. An error is handed to `later` as a
        // failure, not as JSON.
        auto r = block_snapshot_run(window, left, top, width, height, to_clipboard, to_agent.value_or(false));
        if (r) later(Json(*r));
        else later(fail(r.error()));
    });
}

}  // namespace sorvin
