// Kept plug-in texts: a copy the person never changed follows every new
// shipped text, an edited one is kept until it is put back.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "config/block_proof.hpp"
#include "remote/shipped_text.hpp"
#include "status_rules/status_rules.hpp"
#include "support/invoke.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace sorvin;

namespace {

// Fixture for one plug-in rule: the kept copy, and beside it a hidden mark holding the SHA-256 hex
// of the shipped text last written there.
struct Rule {
    test::TempDir settings;
    fs::path kept = settings / "team" / "rules" / "check-cheaply" / "quick.md";
    fs::path mark = settings / "team" / "rules" / "check-cheaply" / ".quick.shipped";

    // Passes no cloud context; a failure is reported through EXPECT and yields an empty Json, so
    // the later checks fail instead of crashing.
    Json keep(const std::string& shipped, bool reset = false) {
        auto r = team_plugin_rule_in(settings.path(), "check-cheaply", "quick", shipped, reset, nullptr);
        EXPECT_TRUE(r) << r.error();
        return r.value_or(Json());
    }
};

}  // namespace

TEST(PluginTexts, AnUntouchedCopyFollowsTheShippedTextAndAnEditIsKept) {
    Rule r;
    Json first = r.keep("v1");
    EXPECT_EQ(first, (Json{{"path", r.kept.string()}, {"text", "v1"}, {"edited", false}}));
    // The first keep writes both the copy and the mark of "v1".
    EXPECT_EQ(test::read_file(r.mark), sha256_hex("v1"));

    EXPECT_EQ(r.keep("v2")["text"], "v2");  // never changed: follows
    EXPECT_EQ(test::read_file(r.kept), "v2");

    test::write_file(r.kept, "mine");
    // The copy no longer matches the mark, so "v3" is not written, the person's text is returned
    // as edited, and the mark stays at "v2".
    Json edited = r.keep("v3");
    EXPECT_EQ(edited["text"], "mine");
    EXPECT_EQ(edited["edited"], true);
    EXPECT_EQ(test::read_file(r.kept), "mine");
    EXPECT_EQ(test::read_file(r.mark), sha256_hex("v2"));

    // A copy equal to the new shipped text counts as not edited, and the mark advances to "v3".
    test::write_file(r.kept, "v3");  // edited into exactly the shipped text
    EXPECT_EQ(r.keep("v3")["edited"], false);
    EXPECT_EQ(test::read_file(r.mark), sha256_hex("v3"));

    test::write_file(r.kept, "v3\n");  // one line feed more is an edit
    EXPECT_EQ(r.keep("v3")["edited"], true);
    // Reset writes "v4" over the edited copy.
    EXPECT_EQ(r.keep("v4", true), (Json{{"path", r.kept.string()}, {"text", "v4"}, {"edited", false}}));

    fs::remove(r.mark);
    test::write_file(r.kept, "other");
    // Without a mark, a copy that differs from the shipped text is kept as the person's own.
    EXPECT_EQ(r.keep("v4")["edited"], true);  // no mark: a differing copy is the person's
    test::write_file(r.kept, " \n\t");
    EXPECT_EQ(r.keep("v5")["text"], "v5");  // only white space counts as absent
}

TEST(PluginTexts, NamesAreCheckedBeforeAnyFileIsTouched) {
    test::TempDir settings;
    struct Case {
        std::string set, rule, shipped, error;
    };
    // Rule names starting upper case or with a digit, holding an underscore, empty or 65
    // characters long are refused, as are the plugin ids "team-work-kept" and "Team", and a
    // whitespace-only shipped text.
    const Case cases[] = {
        {"check-cheaply", "Quick", "x", "\"Quick\" is not a rule's name"},
        {"check-cheaply", "1a", "x", "\"1a\" is not a rule's name"},
        {"check-cheaply", "check_tests", "x", "\"check_tests\" is not a rule's name"},
        {"check-cheaply", "", "x", "\"\" is not a rule's name"},
        {"check-cheaply", "a" + std::string(64, 'b'), "x", "\"a" + std::string(64, 'b') + "\" is not a rule's name"},
        {"team-work-kept", "quick", "x", "\"team-work-kept\" is not a plugin id"},
        {"Team", "quick", "x", "\"Team\" is not a plugin id"},
        {"check-cheaply", "quick", " \n ", "the plugin carries no text for the rule quick"},
    };
    for (const auto& c : cases) {
        auto r = team_plugin_rule_in(settings.path(), c.set, c.rule, c.shipped, false, nullptr);
        ASSERT_FALSE(r) << c.rule;
        EXPECT_EQ(r.error(), c.error);
    }
    // No case, not even the last one with valid names, leaves a team folder behind.
    EXPECT_FALSE(fs::exists(settings / "team"));
    // Lower-case starts followed by letters or digits, camel case included, are valid rule names.
    for (const char* ok : {"quick", "a1", "checkTests"}) EXPECT_TRUE(rule_name_valid(ok)) << ok;
}

TEST(PluginTexts, APluginsRoleIsKeptOutOfTheListedRoles) {
    test::TempDir roles;
    // An empty shipped text still keeps a role file, named after the plugin with " role", and its
    // hidden mark.
    auto kept = plugin_role_keep(roles.path(), "director", "", nullptr);
    ASSERT_TRUE(kept) << kept.error();
    EXPECT_EQ(kept->path, (roles / "director role.md").string());
    EXPECT_EQ(kept->text, "");
    EXPECT_TRUE(fs::exists(roles / ".director role.shipped"));

    auto role = test::invoke("team_plugin_role", {{"plugin", "director"}, {"shipped", "# Director\n"}});
    ASSERT_TRUE(role.answer) << role.answer.error();
    EXPECT_EQ((*role.answer)["text"], "# Director\n");
    // A plug-in role's answer carries no "edited" key, unlike a rule's.
    EXPECT_FALSE(role.answer->contains("edited"));
    auto roles_now = test::invoke("team_roles");
    // The role's name contains a space, so it is never listed or found by name.
    for (const auto& r : *roles_now.answer) EXPECT_NE(r["name"], "director role");
    EXPECT_FALSE(test::invoke("team_role_read", {{"name", "director role"}}).answer);
    EXPECT_EQ(test::invoke("team_plugin_role", {{"plugin", "Bad Id"}, {"shipped", "x"}}).answer.error(),
              "\"Bad Id\" is not a plugin id");
    auto rule = test::invoke("team_plugin_rule", {{"set", "check-cheaply"}, {"rule", "quick"}, {"shipped", "r"}});
    ASSERT_TRUE(rule.answer) << rule.answer.error();
    EXPECT_EQ((*rule.answer)["edited"], false);
}
