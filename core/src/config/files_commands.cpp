#include "config/files_commands.hpp"

#include "config/folder.hpp"
#include "config/session_files.hpp"
#include "config/window_files.hpp"
#include "ipc/shell.hpp"

namespace sorvin {

// A window may write only its own state, so the label is the calling view's
// own, never the window around it: a plug-in panel inside "main" is not "main".
Status state_write_command(std::optional<std::string> name, Json body, const Caller& caller) {
    return state_write(settings_folder(), name, std::move(body), caller.label);
}

Result<std::uint64_t> event_append_command(std::string kind, Json body, const Caller& caller) {
    return event_append(settings_folder(), kind, body, caller.label);
}

Json states_read_command() { return states_read(settings_folder(), shell()); }

std::vector<std::string> workspace_list_command() { return workspace_list(settings_folder()); }

Status session_write_command(std::optional<std::string> name, Json body) {
    return session_write(settings_folder(), name, body);
}

Status history_write_command(std::optional<std::string> name, Json body) {
    return history_write(settings_folder(), name, body);
}

Result<Json> session_read_command(std::optional<std::string> name) { return session_read(settings_folder(), name); }

Result<Json> history_read_command(std::optional<std::string> name) { return history_read(settings_folder(), name); }

}  // namespace sorvin
