/*
 * Tests the menu's pure functions without a shell. These place action ids into menus and ranks,
 * recognise tab-number ids, format accelerators, and sort and filter bindings per menu. Others
 * find free tab digits, list the View menu's tab and agent rows, and pick labels with optional
 * translation. The last assemble the whole bar from MenuInputs and give it a signature.
 * shipped_agents supplies the agent labels the label and model tests read.
 */
#include <gtest/gtest.h>

#include "menu/labels.hpp"
#include "menu/model.hpp"
#include "menu/placement.hpp"

namespace sorvin {
namespace {

const Json shipped_agents = Json::parse(R"({"claude":{"label":"Claude"},"codex":{"label":"Codex"},"ollama":{"label":"Ollama"}})");

TEST(MenuPlacement, MenuAndRankOfActions) {
    struct Row { const char* id; const char* menu; int rank; };
    // Ids without a menu, such as file.other, palette.row:2 and snapshot.nope, give an empty menu
    // and rank 75, the same rank as many placed ids such as quick.add.
    const Row rows[] = {
        {"tab.new", "File", 0},          {"workspace.rename", "File", 75}, {"block.find", "Edit", 26},
        {"quick.add", "Edit", 75},       {"block.to-tab:1", "View", 43},   {"panel.plugins", "View", 75},
        {"agent.codex", "Agent", 0},     {"agent.restart", "Agent", 64},   {"awake.toggle", "Agent", 75},
        {"file.diff", "File", 75},       {"file.other", "", 75},           {"palette.row:2", "", 75},
        {"review.note", "File", 75},     {"snapshot.nope", "", 75},        {"signal.clear", "Agent", 73},
    };
    for (const auto& r : rows) {
        auto menu = menu_of(r.id);
        // menu_of returns an optional; no menu is compared as the empty string.
        EXPECT_EQ(menu ? std::string(*menu) : std::string(), r.menu) << r.id;
        EXPECT_EQ(command_order(r.id), r.rank) << r.id;
    }
}

TEST(MenuPlacement, TabByNumber) {
    // The number may carry a '+' and leading zeros and may go up to 4294967295, which is 2^32 − 1.
    // A '-' sign, a larger value, no digits or a non-digit is rejected.
    for (const char* yes : {"tab.2", "tab.+2", "tab.007", "tab.4294967295"}) EXPECT_TRUE(names_tab_by_number(yes)) << yes;
    for (const char* no : {"tab.x", "tab.-1", "tab.99999999999", "tab.4294967296", "tab.", "tab.+", "tab.new"})
        EXPECT_FALSE(names_tab_by_number(no)) << no;
}

TEST(MenuPlacement, AcceleratorText) {
    // Lowercase "cmd" becomes CmdOrCtrl and modifiers are capitalised, while the key is
    // uppercased. "Cmd+k" is not recognised as cmd and comes out fully uppercased, and in "cmd++"
    // the last '+' is the key.
    EXPECT_EQ(accelerator_text("cmd+shift+k"), "CmdOrCtrl+Shift+K");
    EXPECT_EQ(accelerator_text("cmd+alt+left"), "CmdOrCtrl+Alt+LEFT");
    EXPECT_EQ(accelerator_text("cmd+,"), "CmdOrCtrl+,");
    EXPECT_EQ(accelerator_text("ctrl+enter"), "Ctrl+ENTER");
    EXPECT_EQ(accelerator_text("cmd++"), "CmdOrCtrl++");
    EXPECT_EQ(accelerator_text("Cmd+k"), "CMD+K");
}

TEST(MenuPlacement, BindingsSortByRankThenKeyOrderAndSkipTabNumbers) {
    // View gets only its own actions. "version", the tab number tab.1 and the non-string 12 are
    // skipped, while tab.x is kept because x is not a number. Within one rank the order follows
    // the combination text, so cmd+d comes before cmd+y.
    Json keys = Json::parse(R"({
        "version": 3, "cmd+shift+2": "block.to-tab:2", "cmd+shift+1": "block.to-tab:1",
        "cmd+1": "tab.1", "cmd+e": "panel.plugins", "cmd+d": "block.split", "cmd+x": "tab.x",
        "cmd+9": 12, "cmd+y": "block.split"})");
    auto view = menu_bindings(keys, "View");
    std::vector<std::string> got;
    for (const auto& b : view) got.push_back(b.combination + "=" + b.action);
    EXPECT_EQ(got, (std::vector<std::string>{"cmd+d=block.split", "cmd+y=block.split", "cmd+shift+1=block.to-tab:1",
                                             "cmd+shift+2=block.to-tab:2", "cmd+e=panel.plugins", "cmd+x=tab.x"}));
    // Null keys give no bindings.
    EXPECT_TRUE(menu_bindings(Json(nullptr), "View").empty());
}

TEST(MenuPlacement, DigitFreedom) {
    // A digit is free when unbound, bound to null or bound to its own tab number; cmd+4 on
    // block.split takes 4.
    Json keys = Json::parse(R"({"cmd+1":"tab.1","cmd+2":null,"cmd+4":"block.split"})");
    EXPECT_TRUE(tab_digit_free(keys, 1));
    EXPECT_TRUE(tab_digit_free(keys, 2));
    EXPECT_TRUE(tab_digit_free(keys, 3));
    EXPECT_FALSE(tab_digit_free(keys, 4));
    EXPECT_TRUE(tab_digit_free(Json(nullptr), 4));
}

TEST(MenuView, TabsAndAgentRows) {
    Json keys = Json::parse(R"({"cmd+1":"tab.1","cmd+4":"block.split"})");
    // Tabs a, b and c take Cmd+1 to 3. Cmd+4 is taken, so the agent rows are 5 and 6, and only 5
    // is enabled because the count is 5.
    auto items = view_menu_items(keys, Json(), {"a", "b", "c"}, 5);
    std::vector<std::string> ids;
    for (const auto& i : items) ids.push_back(i.id + (i.enabled ? "+" : "-") + i.accelerator.value_or(""));
    EXPECT_EQ(ids, (std::vector<std::string>{"tab.1+CmdOrCtrl+1", "tab.2+CmdOrCtrl+2", "tab.3+CmdOrCtrl+3",
                                            "palette.row:5+CmdOrCtrl+5", "palette.row:6-CmdOrCtrl+6"}));
    EXPECT_EQ(items[3].text, "Go to agent 5");

    std::vector<std::string> ten;
    for (int i = 1; i <= 10; ++i) ten.push_back("t" + std::to_string(i));
    // Ten tabs use every digit, so no agent rows follow. Tabs 1 to 9 get Cmd+1 to 9 and tab 10
    // gets none.
    auto many = view_menu_items(Json(nullptr), Json(), ten, 6);
    ASSERT_EQ(many.size(), 10u);
    EXPECT_EQ(many[6].accelerator, "CmdOrCtrl+7");
    EXPECT_FALSE(many[9].accelerator.has_value());

    // With no titles there is a single tab "1" plus agent rows 2 to 6, all disabled at count 0.
    auto none = view_menu_items(Json(nullptr), Json(), {}, 0);
    ASSERT_EQ(none.size(), 6u);
    EXPECT_EQ(none[0].text, "1");
    EXPECT_FALSE(none[1].enabled);
}

TEST(MenuLabels, RulesInOrder) {
    Json none;
    struct Row { const char* id; const char* label; };
    // Paths and URLs give their last part, or nothing after a trailing slash. Known agents give
    // their shipped label, and unknown ids such as agent.mine or settings.themes:x come back
    // unchanged.
    const Row rows[] = {
        {"tab.new:/home/me/project", "New tab: project"}, {"tab.new:", "New tab"}, {"tab.new:/home/me/", "New tab"},
        {"web.open:https://example.com/docs", "Open a page: docs"}, {"web.open:https://example.com/", "Open a page"},
        {"block.to-tab:2", "Move the block to tab: 2"}, {"block.ssh", "New block over SSH"},
        {"block.ssh:devbox", "Over SSH: devbox"}, {"signal.done:a/b/finished", "Signal: done: finished"},
        {"settings.shell", "Settings: Terminal"}, {"settings.secrets", "Settings: Terminal"},
        {"settings.restore", "Restore settings from a file"}, {"agent.claude", "Claude"},
        {"agent.rules", "Project rules"}, {"agent.mine", "agent.mine"}, {"settings.themes:x", "settings.themes:x"},
        {"unknown.action", "unknown.action"},
    };
    for (const auto& r : rows) EXPECT_EQ(menu_label(r.id, none, shipped_agents), r.label) << r.id;

    // Each label part is translated. An empty translation is used as is, which leaves ": y".
    Json fr = Json::parse(R"({"Settings":"Réglages","Appearance":"Apparence","New tab":""})");
    EXPECT_EQ(menu_label("settings.themes", fr, shipped_agents), "Réglages: Apparence");
    EXPECT_EQ(menu_label("tab.new:/x/y", fr, shipped_agents), ": y");
}

std::vector<std::string> titles_of(const std::vector<MenuItem>& bar) {
    std::vector<std::string> out;
    for (const auto& m : bar) out.push_back(m.text);
    return out;
}

TEST(MenuModel, StructureFollowsBindings) {
    MenuInputs in;
    in.keys = Json::parse(R"({"version":1,"cmd+t":"tab.new","cmd+f":"block.find","cmd+shift+k":"agent.claude",
                              "cmd+r":"agent.rules","cmd+1":"tab.1"})");
    in.shipped_agents = shipped_agents;
    in.version = "4.3.5";
    auto bar = menu_model(in);
    EXPECT_EQ(titles_of(bar), (std::vector<std::string>{"sorvin", "File", "Edit", "View", "Agent", "Help"}));
    // The app menu ends with the version item and holds quit at index 6.
    EXPECT_EQ(bar[0].items.back().text, "Version 4.3.5");
    EXPECT_EQ(bar[0].items[6].kind, MenuItem::Kind::quit);
    EXPECT_EQ(bar[0].items[6].text, "Quit sorvin");

    const auto& agent = bar[4].items;
    std::vector<std::string> agent_ids;
    for (const auto& i : agent) agent_ids.push_back(i.kind == MenuItem::Kind::separator ? "-" : i.id);
    // agent.claude ranks 0, agent.rules 68; the bound agent.rules drops its fixed twin.
    EXPECT_EQ(agent_ids, (std::vector<std::string>{"agent.claude", "agent.rules", "-", "awake.toggle", "-",
                                                  "agent.integrate"}));
    EXPECT_EQ(agent[0].text, "Claude");

    // Without File bindings there is no File menu; Edit ends with its separator.
    in.keys = Json::parse(R"({"cmd+d":"block.split"})");
    bar = menu_model(in);
    EXPECT_EQ(titles_of(bar), (std::vector<std::string>{"sorvin", "Edit", "View", "Agent", "Help"}));
    EXPECT_EQ(bar[1].items.back().kind, MenuItem::Kind::separator);

    // Null keys: every fixed Agent item, each after a separator but the first.
    in.keys = nullptr;
    bar = menu_model(in);
    ASSERT_EQ(bar[3].items.size(), 5u);
    EXPECT_EQ(bar[3].items[0].id, "awake.toggle");
}

TEST(MenuModel, SignatureAndPaletteRows) {
    Json keys = Json::parse(R"({"cmd+t":"tab.new"})");
    // Equal inputs give equal signatures. {"a,b"} and {"a","b"} differ, so the titles are not
    // simply joined with commas.
    EXPECT_EQ(menu_signature("en", keys, {"a"}), menu_signature("en", keys, {"a"}));
    EXPECT_NE(menu_signature("en", keys, {"a"}), menu_signature("de", keys, {"a"}));
    EXPECT_NE(menu_signature("en", keys, {"a,b"}), menu_signature("en", keys, {"a", "b"}));
    // A row up to the count is enabled. "+4" is still treated as a row id and gives false, while
    // non-numeric and non-row ids give nullopt.
    EXPECT_EQ(palette_row_enabled("palette.row:3", 3), true);
    EXPECT_EQ(palette_row_enabled("palette.row:+4", 3), false);
    EXPECT_EQ(palette_row_enabled("palette.row:x", 3), std::nullopt);
    EXPECT_EQ(palette_row_enabled("tab.1", 3), std::nullopt);
}

}  // namespace
}  // namespace sorvin
