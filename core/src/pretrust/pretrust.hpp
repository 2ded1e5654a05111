// Member copies: the word a member's name gives for its copy's folder and
// branch. (Placing copies and their pre-trust join this module.)
#pragma once

#include <string>
#include <string_view>

namespace sorvin {

// Lower case, letters and digits of any script kept, every other run of
// characters one dash, dashes trimmed at both ends, at most 40 characters;
// "member" when nothing is left. Never empty.
std::string member_slug(std::string_view name);

}  // namespace sorvin
