/*
 * Parses a key combination written as parts joined by '+' into a KeyChord of four modifier flags
 * and one canonical key name, and writes a chord back as text. Each part is trimmed and
 * upper-cased before matching, so case does not matter and the spellings in named_keys all reach
 * one name. For example, "ctrl + shift + f5" gives control and shift set with key "F5", which
 * key_chord_text writes as "Control+Shift+F5".
 */
#include "ipc/key_chord.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>
#include <utility>

#include "base/text.hpp"

namespace sorvin {
namespace {

// Bytes go through unsigned char so that toupper never sees a negative value; only ASCII letters
// change.
std::string upper(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return out;
}

// Key names the shell can grab, with the other spellings they go by.
constexpr std::array<std::pair<std::string_view, std::string_view>, 49> named_keys{{
    {"SPACE", "SPACE"},       {"ENTER", "ENTER"},         {"RETURN", "ENTER"},      {"TAB", "TAB"},
    {"ESCAPE", "ESCAPE"},     {"ESC", "ESCAPE"},          {"BACKSPACE", "BACKSPACE"}, {"DELETE", "DELETE"},
    {"INSERT", "INSERT"},     {"HOME", "HOME"},           {"END", "END"},           {"PAGEUP", "PAGEUP"},
    {"PAGEDOWN", "PAGEDOWN"}, {"UP", "UP"},               {"DOWN", "DOWN"},         {"LEFT", "LEFT"},
    {"RIGHT", "RIGHT"},       {"ARROWUP", "UP"},          {"ARROWDOWN", "DOWN"},    {"ARROWLEFT", "LEFT"},
    {"ARROWRIGHT", "RIGHT"},  {"MINUS", "MINUS"},         {"-", "MINUS"},           {"EQUAL", "EQUAL"},
    {"=", "EQUAL"},           {"COMMA", "COMMA"},         {",", "COMMA"},           {"PERIOD", "PERIOD"},
    {".", "PERIOD"},          {"SLASH", "SLASH"},         {"/", "SLASH"},           {"BACKSLASH", "BACKSLASH"},
    {"\\", "BACKSLASH"},      {"SEMICOLON", "SEMICOLON"}, {";", "SEMICOLON"},       {"QUOTE", "QUOTE"},
    {"'", "QUOTE"},           {"BACKQUOTE", "BACKQUOTE"}, {"`", "BACKQUOTE"},       {"BRACKETLEFT", "BRACKETLEFT"},
    {"[", "BRACKETLEFT"},     {"BRACKETRIGHT", "BRACKETRIGHT"}, {"]", "BRACKETRIGHT"}, {"PRINTSCREEN", "PRINTSCREEN"},
    {"PAUSE", "PAUSE"},       {"CAPSLOCK", "CAPSLOCK"},   {"SCROLLLOCK", "SCROLLLOCK"}, {"NUMLOCK", "NUMLOCK"},
    {"MENU", "MENU"},
}};

// The part arrives already upper-cased. It accepts a single letter or digit as it stands, F1
// through F24, or a name or alias from named_keys. F0 and F25 fail the range check, and F05 fails
// the leading-zero check.
std::optional<std::string> key_name(const std::string& part) {
    if (part.size() == 1 && std::isalnum(static_cast<unsigned char>(part[0]))) return part;
    if (part.size() >= 2 && part.size() <= 3 && part[0] == 'F' &&
        std::all_of(part.begin() + 1, part.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        int n = std::stoi(part.substr(1));
        if (n >= 1 && n <= 24 && part[1] != '0') return part;
    }
    for (const auto& [name, canonical] : named_keys) {
        if (part == name) return std::string(canonical);
    }
    return std::nullopt;
}

}  // namespace

Result<KeyChord> key_chord_parse(std::string_view text) {
    KeyChord chord;
    bool have_key = false;
    std::size_t start = 0;
    // An empty text, a leading or trailing '+', or "++" produces an empty part and fails. With no
    // '+' left, npos as the length takes the rest of the text.
    for (;;) {
        std::size_t plus = text.find('+', start);
        // "+" alone cannot name the plus key here: it separates the parts.
        std::string part = upper(trim_ascii(text.substr(start, plus == std::string_view::npos ? plus : plus - start)));
        if (part.empty()) return fail("a part of the combination is empty");
        if (part == "SUPER" || part == "CMD" || part == "COMMAND" || part == "META") {
            chord.super = true;
        } else if (part == "CONTROL" || part == "CTRL") {
            chord.control = true;
        } else if (part == "SHIFT") {
            chord.shift = true;
        } else if (part == "ALT" || part == "OPTION" || part == "OPT") {
            chord.alt = true;
        } else {
            auto key = key_name(part);
            if (!key) return fail("unknown key " + part);
            // Repeating a modifier only sets its flag again, but a second key such as "A+B" is
            // refused. An unknown part is reported before a duplicate one.
            if (have_key) return fail("more than one key in the combination");
            chord.key = *key;
            have_key = true;
        }
        if (plus == std::string_view::npos) break;
        start = plus + 1;
    }
    // A text of modifiers only, such as "Ctrl+Shift", fails here.
    if (!have_key) return fail("the combination has no key");
    return chord;
}

// Modifiers are always written in the order Super, Control, Shift, Alt, whatever order they were
// parsed in, each followed by '+', with the key last.
std::string key_chord_text(const KeyChord& chord) {
    std::string out;
    for (auto [on, name] : {std::pair{chord.super, "Super"}, std::pair{chord.control, "Control"},
                            std::pair{chord.shift, "Shift"}, std::pair{chord.alt, "Alt"}}) {
        if (on) out += std::string(name) + "+";
    }
    return out + chord.key;
}

}  // namespace sorvin
