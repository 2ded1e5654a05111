// The commands of the guarded git runner.
#include "lib/commands/rows.hpp"

namespace sorvin {

std::vector<Command> git_commands() {
    return {
    };
}

}  // namespace sorvin
