// Small text helpers shared across modules.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sorvin {

// True when the bytes are well-formed UTF-8 (no overlongs, no surrogates).
bool is_utf8(std::string_view bytes);

// An environment variable as UTF-8 text; unset or not UTF-8 gives nothing.
std::optional<std::string> env_utf8(const char* name);

// The longest beginning of `text` of at most `max_bytes` that ends on a
// character boundary.
std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes);

// The text with ASCII capitals made small; every other byte kept as it is.
std::string ascii_lower(std::string_view text);

// Leading and trailing ASCII white space removed.
std::string_view trim_ascii(std::string_view text);

// Leading and trailing characters for which `strip` is true removed. Bytes that
// are not well-formed UTF-8 are never stripped and stop the trim at that end.
std::string_view trim_code_points(std::string_view text, bool (*strip)(char32_t));

// True for the characters Unicode calls white space (U+0085 and U+00A0 among them).
bool is_unicode_white_space(char32_t c);

// Leading and trailing Unicode white space removed.
std::string_view trim_white_space(std::string_view text);

// Trailing Unicode white space removed (the start is kept as it is).
std::string_view trim_white_space_end(std::string_view text);

// The words between runs of Unicode white space.
std::vector<std::string_view> split_white_space(std::string_view text);

}  // namespace sorvin
