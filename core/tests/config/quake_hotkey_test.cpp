/*
 * Tests how the quake hotkey is read from settings.json, normalised and parsed into a KeyChord,
 * registered with the shell or logged when it cannot be, and how a press toggles the program's
 * windows. DesktopShell is a test Shell that keeps windows, focus and the registered chord in
 * plain fields, so each test can check them and call the stored press handler directly.
 * quake_hotkey_apply is expected to drop any earlier key before it registers a new one, so the
 * same shell can be re-applied many times and never holds more than one chord. quake_toggle also
 * reads the last focused window, which set_last_focused_window keeps outside any shell object.
 */
#include "config/quake_hotkey.hpp"

#include <gtest/gtest.h>

#include <map>

#include "ipc/app_state.hpp"
#include "ipc/key_chord.hpp"
#include "support/app_log.hpp"
#include "support/temp_dir.hpp"
#include "support/main_loop.hpp"

namespace fs = std::filesystem;

namespace sorvin {
namespace {

// A desktop with the program's windows, the focus, and the one global key.
class DesktopShell : public Shell {
public:
    // One entry per window label; only whether it shows is tracked.
    struct Win {
        bool visible = true;
    };
    // A std::map keeps the labels sorted, so window_labels lists them in that order.
    std::map<std::string, Win> windows;
    std::string focus;
    // Set by app_hide and reset by any window_show, so a test can tell whether the whole program
    // was hidden.
    bool app_hidden = false;
    int clears = 0;
    // Grows with each accepted registration and empties on each clear; tests use its size to see
    // that an earlier key was dropped first.
    std::vector<KeyChord> registered;
    // The handler given at registration; tests call it with true for a press and false for a
    // release.
    std::function<void(bool)> handler;
    // When set, registration fails with this text and records nothing, which drives the "taken by
    // the system" path.
    std::optional<std::string> refuse;  // the system's answer to a grab

    bool emit_to(std::string_view, std::string_view, const Json&) override { return true; }
    void emit_all(std::string_view, const Json&) override {}
    // Posted to the test main loop instead of being run at once.
    void run_on_main(std::function<void()> fn) override { test::main_loop_post(std::move(fn)); }
    std::vector<std::string> window_labels() const override {
        std::vector<std::string> out;
        for (auto& [l, w] : windows) out.push_back(l);
        return out;
    }
    std::string focused_window() const override { return focus; }
    bool window_exists(std::string_view l) const override { return windows.contains(std::string(l)); }
    // An unknown label counts as hidden rather than as an error.
    bool window_visible(std::string_view l) const override {
        auto it = windows.find(std::string(l));
        return it != windows.end() && it->second.visible;
    }
    // at() throws for a label not in the map, so show and hide are only used on windows the test
    // created.
    Status window_show(std::string_view l) override {
        windows.at(std::string(l)).visible = true;
        app_hidden = false;
        return ok();
    }
    Status window_hide(std::string_view l) override {
        windows.at(std::string(l)).visible = false;
        // Hiding the focused window also drops the focus, so the next toggle sees nothing of ours
        // in front.
        if (focus == l) focus.clear();
        return ok();
    }
    Status window_focus(std::string_view l) override {
        focus = std::string(l);
        return ok();
    }
    void app_hide() override { app_hidden = true; }
    // Also drops the handler, so after a clear a test sees no handler as well as no chord.
    void global_shortcut_clear() override {
        ++clears;
        registered.clear();
        handler = nullptr;
    }
    Status global_shortcut_register(const KeyChord& chord, std::function<void(bool)> h) override {
        if (refuse) return fail(*refuse);
        registered.push_back(chord);
        handler = std::move(h);
        return ok();
    }
};

// quake may be any Json, so tests can also store a number or a blank string as the key.
void settings_with_key(const fs::path& folder, const Json& quake) {
    test::write_file(folder / "settings.json", json_pretty(Json{{"window", {{"quakeKey", quake}}}}));
}

// Blanks are dropped and case is ignored; cmd, command, meta and super become Super, ctrl and
// control become Control, option and alt become Alt, and the key is upper-cased. The written order
// is kept ("k+cmd" gives "K+Super"). No value means an empty part, no modifier, no key, or two
// keys. An unknown key name such as hyper still passes here.
TEST(QuakeHotkey, WholeShortcutsAreNormalisedForTheShell) {
    struct Case {
        std::string written;
        std::optional<std::string> normal;
    };
    for (const auto& c : std::vector<Case>{
             {"cmd+shift+k", "Super+Shift+K"},
             {"Cmd + Shift + K", "Super+Shift+K"},
             {"Ctrl + Option + Space", "Control+Alt+SPACE"},
             {"meta+f12", "Super+F12"},
             {"Super+F9", "Super+F9"},
             {"control+alt+command+t", "Control+Alt+Super+T"},
             {"k+cmd", "K+Super"},
             {"cmd+", std::nullopt},
             {"+k", std::nullopt},
             {"k", std::nullopt},
             {"shift+alt", std::nullopt},
             {"cmd+k+j", std::nullopt},
             {"cmd+hyper", "Super+HYPER"},
         }) {
        EXPECT_EQ(quake_combo_normalise(c.written), c.normal) << c.written;
    }
}

TEST(QuakeHotkey, TheParserKnowsModifiersAndKeysAndRefusesTheRest) {
    // Super and Shift set the first and third flags; Control and Alt set the second and fourth.
    EXPECT_EQ(key_chord_parse("Super+Shift+K").value(), (KeyChord{true, false, true, false, "K"}));
    EXPECT_EQ(key_chord_parse("Control+Alt+SPACE").value(), (KeyChord{false, true, false, true, "SPACE"}));
    // RETURN is taken as another name for ENTER.
    EXPECT_EQ(key_chord_parse("Super+RETURN").value().key, "ENTER");
    EXPECT_EQ(key_chord_parse("Super+F24").value().key, "F24");
    // F24 is accepted while F0 and F25 are refused, and so are an unknown key name, a lone
    // modifier, two keys, an empty part and an empty string.
    for (const char* bad : {"Super+HYPER", "Super+F25", "Super+F0", "Super", "Super+K+J", "Super++K", ""}) {
        EXPECT_FALSE(key_chord_parse(bad).has_value()) << bad;
    }
}

TEST(QuakeHotkey, BlanksAroundThePartsRegisterTheSameKey) {
    test::TempDir dir;
    DesktopShell app;
    // Blanks around the whole value and around each part.
    settings_with_key(dir.path(), "  Cmd + Shift + K ");
    quake_hotkey_apply(app, dir.path());
    ASSERT_EQ(app.registered.size(), 1u);
    const KeyChord spaced = app.registered[0];
    settings_with_key(dir.path(), "cmd+shift+k");
    // Applying again with the same key in other spelling must clear the first chord, or registered
    // would hold two.
    quake_hotkey_apply(app, dir.path());
    ASSERT_EQ(app.registered.size(), 1u) << "the earlier key was not dropped first";
    EXPECT_EQ(app.registered[0], spaced);
    EXPECT_EQ(spaced, (KeyChord{true, false, true, false, "K"}));
}

// Each problem adds one log line and leaves no key. An incomplete shortcut logs the trimmed text,
// a whole one the parser refuses logs "combo not understood", and a refusal by the shell logs the
// text as written with the shell's reason. Counting before and after keeps earlier lines in the
// shared log from counting.
TEST(QuakeHotkey, ProblemsWithTheSettingGoToTheLogInTheirOwnWords) {
    test::TempDir dir;
    DesktopShell app;
    struct Case {
        Json setting;
        std::optional<std::string> refuse;
        std::string line;
    };
    for (const auto& c : std::vector<Case>{
             {"cmd+", std::nullopt, "[quake] not a whole shortcut yet: cmd+"},
             {" k ", std::nullopt, "[quake] not a whole shortcut yet: k"},
             {"shift+alt", std::nullopt, "[quake] not a whole shortcut yet: shift+alt"},
             {"cmd+hyper", std::nullopt, "[quake] combo not understood: cmd+hyper"},
             {"Ctrl+Alt+T", "held by another program",
              "[quake] shortcut Ctrl+Alt+T is taken by the system: held by another program"},
         }) {
        settings_with_key(dir.path(), c.setting);
        // The shell is reused across cases, so the refusal is set again each round.
        app.refuse = c.refuse;
        const auto before = test::log_lines_with(c.line).size();
        quake_hotkey_apply(app, dir.path());
        EXPECT_EQ(test::log_lines_with(c.line).size(), before + 1) << c.line;
        EXPECT_TRUE(app.registered.empty()) << c.line;
    }
}

// The first apply registers a key, so each later apply must clear it. A missing key, a number, a
// blank string, broken JSON, a "window" that is not an object, and no file at all give no key and
// no "[quake]" line.
TEST(QuakeHotkey, NoSettingMeansNoKeyAndNoMessage) {
    test::TempDir dir;
    DesktopShell app;
    settings_with_key(dir.path(), "cmd+k");
    quake_hotkey_apply(app, dir.path());
    ASSERT_EQ(app.registered.size(), 1u);

    const auto before = test::log_lines_with("[quake]").size();
    for (const std::string text : {R"({"window": {}})", R"({"window": {"quakeKey": 7}})",
                                   R"({"window": {"quakeKey": "   "}})", "{ not json", R"({"window": "x"})"}) {
        test::write_file(dir / "settings.json", text);
        quake_hotkey_apply(app, dir.path());
        EXPECT_TRUE(app.registered.empty()) << text;
    }
    fs::remove(dir / "settings.json");
    quake_hotkey_apply(app, dir.path());
    EXPECT_TRUE(app.registered.empty());
    EXPECT_EQ(test::log_lines_with("[quake]").size(), before);
}

// Headless does not override global_shortcut_register, so Shell's own version is used. The test
// expects that to be logged as taken by the system, with the text as written and not normalised.
TEST(QuakeHotkey, WithoutAWindowShellTheKeyIsReportedTaken) {
    test::TempDir dir;
    settings_with_key(dir.path(), "cmd+shift+k");
    class Headless : public Shell {
    public:
        bool emit_to(std::string_view, std::string_view, const Json&) override { return false; }
        void emit_all(std::string_view, const Json&) override {}
        void run_on_main(std::function<void()> fn) override { test::main_loop_post(std::move(fn)); }
        std::vector<std::string> window_labels() const override { return {}; }
    } headless;
    const auto before = test::log_lines_with("[quake] shortcut cmd+shift+k is taken by the system: ").size();
    quake_hotkey_apply(headless, dir.path());
    EXPECT_EQ(test::log_lines_with("[quake] shortcut cmd+shift+k is taken by the system: ").size(), before + 1);
}

TEST(QuakeHotkey, APressHidesTheWindowInFrontAndTheProgramWhenNothingElseShows) {
    test::TempDir dir;
    DesktopShell app;
    app.windows = {{"main", {true}}};
    app.focus = "main";
    settings_with_key(dir.path(), "cmd+k");
    quake_hotkey_apply(app, dir.path());
    ASSERT_TRUE(app.handler);

    // A release, as the inline comment says, changes nothing.
    app.handler(false);  // a release does nothing
    EXPECT_TRUE(app.windows["main"].visible);

    // main is in front, so it is hidden; with no other window showing, the whole program is hidden
    // too.
    app.handler(true);
    EXPECT_FALSE(app.windows["main"].visible);
    EXPECT_TRUE(app.app_hidden);

    // Nothing of ours has the focus now, so main is shown and focused again.
    app.handler(true);
    EXPECT_TRUE(app.windows["main"].visible);
    EXPECT_EQ(app.focus, "main");
}

TEST(QuakeHotkey, APressBringsTheLastFocusedWindowForwardAndKeepsTheProgramWhileOthersShow) {
    DesktopShell app;
    const std::string ws = "ws-abc";
    app.windows = {{"main", {true}}, {ws, {false}}};
    // Stored outside the shell object, so each case below sets it itself.
    set_last_focused_window(ws);
    quake_toggle(app);  // nothing of ours has the focus: the last focused one comes
    EXPECT_TRUE(app.windows[ws].visible);
    EXPECT_EQ(app.focus, ws);

    quake_toggle(app);  // now in front: hidden, but main still shows
    EXPECT_FALSE(app.windows[ws].visible);
    EXPECT_FALSE(app.app_hidden);

    // A label with no window behind it falls back to main.
    set_last_focused_window("ws-closed-since");
    app.windows["main"].visible = false;
    quake_toggle(app);  // the last focused window is gone: main
    EXPECT_TRUE(app.windows["main"].visible);
    EXPECT_EQ(app.focus, "main");

    DesktopShell empty;
    // Cleared so the label from above cannot reach the empty shell.
    set_last_focused_window("");
    quake_toggle(empty);  // no window at all: nothing happens
    EXPECT_TRUE(empty.focus.empty());
}

}  // namespace
}  // namespace sorvin
