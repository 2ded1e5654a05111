// The bridge mode: joins an SSH session of a paired desk to this workshop's
// host service.
#pragma once

#include <string>
#include <vector>

namespace sorvin {

// `args` are the arguments after "--host-bridge"; answers the exit status.
// Remote work is not built yet: it says so on standard error and answers 1.
int host_bridge_main(const std::vector<std::string>& args);

}  // namespace sorvin
