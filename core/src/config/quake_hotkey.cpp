/*
 * Binds one system-wide shortcut, read from window.quakeKey in settings.json, that shows or hides
 * one of the app's windows. quake_hotkey_apply clears any earlier binding, trims and normalises
 * the setting, parses it into a chord and registers a callback that runs quake_toggle on each
 * press. Every failure ends in a log line, not an error to the caller.
 */
#include "config/quake_hotkey.hpp"

#include <algorithm>
#include <vector>

#include "config/file_read.hpp"
#include "config/folder.hpp"
#include "config/log.hpp"
#include "ipc/app_state.hpp"
#include "ipc/key_chord.hpp"
#include "base/json.hpp"
#include "base/text.hpp"

namespace fs = std::filesystem;

namespace sorvin {
namespace {

// Maps each accepted alias to its canonical modifier name; a word that yields nothing counts as
// the key.
std::optional<std::string> modifier_name(const std::string& word) {
    // "super" is what the key is called on Linux keyboards.
    if (word == "cmd" || word == "command" || word == "meta" || word == "super") return "Super";
    if (word == "ctrl" || word == "control") return "Control";
    if (word == "shift") return "Shift";
    if (word == "opt" || word == "option" || word == "alt") return "Alt";
    return std::nullopt;
}

// Gives nothing when the file cannot be read or window.quakeKey is absent or not a string.
std::optional<std::string> quake_setting(const fs::path& folder) {
    auto settings = json_file_read(folder / "settings.json");
    const Json* key = settings ? json_at(*settings, {"window", "quakeKey"}) : nullptr;
    if (!key || !key->is_string()) return std::nullopt;
    return key->get<std::string>();
}

// The window a press acts on: the focused one, else the last focused while it
// is still open, else "main".
std::optional<std::string> quake_target(const Shell& app) {
    if (std::string focused = app.focused_window(); !focused.empty() && app.window_exists(focused)) return focused;
    if (std::string last = last_focused_window(); !last.empty() && app.window_exists(last)) return last;
    if (app.window_exists("main")) return std::string("main");
    return std::nullopt;
}

}  // namespace

// Splits on '+', trims and lowercases each part, and keeps their order. For example, " cmd +
// shift+ k" gives cmd, shift and k: two modifiers and one key, so the result is "Super+Shift+K".
// The input is rejected with no modifier or with zero or several keys.
std::optional<std::string> quake_combo_normalise(std::string_view trimmed) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        std::size_t plus = trimmed.find('+', start);
        // When no '+' remains, plus is npos, so substr takes the rest of the text.
        std::string part(trim_ascii(trimmed.substr(start, plus == std::string_view::npos ? plus : plus - start)));
        std::transform(part.begin(), part.end(), part.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        parts.push_back(std::move(part));
        if (plus == std::string_view::npos) break;
        start = plus + 1;
    }
    int modifiers = 0, keys = 0;
    for (const auto& p : parts) {
        // An empty part comes from a leading, trailing or doubled '+'.
        if (p.empty()) return std::nullopt;
        (modifier_name(p) ? modifiers : keys) += 1;
    }
    if (modifiers < 1 || keys != 1) return std::nullopt;
    std::string out;
    for (const auto& p : parts) {
        if (!out.empty()) out.push_back('+');
        if (auto m = modifier_name(p)) {
            out += *m;
        } else {
            std::string key = p;
            std::transform(key.begin(), key.end(), key.begin(),
                           [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
            out += key;
        }
    }
    return out;
}

void quake_toggle(Shell& app) {
    auto target = quake_target(app);
    if (!target) return;
    // Only a window that is both visible and focused gets hidden; a visible window without focus
    // is brought to the front instead.
    if (app.window_visible(*target) && app.focused_window() == *target) {
        (void)app.window_hide(*target);
        auto labels = app.window_labels();
        bool any_visible = std::any_of(labels.begin(), labels.end(), [&](const auto& l) { return app.window_visible(l); });
        // With nothing of ours left on screen, the program used before comes forward.
        if (!any_visible) app.app_hide();
        return;
    }
    (void)app.window_show(*target);
    (void)app.window_focus(*target);
}

// Clearing first means a reapply after a settings change drops the old binding, and a missing or
// blank setting leaves no shortcut at all.
void quake_hotkey_apply(Shell& app, const fs::path& folder) {
    app.global_shortcut_clear();
    auto setting = quake_setting(folder);
    if (!setting) return;
    const std::string text(trim_ascii(*setting));
    if (text.empty()) return;
    auto normal = quake_combo_normalise(text);
    if (!normal) {
        write_log_line("[quake] not a whole shortcut yet: " + text);
        return;
    }
    auto chord = key_chord_parse(*normal);
    if (!chord) {
        write_log_line("[quake] combo not understood: " + text);
        return;
    }
    Shell* shell_ptr = &app;
    // Key releases arrive with pressed false and are ignored. The callback holds a pointer, so app
    // must stay alive while the shortcut is registered.
    auto taken = app.global_shortcut_register(*chord, [shell_ptr](bool pressed) {
        if (pressed) quake_toggle(*shell_ptr);
    });
    if (!taken) write_log_line("[quake] shortcut " + text + " is taken by the system: " + taken.error());
}

void quake_hotkey_apply(Shell& app) { quake_hotkey_apply(app, settings_folder()); }

}  // namespace sorvin
