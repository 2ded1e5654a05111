/*
 * Refuses every managed launch: the arguments are ignored and the refusal goes to standard error.
 */
#include "teamrules_codex/managed_codex.hpp"

#include <cstdio>

namespace sorvin {

void managed_codex_main(const std::vector<std::string>& args) {
    (void)args;
    std::fputs("error: managed Codex held: managed Codex members are not built into this program yet\n", stderr);
}

}  // namespace sorvin
