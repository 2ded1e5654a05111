/*
 * Answers Unicode questions through ICU: whether a code point is a letter or number, full
 * lower-casing of UTF-8 text, stepping through UTF-8 one code point at a time, and FNV-1a hashes
 * of raw bytes. lower_full converts to UTF-16 and back because ICU's case mapping works on UTF-16.
 * The walking helpers share utf8_next's rule that an invalid byte sequence counts as one
 * character.
 */
#include "base/unicode.hpp"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <vector>

#include "base/utf8_decode.hpp"

namespace sorvin {

// Letters come from the Alphabetic property, and digits, Roman numerals and other numbers from the
// general category, so punctuation and symbols answer false.
bool is_alphanumeric(char32_t c) {
    const auto cp = static_cast<UChar32>(c);
    if (u_hasBinaryProperty(cp, UCHAR_ALPHABETIC)) return true;
    const auto type = u_charType(cp);
    return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

std::string lower_full(std::string_view text) {
    const std::string valid = utf8_lossy(text);
    if (valid.empty()) return {};
    UErrorCode status = U_ZERO_ERROR;
    int32_t wide_len = 0;
    // Preflight call: with no buffer, ICU stores the needed UTF-16 length and sets an overflow
    // error, which is reset before the real call.
    u_strFromUTF8(nullptr, 0, &wide_len, valid.data(), static_cast<int32_t>(valid.size()), &status);
    status = U_ZERO_ERROR;
    std::vector<UChar> wide(static_cast<std::size_t>(wide_len) + 1);
    u_strFromUTF8(wide.data(), static_cast<int32_t>(wide.size()), &wide_len, valid.data(),
                  static_cast<int32_t>(valid.size()), &status);
    if (U_FAILURE(status)) return valid;
    // Lower case can grow the text (İ becomes two characters): ask for the size first.
    status = U_ZERO_ERROR;
    // The empty locale name asks for the root rules, so the result does not depend on the user's
    // language.
    const int32_t lower_len = u_strToLower(nullptr, 0, wide.data(), wide_len, "", &status);
    std::vector<UChar> lower(static_cast<std::size_t>(lower_len) + 1);
    status = U_ZERO_ERROR;
    u_strToLower(lower.data(), static_cast<int32_t>(lower.size()), wide.data(), wide_len, "", &status);
    if (U_FAILURE(status)) return valid;
    int32_t out_len = 0;
    status = U_ZERO_ERROR;
    u_strToUTF8(nullptr, 0, &out_len, lower.data(), lower_len, &status);
    // The string is sized exactly, with no room for a terminator; ICU then only warns, and
    // U_FAILURE does not count a warning.
    std::string out(static_cast<std::size_t>(out_len), '\0');
    status = U_ZERO_ERROR;
    u_strToUTF8(out.data(), out_len, &out_len, lower.data(), lower_len, &status);
    if (U_FAILURE(status)) return valid;
    return out;
}

char32_t utf8_next(std::string_view text, std::size_t& i) {
    auto at = static_cast<int32_t>(i);
    UChar32 c = 0;
    U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), at, static_cast<int32_t>(text.size()), c);
    i = static_cast<std::size_t>(at);
    return c < 0 ? U'\uFFFD' : static_cast<char32_t>(c);
}

void utf8_append(std::string& out, char32_t c) {
    uint8_t buf[4];
    int32_t n = 0;
    UBool error = false;
    U8_APPEND(buf, n, 4, static_cast<UChar32>(c), error);
    // A surrogate or a value above U+10FFFF sets error, and nothing is appended.
    if (error) return;
    out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
}

std::string_view utf8_first_chars(std::string_view text, std::size_t n) {
    std::size_t i = 0;
    // Example: n = 2 over "héllo" stops after 3 bytes and returns "hé".
    for (std::size_t k = 0; k < n && i < text.size(); ++k) utf8_next(text, i);
    return text.substr(0, i);
}

std::size_t utf8_char_count(std::string_view text) {
    std::size_t i = 0, n = 0;
    while (i < text.size()) {
        utf8_next(text, i);
        ++n;
    }
    return n;
}

std::uint64_t fnv1a64(std::string_view bytes) {
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (unsigned char b : bytes) {
        h ^= b;
        h *= 0x100000001b3ull;
    }
    return h;
}

std::uint32_t fnv1a32(std::string_view bytes) {
    std::uint32_t h = 2166136261u;
    for (unsigned char b : bytes) {
        h ^= b;
        h *= 16777619u;
    }
    return h;
}

}  // namespace sorvin
