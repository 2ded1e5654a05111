#include "workspace/workspace.hpp"

#include <chrono>
#include <filesystem>
#include <system_error>
#include <thread>

#include "base/thread.hpp"
#include "config/folder.hpp"
#include "config/later.hpp"
#include "config/log.hpp"
#include "keeper/keepers_folder.hpp"
#include "ipc/runtime.hpp"
#include "ipc/shell.hpp"
#include "ipc/window_moves.hpp"

namespace sorvin {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr double workspace_width = 1100;
constexpr double workspace_height = 760;

// Visible and in front first; the shell focuses only a window that is shown.
Status show_and_focus(const std::string& label) {
    if (auto shown = shell().window_show(label); !shown) return shown;
    return shell().window_focus(label);
}

bool present(const fs::path& p) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(p, ec));
}

// A closing page may save its tabs once more after the window is gone, so the
// file is removed again until it stays away.
void remove_with_rechecks(const fs::path& file, int attempts) {
    for (int i = 0; i < attempts; ++i) {
        std::error_code ec;
        fs::remove(file, ec);
        if (present(file)) {
            std::this_thread::sleep_for(100ms);
            continue;
        }
        std::this_thread::sleep_for(150ms);
        if (!present(file)) return;
        std::this_thread::sleep_for(100ms);
    }
}

}  // namespace

bool workspace_name_ok(std::string_view name) {
    return !name.empty() && name.find('/') == std::string_view::npos && name.find("..") == std::string_view::npos;
}

std::string workspace_page_address(std::string_view name) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out = "index.html?ws=";
    for (unsigned char c : name) {
        bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '.' || c == '_' || c == '~';
        if (keep) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

Status workspace_open(std::string name) {
    if (!workspace_name_ok(name)) return fail("bad workspace name");
    const std::string label = workspace_window_label(name);
    if (shell().window_exists(label)) return show_and_focus(label);
    WindowOptions options;
    options.label = label;
    options.url = workspace_page_address(name);
    options.title = "sorvin \u2014 " + name;
    options.width = workspace_width;
    options.height = workspace_height;
    options.focus = !quiet_window();
    if (auto made = shell().window_create(options); !made) return made;
    window_nudge_spawn(label);
    return ok();
}

Status window_show(std::optional<std::string> name) {
    const std::string label = name && !name->empty() ? workspace_window_label(*name) : "main";
    if (!shell().window_exists(label)) return fail("no such window");
    return show_and_focus(label);
}

Status window_center(std::optional<std::string> label) { return window_back_into_view(shell(), label.value_or("main")); }

Status workspace_delete(std::string name) {
    if (!workspace_name_ok(name)) return fail("bad workspace name");
    const std::string label = workspace_window_label(name);
    const bool was_open = shell().window_exists(label);

    // Every wait below runs on the blocking pool so no task worker is held.
    return run_blocking([&]() -> Status {
        if (was_open) {
            // The page hears this as its own close request and may first ask
            // the person about running work; its answer is awaited, not forced.
            (void)shell().window_close(label);
            const auto give_up = std::chrono::steady_clock::now() + 3000ms;
            while (shell().window_exists(label)) {
                if (std::chrono::steady_clock::now() >= give_up) {
                    return fail("the " + name + " window did not close: it is asking whether to. "
                                "Answer it there, then delete again");
                }
                std::this_thread::sleep_for(100ms);
            }
        }

        const fs::path folder = settings_folder();
        const fs::path dir = folder / "workspaces";
        const fs::path tabs = dir / (name + ".json");
        const fs::path history = dir / (name + "-history.json");
        const fs::path state = dir / (name + "-state.json");
        for (const auto& file : {tabs, history, state}) later_wait(file);

        remove_with_rechecks(tabs, was_open ? 20 : 1);

        const std::uint32_t ended = keepers_sweep_run(folder, label, {});
        if (ended > 0) write_log_line("[workspace] " + name + ": " + std::to_string(ended) + " keeper(s) ended with it");

        std::error_code ec;
        fs::remove(state, ec);
        fs::remove(history, ec);
        write_log_line("[workspace] " + name + ": deleted" + (was_open ? ", window was open" : ""));
        return ok();
    });
}

void window_nudge_spawn(std::string label) {
    // The nudge only helps the page lay itself out; without a thread the
    // window simply is not nudged.
    (void)thread_start("window-nudge", [label = std::move(label)] { window_nudge(label); });
}

}  // namespace sorvin
