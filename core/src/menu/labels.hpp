// The text of every menu item that carries an action id, in English by fixed
// rules and tables, then through the interface language's table.
#pragma once

#include <string>
#include <string_view>

#include "base/json.hpp"

namespace sorvin {

// tr(x): the translations' member x when it is a text, else x.
std::string tr(const Json& translations, std::string_view english);

// The label of an action id. `shipped_agents` is the shipped agents.json
// document (agent labels come from it, never from the person's file).
std::string menu_label(std::string_view action, const Json& translations, const Json& shipped_agents);

}  // namespace sorvin
