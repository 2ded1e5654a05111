// The one table: every subsystem's rows (lib/commands/), joined once.
#include "lib/command_table.hpp"

#include <iterator>
#include <utility>

#include "lib/commands/rows.hpp"

namespace sorvin {

const CommandTable& command_table() {
    // A function-local static, so the lambda runs once even when several threads make the first
    // call together.
    static const CommandTable table([] {
        std::vector<Command> all;
        // Each row function is called once, and its rows are appended in this order.
        for (auto rows : {settings_commands, startup_commands, block_commands, agent_commands, git_commands, file_commands, web_commands}) {
            std::vector<Command> part = rows();
            all.insert(all.end(), std::make_move_iterator(part.begin()), std::make_move_iterator(part.end()));
        }
        return all;
    }());
    return table;
}

bool invoke_handler(InvokeCall& call) { return command_table().invoke(call); }

}  // namespace sorvin
