// The window-file commands called the way a page calls them: through the gate
// and the program's table, on the test process's settings folder.
#include <gtest/gtest.h>

#include "config/later.hpp"
#include "config/folder.hpp"
#include "ipc/workspace_label.hpp"
#include "support/invoke.hpp"
#include "support/temp_dir.hpp"

namespace sorvin {
namespace {

// A workspace window, named uniquely for this process, saves and reads its session, writes its
// state, shows up in the list and appends an event. Each call goes through test::invoke with the
// window's own label as caller, and main plus that label as the open windows.
TEST(FilesCommands, AWindowSavesAndReadsItsOwnFilesThroughTheTable) {
    const std::string name = "table-test-" + std::to_string(::getpid());
    const std::string label = workspace_window_label(name);
    test::InvokeOptions as_workspace;
    as_workspace.label = label;
    as_workspace.windows = {"main", label};

    auto saved = test::invoke("session_write", {{"name", name}, {"body", {{"tabs", 3}}}}, as_workspace);
    ASSERT_TRUE(saved.answer) << saved.answer.error();
    EXPECT_TRUE(saved.answer->is_null());
    auto read = test::invoke("session_read", {{"name", name}}, as_workspace);
    ASSERT_TRUE(read.answer) << read.answer.error();
    EXPECT_EQ(*read.answer, (Json{{"tabs", 3}}));

    ASSERT_TRUE(test::invoke("state_write", {{"name", name}, {"body", {{"open", true}}}}, as_workspace).answer);
    // The state is queued for a later write, so the queue is drained before states_read looks for
    // it.
    later_drain();
    auto states = test::invoke("states_read", Json::object(), as_workspace);
    ASSERT_TRUE(states.answer);
    bool found = false;
    // Other workspaces may be listed too, so the test searches for its own entry.
    for (const Json& s : *states.answer) {
        if (s["name"] == name) {
            found = true;
            EXPECT_EQ(s["open"], true);
            EXPECT_EQ(s["state"], (Json{{"open", true}}));
        }
    }
    EXPECT_TRUE(found);
    auto list = test::invoke("workspace_list", Json::object(), as_workspace);
    ASSERT_TRUE(list.answer);
    EXPECT_NE(std::find(list.answer->begin(), list.answer->end(), Json(name)), list.answer->end());

    auto seq = test::invoke("event_append", {{"kind", "tab.open"}, {"body", Json::object()}}, as_workspace);
    ASSERT_TRUE(seq.answer) << seq.answer.error();
    // Only the type of the event number is checked.
    EXPECT_TRUE(seq.answer->is_number_unsigned());
}

// The caller's label limits which state it may write. A missing required key is named in the
// error, and a name with a slash is refused.
TEST(FilesCommands, TheCallersOwnLabelDecidesWhoseStateItMayWrite) {
    test::InvokeOptions panel;
    panel.label = "main";
    auto main_writes_other = test::invoke("state_write", {{"name", "someone-else"}, {"body", Json::object()}}, panel);
    ASSERT_FALSE(main_writes_other.answer);
    EXPECT_EQ(main_writes_other.answer.error(), "main may not write the state of someone-else");

    auto missing = test::invoke("session_write", {{"name", "x"}});
    ASSERT_FALSE(missing.answer);
    EXPECT_NE(missing.answer.error().find("command session_write missing required key body"), std::string::npos)
        << missing.answer.error();
    auto bad = test::invoke("history_read", {{"name", "a/b"}});
    ASSERT_FALSE(bad.answer);
    EXPECT_EQ(bad.answer.error(), "bad workspace name");
}

}  // namespace
}  // namespace sorvin
