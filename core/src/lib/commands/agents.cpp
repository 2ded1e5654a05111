// The commands of agent tools.
#include "lib/commands/rows.hpp"

namespace sorvin {

std::vector<Command> agent_commands() {
    return {
    };
}

}  // namespace sorvin
