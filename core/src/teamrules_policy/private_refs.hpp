// Keeps a member's private git folder in step with the project: the project's
// info/exclude mirrored (mode 0600) and its branches, remote-tracking branches
// and tags rewritten into the private packed-refs, the copy's own branch kept
// as the private folder has it. Files are replaced whole through a temporary
// file or the "packed-refs.lock" lock file and a rename; a lock present means
// someone else is at it, and nothing is written.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "teamrules_policy/copy_record.hpp"

namespace sorvin {

// True when the private packed-refs was replaced; false when nothing needed
// writing or the lock was held; or the refusal sentence.
Result<bool> private_refs_refresh(const CopyGitRecord& record);

// Refreshes the private refs of every verified worktree of the project; reports nothing.
void copy_record_refresh(const std::filesystem::path& project);

// Mirrors COMMON/info/exclude into PRIVATE/info/exclude (removed when the project has none).
Status git_exclude_copy(const std::filesystem::path& common, const std::filesystem::path& private_dir);

// The project's reference lines ("{id} {name}") but the excluded names.
Result<std::vector<std::string>> refs_list(const CopyGitRecord& record, const std::vector<std::string>& excluded);

// The private folder's packed-refs text.
Result<std::string> packed_refs_read(const std::filesystem::path& private_dir);

// The new packed-refs text: the header, then the new lines and the kept old
// ones sorted by reference name, without peeled lines.
std::string packed_refs_write(std::string_view current, const std::vector<std::string>& lines);

// Under the held lock: installs the new text (flushed, renamed over
// packed-refs) and answers true, or false when it was already current.
Result<bool> packed_refs_lock(const std::filesystem::path& private_dir, const std::vector<std::string>& lines,
                              int lock_fd, const std::filesystem::path& lock_path);

// Reads a git file from an open outcome (`fd`, or the open's errno): its bytes,
// nothing when absent, "a private Git file was redirected" when not a plain file.
Result<std::optional<std::string>> git_meta_read_fd(int fd, int open_error);

}  // namespace sorvin
