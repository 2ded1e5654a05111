// Backup of the settings folder to an archive the person picks, and restore
// from such an archive.
//
// A restore accepts only an archive that looks like a settings backup and is
// safe to unpack; every check runs before anything is written. It unpacks
// beside the settings folder, then swaps the shareable entries in while this
// machine's own entries (the workspaces' state and history files too) stay,
// keeping the replaced entries in a dated folder beside it (at most three are
// kept). Any failure during the swap puts the folder back as it was. The
// archive's bytes are written as they are; the folder watcher reloads them.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "base/result.hpp"

namespace sorvin {

// Writes the archive of `folder` to `to` (a full path); answers the path written.
Result<std::string> config_backup(const std::filesystem::path& folder, const std::string& to);

// Restores `folder` from the archive `from` (a full path); answers the kept
// folder's path (empty when there was no folder to replace), followed by the
// notes of the checks that cleared a shell or agent lines.
Result<std::string> config_restore(const std::filesystem::path& folder, const std::string& from);

// The steps of a restore, in the order they run after the unpacking into
// `staging`. The swap answers the kept folder (none when `folder` did not
// exist); after a failure every entry is back where it was.
Result<std::optional<std::filesystem::path>> restore_swap(const std::filesystem::path& folder, const std::filesystem::path& staging,
                                 const std::filesystem::path& parent, const std::string& name);
std::optional<std::string> restore_shell_check(const std::filesystem::path& folder,
                                               const std::optional<std::filesystem::path>& kept);
std::optional<std::string> restore_agent_lines_check(const std::filesystem::path& folder,
                                                     const std::optional<std::filesystem::path>& kept);
void restore_keep_remote(const std::filesystem::path& folder, const std::optional<std::filesystem::path>& kept);
// Leaves the three most recently modified kept folders beside the folder.
void restore_prune(const std::filesystem::path& parent, const std::string& name);

// The commands, on this instance's settings folder, on the blocking pool.
Result<std::string> config_backup_command(std::string to);
Result<std::string> config_restore_command(std::string from);

}  // namespace sorvin
