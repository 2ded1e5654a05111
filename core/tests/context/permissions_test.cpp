/*
 * Checks the permission authority that the program builds from its grant tables. The tests cover
 * how many grants it resolves and what shape they take, how many commands each facility may call,
 * and which window, webview and origin combinations may call which command. They also cover glob
 * matching of window labels, the opener's URL scope and how command keys are formed. Every test
 * reads one shared authority, so no test may change it.
 */
#include "context/permissions.hpp"

#include <gtest/gtest.h>

namespace sorvin {
namespace {

// Builds the authority on the first call and keeps it for the rest of the process. A
// function-local static is initialized once, even across threads, so every test sees the same
// object.
const PermissionAuthority& authority() {
    static const PermissionAuthority a = permission_authority_build();
    return a;
}

TEST(PermissionSet, TheResolvedGrantHasItsKeysAndGrants) {
    const auto& grants = authority().grants;
    std::size_t total = 0;
    for (const auto& [key, list] : grants) total += list.size();
    // There are 121 keys but 122 grants, so exactly one key carries two grants. The next two lines
    // show that key is the dialog message command.
    EXPECT_EQ(grants.size(), 121u);
    EXPECT_EQ(total, 122u);
    ASSERT_TRUE(grants.contains("plugin:dialog|message"));
    EXPECT_EQ(grants.at("plugin:dialog|message").size(), 2u);
    // Every grant must be local-only and must list the same four window label patterns in this
    // order. No grant names a webview, so a call is judged only by its window label and its
    // origin.
    for (const auto& [key, list] : grants) {
        for (const auto& g : list) {
            EXPECT_TRUE(g.local_only) << key;
            ASSERT_EQ(g.windows.size(), 4u) << key;
            EXPECT_EQ(g.windows[0].text(), "main");
            EXPECT_EQ(g.windows[1].text(), "web-*");
            EXPECT_EQ(g.windows[2].text(), "win-*");
            EXPECT_EQ(g.windows[3].text(), "ws-*");
            EXPECT_TRUE(g.webviews.empty());
        }
    }
    // Nothing is denied, so any refusal below comes from a missing grant, a label that fits no
    // pattern, or a page that is not of the own origin.
    EXPECT_TRUE(authority().denied.empty());
}

TEST(PermissionSet, AllowedCommandsByFacility) {
    std::map<std::string, std::size_t> counts;
    for (const auto& [key, list] : authority().grants) {
        // Keys have the form plugin:<facility>|<command>, and 7 is the length of "plugin:". For
        // "plugin:window|close" this takes the text from index 7 up to the bar, which is "window".
        auto facility = key.substr(7, key.find('|') - 7);
        counts[facility]++;
    }
    // These counts sum to 121, the key count asserted in the first test. Adding or removing a
    // granted command therefore changes both numbers.
    std::map<std::string, std::size_t> expected = {
        {"app", 8},   {"dialog", 3},     {"event", 4}, {"image", 5}, {"menu", 22},    {"notification", 16},
        {"opener", 2}, {"path", 8}, {"resources", 1}, {"tray", 12}, {"webview", 4}, {"window", 36}};
    EXPECT_EQ(counts, expected);
}

// A call passes only when its command is granted, the window label fits main, web-*, win-* or
// ws-*, and the page is of the own origin. Exact labels must match whole, so mainx fails. A key
// without the plugin: prefix is refused, and so is an unknown facility.
TEST(PermissionSet, WhoMayCallWhat) {
    struct Case {
        const char* key;
        const char* window;
        const char* webview;
        bool own_origin;
        bool allowed;
    } cases[] = {
        {"plugin:window|start_dragging", "main", "main", true, true},
        {"plugin:window|start_dragging", "ws-pexppc", "ws-pexppc", true, true},
        {"plugin:window|start_dragging", "win-3", "win-3", true, true},
        {"plugin:window|start_dragging", "web-7", "web-7", true, true},
        // A plug-in panel inside the main window: its page is not of the own origin.
        {"plugin:window|start_dragging", "main", "plugin-notes-1", false, false},
        // A window whose label fits no pattern.
        {"plugin:window|start_dragging", "settings", "settings", true, false},
        {"plugin:window|start_dragging", "mainx", "mainx", true, false},
        {"plugin:window|start_dragging", "xws-1", "xws-1", true, false},
        // A remote page in a window that the patterns cover.
        {"plugin:window|start_dragging", "web-2", "web-2", false, false},
        {"plugin:window|set_size", "main", "main", true, false},
        {"plugin:window|set_position", "main", "main", true, false},
        {"plugin:window|minimize", "main", "main", true, false},
        {"plugin:window|close", "main", "main", true, true},
        {"plugin:window|set_title", "ws-a", "ws-a", true, true},
        {"plugin:webview|create_webview", "main", "main", true, false},
        {"plugin:webview|set_webview_size", "main", "main", true, false},
        {"plugin:app|version", "main", "main", true, true},
        {"plugin:app|app_hide", "main", "main", true, false},
        {"plugin:opener|open_url", "main", "main", true, true},
        {"plugin:opener|reveal_item_in_dir", "main", "main", true, true},
        {"plugin:opener|open_path", "main", "main", true, false},
        {"plugin:global-shortcut|register", "main", "main", true, false},
        {"plugin:dialog|message", "main", "main", true, true},
        {"plugin:notification|notify", "win-1", "win-1", true, true},
        {"plugin:event|listen", "main", "main", true, true},
        {"plugin:nope|nothing", "main", "main", true, false},
        {"window|start_dragging", "main", "main", true, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(authority().grant_check(c.key, c.window, c.webview, c.own_origin), c.allowed)
            << c.key << " from " << c.window << "/" << c.webview << (c.own_origin ? " (own)" : " (remote)");
    }
}

// Patterns are whole-label globs, and * spans any run of characters, including none. So win-*
// takes win- but not win or xwin-a. With ab*ba, the label aba fails because the prefix and suffix
// cannot share the middle b. With a*b*c, the label abcb fails because the label must end on the
// final literal c.
TEST(PermissionSet, LabelPatterns) {
    struct Case {
        const char* pattern;
        const char* label;
        bool matches;
    } cases[] = {
        {"main", "main", true},   {"main", "main2", false}, {"main", "", false},     {"win-*", "win-", true},
        {"win-*", "win-abc", true}, {"win-*", "win", false}, {"win-*", "xwin-a", false}, {"*", "", true},
        {"a*b*c", "abc", true},   {"a*b*c", "axxbyyc", true}, {"a*b*c", "acb", false}, {"a*b*c", "abcb", false},
        {"*-1", "ws-1", true},    {"ab*ba", "aba", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LabelPattern(c.pattern).matches(c.label), c.matches) << c.pattern << " ~ " << c.label;
    }
}

TEST(PermissionSet, OpenerScope) {
    const FacilityScope* scope = authority().scope_of("opener");
    ASSERT_NE(scope, nullptr);
    // The opener scope holds four allow entries, in this order, each with only a url field.
    ASSERT_EQ(scope->allow.size(), 4u);
    const char* urls[] = {"mailto:*", "tel:*", "http://*", "https://*"};
    for (std::size_t i = 0; i < 4; ++i) {
        ASSERT_EQ(scope->allow[i].fields.size(), 1u);
        EXPECT_EQ(scope->allow[i].fields.at("url"), urls[i]);
    }
    EXPECT_TRUE(scope->deny.empty());
    // A facility that has no scope gives a null pointer rather than an empty scope.
    EXPECT_EQ(authority().scope_of("dialog"), nullptr);

    // Only the mailto, tel, http and https forms are admitted. File URLs, script URLs, other
    // schemes, bare paths and the empty string are all refused.
    struct Case {
        const char* url;
        bool allowed;
    } cases[] = {
        {"mailto:someone@example.com", true}, {"tel:+4930123", true},
        {"https://example.com/a?b", true},    {"http://localhost:3000/", true},
        {"file:///etc/passwd", false},        {"javascript:alert(1)", false},
        {"ftp://example.com/", false},        {"/home/me/file.txt", false},
        {"smb://server/share", false},        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(opener_url_allowed(authority(), c.url), c.allowed) << c.url;
}

// A core: prefix on the plugin name is dropped, so core:window and window build the same
// plugin:window|... key that the grant table uses.
TEST(PermissionSet, CommandKeys) {
    EXPECT_EQ(command_key("core:window", "start_dragging"), "plugin:window|start_dragging");
    EXPECT_EQ(command_key("opener", "open_url"), "plugin:opener|open_url");
}

}  // namespace
}  // namespace sorvin
