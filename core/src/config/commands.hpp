// The commands through which the interface changes the person's settings
// files. Every path is relative to the settings folder and checked first.
// The functions taking a folder are the commands' bodies; the interface's
// commands pass settings_folder().
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "ipc/commands.hpp"
#include "base/json.hpp"
#include "base/result.hpp"

namespace sorvin {

// The settings folder joined with `rel`, or "bad path" when `rel` contains ".."
// anywhere or begins with "/".
Result<std::filesystem::path> settings_path_checked(const std::filesystem::path& folder, std::string_view rel);

// The write shared by config_write and config_merge: settings.json loses its
// retired keys and null skill shortcuts, the value is written with two-space
// indentation and a final line feed (skipped when the file already holds
// exactly that text), and switching usage counts off is honoured at once.
Status settings_body_write(const std::filesystem::path& folder, const std::filesystem::path& path,
                           std::string_view rel, Json value);

// Whether `current` still holds every value `expected` names (a missing member
// counts as null; members `expected` does not name are not looked at).
bool settings_expected_match(const Json& expected, const Json& current);

// All of config_merge's work: read, check against `expected`, merge, write.
Status settings_merge_patch(const std::filesystem::path& folder, std::string_view rel, const Json& patch,
                            const std::optional<Json>& expected);

Status config_write(const std::filesystem::path& folder, std::string_view rel, const Json& body);
Status config_merge(const std::filesystem::path& folder, std::string_view rel, const Json& patch,
                    const std::optional<Json>& expected);
// Deletes the person's copy so the shipped default applies again; a missing
// file counts as done.
Status config_reset(const std::filesystem::path& folder, std::string_view rel);
// "sorvin-settings-" + today's UTC date (YYYY-MM-DD) + ".zip".
std::string config_backup_name();
// Opens a file of the settings folder in the person's default program and
// answers at once; "no such file" unless it is a regular file.
Status open_config(const std::filesystem::path& folder, std::string_view rel);

// Hands a path to the desktop opener (xdg-open) without waiting for it; fails
// with the system's sentence when there is no opener. The caller has checked
// what the path names.
Status open_with_desktop(const std::string& target);
// signal.json (null when missing or not JSON) with `mine` set for the caller.
Json signal_read(const std::filesystem::path& folder, std::string_view caller);

// config_load with `mine` marked on the signal for the calling window.
Result<Json> config_read(const std::filesystem::path& folder, std::string_view caller);

// The interface's commands as the command table binds them, on this
// instance's settings folder.
Result<Json> config_read_command(const Caller& caller);
Status config_write_command(std::string rel, Json body);
Status config_merge_command(std::string rel, Json patch, std::optional<Json> expected);
Status config_reset_command(std::string rel);
Status open_config_command(std::string rel);
Json signal_read_command(const Caller& caller);

}  // namespace sorvin
