/*
 * Decides whether a copy's private git folder and its object store are still the ones made for
 * that copy. private_git_check places the folder with private_git_dir_find and matches its
 * worktree-id against the device and inode of the record folder. It then requires some files to be
 * plain and others to be absent, and passes the store to check_objects_dir. That function compares
 * info/alternates with the text from objects_dir_resolve. Every look-up is made without following
 * links, so a symbolic link put in place of an entry counts as a change.
 */
#include "teamrules_policy/private_git.hpp"

#include <fmt/format.h>

#include <cstdint>

#include "base/text.hpp"
#include "teamrules_policy/git_files.hpp"

namespace fs = std::filesystem;

namespace sorvin {

using namespace git_files;

namespace {

constexpr const char* metadata_mismatch = "the private Git metadata does not match the registered worktree";
constexpr const char* alternate_changed = "the member's Git object alternate changed";

}  // namespace

// An empty code (the look-up succeeded) and every other error both count as not absent.
bool io_error_is_absent(const std::error_code& outcome) { return outcome == std::errc::no_such_file_or_directory; }

std::optional<fs::path> private_git_dir_find(const CopyGitRecord& record) {
    // Equal folders mean a main checkout, which has no private folder.
    if (record.gitdir == record.commondir) return std::nullopt;
    fs::path name = record.worktree.filename();
    // A name that is empty (trailing separator), "." or ".." does not name the copy. Otherwise,
    // for example, worktree /w/c gives /w/.sorvin-git-c.
    if (name.empty() || name == "." || name == "..") return std::nullopt;
    return record.worktree.parent_path() / (".sorvin-git-" + name.string());
}

Result<std::string> worktree_id_check(const fs::path& record_folder) {
    // The entry is not followed, so a link put at the record folder fails the S_ISDIR test.
    Lookup l = lookup_no_follow(record_folder);
    if (!l.ok()) return fail(errno_text(l.error));
    if (!S_ISDIR(l.st.st_mode)) return fail("the registered worktree record changed");
    // dev_t is 64 bits here already; printed unsigned like the inode.
    return fmt::format("{}:{}\n", static_cast<std::uint64_t>(l.st.st_dev), static_cast<std::uint64_t>(l.st.st_ino));
}

Result<std::optional<fs::path>> private_git_check(const CopyGitRecord& record) {
    auto found = private_git_dir_find(record);
    // No possible place is not a refusal: the copy simply has no private folder.
    if (!found) return std::nullopt;
    const fs::path& dir = *found;
    Lookup l = lookup_no_follow(dir);
    if (l.absent()) return std::nullopt;
    // A link or a file in the folder's place is refused.
    if (!l.is_dir()) return fail("the private Git directory was redirected");

    if (!lookup_no_follow(dir / "worktree-id").is_single_file()) return fail(metadata_mismatch);
    auto id_text = read_text(dir / "worktree-id");
    // The id comes from record.gitdir, so a record folder replaced by another one at the same path
    // gives a new inode and no longer matches.
    auto id = worktree_id_check(record.gitdir);
    if (!id) return fail(id.error());
    // An unreadable id file counts as a mismatch too.
    if (!id_text || *id_text != *id) return fail(metadata_mismatch);

    for (const char* name : {"config", "HEAD", "packed-refs"}) {
        if (!lookup_no_follow(dir / name).is_single_file()) return fail(metadata_mismatch);
    }
    // Any of these present would let git take another common folder, extra settings, hooks or
    // altered history from the private folder.
    for (const char* name : {"commondir", "config.worktree", "hooks", "shallow", "info/grafts"}) {
        if (!lookup_no_follow(dir / name).absent()) return fail(metadata_mismatch);
    }
    auto objects = check_objects_dir(record.commondir, dir / "objects");
    if (!objects) return fail(objects.error());
    // Unlike private_objects_dir, a missing store here is a refusal.
    if (!*objects) return fail("the private Git object directory is missing");
    return dir;
}

Result<std::optional<fs::path>> private_objects_dir(const CopyGitRecord& record) {
    if (record.gitdir == record.commondir) return std::nullopt;
    // This is the record folder's own store, which must borrow from commondir exactly as the
    // private one does.
    return check_objects_dir(record.commondir, record.gitdir / "objects");
}

Result<std::optional<fs::path>> check_objects_dir(const fs::path& common, const fs::path& objects) {
    Lookup l = lookup_no_follow(objects);
    if (l.absent()) return std::nullopt;
    if (!l.is_dir()) return fail("the member's Git object store is not a real directory");
    // Both must be real directories, not links.
    if (!lookup_no_follow(objects / "info").is_dir() || !lookup_no_follow(objects / "pack").is_dir()) {
        return fail(alternate_changed);
    }
    Lookup alternates = lookup_no_follow(objects / "info" / "alternates");
    if (!alternates.ok() || !S_ISREG(alternates.st.st_mode)) return fail(alternate_changed);
    auto text = read_text(objects / "info" / "alternates");
    auto expected = objects_dir_resolve(common);
    if (!expected) return fail(expected.error());
    // The comparison is exact: for common /p/.git the file must hold "/p/.git/objects\n" and
    // nothing else.
    if (!text || *text != *expected) return fail(alternate_changed);
    Lookup http = lookup_no_follow(objects / "info" / "http-alternates");
    // Only ENOENT passes. An existing http-alternates, or any other look-up error, is refused.
    if (!io_error_is_absent(http.ok() ? std::error_code() : std::error_code(http.error, std::generic_category()))) {
        return fail(alternate_changed);
    }
    return objects;
}

Result<std::string> objects_dir_resolve(const fs::path& common) {
    fs::path store = common / "objects";
    const std::string& text = store.native();
    // A line feed would split the path into two alternates lines.
    if (!is_utf8(text) || text.find_first_of("\r\n") != std::string::npos) {
        return fail("the common Git object path is invalid");
    }
    auto resolved = git_files::resolved(store);
    // The store must resolve to itself, so no link lies anywhere on its path.
    if (!resolved || *resolved != store) return fail("the common Git object store changed");
    return text + "\n";
}

}  // namespace sorvin
