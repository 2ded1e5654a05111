// The commands of settings, state files and the app log.
#include "lib/commands/rows.hpp"

#include "config/cloud.hpp"
#include "config/commands.hpp"
#include "config/files_commands.hpp"
#include "config/locales.hpp"
#include "config/restore.hpp"
#include "config/settings_catalog.hpp"
#include "workspace/workspace.hpp"

namespace sorvin {

// Each row maps a command name to a Kind and a wrapped handler, and the quoted strings are the
// call fields the handler receives. For example, config_merge takes rel, patch and expected, while
// a row with an empty field list, such as config_read, takes nothing from the call.
std::vector<Command> settings_commands() {
    // The writes, config_merge, config_reset, event_append, config_backup_name and
    // config_cloud_status are Kind::sync. Every read, the backup, the restore, the cloud copy,
    // open_config, locale_text, settings_words and workspace_list are Kind::async.
    return {
        {"config_backup", Kind::async, wrap<config_backup_command>("to")},
        {"config_backup_name", Kind::sync, wrap<config_backup_name>()},
        {"config_cloud_copy_now", Kind::async, wrap<config_cloud_copy_now>()},
        {"config_cloud_status", Kind::sync, wrap<config_cloud_status>()},
        {"config_merge", Kind::sync, wrap<config_merge_command>("rel", "patch", "expected")},
        {"config_read", Kind::async, wrap<config_read_command>()},
        {"config_reset", Kind::sync, wrap<config_reset_command>("rel")},
        {"config_restore", Kind::async, wrap<config_restore_command>("from")},
        {"config_write", Kind::sync, wrap<config_write_command>("rel", "body")},
        {"event_append", Kind::sync, wrap<event_append_command>("kind", "body")},
        {"history_read", Kind::async, wrap<history_read_command>("name")},
        {"history_write", Kind::sync, wrap<history_write_command>("name", "body")},
        {"locale_text", Kind::async, wrap<locale_text>("code")},
        {"open_config", Kind::async, wrap<open_config_command>("rel")},
        {"session_read", Kind::async, wrap<session_read_command>("name")},
        {"session_write", Kind::sync, wrap<session_write_command>("name", "body")},
        {"settings_words", Kind::async, wrap<settings_words_command>()},
        {"signal_read", Kind::async, wrap<signal_read_command>()},
        {"state_write", Kind::sync, wrap<state_write_command>("name", "body")},
        {"states_read", Kind::async, wrap<states_read_command>()},
        {"workspace_list", Kind::async, wrap<workspace_list_command>()},
    };
}

}  // namespace sorvin
