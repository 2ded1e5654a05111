// The windows' state files and the event log. Each window keeps a snapshot of
// what it shows (state.json for the main window, workspaces/<name>-state.json
// for a workspace window) so that scripts and the command-line tool can see
// what is open without asking, and appends one line per happening to
// events.jsonl, which the tool follows by sequence number.
//
// The commands take the settings folder as their first argument; the command
// table passes settings_folder().
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ipc/shell.hpp"
#include "base/json.hpp"
#include "base/result.hpp"

namespace sorvin {

// Queues the window's state for writing. Only the window the state belongs to
// may write it ("{caller} may not write the state of {name}"); a workspace
// name with a slash or ".." is "bad workspace name". Fails with the failure of
// an earlier deferred write of the same file (this state is queued all the same).
Status state_write(const std::filesystem::path& folder, const std::optional<std::string>& name, Json body,
                   std::string_view caller_label);

// Appends one line to events.jsonl and answers its sequence number, which
// keeps growing across restarts and trims (the log is cut back to its last
// 1,000 lines once it passes 2 MiB).
Result<std::uint64_t> event_append(const std::filesystem::path& folder, std::string_view kind, const Json& body,
                                   std::string_view caller_label);

struct WindowStateEntry {
    std::optional<std::string> name;  // none for the main window
    Json state;
};

// The readable state files: the main window's first, then the workspaces' by path.
std::vector<WindowStateEntry> window_states_read(const std::filesystem::path& folder);

// [{name, state, open}], open telling whether the window is there now.
Json states_read(const std::filesystem::path& folder, const Shell& app);

// The saved workspaces' names, sorted; a workspace's own state and history
// files are not workspaces.
std::vector<std::string> workspace_list(const std::filesystem::path& folder);

// Removes this run's window files when the window's store lives on a paired
// workshop (at start and at exit); does nothing otherwise.
void window_files_clear(const std::filesystem::path& folder);

// The removal itself, every failure ignored: state.json, events.jsonl,
// signal.json, the workspaces' state files, and the notes numbered from
// 1,073,741,824 up (then notes/ when it is left empty).
void per_run_files_remove(const std::filesystem::path& folder);

}  // namespace sorvin
