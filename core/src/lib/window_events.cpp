#include "lib/window_events.hpp"

#include <vector>

#include "clipboard/clipboard.hpp"
#include "ipc/app_state.hpp"
#include "ipc/shell.hpp"
#include "menu/build.hpp"
#include "teamrules_policy/dispatch.hpp"
#include "base/text.hpp"

namespace sorvin {
namespace {

void focus_gained(const std::string& label) {
    clipboard_count_emit_if_watched();
    set_last_focused_window(label);
    // The menu's tab entries follow the window that has the focus.
    menu_refresh();
}

void window_gone(const std::string& label) {
    if (menu_titles_remove(label)) menu_refresh();
    running_dispatches_cancel_where([&](const std::string& session) { return session_of_window(session, label); });
    shell().emit_all("state://changed", nullptr);

    std::vector<std::string> left;
    for (auto& other : shell().window_labels())
        if (other != label) left.push_back(std::move(other));
    for (const auto& other : left)
        if (window_shows_work(other)) return;
    // No window that shows work is left, so no badge may stand anywhere.
    for (const auto& other : left) (void)shell().window_set_badge(other, std::nullopt);
}

}  // namespace

bool window_shows_work(std::string_view label) { return label == "main" || label.starts_with("ws-"); }

bool session_of_window(std::string_view session, std::string_view label) {
    const auto slash = session.rfind('/');
    if (slash == std::string_view::npos) return false;
    const std::string_view head = session.substr(0, slash);
    const auto colon = head.rfind(':');
    return colon != std::string_view::npos && colon == label.size() && head.substr(0, colon) == label;
}

void window_event_handler(const WindowEvent& event) {
    switch (event.kind) {
        case WindowEventKind::focused: focus_gained(event.label); break;
        case WindowEventKind::destroyed: window_gone(event.label); break;
        case WindowEventKind::blurred:
        case WindowEventKind::moved:
        case WindowEventKind::resized:
        case WindowEventKind::close_requested: break;
    }
}

Status dock_badge(std::uint32_t count, std::optional<std::string> label) {
    const std::vector<std::string> windows = shell().window_labels();
    if (windows.empty()) return fail("no window");
    std::optional<std::string> text;
    if (label && !trim_white_space(*label).empty()) text = std::string(trim_white_space(*label));
    else if (count != 0) text = std::to_string(count);

    // The badge belongs to the program, not to one window, so every window
    // that shows work carries it; with none of those, any window will do.
    std::vector<std::string> targets;
    for (const auto& w : windows)
        if (window_shows_work(w)) targets.push_back(w);
    if (targets.empty()) targets.push_back(windows.front());
    Status result = ok();
    for (const auto& w : targets) {
        if (auto set = shell().window_set_badge(w, text); !set && result) result = set;
    }
    return result;
}

}  // namespace sorvin
