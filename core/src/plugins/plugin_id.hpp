// What counts as a plug-in's id: the name of its folders and files.
#pragma once

#include <string_view>

#include "base/result.hpp"

namespace sorvin {

// 1 to 64 bytes of lower-case ASCII letters, digits, "_" and "-", the first a
// letter or digit, not ending in "-work-kept"; else the id in double quotes
// (escaped) followed by " is not a plugin id".
Status plugin_id_valid(std::string_view id);

}  // namespace sorvin
