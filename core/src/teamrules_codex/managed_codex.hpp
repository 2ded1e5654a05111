// The managed launch of a Codex member.
#pragma once

#include <string>
#include <vector>

#include "base/json.hpp"

namespace sorvin {
struct Copy;
}

namespace sorvin {

// `args` are the arguments after "--managed-codex". Runs the member's Codex
// and returns only when it refuses, after writing "error: managed Codex held:
// {error}" on standard error; the program entry then exits with status 1.
// Managed Codex members are not built yet: it always refuses.
void managed_codex_main(const std::vector<std::string>& args);

// A copy as the line and the answers carry it: path, branch, root, trusted,
// and host only when the copy is kept on a workshop.
Json write_copy_json(const Copy& copy);

}  // namespace sorvin
