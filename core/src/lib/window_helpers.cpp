#include "lib/window_helpers.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

#include "config/log.hpp"
#include "lib/shell.hpp"
#include "remote/tailnet.hpp"
#include "util/text.hpp"
#include "util/utf8_decode.hpp"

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

// One read of at most `max` bytes; 0 at the end, -1 on an error.
ssize_t read_some(int fd, char* buf, std::size_t max) {
    for (;;) {
        ssize_t n = ::read(fd, buf, max);
        if (n < 0 && errno == EINTR) continue;
        return n;
    }
}

bool is_answer_line(std::string_view line) {
    auto parsed = json_parse(line);
    if (!parsed || !parsed->is_object()) return false;
    auto id = parsed->find("id");
    if (id == parsed->end() || !id->is_number_integer()) return false;
    return id->is_number_unsigned() ? id->get<std::uint64_t>() == 1 : id->get<std::int64_t>() == 1;
}

// The answer line of a JSON-lines stream, or "" when none came.
std::string find_answer_line(int fd) {
    std::string pending;
    std::size_t total = 0;
    char buf[8192];
    auto take_line = [](std::string line, std::string& answer) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!is_utf8(line)) return true;  // the search ends, empty
        if (is_answer_line(line)) {
            answer = std::move(line);
            return true;
        }
        return false;
    };
    for (;;) {
        const std::size_t room = answer_read_max - total;
        if (room == 0) break;
        ssize_t n = read_some(fd, buf, std::min(sizeof buf, room));
        if (n < 0) return {};
        if (n == 0) break;
        total += static_cast<std::size_t>(n);
        pending.append(buf, static_cast<std::size_t>(n));
        std::size_t start = 0;
        for (std::size_t nl; (nl = pending.find('\n', start)) != std::string::npos; start = nl + 1) {
            std::string answer;
            if (take_line(pending.substr(start, nl - start), answer)) return answer;
        }
        pending.erase(0, start);
    }
    // A last line without its line feed still counts as a line.
    if (!pending.empty()) {
        std::string answer;
        if (take_line(std::move(pending), answer)) return answer;
    }
    return {};
}

std::string read_whole(int fd) {
    std::string out;
    char buf[8192];
    while (out.size() < answer_read_max) {
        ssize_t n = read_some(fd, buf, std::min(sizeof buf, answer_read_max - out.size()));
        if (n < 0) return {};
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    return is_utf8(out) ? out : std::string();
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

void window_nudge(Shell& app, const std::string& label) {
    std::this_thread::sleep_for(250ms);
    // The content size, not the outer one: setting the outer size as the
    // content's would leave the window larger by its frame.
    auto inner = app.window_inner_rect(label);
    if (!inner) return;
    (void)app.window_set_size(label, inner->width + 1, inner->height);
    std::this_thread::sleep_for(80ms);
    (void)app.window_set_size(label, inner->width, inner->height);
}

void jsonl_answer_reader(std::promise<std::string> answer, OwnedFd pipe, bool jsonl) {
    std::string text = jsonl ? find_answer_line(pipe.get()) : read_whole(pipe.get());
    answer.set_value(std::move(text));
    pipe.reset();
}

std::string progress_line_reader(const std::function<void(std::string)>& send, std::optional<OwnedFd> pipe) {
    if (!pipe || !pipe->valid()) return {};
    std::string piece, last;
    char c;
    while (read_some(pipe->get(), &c, 1) == 1) {
        if (c == '\n' || c == '\r') {
            if (piece.empty()) continue;
            last = utf8_lossy(piece);
            piece.clear();
            if (send) send(last);
            continue;
        }
        piece += c;
    }
    pipe->reset();
    return last;
}

void exit_links_undo(RemotePaths paths, std::promise<std::vector<std::string>> report) {
    report.set_value(tailnet_undo_temporary_links(paths));
}

}  // namespace sorvin
