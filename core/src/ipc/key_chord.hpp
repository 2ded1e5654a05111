// A system-wide key combination as the window shell registers it: modifiers
// and one key. The text form is "Super+Shift+K": parts joined by "+", the
// modifiers Super, Control, Shift and Alt, and a key name in upper case.
#pragma once

#include <string>
#include <string_view>

#include "base/result.hpp"

namespace sorvin {

struct KeyChord {
    bool super = false;
    bool control = false;
    bool shift = false;
    bool alt = false;
    std::string key;  // "K", "7", "F12", "SPACE", "ENTER", "MINUS", ...
    bool operator==(const KeyChord&) const = default;
};

// Parses a combination; fails for a part it does not know, a missing key or
// more than one key. Modifier and key names are read in any case.
Result<KeyChord> key_chord_parse(std::string_view text);

// "Super+Shift+K".
std::string key_chord_text(const KeyChord& chord);

}  // namespace sorvin
