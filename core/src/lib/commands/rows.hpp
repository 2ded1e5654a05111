// The command table's rows, one function per subsystem, each in a file of its
// own under lib/commands/ so that adding a command recompiles one small file.
// command_table.cpp joins them; a name twice stops the program at start.
#pragma once

#include <vector>

#include "ipc/commands.hpp"

namespace sorvin {

std::vector<Command> settings_commands();  // settings, state files and the app log
std::vector<Command> startup_commands();   // start-up, the command table, windows and menus
std::vector<Command> block_commands();     // terminal blocks
std::vector<Command> agent_commands();     // agent tools
std::vector<Command> git_commands();       // the guarded git runner
std::vector<Command> file_commands();      // files, editor support and pictures
std::vector<Command> web_commands();      // web pages over blocks

}  // namespace sorvin
