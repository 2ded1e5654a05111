// Small text helpers shared across modules.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace sorvin {

// True when the bytes are well-formed UTF-8 (no overlongs, no surrogates).
bool is_utf8(std::string_view bytes);

// An environment variable as UTF-8 text; unset or not UTF-8 gives nothing.
std::optional<std::string> env_utf8(const char* name);

// The longest beginning of `text` of at most `max_bytes` that ends on a
// character boundary.
std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes);

// Leading and trailing ASCII white space removed.
std::string_view trim_ascii(std::string_view text);

}  // namespace sorvin
