// JSON for the whole core. nlohmann::json keeps object members in ascending
// key order, which is the order every file the core writes must have.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace sorvin {

using Json = nlohmann::json;

// The form of settings and window files: two-space indentation, one final line feed.
std::string json_pretty(const Json& value);

// The form of event-log lines and payloads: no white space, no line feed.
std::string json_compact(const Json& value);

// Parses text; the error names what went wrong ("expected value at line 1 column 3").
Result<Json> json_parse(std::string_view text);

// The value at `keys` inside nested objects, or null when a step is not an
// object or lacks its key.
const Json* json_at(const Json& value, std::initializer_list<std::string_view> keys);

// Merges `patch` into `target`: when either is not an object the patch
// replaces the target; otherwise each member is merged recursively. A null in
// the patch is stored as null; it never removes a member.
void json_merge_patch(Json& target, const Json& patch);

}  // namespace sorvin
