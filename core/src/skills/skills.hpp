// The skills an agent in a block can use: the project's own, the person's own
// (with families of three or more sharing a prefix), and those of installed
// plug-ins by marketplace, each read from a folder's SKILL.md front matter.
// Reads files and runs up to three read-only git queries; never fails: what
// cannot be read only leaves out what depended on it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"

namespace sorvin {

struct SkillItem {
    std::string name;
    std::string about;
    std::string command;  // "/name", or "/plugin:name" for a plug-in's skill
};

// One front-matter value as text: quotes taken off ('' inside single quotes is one ').
std::string front_matter_scalar(std::string_view value);

// The skill of one entry of a skills folder, or nothing without a readable UTF-8 SKILL.md.
std::optional<SkillItem> skill_from_folder(const std::filesystem::path& entry, const std::optional<std::string>& prefix);

// Every skill of a folder, sorted by name in byte order.
std::vector<SkillItem> skills_in_folder(const std::filesystem::path& folder, const std::optional<std::string>& prefix);

// The groups [{id, legacyIds?, name, items}] for an agent folder `home` whose
// folder inside a project is `dot` (".claude" or ".codex"), and a block folder.
Json skill_groups(const std::filesystem::path& home, const std::string& dot, const std::optional<std::string>& cwd);

// Command: "codex" lists Codex's skills, anything else Claude Code's.
Json agent_skills(std::optional<std::string> agent, std::optional<std::string> cwd);

}  // namespace sorvin
