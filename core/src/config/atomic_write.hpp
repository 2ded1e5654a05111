// Whole-file writes that a crash cannot tear: a temporary sibling, flushed,
// renamed over the target. Errors are returned, never logged here.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <sys/types.h>

#include "base/result.hpp"

namespace sorvin {

// A step that flushes an open descriptor; `full_sync` or `no_sync`.
using SyncStep = Status (*)(int fd);

// Flushes the file and counts "not supported" / "invalid" answers as done.
Status full_sync(int fd);
// For window state files, which are rewritten often and need no flush.
Status no_sync(int fd);

// Follows at most 40 symbolic links and returns the path to write.
std::filesystem::path resolve_write_target(const std::filesystem::path& path);

// ".{name}.{pid}.{n}.new" beside the target.
std::filesystem::path temp_sibling_name(const std::filesystem::path& target);

// Overwrites an existing regular file in place (never creates it) and flushes
// it; a flush the file system cannot do fails the write.
Status write_in_place(const std::filesystem::path& path, std::string_view bytes);

// The general writer: follows the target's links, creates its folder, writes a
// flushed temporary sibling that keeps the old permission bits and renames it
// over the target. A file with several hard links, or one whose folder may not
// be written, is written in place. `private_file` makes the result 0600.
Status atomic_write(const std::filesystem::path& target, std::string_view bytes,
                    bool private_file = false, SyncStep sync = full_sync);

// The strict writer for files that must not be reached through a link: a
// fixed temporary ("devices.json" -> "devices.sorvin-new") created exclusively
// with `mode`, flushed and renamed over the path (a link there is replaced).
Status write_via_new(const std::filesystem::path& path, std::string_view bytes, mode_t mode);

// The fixed temporary of `write_via_new` for a path.
std::filesystem::path via_new_temp(const std::filesystem::path& path);

// 32 bytes as 64 lowercase hexadecimal digits, high nibble first.
std::string hex_lower(std::span<const std::uint8_t, 32> digest);

}  // namespace sorvin
