// The settings-folder watcher. Outside programs never call the core: the
// command-line tool, the agents' hooks and the person's editor change files in
// the settings folder, and this one thread turns those changes into events for
// every window, each with the payload null:
//   "config://changed"  a settings file changed (then the core reloads what it
//                       derives from the configuration)
//   "state://changed"   a window state file changed; "state://gone" when one
//                       touched in the burst is still missing at its end
//   "signal://changed"  signal.json
//   "status://changed"  a file in a folder named status or notes
//   "inbox://arrived"   a command file in inbox/ (also found by a poll each second)
//   "asks://arrived"    a file in a folder named asks, sent at once
// File events are gathered into bursts: a burst ends 120 ms after its last
// event and never later than about 500 ms after its first.
#pragma once

#include <filesystem>
#include <functional>
#include <stop_token>
#include <vector>

#include "config/folder_events.hpp"
#include "ipc/shell.hpp"
#include "base/json.hpp"

namespace sorvin {

// What the loop does besides sending events.
struct WatchHooks {
    std::function<void()> inbox_command;   // the core's own inbox command (windows off screen)
    std::function<void()> config_changed;  // "config://changed" and the reload
    // Told when a burst has been handled (its events sent), with every path it
    // touched, and when a poll of inbox/ is done: a test waits on these
    // instead of sleeping to show that an event did not come.
    std::function<void(const std::vector<std::filesystem::path>&)> burst_handled;
    std::function<void()> inbox_polled;
};

// The hooks of the running program for this folder.
WatchHooks watch_hooks(Shell& app, const std::filesystem::path& folder);

// The watcher thread's body: watches the settings folder and runs the loop
// until the watch ends or `stop` is asked for. Returns at once when the
// folder cannot be watched.
void settings_watch_event(Shell& app, std::stop_token stop);

// The loop itself on a started watch; returns when the watch is closed.
void settings_watch_loop(const std::filesystem::path& folder, Shell& app, FolderWatch& watch,
                         const WatchHooks& hooks);

// Sends "config://changed", then reloads the configuration, rebuilds the
// native menu from its key bindings and applies the show-and-hide key again.
void config_changed_emit(Shell& app);

// Called with the reloaded key bindings (null when absent or unloadable) after
// every "config://changed"; the native menu registers its rebuild here.
void set_config_reload_hook(std::function<void(const Json& keys)> rebuild_menu);

// Brings back the windows that lie off every screen when the inbox holds a
// "window.center" action, deleting the command file once all are back; with
// every window on some screen the file is left for the interface.
void inbox_window_command(Shell& app, const std::filesystem::path& folder);

// The path rules.
bool signal_file_changed(const std::filesystem::path& folder, const std::vector<std::filesystem::path>& paths);
bool settings_file_test(const std::filesystem::path& folder, const std::filesystem::path& path);
// The state files among `paths` that are gone, sorted, each once.
std::vector<std::filesystem::path> gone_state_files(const std::vector<std::filesystem::path>& paths);

}  // namespace sorvin
