// JSON written as text in a test, and the shipped default files as JSON.
#pragma once

#include <string_view>

#include "base/json.hpp"
#include "config/shipped.hpp"

namespace sorvin::test {

inline Json J(std::string_view text) { return Json::parse(text); }

inline Json shipped(std::string_view name) { return Json::parse(*shipped_default_text(name)); }

}  // namespace sorvin::test
