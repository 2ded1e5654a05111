/*
 * Keeps the process's shell behind an atomic pointer that never holds null, falling back to a
 * headless shell with no windows whose main-thread work runs inline, and picks the window a
 * request goes to.
 */
#include "ipc/shell.hpp"

#include <atomic>

namespace sorvin {
namespace {

class HeadlessShell final : public Shell {
public:
    bool emit_to(std::string_view, std::string_view, const Json&) override { return false; }
    void emit_all(std::string_view, const Json&) override {}
    void run_on_main(std::function<void()> fn) override { fn(); }
    std::vector<std::string> window_labels() const override { return {}; }
};

HeadlessShell headless;
std::atomic<Shell*> current{&headless};

}  // namespace

std::optional<std::string> focused_or_last_window(const Shell& s, const std::string& last_focused) {
    std::string focused = s.focused_window();
    if (!focused.empty()) return focused;
    if (!last_focused.empty()) {
        // A remembered label counts only while window_labels still lists it, so a closed window
        // yields nothing.
        for (const auto& label : s.window_labels())
            if (label == last_focused) return label;
    }
    return std::nullopt;
}

std::string preferred_window(const Shell& s, const std::string& last_focused) {
    return focused_or_last_window(s, last_focused).value_or("main");
}

Shell& shell() { return *current.load(std::memory_order_acquire); }

// The release store pairs with the acquire load in shell().
void set_shell(Shell* s) { current.store(s ? s : &headless, std::memory_order_release); }

}  // namespace sorvin
