/*
 * Entry to bridge mode: ignores its arguments, prints a refusal on standard error and answers 1.
 */
#include "remote/host_bridge.hpp"

#include <cstdio>

namespace sorvin {

int host_bridge_main(const std::vector<std::string>& args) {
    (void)args;
    std::fputs("sorvin --host-bridge: remote work is not built into this program yet\n", stderr);
    return 1;
}

}  // namespace sorvin
