// The commands of application start-up, the command table, windows and menus.
#include "lib/commands/rows.hpp"

#include "lib/documents.hpp"
#include "lib/table_own.hpp"
#include "lib/window_events.hpp"
#include "menu/commands.hpp"
#include "workspace/workspace.hpp"
#include "workspace/workspace_leaving.hpp"

namespace sorvin {

namespace {

// The quit question keys reports by the window that answers.
void leaving_report_call(Json busy, Json unsaved, const Caller& caller) {
    // The Caller comes to the handler beside the named fields rather than from them, so a page
    // cannot name another window. The busy and unsaved reports are filed under caller.window.
    leaving_report(caller.window, busy, unsaved);
}

}  // namespace

// leaving_report is the one row here that goes through a local adapter, so its handler learns the
// calling window; leaving_answer and leaving_save_all are wrapped directly.
std::vector<Command> startup_commands() {
    // menu_digits, menu_tabs and workspace_delete are the only Kind::async rows in this list;
    // every other row, the leaving rows included, is sync.
    return {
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
    };
}

}  // namespace sorvin
