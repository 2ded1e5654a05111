/*
 * UTF-8 validation and trimming helpers that work on string views of the caller's text. decode_at
 * is the single decoder behind validation, trimming and word splitting. Everywhere except is_utf8,
 * a malformed byte is treated as a one-byte character that is never white space, so it is kept in
 * place.
 */
#include "base/text.hpp"

#include <cstdlib>

namespace sorvin {

std::optional<std::string> env_utf8(const char* name) {
    const char* v = std::getenv(name);
    if (v == nullptr) return std::nullopt;
    std::string_view value(v);
    // Unset and malformed values both give nullopt, so the caller cannot tell them apart.
    if (!is_utf8(value)) return std::nullopt;
    return std::string(value);
}

std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes) {
    if (text.size() <= max_bytes) return text;
    std::size_t end = max_bytes;
    // Step back over continuation bytes so the cut lands before a lead byte.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

namespace {

// Decodes the well-formed character starting at `i`; its length is 0 when the
// bytes there are not one.
struct Decoded {
    char32_t cp = 0;
    std::size_t len = 0;
};

Decoded decode_at(std::string_view s, std::size_t i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // ASCII is a single byte. Below, the lead byte sets the length, and lone continuation bytes
    // and bytes F8 to FF are rejected.
    if (c < 0x80) return {c, 1};
    std::size_t len;
    char32_t cp;
    if ((c & 0xE0) == 0xC0) { len = 2; cp = c & 0x1F; }
    else if ((c & 0xF0) == 0xE0) { len = 3; cp = c & 0x0F; }
    else if ((c & 0xF8) == 0xF0) { len = 4; cp = c & 0x07; }
    else return {};
    // A sequence cut short by the end of the text is malformed.
    if (i + len > s.size()) return {};
    for (std::size_t k = 1; k < len; ++k) {
        unsigned char cc = static_cast<unsigned char>(s[i + k]);
        if ((cc & 0xC0) != 0x80) return {};
        cp = (cp << 6) | (cc & 0x3F);
    }
    // Overlong forms are rejected: C0 80 decodes to 0 with length 2, below 0x80, so it fails.
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000)) return {};
    // Values above U+10FFFF and the surrogates D800 to DFFF are not characters.
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {};
    return {cp, len};
}

}  // namespace

bool is_utf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        std::size_t len = decode_at(s, i).len;
        if (len == 0) return false;
        i += len;
    }
    return true;
}

std::string_view trim_code_points(std::string_view text, bool (*strip)(char32_t)) {
    // Walk forward once, remembering where the last kept character ends, so the
    // end of the text needs no backward decoding.
    std::size_t i = 0;
    std::size_t begin = text.size();
    std::size_t end = 0;
    bool leading = true;
    while (i < text.size()) {
        Decoded d = decode_at(text, i);
        // A malformed byte counts as one byte and is never strippable, so it ends the trim at that
        // side.
        std::size_t len = d.len == 0 ? 1 : d.len;
        bool strippable = d.len != 0 && strip(d.cp);
        if (!strippable) {
            if (leading) {
                begin = i;
                leading = false;
            }
            end = i + len;
        }
        i += len;
    }
    // When nothing is kept, including an empty text, the result is an empty view at the text's
    // end.
    if (leading) return text.substr(text.size());
    return text.substr(begin, end - begin);
}

bool is_unicode_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

std::string_view trim_white_space(std::string_view text) {
    return trim_code_points(text, is_unicode_white_space);
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string_view trim_ascii(std::string_view text) {
    constexpr std::string_view ws = " \t\n\r\f\v";
    auto b = text.find_first_not_of(ws);
    // All white space, or an empty text, gives a default empty view rather than one inside the
    // text.
    if (b == std::string_view::npos) return {};
    auto e = text.find_last_not_of(ws);
    return text.substr(b, e - b + 1);
}

std::string_view trim_white_space_end(std::string_view text) {
    std::string_view kept = trim_white_space(text);
    if (kept.empty()) return text.substr(0, 0);
    // The kept part's end is measured from the start of the text. For "  a  " the kept "a" ends at
    // offset 3, giving "  a".
    return text.substr(0, static_cast<std::size_t>(kept.data() + kept.size() - text.data()));
}

std::vector<std::string_view> split_white_space(std::string_view text) {
    std::vector<std::string_view> words;
    std::size_t i = 0, start = 0;
    bool in_word = false;
    while (i < text.size()) {
        Decoded d = decode_at(text, i);
        const std::size_t len = d.len == 0 ? 1 : d.len;
        const bool space = d.len != 0 && is_unicode_white_space(d.cp);
        // For "a  b" a word ends at the first space and the next starts at "b", giving "a" and
        // "b". Runs of spaces give no empty words.
        if (space && in_word) words.push_back(text.substr(start, i - start));
        if (!space && !in_word) start = i;
        in_word = !space;
        i += len;
    }
    if (in_word) words.push_back(text.substr(start));
    return words;
}

}  // namespace sorvin
