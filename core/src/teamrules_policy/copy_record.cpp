/*
 * Finds a repository's shared git folder by walking up from a folder, checks a linked worktree's
 * record in that folder's "worktrees" directory against the copy it names, and tests whether a
 * .git entry lies between a folder and a copy's root. None of it runs git; every step reads files
 * through the git_files helpers. check_copy_git_record compares `copy` and `common` by exact path
 * equality after canonicalisation, so both must already be canonical, as common_git_dir_read
 * returns them.
 */
#include "teamrules_policy/copy_record.hpp"

#include <fmt/format.h>

#include <system_error>

#include "teamrules_policy/git_files.hpp"

namespace fs = std::filesystem;

namespace sorvin {

using namespace git_files;

// Walks from the absolute folder toward the root. The first .git found decides the result, and no
// further parent is tried even when that .git is unusable.
std::optional<fs::path> common_git_dir_read(const fs::path& folder) {
    std::error_code ec;
    fs::path dir = fs::absolute(folder, ec);
    if (ec) return std::nullopt;
    for (;;) {
        fs::path dot_git = dir / ".git";
        struct stat st {};
        if (::stat(dot_git.c_str(), &st) == 0) {
            // A .git directory marks a main checkout and is itself the shared folder.
            if (S_ISDIR(st.st_mode)) return resolved(dot_git);
            auto text = read_text(dot_git);
            // A .git file must start with "gitdir:". The 7 bytes of that prefix are skipped, and a
            // relative path after them is joined to the folder holding the file.
            if (!text || text->size() < 7 || !text->starts_with("gitdir:")) return std::nullopt;
            fs::path gitdir = path_from_file_text(std::string_view(*text).substr(7), dir);
            // A linked worktree's gitdir holds a commondir file naming the shared folder; without
            // one, the gitdir itself is taken as shared.
            auto common = read_text(gitdir / "commondir");
            return resolved(common ? path_from_file_text(*common, gitdir) : gitdir);
        }
        fs::path parent = dir.parent_path();
        // The parent of "/" is "/" itself, which ends the walk at the root.
        if (parent == dir || parent.empty()) return std::nullopt;
        dir = parent;
    }
}

Result<std::optional<CopyGitRecord>> check_copy_git_record(const fs::path& copy, const fs::path& common) {
    std::error_code ec;
    // A repository without a worktrees folder has no linked copies, so a missing folder means no
    // record rather than an error.
    fs::directory_iterator it(common / "worktrees", ec);
    if (ec) return std::nullopt;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        // An iteration error ends the scan and yields nothing.
        if (ec) break;
        const fs::path record = it->path();
        auto gitdir_text = read_text(record / "gitdir");
        if (!gitdir_text) continue;
        fs::path dot_git = path_from_file_text(*gitdir_text, record);
        // Each record's gitdir file names a copy's .git file. Only the folder holding that file is
        // compared with copy, after canonicalisation.
        if (dot_git.filename() != ".git" || !dot_git.has_parent_path()) continue;
        auto parent = resolved(dot_git.parent_path());
        if (!parent || *parent != copy) continue;

        // Once a record names the copy, any later mismatch is reported as a change rather than
        // skipped, so a tampered record is refused instead of being treated as absent.
        auto changed = [&](std::string_view reason) {
            return fail(fmt::format("the copy {}'s git record was changed ({}); the window does not run git there — "
                                    "look at {} before using the copy",
                                    copy.string(), reason, record.string()));
        };
        auto commondir_text = read_text(record / "commondir");
        if (!commondir_text) return changed("its commondir is gone");
        auto resolved_common = resolved(path_from_file_text(*commondir_text, record));
        if (!resolved_common || *resolved_common != common) {
            return changed("its commondir leads somewhere else than the project's .git");
        }
        // A config.worktree in the record is refused by its mere presence, with links followed.
        if (exists_following(record / "config.worktree")) return changed("a config.worktree was written into it");
        auto resolved_record = resolved_or_error(record);
        if (!resolved_record) return changed(resolved_record.error());
        return CopyGitRecord{copy, *resolved_record, common};
    }
    return std::nullopt;
}

bool copy_has_git_entry(const fs::path& folder, const fs::path& copy) {
    // Climbs from folder while it is still within copy, so copy's own .git is checked last. The
    // walk stops at the root, because within can keep holding there.
    for (fs::path dir = folder; within(dir, copy); dir = dir.parent_path()) {
        if (exists_following(dir / ".git")) return true;
        if (dir == dir.parent_path()) break;
    }
    return false;
}

}  // namespace sorvin
