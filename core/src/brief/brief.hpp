// The brief: what an agent running in a block is told at the start of its
// session about the window around it and how to drive it from the shell.
#pragma once

#include <optional>
#include <string>

namespace sorvin {

// The brief for a block: `beside` (missing counts as true) false when the
// window may not open things beside the team's blocks, `team` for a team's
// agent, `hosted` for a block on another machine. Each installed plug-in that
// ships a brief of at most 500 characters adds its line, except when hosted.
std::string brief_text(std::optional<bool> beside, std::optional<bool> team, std::optional<bool> hosted);

}  // namespace sorvin
