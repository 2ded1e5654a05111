// Files that configure git, git hooks, or the tools and agents that run in a
// project: a member who commits one could change what the next git command or
// agent session in the main project does. The test reads only the path text
// (ASCII case ignored) and the hook configuration of the private repository.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "teamrules_policy/private_repo.hpp"

namespace sorvin {

// Whether one path of a member's range (relative, "/"-separated) is protected.
bool protected_path_scan(const PrivateRepo& repo, std::string_view path);

// The protected paths among NUL-separated range output, in order, as display
// text (invalid UTF-8 replaced, control characters dropped, cut after 120
// characters); a path that is not UTF-8 always counts as protected.
std::vector<std::string> protected_paths_in(const PrivateRepo& repo, std::string_view nul_separated);

}  // namespace sorvin
