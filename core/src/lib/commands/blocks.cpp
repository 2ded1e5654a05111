// The commands of terminal blocks.
#include "lib/commands/rows.hpp"

#include "copyname/copyname.hpp"
#include "keeper/keeper_commands.hpp"
#include "pty/commands.hpp"
#include "pty/spawn.hpp"
#include "quick/quick.hpp"
#include "session/session.hpp"

namespace sorvin {

// Rows for terminal blocks, processes, keepers, quick commands and copy names. Many wrapped
// functions end in _command, a suffix the row's name drops. The pty and keeper rows run
// synchronously, as do proc_kill and pty_page_start. The other proc queries, the agent lookups,
// shell_program, the quick rows and copy_rename run as tasks.
std::vector<Command> block_commands() {
    // pty_spawn and pty_resize take the block's size as cols and rows; pty_write takes the id, the
    // data and a once flag.
    return {
        {"agent_conversation", Kind::async, wrap<agent_conversation>("pids", "agent")},
        {"agent_session", Kind::async, wrap<agent_session>("pids", "agent")},
        {"keepers_alive", Kind::sync, wrap<keepers_alive>()},
        {"keepers_sweep", Kind::sync, wrap<keepers_sweep>("keep")},
        {"proc_cwd", Kind::async, wrap<proc_cwd_command>("pid")},
        {"proc_kill", Kind::sync, wrap<proc_kill_command>("pid")},
        {"proc_stop", Kind::async, wrap<proc_stop_command>("pid", "names")},
        {"proc_tree_names", Kind::async, wrap<proc_tree_names_command>("pid")},
        {"proc_tree_pids", Kind::async, wrap<proc_tree_pids_command>("pid")},
        {"proc_tree_ports", Kind::async, wrap<proc_tree_ports_command>("pid")},
        {"pty_detach", Kind::sync, wrap<pty_detach_command>("id")},
        {"pty_kill", Kind::sync, wrap<pty_kill_command>("id")},
        {"pty_page_start", Kind::sync, wrap<pty_page_start_command>()},
        {"pty_pid", Kind::sync, wrap<pty_pid_command>("id")},
        {"pty_resize", Kind::sync, wrap<pty_resize_command>("id", "cols", "rows")},
        {"pty_spawn", Kind::sync, wrap<pty_spawn_command>("id", "cols", "rows", "cwd", "host", "fresh")},
        {"pty_sweep_own", Kind::sync, wrap<pty_sweep_own_command>("keep")},
        {"pty_write", Kind::sync, wrap<pty_write_command>("id", "data", "once")},
        {"shell_program", Kind::async, wrap<shell_program>()},
        {"quick_read", Kind::async, wrap<quick_read>("folder")},
        {"quick_add", Kind::async, wrap<quick_add>("scope", "folder", "command")},
        {"quick_remove", Kind::async, wrap<quick_remove>("scope", "folder", "id")},
        {"copy_rename", Kind::async, wrap<copy_rename>("copy", "title")},
    };
}

}  // namespace sorvin
