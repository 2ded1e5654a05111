// The signed-in Claude account's model catalogue, as Claude Code caches it,
// and what the model menus make of Claude model ids: a family word with its
// version numbers, and the effort levels each model offers. Only Claude
// Code's files and this process's environment are read; nothing is written,
// cached or reported: what cannot be read just leaves its part empty.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"

namespace sorvin {

// A Claude model id read as a family and its version ("opus", {4, 5}, "Opus 4.5").
struct ModelFamilyKey {
    std::string family;                  // "opus", "sonnet", "haiku" or "fable"
    std::vector<std::uint32_t> numbers;  // at least one
    std::string label;
};

// The version numbers of an id: its pieces (split at "-", "." and "_", after
// the first "[" is cut and the id lower-cased) of one or two digits; a date
// of eight digits is not a version.
std::vector<std::uint32_t> model_version_numbers(std::string_view id);

// The family and version of an id, or nothing when it names no family or no version.
std::optional<ModelFamilyKey> model_family_key(std::string_view id);

// Whether version `a` is newer than `b`: the first differing number decides,
// and a longer list is newer than its own beginning (4.5 after 4).
bool version_newer(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b);

// The model entries of the signed-in account's newest cached catalogue
// (<claude home>/cache/model-catalog/<organisation>-…-cc.json), in their
// order; empty when signed out, when a cloud provider switch is on, or when
// no catalogue reads. `global` is Claude Code's parsed global configuration.
std::vector<Json> claude_account_catalog(const std::optional<Json>& global);

// Whether Claude Code is switched to a cloud provider (Bedrock or Vertex), by
// the environment first, else by the "env" of its settings.
bool claude_provider_switched(const std::optional<Json>& settings);

// {row value: [effort ids]} for the rows a catalogue entry is found for.
Json model_levels_of(const std::vector<std::string>& rows, const std::vector<Json>& catalog);

// Command: the effort levels of each Claude model row, from the account's catalogue.
Json agent_model_levels(std::vector<std::string> rows);

}  // namespace sorvin
