// The settings archive: one ZIP file of the settings folder's shareable
// entries, and the line between those and this machine's own entries, which
// are never archived, synced, copied to the cloud folder or replaced by a
// restore. Also the reader that lists and unpacks such an archive.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "base/utf8_decode.hpp"

namespace sorvin {

// Whether a first component names one of this machine's own entries ("log.txt",
// "plugins", "session.json", ...), as a file or as a folder.
bool machine_only_name(std::string_view first_component);

// Whether `rel` (relative to the settings folder) is this machine's own: its
// first component is a machine-only name, or it is the state or history file
// of a workspace whose own file exists in `folder`/workspaces.
bool machine_only_entry(const std::filesystem::path& folder, const std::filesystem::path& rel);

// A settings.json text without its top-level "remote" member (two-space
// indentation, sorted keys, one final line feed); the text unchanged when it
// has no such member; nothing when it is not a JSON object.
std::optional<std::string> settings_text_without_remote(std::string_view text);

// Today's UTC date, "2026-12-05".
std::string today_date_text();

// Writes the archive of `folder` straight into `target`. Names the archive
// cannot hold faithfully (a backslash, bytes that are not UTF-8) are left out
// with a log line naming them. An archive with no entry at all is refused.
Status settings_zip_write(const std::filesystem::path& folder, const std::filesystem::path& target);

// Appends ".zip" when the target lacks it, refuses a target inside the folder
// or one that is a folder, writes `target`.part and renames it into place.
// Answers the path written; after a failure no ".part" file is left and an
// existing target is untouched.
Result<std::string> settings_zip_to_file(const std::filesystem::path& folder, std::filesystem::path target);

// One entry of an archive as its central directory records it.
struct ZipEntry {
    std::string name;
    std::optional<mode_t> unix_mode;  // when the archive was made on a Unix system
    std::uint64_t size = 0;           // unpacked
};

// The entries of a ZIP file, in the archive's order; the reader's sentence when
// it is not one or an entry cannot be read.
Result<std::vector<ZipEntry>> zip_entries(const std::filesystem::path& archive);

// Makes `folder` (it must not exist) and writes every entry of the archive
// below it: files 0644 and folders 0755 before the umask, whatever the archive
// records. An entry whose name is absolute, holds a ".." component, a
// backslash, or that is a link, is refused before anything is written; so is
// one whose content does not match its recorded size or checksum.
Status zip_unpack_into(const std::filesystem::path& archive, const std::filesystem::path& folder);

// The names in a folder, sorted bytewise; entries that cannot be read are
// passed over. The system's sentence when the folder cannot be listed.
Result<std::vector<std::string>> folder_entry_names(const std::filesystem::path& dir);

// Whether `inner` lies inside `outer` or is it (component by component,
// links not resolved).
bool path_inside(const std::filesystem::path& inner, const std::filesystem::path& outer);

}  // namespace sorvin
