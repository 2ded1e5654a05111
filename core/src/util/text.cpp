/*
 * Checks and trims UTF-8 and ASCII text without allocating, except env_utf8, which copies an
 * environment variable only when it is valid UTF-8. is_utf8 is the gate env_utf8 uses; utf8_prefix
 * and trim_ascii return views into the caller's text, so the result lives only as long as that
 * text.
 */
#include "util/text.hpp"

#include <cstdlib>

namespace sorvin {

// Decodes each multibyte sequence into cp so that overlong forms and out-of-range values can be
// rejected as well as bad byte patterns.
bool is_utf8(std::string_view s) {
    std::size_t i = 0;
    const std::size_t n = s.size();
    while (i < n) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) { ++i; continue; }
        std::size_t len;
        unsigned cp;
        if ((c & 0xE0) == 0xC0) { len = 2; cp = c & 0x1F; }
        else if ((c & 0xF0) == 0xE0) { len = 3; cp = c & 0x0F; }
        else if ((c & 0xF8) == 0xF0) { len = 4; cp = c & 0x07; }
        else return false;
        if (i + len > n) return false;
        for (std::size_t k = 1; k < len; ++k) {
            unsigned char cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Overlong encodings are refused, e.g. C0 80 decodes to 0, below 0x80, so it is not valid.
        if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000)) return false;
        // Surrogates such as ED A0 80 (0xD800) fail, as do F5 to F7 leads, whose values pass
        // 0x10FFFF.
        if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += len;
    }
    return true;
}

std::optional<std::string> env_utf8(const char* name) {
    const char* v = std::getenv(name);
    if (v == nullptr) return std::nullopt;
    std::string_view value(v);
    if (!is_utf8(value)) return std::nullopt;
    return std::string(value);
}

std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes) {
    if (text.size() <= max_bytes) return text;
    // Indexing text[max_bytes] is in range because the text is longer here; e.g. "é" (C3 A9) with
    // max_bytes 1 steps back to 0 and yields "".
    std::size_t end = max_bytes;
    // Step back over continuation bytes so the cut lands before a lead byte.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

std::string_view trim_ascii(std::string_view text) {
    constexpr std::string_view ws = " \t\n\r\f\v";
    auto b = text.find_first_not_of(ws);
    if (b == std::string_view::npos) return {};
    auto e = text.find_last_not_of(ws);
    return text.substr(b, e - b + 1);
}

}  // namespace sorvin
