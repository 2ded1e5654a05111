// Bringing files written by earlier releases up to date: settings.json (with
// the person's monitor skins), buttons.json and keys.json by their versions,
// and agents.json field by field against the shipped agents.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/json.hpp"

namespace sorvin {

// The settings version this release writes.
inline constexpr int settings_version_current = 12;

// Migrates a parsed settings.json in one pass and writes it back to
// `settings_path` when something changed (the skins/ folder beside it is
// converted too). A current file, or a value that is not an object, comes back
// unchanged and is not written. Never fails: failed writes are ignored and the
// migrated value is returned all the same.
Json settings_migrate(const Json& settings, const std::filesystem::path& settings_path);

// One button group rebuilt from the shipped group S.groups[group] followed by
// the person's own additions from P.groups[group]; the person's copies of
// shipped buttons and of S.retired ids are left out.
Json retired_ids_drop(const Json& shipped, const Json& person, std::string_view group);

// The buttons without the four ids that no longer exist ("read", "agent",
// "dictate", "sep-voice").
Json old_button_ids_drop(const Json& buttons);

// The person's buttons.json value (null when missing) upgraded against the
// shipped one; an object of the shipped version or newer is kept as it is.
Json buttons_upgrade(const Json& shipped, const Json& person);

// The person's keys.json value (null when missing) with retired actions
// removed and, when older than the shipped file, the bindings added since its
// version (a key the person bound is never taken over).
Json keys_upgrade(const Json& shipped, const Json& person);

// The shipped agents (without their "retired" list) with the person's agents
// over them: retired ids dropped, a new id kept whole, a shipped agent merged
// field by field except for fields still holding an earlier shipped value.
Json agents_merge(const Json& shipped, const Json& person);

// Whether `value` is one of the earlier shipped values of this agent's field.
bool agent_field_earlier_value(std::string_view agent, std::string_view field, const Json& value);

}  // namespace sorvin
