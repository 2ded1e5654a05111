// The commands of agent tools.
#include "lib/commands/rows.hpp"

#include "status/status.hpp"

namespace sorvin {

std::vector<Command> agent_commands() {
    return {
        {"agent_status", Kind::async, wrap<agent_status>("pids")},
        {"agent_turn", Kind::async, wrap<agent_turn>("pids", "name", "since", "cwd", "session", "codexLaunch")},
        {"limits_latest", Kind::async, wrap<limits_latest>()},
    };
}

}  // namespace sorvin
