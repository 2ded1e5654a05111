// What an agent's menus can offer and what it is set to, read from the agent
// programs' own files and never from the programs themselves: Claude Code's
// settings, global configuration and cached catalogues, Codex's config.toml
// and models cache, Ollama's manifests; and the person's past Claude Code
// conversations of a folder, read through the transcript readers every
// session list shares. Nothing is written or remembered between calls; a
// missing, unreadable or malformed file only leaves its part of an answer
// empty or null.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"
#include "ipc/commands.hpp"
#include "transcript/claude_sessions.hpp"

namespace sorvin {

// One choice of an agent menu: a model, an effort level or a slash command.
struct OptionRow {
    std::string value;                            // typed or stored when chosen
    std::string label;                            // shown
    std::optional<std::string> about;             // its description, when it has one
    std::optional<std::vector<std::string>> on;   // the models it applies to, when limited
};

// {"value", "label"} with "about" and "on" only when present.
Json option_row_json(const OptionRow& row);
Json option_rows_json(const std::vector<OptionRow>& rows);

// ---- Claude's model menu ----

// The model ids the status records of `folder` name ("model"."id"), in listing order.
std::vector<std::string> status_model_ids(const std::filesystem::path& folder);

// The model menu of a Claude block: "opus[1m]" first, then the account's
// other families and Claude Code's cached options (kept only when they
// mention one of `known`, when given), "sonnet" and "haiku" last. `ids` are
// the status records' model ids; `global` Claude Code's global configuration.
std::vector<OptionRow> claude_model_rows(std::vector<std::string> ids, const std::optional<Json>& global,
                                         const std::vector<Json>& catalog,
                                         const std::optional<std::vector<std::string>>& known);

// The row of a model family built from its catalogue entry, worded after the
// cached option of that family when one is given.
OptionRow catalog_model_row(const std::string& family, const Json& entry, const std::optional<OptionRow>& cached);

// The slash commands every Claude menu offers.
std::vector<OptionRow> claude_command_rows();

// The model and effort Claude Code's settings name (either may be null).
std::pair<Json, Json> claude_settings_choice(const std::optional<Json>& settings);

// ---- Codex and Ollama ----

// The top-level text of `key` in a config.toml ("model", "model_reasoning_effort"):
// a string as it reads, a number, boolean or date as written.
std::optional<std::string> codex_config_value(std::string_view toml_text, std::string_view key);

// Listed models of Codex's models cache; an entry whose "visibility" is a
// text other than "list" is hidden.
std::vector<OptionRow> codex_cache_models(const Json& cache);

// One row per effort level, each "on" the models offering it; the chosen
// model's levels come first, in its own order.
std::vector<OptionRow> codex_effort_rows(const Json& cache, const std::optional<std::string>& chosen);

// The names of the installed Ollama models under `manifests`
// (host/namespace/model/tag), sorted, without repeats.
std::vector<std::string> ollama_model_names(const std::filesystem::path& manifests);

// Command: the menus of one agent ("claude" when absent, "codex", "ollama"):
// {"models", "commands", "efforts", "model", "effort"}. `cwd` is not used.
Json agent_options(std::optional<std::string> agent, std::optional<std::string> model,
                   std::optional<std::string> cwd, std::optional<std::vector<std::string>> known);

// ---- past Claude conversations ----

// Claude Code's project folder name of a working folder: every character
// other than an ASCII letter or digit becomes one "-".
std::string claude_project_folder_name(std::string_view cwd);

// The `limit` newest conversations of `cwd` under `home`/.claude/projects.
std::vector<SessionItem> claude_sessions_of(const std::filesystem::path& home, std::string_view cwd, std::size_t limit);

// Command: the folder's past conversations, newest first (12 unless `limit` says).
Json agent_sessions(std::string cwd, std::optional<Count> limit);

}  // namespace sorvin
