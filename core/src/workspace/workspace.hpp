// Workspace windows: a named project opened in a window of its own, besides
// "main". The window's label comes from the name (workspace_window_label), so
// which workspace windows exist is always asked of the window shell by label;
// nothing is kept here between calls.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "ipc/workspace_label.hpp"
#include "base/result.hpp"

namespace sorvin {

// A workspace name is the stem of its files under workspaces/: any non-empty
// text without "/" or "..".
bool workspace_name_ok(std::string_view name);

// "index.html?ws=" and the name percent-encoded byte by byte over its UTF-8
// form (letters, digits and "-._~" stay).
std::string workspace_page_address(std::string_view name);

// Opens the workspace's window (1100 × 760, titled "sorvin — <name>"), or
// shows and focuses it when it is already open: a workspace is never opened
// twice. Main thread.
Status workspace_open(std::string name);

// Shows and focuses the workspace's window, or "main" for no name.
Status window_show(std::optional<std::string> name);

// Centres the window ("main" for no label) on the primary screen.
Status window_center(std::optional<std::string> label);

// Closes the workspace's window when it is open (the page may ask first and
// keep it; after 3 s of that the delete is refused and nothing is removed),
// then removes its three files, ending its keepers on the way. Blocks for up
// to several seconds: run it as a task, never on the main thread.
Status workspace_delete(std::string name);

// Starts the one-pixel nudge of a freshly shown window on a thread of its own.
void window_nudge_spawn(std::string label);

}  // namespace sorvin
