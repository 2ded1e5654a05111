// The command gate: which web view may call which command, the refusal
// sentence, and one log line per refused pair.
#include <gtest/gtest.h>

#include "lib/gate.hpp"
#include "plugin_panels/open_panels.hpp"
#include "support/app_log.hpp"
#include "support/invoke.hpp"

namespace sorvin {
namespace {

// Registers a panel for the length of a test.
class OpenPanel {
public:
    // The panel is registered for the life of this object, and the destructor removes it, so later
    // checks see it closed.
    OpenPanel(std::string label, const std::string& plugin) : label_(std::move(label)) { open_panel_add(label_, plugin); }
    ~OpenPanel() { open_panel_remove(label_); }

private:
    std::string label_;
};

void nothing() {}

// A table whose rows say who may call them, as the program's own rows do.
const CommandTable& gate_table() {
    // The table is built once. The first names are open only to windows, and the second names are
    // marked Callers::panels.
    static const CommandTable table([] {
        std::vector<Command> rows;
        for (std::string_view name : {"pty_write", "config_write", "config_read", "log_front", "team_policy_decide",
                                      "plugin_install", "plugin_remote"})
            rows.push_back({name, Kind::sync, wrap<nothing>()});
        for (std::string_view name : {"plugin_work_read", "plugin_log", "plugin_open_page", "plugin_tokens",
                                      "plugin_team_set", "plugin_work_list"})
            rows.push_back({name, Kind::sync, wrap<nothing>(), Callers::panels});
        return rows;
    }());
    return table;
}

// Binds the gate to this test table instead of the program's own table.
bool gate_permits(std::string_view label, std::string_view command) {
    return sorvin::gate_permits(label, command, gate_table());
}

TEST(CommandGate, WhoMayCallWhat) {
    OpenPanel remote("plugin-remote-1", "remote");
    OpenPanel other("plugin-notes-2", "notes");
    struct Row { const char* label; const char* command; bool permitted; };
    // main, and labels starting "ws-" or "win-" (even with nothing after the dash), reach window
    // commands. Other cases are refused, and plugin labels get panel rows only. driven_said passes
    // for panels although gate_table has no such row. plugin_remote passes only for a label
    // registered to the remote plugin.
    const Row rows[] = {
        {"main", "pty_write", true},
        {"main", "config_write", true},
        {"main", "plugin_remote", true},
        {"ws-pexppc", "pty_write", true},
        {"ws-", "config_write", true},
        {"win-3", "pty_write", true},
        {"win-", "team_policy_decide", true},
        {"web-7", "pty_write", false},
        {"web-7", "log_front", false},
        {"Main", "pty_write", false},
        {"mainx", "pty_write", false},
        {"main-2", "pty_write", false},
        {"", "pty_write", false},
        {"WS-1", "pty_write", false},
        {"plugin-x", "config_write", false},
        {"plugin-x", "pty_write", false},
        {"plugin-x", "plugin_work_read", true},
        {"plugin-x", "driven_said", true},
        {"plugin-x", "plugin_log", true},
        {"plugin-x", "plugin_open_page", true},
        {"plugin-x", "plugin_install", false},
        {"plugin-x", "plugin_remote", false},
        {"plugin-notes-2", "plugin_remote", false},
        {"plugin-notes-2", "plugin_tokens", true},
        {"plugin-remote-1", "plugin_remote", true},
        {"plugin-remote-1", "plugin_team_set", true},
        {"plugin-remote-1", "config_read", false},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(gate_permits(row.label, row.command), row.permitted) << row.label << " " << row.command;
    }
}

TEST(CommandGate, ATableOpensToPanelsOnlyThePluginInterface) {
    // The table stops the program at start rather than let a panel reach a
    // command of the windows.
    EXPECT_DEATH(CommandTable({{"pty_write", Kind::sync, wrap<nothing>(), Callers::panels}}), "command table is wrong");
    CommandTable fine({{"plugin_log", Kind::sync, wrap<nothing>(), Callers::panels},
                       {"driven_said", Kind::sync, wrap<nothing>(), Callers::panels}});
    EXPECT_EQ(fine.commands().size(), 2u);
}

TEST(CommandGate, PluginRemoteFollowsThePanelMap) {
    {
        OpenPanel panel("plugin-remote-9", "remote");
        EXPECT_TRUE(gate_permits("plugin-remote-9", "plugin_remote"));
    }
    // Closed again: the same label is refused, the rest of its list still passes.
    EXPECT_FALSE(gate_permits("plugin-remote-9", "plugin_remote"));
    // Closing the panel takes away only plugin_remote. The same label still reaches the other
    // panel rows.
    EXPECT_TRUE(gate_permits("plugin-remote-9", "plugin_work_list"));
}

TEST(CommandGate, RefusedCallsAreAnsweredAndTheirFirstRefusalLogged) {
    test::app_log_path();
    // A label of this test's own, so earlier runs in the process cannot have logged it.
    const std::string label = "web-" + std::to_string(::getpid()) + "-gate";
    // All 100 refused calls are handled and answered with the sentence. The log gains one line for
    // the pair, and a second command from the same label adds a second line.
    for (int i = 0; i < 100; ++i) {
        test::InvokeOptions from;
        from.label = label;
        auto r = test::invoke("log_front", {{"message", "never written"}}, from);
        ASSERT_TRUE(r.handled);
        ASSERT_FALSE(r.answer);
        EXPECT_EQ(r.answer.error(), label + " may not call log_front");
    }
    EXPECT_EQ(test::log_lines_with(label),
              std::vector<std::string>{"[gate] refused \u2014 " + label + " may not call log_front"});
    EXPECT_TRUE(test::log_lines_with("never written").empty());

    test::InvokeOptions from;
    from.label = label;
    auto other = test::invoke("config_write", {}, from);
    EXPECT_EQ(other.answer.error(), label + " may not call config_write");
    EXPECT_EQ(test::log_lines_with(label).size(), 2u);
}

TEST(CommandGate, RefusalComesBeforeTheTableSoUnknownNamesAreRefusedToo) {
    test::InvokeOptions from;
    from.label = "web-3";
    // The gate runs before the table lookup. An unknown name from web-3 is handled with the
    // refusal sentence, not left unanswered.
    auto r = test::invoke("no_such_command", {}, from);
    EXPECT_TRUE(r.handled);
    EXPECT_EQ(r.answer.error(), "web-3 may not call no_such_command");
}

TEST(CommandGate, PermittedUnknownNamesAreLeftToTheShell) {
    // These names are too short, 28 bytes long, unknown, or wrongly capitalised. The answer
    // callback is never called (the count stays 0), and the call is reported as not handled.
    for (const char* name : {"no_such_command", "pty_wr", "a_name_of_twenty_eight_bytes", "Log_front"}) {
        auto r = test::invoke(name);
        EXPECT_FALSE(r.handled) << name;
        EXPECT_EQ(r.answer.error(), std::string("Command ") + name + " not found");
        EXPECT_EQ(r.answers->load(), 0) << "the gate and the table leave it unanswered";
    }
}

}  // namespace
}  // namespace sorvin
