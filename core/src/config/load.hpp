// The whole configuration at once: the person's settings files read over the
// shipped defaults, older files brought up to date, files that do not parse
// reported and left alone. Nothing is cached: every load reads the folder afresh.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"

namespace sorvin {

struct StartFolderMoved {
    std::string from;  // the configured shell.cwd, trimmed of white space
    std::string to;    // the same folder under this home
};

// What config_read answers. Each member is the JSON the interface receives.
struct ConfigBundle {
    Json themes = Json::object();  // id -> theme; the person's files over the shipped ones
    Json skins = Json::object();
    Json looks = Json::object();
    Json buttons;   // buttons.json, upgraded when older than the shipped file
    Json agents;    // the shipped agents merged with agents.json
    Json settings;  // settings.json as the migration returns it
    Json keys;      // keys.json, cleaned and upgraded
    Json signal;    // signal.json as read; null when missing or unreadable
    // Names of the files that exist but do not parse, in the order buttons,
    // agents, settings, keys, signal.
    std::vector<std::string> unreadable;
    std::string home;  // HOME, else USERPROFILE, else ""
    std::optional<StartFolderMoved> start_folder_moved;

    // The bundle as one JSON object (members sorted by name; startFolderMoved
    // only when present).
    Json to_json() const;
};

// Loads the configuration of the settings folder. Runs the shipped-files
// installation first and fails only when that fails (with its error's text).
// Blocking: reads, and may write upgraded buttons.json, keys.json and
// settings.json back.
Result<ConfigBundle> config_load();
Result<ConfigBundle> config_load(const std::filesystem::path& folder);

// Parses a settings file's text; a failure reads "{message} at line {l} column {c}".
Result<Json> settings_json_parse(std::string_view text);

// Whether a record belongs to the calling window. An origin "label:digits"
// whose label is an open window decides by that label; otherwise the owner
// decides; otherwise only "main" takes it.
bool colon_prefix_match(const std::optional<std::string>& origin, std::string_view caller,
                        const std::optional<std::string>& owner,
                        const std::vector<std::string>& open_labels);

// When `signal` is an object, sets its member `mine` by colon_prefix_match of
// its `from` text against the caller.
void signal_mine_mark(Json& signal, std::string_view caller, const std::optional<std::string>& owner,
                      const std::vector<std::string>& open_labels);

// The same with the owner and the open windows taken from the window shell.
void signal_mine_mark(Json& signal, std::string_view caller);

}  // namespace sorvin
