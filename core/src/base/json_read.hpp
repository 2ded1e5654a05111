// Readings for walks over JSON files that other programs write, where a value
// of the wrong shape is simply absent rather than an error.
#pragma once

#include <string>
#include <string_view>

#include "base/json.hpp"

namespace sorvin {

// The member `key`, or null when `value` is no object or lacks it.
const Json& json_member(const Json& value, std::string_view key);

// A string's text; empty for anything else.
std::string_view json_string_text(const Json& value);

// The member `key` when it is a string, else null (an empty text stays
// apart from a missing one).
const std::string* json_text_member(const Json& value, std::string_view key);

// Whether the value is the boolean true itself.
bool json_true(const Json& value);

}  // namespace sorvin
