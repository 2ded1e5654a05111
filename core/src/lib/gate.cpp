/*
 * Decides by web view label which commands a page may run, and answers refused calls itself.
 * Window labels may call everything, plugin- labels only panel rows plus two special cases, and
 * any other label nothing. A refusal is logged once per pair of label and command for the life of
 * the process.
 */
#include "lib/gate.hpp"

#include <algorithm>
#include <mutex>
#include <set>
#include <string>
#include <utility>

#include "config/log.hpp"
#include "lib/command_table.hpp"
#include "plugin_panels/open_panels.hpp"

namespace sorvin {
namespace {

struct Refusals {
    std::mutex mutex;
    std::set<std::pair<std::string, std::string>> logged;
};

// Lives as long as the process, so a panel that retries in a loop logs once.
Refusals& gate_refusals() {
    static Refusals r;
    return r;
}

// The checks match prefixes, so "win-7" and "ws-a" pass while "main2" does not.
bool window_label(std::string_view label) {
    return label == "main" || label.starts_with("win-") || label.starts_with("ws-");
}

}  // namespace

bool gate_permits(std::string_view label, std::string_view command, const CommandTable& table) {
    if (window_label(label)) return true;
    if (!label.starts_with("plugin-")) return false;
    if (command == "plugin_remote") {
        // plugin_remote is decided before the table lookup, so that row's Callers column plays no
        // part for it.
        return open_panel_plugin(std::string(label)) == "remote";
    }
    if (command == "driven_said") return true;
    const Command* row = table.find(command);
    // A name the table does not know is refused here, rather than reaching the table's "not found"
    // answer.
    return row && row->callers == Callers::panels;
}

bool command_gate(InvokeCall& call, const CommandTable& table) {
    if (gate_permits(call.label, call.command, table)) return table.invoke(call);
    bool first = false;
    {
        auto& refusals = gate_refusals();
        std::lock_guard lock(refusals.mutex);
        // Whether the pair is new is decided under the mutex, and the log line is written after
        // the lock is released.
        first = refusals.logged.emplace(call.label, call.command).second;
    }
    std::string sentence = call.label + " may not call " + call.command;
    if (first) write_log_line("[gate] refused \u2014 " + sentence);
    call.answer(fail(std::move(sentence)));
    // The answer true tells the shell the call is handled, since it has already been answered with
    // the failure.
    return true;
}

bool command_gate(InvokeCall& call) { return command_gate(call, command_table()); }

}  // namespace sorvin
