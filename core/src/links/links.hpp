// The agent links: wiring the agent programs and the command-line tool to the
// window.
#pragma once

namespace sorvin {

// Wires the agent programs and the command-line tool once per version; logs
// its own outcome.
void links_wire();

}  // namespace sorvin
