// Every command a page may call, grouped by the subsystem that owns it, each
// marked sync (runs on the main thread, must be quick) or async (a task on the
// runtime), and bound to its wrapper with the keys it reads in order.
#include "lib/command_table.hpp"

#include "config/commands.hpp"
#include "config/files_commands.hpp"
#include "keeper/keeper_commands.hpp"
#include "pty/commands.hpp"
#include "pty/spawn.hpp"
#include "lib/documents.hpp"
#include "lib/table_own.hpp"
#include "lib/window_events.hpp"
#include "menu/commands.hpp"
#include "locales.hpp"
#include "workspace.hpp"
#include "workspace_leaving.hpp"

namespace sorvin {
namespace {

// The quit question keys reports by the window that answers.
void leaving_report_call(Json busy, Json unsaved, const Caller& caller) {
    leaving_report(caller.window, busy, unsaved);
}

}  // namespace

const CommandTable& command_table() {
    static const CommandTable table(std::vector<Command>{
        // ---- Settings, state files and the app log ----
        {"config_backup_name", Kind::sync, wrap<config_backup_name>()},
        {"config_merge", Kind::sync, wrap<config_merge_command>("rel", "patch", "expected")},
        {"config_read", Kind::async, wrap<config_read_command>()},
        {"config_reset", Kind::sync, wrap<config_reset_command>("rel")},
        {"config_write", Kind::sync, wrap<config_write_command>("rel", "body")},
        {"event_append", Kind::sync, wrap<event_append_command>("kind", "body")},
        {"history_read", Kind::async, wrap<history_read_command>("name")},
        {"history_write", Kind::sync, wrap<history_write_command>("name", "body")},
        {"locale_text", Kind::async, wrap<locale_text>("code")},
        {"open_config", Kind::async, wrap<open_config_command>("rel")},
        {"session_read", Kind::async, wrap<session_read_command>("name")},
        {"session_write", Kind::sync, wrap<session_write_command>("name", "body")},
        {"signal_read", Kind::async, wrap<signal_read_command>()},
        {"state_write", Kind::sync, wrap<state_write_command>("name", "body")},
        {"states_read", Kind::async, wrap<states_read_command>()},
        {"workspace_list", Kind::async, wrap<workspace_list_command>()},

        // ---- Application start-up, IPC command table, windows and menus ----
        {"leaving_answer", Kind::sync, wrap<leaving_answer>("leave")},
        {"leaving_report", Kind::sync, wrap<leaving_report_call>("busy", "unsaved")},
        {"leaving_save_all", Kind::sync, wrap<leaving_save_all>()},
        {"changes_text", Kind::sync, wrap<changes_text_command>("language")},
        {"dock_badge", Kind::sync, wrap<dock_badge>("count", "label")},
        {"guide_path", Kind::sync, wrap<guide_path_command>("language")},
        {"log_front", Kind::sync, wrap<log_front>("message")},
        {"notices_path", Kind::sync, wrap<notices_path_command>()},
        {"menu_digits", Kind::async, wrap<menu_digits>()},
        {"menu_tabs", Kind::async, wrap<menu_tabs>("titles")},
        {"palette_rows", Kind::sync, wrap<palette_rows>("count")},
        {"remote_director", Kind::sync, wrap<remote_director>("key", "ask")},
        {"timing_on", Kind::sync, wrap<timing_on>()},
        {"window_center", Kind::sync, wrap<window_center>("label")},
        {"window_show", Kind::sync, wrap<window_show>("name")},
        {"workspace_delete", Kind::async, wrap<workspace_delete>("name")},
        {"workspace_open", Kind::sync, wrap<workspace_open>("name")},

        // ---- Terminal blocks ----
        {"keepers_alive", Kind::sync, wrap<keepers_alive>()},
        {"keepers_sweep", Kind::sync, wrap<keepers_sweep>("keep")},
        {"proc_cwd", Kind::async, wrap<proc_cwd_command>("pid")},
        {"proc_kill", Kind::async, wrap<proc_kill_command>("pid")},
        {"proc_stop", Kind::async, wrap<proc_stop_command>("pid", "names")},
        {"proc_tree_names", Kind::async, wrap<proc_tree_names_command>("pid")},
        {"proc_tree_pids", Kind::async, wrap<proc_tree_pids_command>("pid")},
        {"proc_tree_ports", Kind::async, wrap<proc_tree_ports_command>("pid")},
        {"pty_detach", Kind::sync, wrap<pty_detach_command>("id")},
        {"pty_kill", Kind::sync, wrap<pty_kill_command>("id")},
        {"pty_page_start", Kind::sync, wrap<pty_page_start_command>()},
        {"pty_pid", Kind::sync, wrap<pty_pid_command>("id")},
        {"pty_resize", Kind::sync, wrap<pty_resize_command>("id", "cols", "rows")},
        {"pty_spawn", Kind::sync, pty_spawn_wrapper()},
        {"pty_sweep_own", Kind::sync, wrap<pty_sweep_own_command>("keep")},
        {"pty_write", Kind::sync, wrap<pty_write_command>("id", "data", "once")},
        {"shell_program", Kind::async, wrap<shell_program>()},

        // ---- Agent tools ----

        // ---- Director team work ----

        // ---- Team rules and Claude members ----

        // ---- Managed Codex members ----

        // ---- Rules policy engine ----

        // ---- Rules owner, registry and runner ----

        // ---- Files, editor support and pictures ----

        // ---- Web pages and links ----

        // ---- Plug-ins ----

        // ---- Plug-in pages, panels and web reads ----

        // ---- System monitor, keep-awake, sound and dictation ----

        // ---- Updates and fault reports ----

        // ---- Remote link and transport ----

        // ---- Remote host service ----

        // ---- Remote hosted work ----
    });
    return table;
}

bool invoke_handler(InvokeCall& call) { return command_table().invoke(call); }

}  // namespace sorvin
