// The staged Codex launch typed into a member's block.
#pragma once

#include <string>

namespace sorvin {

// Runs the staged launch `launch_id` whose line has the digest `digest`;
// answers Codex's own exit status after a confirmed start, 1 otherwise.
// Staged launches are not built yet: it says so and answers 1.
int codex_member_launch_main(const std::string& launch_id, const std::string& digest);

}  // namespace sorvin
