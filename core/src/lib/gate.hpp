// The gate in front of the command table: which web view may call which
// command. The windows' own pages may call everything, a plug-in panel only
// the short list made for panels, every other page nothing.
#pragma once

#include <string_view>

#include "ipc/commands.hpp"
#include "ipc/window_app.hpp"

namespace sorvin {

// The decision alone: true when `label` may call `command` of `table` now. A
// plug-in panel may call the rows open to panels (their Callers column) and
// `driven_said`; panels of the plug-in "remote" alone may call
// `plugin_remote`, while they are open.
bool gate_permits(std::string_view label, std::string_view command, const CommandTable& table);

// The shell's handler of a page's calls: a permitted call goes to `table`
// (false when the table does not know the name, for the shell's "not found");
// a refused one is answered "{label} may not call {command}", its first
// refusal per pair logged, and the gate answers true.
bool command_gate(InvokeCall& call, const CommandTable& table);

// The same, in front of the program's own table.
bool command_gate(InvokeCall& call);

}  // namespace sorvin
