// The scope check a managed Claude member's launcher runs before it starts
// Claude Code.
#pragma once

#include <string>
#include <vector>

#include "base/result.hpp"

namespace sorvin {

// `args` are the arguments after "--check-managed-claude" (the scope as JSON
// text). Writes the result as JSON on standard output, or answers the error
// the program entry prints. Managed Claude members are not built yet.
Status check_managed_claude_main(const std::vector<std::string>& args);

}  // namespace sorvin
