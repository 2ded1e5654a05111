/*
 * Runs the settings-folder watcher: the loop gathers a first FolderWatch event and those following
 * within 120 ms, for at most 500 ms, into a Burst, sends asks and inbox work while handling and
 * the other events when the burst ends, and polls inbox/ about once a second between waits. Paths
 * are classed by parent folder name, by file name or by their place below the settings folder.
 * WatchHooks carry the inbox command and the reload.
 */
#include "config/watch.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>
#include <set>
#include <string>
#include <system_error>

#include "config/file_read.hpp"
#include "config/folder.hpp"
#include "config/load.hpp"
#include "config/log.hpp"
#include "config/quake_hotkey.hpp"
#include "config/window_files.hpp"
#include "ipc/window_moves.hpp"
#include "base/text.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace sorvin {
namespace {

constexpr auto inbox_poll_every = 1s;
constexpr auto burst_quiet = 120ms;
constexpr auto burst_longest = 500ms;

std::mutex reload_hook_lock;
std::function<void(const Json&)> reload_hook;

// The name of the folder a path lies in, as text; nothing when not UTF-8.
std::optional<std::string> parent_name(const fs::path& p) {
    // Only the immediate parent counts: x/notes/a.json and notes/a.json both give "notes",
    // wherever that folder sits.
    std::string name = p.parent_path().filename().string();
    if (!is_utf8(name)) return std::nullopt;
    return name;
}

bool in_folder_named(const fs::path& p, std::initializer_list<std::string_view> names) {
    auto parent = parent_name(p);
    if (!parent) return false;
    return std::find(names.begin(), names.end(), *parent) != names.end();
}

bool asks_path(const fs::path& p) { return in_folder_named(p, {"asks"}); }
bool status_path(const fs::path& p) { return in_folder_named(p, {"status", "notes"}); }
bool inbox_path(const fs::path& p) { return in_folder_named(p, {"inbox"}); }
// Judged by file name alone, in any folder: state.json and dev-state.json match, mystate.json does
// not.
bool state_path(const fs::path& p) {
    std::string name = p.filename().string();
    return is_utf8(name) && (name == "state.json" || name.ends_with("-state.json"));
}

// The components of `p` below `folder`, or nothing when it does not lie there.
std::optional<std::vector<std::string>> below(const fs::path& folder, const fs::path& p) {
    // Compares component by component, skipping the empty ones a trailing separator leaves: folder
    // /cfg/ and path /cfg/themes/a.json give {themes, a.json}, while /cfgx/a.json gives nothing.
    auto strip = [&](const fs::path& base) -> std::optional<std::vector<std::string>> {
        auto b = base.begin(), pe = p.begin();
        for (; b != base.end(); ++b) {
            if (b->empty()) continue;  // a trailing separator
            if (pe == p.end() || *pe != *b) return std::nullopt;
            ++pe;
        }
        std::vector<std::string> rest;
        for (; pe != p.end(); ++pe) {
            if (!pe->empty()) rest.push_back(pe->string());
        }
        return rest;
    };
    // When the literal prefix fails, the folder's canonical form is tried, so a folder given
    // through a symbolic link still matches paths given in resolved form.
    if (auto r = strip(folder)) return r;
    std::error_code ec;
    fs::path canonical = fs::canonical(folder, ec);
    if (ec) return std::nullopt;
    return strip(canonical);
}

template <class Pred>
bool any_of(const std::vector<fs::path>& paths, Pred pred) {
    return std::any_of(paths.begin(), paths.end(), pred);
}

// What one burst touched.
struct Burst {
    bool state = false, status = false, signal = false, settings = false, inbox = false;
    bool everything = false;
    std::vector<fs::path> missing_state;
    std::optional<fs::path> settings_path;
    std::vector<fs::path> paths;  // every path the burst touched
};

class WatchLoop {
public:
    WatchLoop(const fs::path& folder, Shell& app, const WatchHooks& hooks) : folder_(folder), app_(app), hooks_(hooks) {}

    void run(FolderWatch& watch) {
        last_poll_ = Clock::now();
        for (;;) {
            if (Clock::now() - last_poll_ >= inbox_poll_every) poll_inbox();
            FolderEvent ev;
            auto got = watch.next(std::chrono::duration_cast<std::chrono::milliseconds>(inbox_poll_every), ev);
            if (got == FolderWatch::Wait::timeout) continue;
            if (got == FolderWatch::Wait::closed) return;

            Burst burst;
            handle(ev, burst, true);
            const auto start = Clock::now();
            bool closed = false;
            for (;;) {
                auto elapsed = Clock::now() - start;
                // The wait is the quiet gap or what is left of 500 ms, whichever is shorter,
                // rounded up: at 400.3 ms elapsed, 99.7 ms becomes 100 ms.
                if (elapsed > burst_longest) break;
                auto wait = std::min<Clock::duration>(burst_quiet, burst_longest - elapsed);
                got = watch.next(std::chrono::ceil<std::chrono::milliseconds>(wait), ev);
                if (got != FolderWatch::Wait::event) {
                    closed = got == FolderWatch::Wait::closed;
                    break;
                }
                handle(ev, burst, false);
            }
            finish(burst);
            if (closed) return;
        }
    }

private:
    void emit(std::string_view event) { app_.emit_all(event, nullptr); }

    void inbox_work() {
        if (hooks_.inbox_command) hooks_.inbox_command();
        emit("inbox://arrived");
    }

    // Only a .json name that was absent at the last poll triggers the inbox work. seen_ is
    // replaced each time, so a removed file that is added back counts as new; an unreadable inbox/
    // empties it, making every file new at the next readable poll.
    void poll_inbox() {
        std::set<std::string> names;
        std::error_code ec;
        for (fs::directory_iterator it(folder_ / "inbox", ec), end; !ec && it != end; it.increment(ec)) {
            std::string name = it->path().filename().string();
            if (is_utf8(name) && !name.starts_with('.') && name.ends_with(".json")) names.insert(name);
        }
        const bool new_name = std::any_of(names.begin(), names.end(), [&](const auto& n) { return !seen_.contains(n); });
        if (new_name) inbox_work();
        seen_ = std::move(names);
        last_poll_ = Clock::now();
        if (hooks_.inbox_polled) hooks_.inbox_polled();
    }

    void handle(const FolderEvent& ev, Burst& b, bool first) {
        // Every flag is set, so finish sends each of its events and runs the reload.
        if (ev.everything) {
            // Events were lost: anything may have changed.
            emit("asks://arrived");
            if (!b.inbox) {
                inbox_work();
                b.inbox = true;
            }
            b.state = b.status = b.signal = b.settings = b.everything = true;
            return;
        }
        const auto& paths = ev.paths;
        b.paths.insert(b.paths.end(), paths.begin(), paths.end());
        // b.inbox limits handle to one inbox run per burst; finish runs it once more when the
        // burst ends.
        if (!first && !b.inbox && any_of(paths, inbox_path)) {
            inbox_work();
            b.inbox = true;
        }
        // Sent per event, not per burst, so asks reach the windows without waiting for the burst
        // to end.
        if (any_of(paths, asks_path)) emit("asks://arrived");
        if (any_of(paths, status_path)) b.status = true;
        if (any_of(paths, state_path)) b.state = true;
        for (auto& gone : gone_state_files(paths)) b.missing_state.push_back(std::move(gone));
        if (first && any_of(paths, inbox_path)) {
            inbox_work();
            b.inbox = true;
        }
        for (const auto& p : paths) {
            if (settings_file_test(folder_, p)) {
                b.settings = true;
                if (!b.settings_path) b.settings_path = p;
                break;
            }
        }
        if (signal_file_changed(folder_, paths)) b.signal = true;
    }

    // Sends the gathered events in a fixed order (state, gone, signal, status), then the inbox
    // work, then the log line and reload, and tells burst_handled last.
    void finish(Burst& b) {
        if (b.state) emit("state://changed");
        if (!gone_state_files(b.missing_state).empty()) emit("state://gone");
        if (b.signal) emit("signal://changed");
        if (b.status) emit("status://changed");
        if (b.inbox) inbox_work();
        if (b.settings) {
            std::string what;
            if (b.settings_path) {
                // The log names the file relative to the folder, so /cfg/themes/a.json is logged
                // as themes/a.json; a path outside it is logged whole, and a burst flagged only by
                // lost events names every file.
                auto rel = below(folder_, *b.settings_path);
                if (rel) {
                    for (const auto& part : *rel) what += (what.empty() ? "" : "/") + part;
                } else {
                    what = b.settings_path->string();
                }
            } else {
                what = "every file (file events were lost)";
            }
            write_log_line("[config] changed: " + what);
            if (hooks_.config_changed) hooks_.config_changed();
        }
        if (hooks_.burst_handled) hooks_.burst_handled(b.paths);
    }

    fs::path folder_;
    Shell& app_;
    const WatchHooks& hooks_;
    Clock::time_point last_poll_;
    std::set<std::string> seen_;
};

// The rectangle of a screen or window in whole points.
struct Box {
    long left, top, right, bottom;
};

Box box_of(const Rect& r) {
    // Non-finite values become 0 and others are truncated toward zero; right is the truncated
    // origin plus the truncated size, so x -10.7 with width 100.9 gives left -10 and right 90.
    auto cut = [](double v) { return std::isfinite(v) ? static_cast<long>(std::trunc(v)) : 0L; };
    const long left = cut(r.x), top = cut(r.y);
    return Box{left, top, left + cut(r.width), top + cut(r.height)};
}

// A window counts as on a screen when at least 60 by 60 points of it show there.
bool on_some_screen(const Box& w, const std::vector<Box>& screens) {
    // Overlap on each axis: a window spanning x 0 to 100 against a screen starting at 50 shows 50
    // points wide, so that screen does not count.
    for (const Box& s : screens) {
        const long wide = std::min(w.right, s.right) - std::max(w.left, s.left);
        const long high = std::min(w.bottom, s.bottom) - std::max(w.top, s.top);
        if (wide >= 60 && high >= 60) return true;
    }
    return false;
}

void handle_center_command(Shell& app, const fs::path& file) {
    std::vector<Box> screens;
    for (const Rect& s : app.screens()) screens.push_back(box_of(s));
    if (screens.empty()) return;
    std::vector<std::string> lost;
    for (const std::string& label : app.window_labels()) {
        auto rect = app.window_outer_rect(label);
        if (!rect) continue;
        if (!on_some_screen(box_of(*rect), screens)) lost.push_back(label);
    }
    // With every window in view the interface centres its own window.
    if (lost.empty()) return;
    bool all_back = true;
    for (const std::string& label : lost) {
        if (Status s = window_back_into_view(app, label); !s) {
            write_log_line("[window] could not bring " + label + " back: " + s.error());
            all_back = false;
        }
    }
    // The command file is removed only when every lost window came back; a failure leaves it in
    // inbox/, and a failed removal is ignored.
    if (all_back) {
        std::error_code ec;
        fs::remove(file, ec);
    }
}

}  // namespace

bool signal_file_changed(const fs::path& folder, const std::vector<fs::path>& paths) {
    return any_of(paths, [&](const fs::path& p) {
        auto rel = below(folder, p);
        return rel && rel->size() == 1 && (*rel)[0] == "signal.json";
    });
}

// Accepts the four settings files directly in the folder, or a non-hidden .json one level down in
// themes, looks or skins: themes/a.json counts, themes/x/a.json and themes/.a.json do not. Any
// non-UTF-8 component rejects the path.
bool settings_file_test(const fs::path& folder, const fs::path& path) {
    auto rel = below(folder, path);
    if (!rel) return false;
    for (const auto& part : *rel) {
        if (!is_utf8(part)) return false;
    }
    if (rel->size() == 1) {
        const std::string& n = (*rel)[0];
        return n == "settings.json" || n == "keys.json" || n == "buttons.json" || n == "agents.json";
    }
    if (rel->size() == 2) {
        const std::string& dir = (*rel)[0];
        const std::string& n = (*rel)[1];
        return (dir == "themes" || dir == "looks" || dir == "skins") && n.ends_with(".json") && !n.starts_with('.');
    }
    return false;
}

std::vector<fs::path> gone_state_files(const std::vector<fs::path>& paths) {
    std::vector<fs::path> out;
    for (const auto& p : paths) {
        std::error_code ec;
        // With an error code, fs::exists reports false when the check fails, so a file that cannot
        // be examined counts as gone.
        if (state_path(p) && !fs::exists(p, ec)) out.push_back(p);
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

void set_config_reload_hook(std::function<void(const Json& keys)> rebuild_menu) {
    std::lock_guard lk(reload_hook_lock);
    reload_hook = std::move(rebuild_menu);
}

void config_changed_emit(Shell& app) {
    app.emit_all("config://changed", nullptr);
    Json keys = nullptr;
    // The event is sent before the reload; when config_load yields nothing or no key bindings, the
    // hook gets null.
    if (auto bundle = config_load(); bundle && !bundle->keys.is_null()) keys = bundle->keys;
    std::function<void(const Json&)> rebuild;
    {
        std::lock_guard lk(reload_hook_lock);
        rebuild = reload_hook;
    }
    if (rebuild) rebuild(keys);
    quake_hotkey_apply(app);
}

void inbox_window_command(Shell& app, const fs::path& folder) {
    std::vector<fs::path> files;
    std::error_code ec;
    for (fs::directory_iterator it(folder / "inbox", ec), end; !ec && it != end; it.increment(ec)) {
        files.push_back(it->path());
    }
    if (ec) return;
    std::sort(files.begin(), files.end());
    for (const auto& file : files) {
        auto cmd = json_file_read(file);
        if (!cmd || !cmd->is_object()) continue;
        auto kind = cmd->find("cmd");
        auto name = cmd->find("name");
        if (kind == cmd->end() || name == cmd->end() || *kind != "action" || *name != "window.center") continue;
        handle_center_command(app, file);
    }
}

WatchHooks watch_hooks(Shell& app, const fs::path& folder) {
    // Shell is captured by reference and must outlive the hooks, while the folder is copied;
    // burst_handled and inbox_polled stay empty.
    return WatchHooks{[&app, folder] { inbox_window_command(app, folder); }, [&app] { config_changed_emit(app); }};
}

void settings_watch_loop(const fs::path& folder, Shell& app, FolderWatch& watch, const WatchHooks& hooks) {
    WatchLoop(folder, app, hooks).run(watch);
}

void settings_watch_event(Shell& app, std::stop_token stop) {
    const fs::path& folder = settings_folder();
    auto watch = FolderWatch::start(folder);
    if (!watch) return;
    // A stop request closes the watch, and the loop returns once next answers closed; if stop was
    // already requested, the callback runs at once. on_stop is declared after watch, so it is
    // destroyed first.
    std::stop_callback on_stop(stop, [&watch] { watch->close(); });
    settings_watch_loop(folder, app, *watch, watch_hooks(app, folder));
}

}  // namespace sorvin
