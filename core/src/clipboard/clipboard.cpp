#include "clipboard/clipboard.hpp"

#include <atomic>

#include "ipc/shell.hpp"

namespace sorvin {
namespace {

std::atomic<bool> watching{false};

// Once per process: from then on every change another program makes reaches
// the windows as "clipboard://count".
void watch_once() {
    // exchange sets the flag and returns its old value, so only the first caller, even among
    // concurrent ones, registers the watch.
    if (watching.exchange(true)) return;
    shell().clipboard_watch([](std::int64_t count) { shell().emit_all("clipboard://count", Json(count)); });
}

}  // namespace

std::size_t code_point_count(std::string_view text) {
    std::size_t n = 0;
    // Adds 1 for each byte that is not a continuation byte (10xxxxxx).
    for (unsigned char c : text) n += (c & 0xC0) != 0x80;
    return n;
}

Result<Json> clipboard_write(const std::string& text) {
    watch_once();
    auto count = shell().clipboard_write_text(text);
    if (!count) return fail(count.error());
    return Json{{"characters", code_point_count(text)}, {"count", *count}};
}

Result<std::int64_t> clipboard_write_picture(const std::string& png) {
    watch_once();
    return shell().clipboard_write_png(png);
}

Result<std::int64_t> clipboard_count() {
    watch_once();
    return shell().clipboard_change_count();
}

void clipboard_count_emit_if_watched() {
    if (!watching.load()) return;
    auto count = shell().clipboard_change_count();
    if (count) shell().emit_all("clipboard://count", Json(*count));
}

}  // namespace sorvin
