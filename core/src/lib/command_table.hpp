// The program's one table of named commands (see ipc/commands.hpp for how to
// add one). The command gate hands it every permitted call.
#pragma once

#include "ipc/commands.hpp"

namespace sorvin {

// Built on first use from the declarative list in command_table.cpp.
const CommandTable& command_table();

// Runs a call by name: true when the table knows it (the call is then
// answered, now or by its task); false for the shell's "not found".
bool invoke_handler(InvokeCall& call);

}  // namespace sorvin
