// Small questions about files that the pages ask: whether paths exist and
// where the person's home folder is.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <optional>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"
#include "ipc/commands.hpp"

namespace sorvin {

// One answer per path, in order: true when an absolute path names something
// that exists (links followed). A relative path is never taken as existing,
// since the core's own working folder means nothing to the page.
std::vector<bool> fs_exists(const std::vector<std::string>& paths);

// One answer of the name search below folders: the path found (links
// resolved) and whether asking again could give another answer.
struct FoundBelow {
    std::optional<std::string> path;
    bool settled = true;
};
void to_json(Json& j, const FoundBelow& f);

// For each relative path, the one file or folder it names below the first
// usable base (an absolute folder of two or more parts that is neither the
// home folder nor above it) within three levels of folders; none when two
// differ or the base's folders are too many to index. Answers within about
// 150 ms on the blocking pool; unsettled while an index is still being walked.
std::vector<FoundBelow> fs_find_below(const std::vector<std::string>& bases, const std::vector<std::string>& rels);

// The same search on the calling thread (for callers already on the blocking pool).
std::vector<FoundBelow> find_below_run(const std::vector<std::string>& bases, const std::vector<std::string>& rels);

// The person's home folder: HOME, else the password database, else "".
std::string fs_home();

// Whether an absolute path names a folder (links followed); false for
// anything else, a relative path included.
bool fs_is_dir(const std::string& path);

// The entries of a folder, sorted by name, each {name, dir}; names that begin
// with "." only when show_hidden. Fails with the system's sentence when the
// folder cannot be listed, or "not an absolute path" for a relative one.
Result<Json> fs_list(const std::string& path, bool show_hidden);

// Files and folders below the absolute folder `path` whose names hold `query`
// (trimmed, ignoring case), each {name, path, dir}, at most `limit` (40 when
// absent): whole-name matches first, then names that begin with the query,
// then the rest, shallower before deeper, each group in name order. Names
// that begin with "." are neither matched nor entered unless show_hidden.
// The walk is bounded (a dozen levels, 50 000 entries), so a huge tree gives
// the matches of its first part rather than a late answer. Fails with
// "not an absolute path" or the system's sentence for the folder itself.
Result<Json> fs_find_run(const std::string& path, const std::string& query, std::optional<std::uint32_t> limit,
                         std::optional<bool> show_hidden);

// The same search on the blocking pool, answered through `later`.
void fs_find(std::string path, std::string query, std::optional<std::uint32_t> limit, std::optional<bool> show_hidden,
             Later later);

// Deletes every entry directly in `folder` whose name `pick` accepts (every
// one without it) and whose own modification time (links not followed) lies
// more than `age_seconds` before `now_secs` (the clock's now without it), by
// unlinking it; a later time never counts as old. Every failure is ignored.
void remove_older_than(const std::filesystem::path& folder, std::int64_t age_seconds,
                       std::optional<std::int64_t> now_secs = std::nullopt,
                       bool (*pick)(std::string_view name) = nullptr);

// Shows a folder in the person's file manager through the desktop opener.
// Only a real folder is ever handed on, so a path naming a program or a file
// is refused ("not a folder: <path>") and nothing runs.
Status open_in_system(const std::string& path);

}  // namespace sorvin
