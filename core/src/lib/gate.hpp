// The gate in front of the command table: which web view may call which
// command. The windows' own pages may call everything, a plug-in panel only
// the short list made for panels, every other page nothing.
#pragma once

#include <array>
#include <string_view>

#include "lib/commands.hpp"
#include "lib/window_app.hpp"

namespace sorvin {

// The commands a plug-in panel may call (besides `driven_said`).
// `plugin_remote` stands here but is decided by its own rule first.
inline constexpr std::array<std::string_view, 33> PLUGIN_PANEL_COMMANDS = {
    "plugin_open_page",    "plugin_reload_page",  "plugin_save_as",        "plugin_run_in_page",
    "plugin_listening_ports", "plugin_served_from", "plugin_name_address", "plugin_fetch_page",
    "plugin_ask_agent",    "plugin_close_panel",  "plugin_answer_agent",   "plugin_reveal",
    "plugin_start_agent",  "plugin_start_server", "plugin_choose_project", "plugin_edit_role",
    "plugin_team_act",     "plugin_team_set",     "plugin_remote",         "plugin_work_folder",
    "plugin_work_read",    "plugin_work_write",   "plugin_work_list",      "plugin_work_remove",
    "plugin_project",      "plugin_source_read",  "plugin_source_list",    "plugin_source_write",
    "plugin_unsaved",      "plugin_source_remove", "plugin_setting",       "plugin_tokens",
    "plugin_log",
};

// The decision alone: true when `label` may call `command` now. Panels of
// the plug-in "remote" alone may call `plugin_remote`, while they are open.
bool gate_permits(std::string_view label, std::string_view command);

// The shell's handler of a page's calls: a permitted call goes to `table`
// (false when the table does not know the name, for the shell's "not found");
// a refused one is answered "{label} may not call {command}", its first
// refusal per pair logged, and the gate answers true.
bool command_gate(InvokeCall& call, const CommandTable& table);

// The same, in front of the program's own table.
bool command_gate(InvokeCall& call);

}  // namespace sorvin
