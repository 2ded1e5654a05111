// The page's side of the command table: a TypeScript file naming every command
// with the keys and types of its arguments, so that the page cannot call a
// name or send a key the core does not know.
#pragma once

#include <string>

#include "ipc/commands.hpp"

namespace sorvin {

// The text of web/src/shell/commands.gen.ts for `table`, rows in name order.
std::string command_types_ts(const CommandTable& table);

}  // namespace sorvin
