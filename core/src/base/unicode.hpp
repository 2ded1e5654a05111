// Unicode facts that the text helpers cannot settle with ASCII rules alone:
// which characters count as letters or digits in any script, full lower-case
// mapping, and walking UTF-8 text by characters. ICU answers them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace sorvin {

// Alphabetic (the Unicode property) or numeric (decimal, letter or other numbers).
bool is_alphanumeric(char32_t c);

// The text lower-cased by the full Unicode mapping (one character may become
// several); invalid UTF-8 is replaced first.
std::string lower_full(std::string_view text);

// The character at `i` and the byte after it; an invalid sequence reads as
// U+FFFD and one byte.
char32_t utf8_next(std::string_view text, std::size_t& i);

// Appends one character as UTF-8.
void utf8_append(std::string& out, char32_t c);

// The first `n` characters (not bytes) of valid UTF-8 text.
std::string_view utf8_first_chars(std::string_view text, std::size_t n);

// Characters (not bytes) of valid UTF-8 text.
std::size_t utf8_char_count(std::string_view text);

// FNV-1a over the bytes, 64 and 32 bits.
std::uint64_t fnv1a64(std::string_view bytes);
std::uint32_t fnv1a32(std::string_view bytes);

}  // namespace sorvin
