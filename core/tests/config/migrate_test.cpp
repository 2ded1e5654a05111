/*
 * Tests the migrations that bring a person's earlier settings, buttons, keys and agents files up
 * to the current shape. settings_migrate runs from a table of before and after texts. Those checks
 * also cover whether settings.json is rewritten, whether a second pass changes anything, and how
 * skin files in the skins folder beside it are converted. The buttons tests cover
 * retired_ids_drop, old_button_ids_drop and buttons_upgrade to version 19, and the keys tests
 * cover keys_upgrade to version 17. The agents tests cover agents_merge and its table of earlier
 * shipped values, always against the files test::shipped returns.
 */
#include <gtest/gtest.h>

#include <functional>

#include "config/migrate.hpp"
#include "config/shipped.hpp"
#include "support/json_text.hpp"
#include "support/temp_dir.hpp"
#include "base/json.hpp"

namespace fs = std::filesystem;

namespace sorvin {
namespace {

using test::J;
using test::shipped;
using test::read_file;
using test::TempDir;
using test::write_file;

// ---- settings ------------------------------------------------------------

struct SettingsCase {
    // Printed with every failing expectation of the row.
    const char* what;
    const char* before;
    const char* after;  // nullptr: returned unchanged and not written
};

// Reading the rows: the version becomes 12 unless it is larger, and a version that is text,
// negative or fractional counts as 0, so every step runs. resume and voice.readAloud go at every
// version. A profile sets agentbar.folderChips only when the agent bar is missing or null: false
// for "programmer", true for any other profile. A window that is not an object at version 5 leaves
// even resume in place.
const SettingsCase settings_cases[] = {
    {"a current file is left as it is", R"({"version":12,"look":"glass","agentbar":{"folderChips":true},"profile":"x"})",
     nullptr},
    {"a current file without a profile is left as it is", R"({"version":12,"term":{"minimumContrast":1}})", nullptr},
    {"the programmer profile switches folder chips off", R"({"version":12,"profile":"programmer"})",
     R"({"agentbar":{"folderChips":false},"profile":"programmer","version":12})"},
    {"any other profile switches them on", R"({"version":12,"profile":"designer"})",
     R"({"agentbar":{"folderChips":true},"profile":"designer","version":12})"},
    {"a null agent bar becomes an object", R"({"version":12,"profile":"writer","agentbar":null})",
     R"({"agentbar":{"folderChips":true},"profile":"writer","version":12})"},
    {"an agent bar that is not an object never triggers", R"({"version":12,"profile":"writer","agentbar":[]})", nullptr},
    {"an empty profile never triggers", R"({"version":12,"profile":""})", nullptr},
    {"a window that is not an object stops the migration", R"({"version":5,"window":"big","resume":1})", nullptr},
    {"version 1 gains a restored session", R"({"version":1})", R"({"version":12,"window":{"restoreSession":true}})"},
    {"version 9 keeps its choice not to restore", R"({"version":9,"window":{"restoreSession":false}})",
     R"({"version":12,"window":{"restoreSession":false}})"},
    {"an empty limits object goes", R"({"version":3,"limits":{}})", R"({"version":12})"},
    {"limits keep what is not the menu", R"({"version":3,"limits":{"menu":1,"x":2}})",
     R"({"version":12,"limits":{"x":2}})"},
    {"airy becomes plain without making a window", R"({"version":5,"look":"airy"})",
     R"({"version":12,"look":"plain"})"},
    {"airy shows block headers when there is a window",
     R"({"version":10,"look":"airy","window":{"showBlockHeader":false}})",
     R"({"version":12,"look":"plain","window":{"showBlockHeader":true}})"},
    {"a contrast of 1 in version 7 becomes 4.5", R"({"version":7,"term":{"minimumContrast":1.0}})",
     R"({"version":12,"term":{"minimumContrast":4.5}})"},
    {"the same in version 8 stays", R"({"version":8,"term":{"minimumContrast":1.0}})",
     R"({"version":12,"term":{"minimumContrast":1.0}})"},
    {"a version written as text counts as 0", R"({"version":"12"})",
     R"({"version":12,"window":{"restoreSession":true}})"},
    {"a negative version counts as 0", R"({"version":-4,"window":{}})",
     R"({"version":12,"window":{"restoreSession":true}})"},
    {"a fractional version counts as 0", R"({"version":12.0,"skin":"rings"})",
     R"({"version":12,"skin":"istat","window":{"restoreSession":true}})"},
    {"resume and readAloud go even in a current file", R"({"version":12,"resume":true,"voice":{"readAloud":1,"send":"agent"}})",
     R"({"version":12,"voice":{"send":"agent"}})"},
    {"a larger version stays", R"({"version":14,"resume":null})", R"({"version":14})"},
    {"Russian look names become ids", R"({"version":11,"look":"стекло"})", R"({"version":12,"look":"glass"})"},
    {"the old renderer name becomes dom", R"({"version":11,"term":{"render":"обычная"}})",
     R"({"version":12,"term":{"render":"dom"}})"},
    {"the old default font becomes the new one",
     R"({"version":11,"term":{"font":"Menlo, \"DejaVu Sans Mono\", \"Apple Color Emoji\", \"Apple Symbols\", \"Symbols Nerd Font\", monospace"}})",
     R"({"version":12,"term":{"font":"Menlo, \"DejaVu Sans Mono\", \"Apple Symbols\", \"Symbols Nerd Font\", \"STIX Two Math\", \"Apple Color Emoji\", monospace"}})"},
    {"a chosen font stays", R"({"version":11,"term":{"font":"Iosevka"}})", R"({"version":12,"term":{"font":"Iosevka"}})"},
    {"shares are emptied up to version 10", R"({"version":10,"window":{"shares":{"a":1}}})",
     R"({"version":12,"window":{"shares":{}}})"},
    {"shares stay from version 11", R"({"version":11,"window":{"shares":{"a":1}}})",
     R"({"version":12,"window":{"shares":{"a":1}}})"},
};

TEST(SettingsMigrate, TableOfEarlierFiles) {
    for (const auto& c : settings_cases) {
        TempDir dir;
        const fs::path path = dir / "settings.json";
        // The file is compared byte for byte afterwards, so an unchanged row proves that nothing
        // rewrote it.
        const std::string original = std::string(c.before) + "\n";
        write_file(path, original);
        Json out = settings_migrate(J(c.before), path);
        if (c.after == nullptr) {
            EXPECT_EQ(out, J(c.before)) << c.what;
            EXPECT_EQ(read_file(path), original) << c.what << ": the file was written";
        } else {
            EXPECT_EQ(out, J(c.after)) << c.what;
            // A migrated file is written as pretty JSON of the result, not in the form it was
            // read.
            EXPECT_EQ(read_file(path), json_pretty(J(c.after))) << c.what;
            // Once migrated, the next load leaves the file alone.
            EXPECT_EQ(settings_migrate(out, path), out) << c.what;
        }
    }
}

// Each value returns unchanged, and the path is never created, so no file is made for these
// values.
TEST(SettingsMigrate, ValuesThatAreNotObjectsComeBackUnwritten) {
    TempDir dir;
    for (const char* text : {"null", "true", "3", "\"x\"", "[1]"}) {
        EXPECT_EQ(settings_migrate(J(text), dir / "settings.json"), J(text));
        EXPECT_FALSE(fs::exists(dir / "settings.json"));
    }
}

// The shipped settings need no step beyond the version stamp.
TEST(SettingsMigrate, ShippedSettingsGainOnlyTheirVersion) {
    TempDir dir;
    Json s = shipped("settings.json");
    Json out = settings_migrate(s, dir / "settings.json");
    Json expect = s;
    expect["version"] = 12;
    EXPECT_EQ(out, expect);
}

// In the .json skins under skins, ringWidth goes and ring panels change by source. A "disk" ring
// becomes a "disks" panel that keeps its title but loses its size, a "gpu" ring is dropped, and a
// "cpu" ring becomes a plain "cpu" panel. Other panels stay, a skin with no ring panel keeps its
// bytes, and notes.txt is skipped for its extension.
TEST(SettingsMigrate, RingPanelsOfPersonSkinsAreConverted) {
    TempDir dir;
    write_file(dir / "skins" / "mine.json", R"({"name":"Mine","ringWidth":12,"panels":[
        {"kind":"ring","source":"disk","title":"Disk","size":3},
        {"kind":"ring","source":"gpu","title":"GPU"},
        {"kind":"ring","source":"cpu"},
        {"kind":"net","title":"NET"}]})");
    write_file(dir / "skins" / "plain.json", R"({"name":"Plain","panels":[{"kind":"cpu"}]})");
    write_file(dir / "skins" / "only-width.json", R"({"name":"W","ringWidth":3})");
    write_file(dir / "skins" / "notes.txt", R"({"ringWidth":3,"panels":[]})");
    const std::string plain_before = read_file(dir / "skins" / "plain.json");
    const std::string width_before = read_file(dir / "skins" / "only-width.json");

    // Version 11 is below 12, so the skin step runs. The returned settings are not needed here.
    settings_migrate(J(R"({"version":11})"), dir / "settings.json");

    EXPECT_EQ(J(read_file(dir / "skins" / "mine.json")),
              J(R"({"name":"Mine","panels":[{"kind":"disks","title":"Disk"},{"kind":"cpu"},{"kind":"net","title":"NET"}]})"));
    EXPECT_EQ(read_file(dir / "skins" / "plain.json"), plain_before);
    // No panels: nothing is written, even though ringWidth was there.
    EXPECT_EQ(read_file(dir / "skins" / "only-width.json"), width_before);
    EXPECT_EQ(read_file(dir / "skins" / "notes.txt"), R"({"ringWidth":3,"panels":[]})");
}

TEST(SettingsMigrate, CurrentFileDoesNotTouchSkins) {
    TempDir dir;
    const std::string skin = R"({"panels":[{"kind":"ring","source":"cpu"}]})";
    write_file(dir / "skins" / "mine.json", skin);
    // At version 12 the skin step does not run, so even a ring panel stays.
    settings_migrate(J(R"({"version":12})"), dir / "settings.json");
    EXPECT_EQ(read_file(dir / "skins" / "mine.json"), skin);
}

// ---- buttons ---------------------------------------------------------------

std::vector<std::string> ids_of(const Json& group) {
    // Items that are not objects with a text id show as "?", so their place in the group still
    // counts in comparisons.
    std::vector<std::string> out;
    for (const auto& item : group) {
        bool named = item.is_object() && item.contains("id") && item["id"].is_string();
        out.push_back(named ? item["id"].get<std::string>() : "?");
    }
    return out;
}

TEST(ButtonGroups, RetiredIdsDropKeepsShippedOrderThenPersonsAdditions) {
    Json S = shipped("buttons.json");
    Json P = J(R"({"groups":{"default":[
        {"id":"mine-1"},{"id":"files","label":"My files"},{"id":"read"},{"id":"board"},{"id":"mine-0"},"odd",{"id":7},{"id":"mine-2"}]}})");
    // The expected order is the shipped group first, in shipped order, then the person's other
    // items in their own order.
    auto out = retired_ids_drop(S, P, "default");
    // The shipped copy of "files" wins; "read" and "board" are retired; items
    // without a text id count as the id "" and stay.
    EXPECT_EQ(ids_of(out), (std::vector<std::string>{"new-block", "files", "web", "youtube", "sep-work", "monitor",
                                                     "plugins", "settings", "mine-1", "mine-0", "?", "?", "mine-2"}));
    EXPECT_EQ(out[1]["label"], "Files");
    // A group absent from both files gives no items.
    EXPECT_EQ(ids_of(retired_ids_drop(S, J("{}"), "nothing")), std::vector<std::string>{});
}

TEST(ButtonGroups, OldButtonIdsGo) {
    // Only objects with an id of read, agent, dictate or sep-voice go, so the bare string "read"
    // stays.
    Json a = J(R"([{"id":"read"},{"id":"x"},{"id":"agent"},{"id":"dictate"},{"id":"sep-voice"},"read",{"id":"y"}])");
    EXPECT_EQ(old_button_ids_drop(a), J(R"([{"id":"x"},"read",{"id":"y"}])"));
}

// Every upgrade stamps version 19 and resets the default group to the shipped one. At 17 the
// shipped starter group is added, and other groups lose old ids, so "mine" keeps only "z". At 18 a
// person's starter is kept and an absent "mine" stays absent. A missing minimal or starter group
// is copied from the shipped file.
TEST(ButtonsUpgrade, ByVersion) {
    const Json S = shipped("buttons.json");
    struct Case {
        const char* what;
        const char* person;
        // Expected ids per group; a missing group is written "-".
        std::vector<std::string> minimal;
        std::vector<std::string> starter;
        std::vector<std::string> mine;
    };
    const std::vector<std::string> shipped_starter = ids_of(S["groups"]["starter"]);
    const Case cases[] = {
        {"version 17 gets the starter group and a cleaned minimal",
         R"({"version":17,"groups":{"default":[],"minimal":[{"id":"agent"},{"id":"files"}],"mine":[{"id":"read"},{"id":"z"}]}})",
         {"files"}, shipped_starter, {"z"}},
        {"version 18 gets no starter group from the merge but a cleaned minimal",
         R"({"version":18,"groups":{"default":[],"minimal":[{"id":"dictate"},{"id":"files"}],"starter":[{"id":"s"}]}})",
         {"files"}, {"s"}, {"-"}},
        {"version 18 without starter gets the shipped one copied in",
         R"({"version":18,"groups":{"default":[]}})", ids_of(S["groups"]["minimal"]), shipped_starter, {"-"}},
    };
    for (const auto& c : cases) {
        Json out = buttons_upgrade(S, J(c.person));
        EXPECT_EQ(out["version"], 19) << c.what;
        EXPECT_EQ(ids_of(out["groups"]["default"]), ids_of(S["groups"]["default"])) << c.what;
        // "-" marks a group that is absent, which an empty vector could not tell apart from an
        // empty group.
        auto group = [&](const char* name) {
            return out["groups"].contains(name) ? ids_of(out["groups"][name]) : std::vector<std::string>{"-"};
        };
        EXPECT_EQ(group("minimal"), c.minimal) << c.what;
        EXPECT_EQ(group("starter"), c.starter) << c.what;
        EXPECT_EQ(group("mine"), c.mine) << c.what;
    }
}

TEST(ButtonsUpgrade, CurrentAndOddValues) {
    const Json S = shipped("buttons.json");
    const Json current = J(R"({"version":19,"groups":{"default":[{"id":"read"}]}})");
    // A version 19 file is returned as is, even with the old id "read" still in it.
    EXPECT_EQ(buttons_upgrade(S, current), current);
    // A value that is not an object is replaced by the shipped buttons.
    EXPECT_EQ(buttons_upgrade(S, J("null")), S);
    EXPECT_EQ(buttons_upgrade(S, J("[1,2]")), S);
    // Groups that are not an object are left as they are, beside the version.
    Json odd = buttons_upgrade(S, J(R"({"version":3,"groups":[1],"dock":"left"})"));
    EXPECT_EQ(odd, J(R"({"version":19,"groups":[1],"dock":"left"})"));
    // A missing groups member is made.
    Json none = buttons_upgrade(S, J(R"({"version":3})"));
    EXPECT_EQ(ids_of(none["groups"]["default"]), ids_of(S["groups"]["default"]));
    EXPECT_TRUE(none["groups"].contains("minimal"));
}

// ---- keys -----------------------------------------------------------------

TEST(KeysUpgrade, OlderFilesGainTheBindingsAddedSinceTheirVersion) {
    // A binding is added only if its key is absent and it was added after the file's version. A
    // file with no version gains every missing shipped binding. At 16 the key cmd+shift+p moves
    // from panel.plugins to block.snapshot, and retired actions are removed whatever the version.
    const Json S = shipped("keys.json");
    struct Case {
        const char* what;
        const char* person;
        std::vector<std::pair<std::string, std::string>> has;  // key -> action ("" = absent)
    };
    const Case cases[] = {
        {"version 12 gains version 13 and later, not 12",
         R"({"version":12,"cmd+t":"tab.new"})",
         {{"cmd+shift+b", "panel.board"}, {"cmd+alt+f", ""}, {"cmd+alt+up", "block.prompt-prev"},
          {"cmd+alt+s", "block.ssh"}, {"cmd+shift+e", "panel.plugins"}, {"cmd+d", ""}}},
        {"version 5 gains voice and later", R"({"version":5})",
         {{"cmd+shift+v", "voice.dictate"}, {"cmd+k", "app.commands"}, {"cmd+shift+o", "web.new"}, {"cmd+b", ""}}},
        {"no version gains every missing shipped binding", R"({"cmd+d":"my.split"})",
         {{"cmd+d", "my.split"}, {"cmd+b", "panel.files"}, {"cmd+,", "panel.settings"}, {"cmd+alt+s", "block.ssh"}}},
        {"a person's binding of a key is never replaced", R"({"version":16,"cmd+shift+e":"my.thing"})",
         {{"cmd+shift+e", "my.thing"}}},
        {"version 16 moves the old plugins key to snapshots", R"({"version":16,"cmd+shift+p":"panel.plugins"})",
         {{"cmd+shift+p", "block.snapshot"}, {"cmd+shift+e", "panel.plugins"}}},
        {"version 17 keeps it", R"({"version":17,"cmd+shift+p":"panel.plugins"})", {{"cmd+shift+p", "panel.plugins"}}},
        {"retired actions go at every version", R"({"version":17,"cmd+r":"voice.read","cmd+l":"block.resume-on-limit","cmd+x":"x"})",
         {{"cmd+r", ""}, {"cmd+l", ""}, {"cmd+x", "x"}}},
    };
    for (const auto& c : cases) {
        Json out = keys_upgrade(S, J(c.person));
        // A missing version reads as 0, so the expected stamp is 17 unless the file already holds
        // 17 or more.
        EXPECT_EQ(out["version"], J(c.person).value("version", 0) >= 17 ? J(c.person)["version"] : Json(17)) << c.what;
        for (const auto& [key, action] : c.has) {
            // An empty action means the key must not be in the result at all.
            if (action.empty()) EXPECT_FALSE(out.contains(key)) << c.what << ": " << key;
            else EXPECT_EQ(out.value(key, std::string()), action) << c.what << ": " << key;
        }
    }
}

TEST(KeysUpgrade, DeletedOrOddFilesGetTheShippedBindings) {
    const Json S = shipped("keys.json");
    // Null, an array, the shipped file itself and an empty object all come out as the shipped
    // bindings.
    EXPECT_EQ(keys_upgrade(S, J("null")), S);
    EXPECT_EQ(keys_upgrade(S, J("[\"cmd+t\"]")), S);
    EXPECT_EQ(keys_upgrade(S, S), S);
    EXPECT_EQ(keys_upgrade(S, J("{}")), S);
}

// ---- agents ---------------------------------------------------------------

TEST(AgentsMerge, PersonsValuesOverShippedOnes) {
    const Json S = shipped("agents.json");
    // The merge result never holds the retired list, so expectations compare against the shipped
    // agents without it.
    Json shipped_agents = S;
    shipped_agents.erase("retired");

    struct Case {
        const char* what;
        const char* person;
        std::function<void(const Json&)> check;
    };
    // Retired ids are dropped even when the person defines them. A known agent is merged field by
    // field and a new one is kept whole. A non-object value replaces the agent, and a field still
    // holding an earlier shipped value of that same agent and field takes the current one.
    const Case cases[] = {
        {"no file gives the shipped agents without the retired list", "null",
         [&](const Json& out) { EXPECT_EQ(out, shipped_agents); }},
        {"retired ids and the person's retired list are dropped",
         R"({"gpt":{"label":"GPT"},"ssh":{},"retired":["claude"]})",
         [&](const Json& out) { EXPECT_EQ(out, shipped_agents); }},
        {"a new agent is kept whole, with no shipped keys added",
         R"({"agent1":{"label":"New agent","detect":[],"color":"#3b82f6","buttons":[]}})",
         [&](const Json& out) {
             EXPECT_EQ(out["agent1"], J(R"({"label":"New agent","detect":[],"color":"#3b82f6","buttons":[]})"));
             EXPECT_EQ(out["claude"], shipped_agents["claude"]);
         }},
        {"a shipped agent is merged field by field",
         R"({"claude":{"label":"Claudia","start":"claude --fast\n"}})",
         [&](const Json& out) {
             EXPECT_EQ(out["claude"]["label"], "Claudia");
             EXPECT_EQ(out["claude"]["start"], "claude --fast\n");
             EXPECT_EQ(out["claude"]["menus"], shipped_agents["claude"]["menus"]);
         }},
        {"an earlier shipped value gives way to the current one, other values stay",
         R"({"codex":{"closed":["-c","projects={ \"{here}\" = { trust_level = \"trusted\" } }","-c","notify=[\"{notify}\", \"--member\"]","-c","features.agent_message_board=false"],"color":"#000000"},
             "ollama":{"menus":[{"id":"model","label":"model","icon":"model","send":"","restart":"run {}","options":[]}]}})",
         [&](const Json& out) {
             EXPECT_EQ(out["codex"]["closed"], shipped_agents["codex"]["closed"]);
             EXPECT_EQ(out["codex"]["color"], "#000000");
             EXPECT_EQ(out["ollama"]["menus"], shipped_agents["ollama"]["menus"]);
         }},
        {"an earlier value of another field does not count",
         R"({"codex":{"menus":["-c","features.agent_message_board=false"]}})",
         [&](const Json& out) { EXPECT_EQ(out["codex"]["menus"], J(R"(["-c","features.agent_message_board=false"])")); }},
        {"a value that is not an object replaces the agent", R"({"ollama":false})",
         [&](const Json& out) { EXPECT_EQ(out["ollama"], false); }},
        {"a file that repeats every shipped value loads to the shipped agents", nullptr,
         [&](const Json& out) { EXPECT_EQ(out, shipped_agents); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A null person text means the shipped file itself is passed as the person's file.
        c.check(agents_merge(S, c.person ? J(c.person) : S));
    }
}

TEST(AgentsMerge, EarlierValuesTableHoldsTheKnownRows) {
    // Rows are keyed by agent id and field together, so the same value under another agent or
    // field does not match.
    EXPECT_TRUE(agent_field_earlier_value(
        "codex", "hire", J(R"({"start":"codex","model":"-m","effort":"-c model_reasoning_effort="})")));
    EXPECT_TRUE(agent_field_earlier_value("codex", "closed", J(R"(["-c","features.agent_message_board=false"])")));
    EXPECT_TRUE(agent_field_earlier_value(
        "ollama", "menus", J(R"([{"id":"model","label":"model","icon":"model","send":"","restart":"run {}","options":[]}])")));
    // The same value under another agent is the person's own.
    EXPECT_FALSE(agent_field_earlier_value("claude", "closed", J(R"(["-c","features.agent_message_board=false"])")));
    // No current shipped value is listed as an earlier one.
    const Json S = shipped("agents.json");
    for (const auto& [id, agent] : S.items()) {
        // Entries that are not objects, such as the shipped retired list, have no fields to check.
        if (!agent.is_object()) continue;
        // No current shipped value may be listed as an earlier one.
        for (const auto& [field, value] : agent.items()) EXPECT_FALSE(agent_field_earlier_value(id, field, value)) << id << "." << field;
    }
}

}  // namespace
}  // namespace sorvin
