/*
 * Stub entry for the scope check: ignores its arguments and always fails.
 */
#include "teamrules_scope/check_managed_claude.hpp"

namespace sorvin {

Status check_managed_claude_main(const std::vector<std::string>& args) {
    (void)args;
    return fail("the managed Claude scope check is not built into this program yet");
}

}  // namespace sorvin
