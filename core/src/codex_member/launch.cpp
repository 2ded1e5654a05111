#include "codex_member/launch.hpp"

#include <cstdio>

namespace sorvin {

// Writes on stderr that staged launches are unavailable and returns 1; both arguments are ignored.
int codex_member_launch_main(const std::string& launch_id, const std::string& digest) {
    (void)launch_id;
    (void)digest;
    std::fputs("sorvin --codex-member-launch: staged Codex launches are not built into this program yet\n", stderr);
    return 1;
}

}  // namespace sorvin
