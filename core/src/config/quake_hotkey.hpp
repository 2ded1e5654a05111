// The show-and-hide key: one system-wide combination named in settings.json
// ("window" → "quakeKey"). Pressed anywhere, it brings the program's window
// forward, or hides it when it is already in front. Problems with the setting
// go to the app log under "[quake]" and never to the window.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "ipc/shell.hpp"

namespace sorvin {

// Drops the key registered before, then reads the setting and registers it.
// Runs at set-up and after every reload of the configuration; never fails.
void quake_hotkey_apply(Shell& app);
void quake_hotkey_apply(Shell& app, const std::filesystem::path& folder);

// The setting in the shell's form ("cmd + shift + k" → "Super+Shift+K"), or
// nothing when it is not a whole shortcut: no empty part, at least one
// modifier word and exactly one other part.
std::optional<std::string> quake_combo_normalise(std::string_view trimmed);

// What a press does: hides the window in front (and the application when no
// window stays visible), else shows and focuses the target window.
void quake_toggle(Shell& app);

}  // namespace sorvin
