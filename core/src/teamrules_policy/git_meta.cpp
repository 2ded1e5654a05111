/*
 * Reads git metadata straight from disk for the rules engine. Ref names are checked strictly, each
 * path step is looked up without following links before a final open with O_NOFOLLOW, and files
 * are capped at 16 MiB and must be UTF-8. registered_worktree_check turns a registered project and
 * worktree into a verified CopyGitRecord. registered_branch_tip then uses that record, or the
 * private git folder private_git_check finds for it, to confirm that HEAD still names the branch
 * and to read the branch's object id from a loose ref or packed-refs. git_commit_of is the only
 * step here that runs git.
 */
#include "teamrules_policy/git_meta.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "base/owned_fd.hpp"
#include "base/text.hpp"
#include "teamrules_policy/git_files.hpp"
#include "teamrules_policy/guarded_git.hpp"
#include "teamrules_policy/private_git.hpp"

namespace fs = std::filesystem;

namespace sorvin {

using namespace git_files;

namespace {

// 16 MiB; a larger metadata file is refused.
constexpr std::size_t meta_limit = 16u << 20;

bool object_id(std::string_view s) {
    // 40 hex digits for SHA-1 ids and 64 for SHA-256; only lowercase hex is accepted.
    if (s.size() != 40 && s.size() != 64) return false;
    for (char c : s) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

}  // namespace

bool ref_name_valid(std::string_view name) {
    // "refs/" alone passes this length test but fails below on its empty last component.
    if (name.size() < 5 || name.size() > 1024 || !name.starts_with("refs/")) return false;
    if (name.find("..") != std::string_view::npos || name.find("@{") != std::string_view::npos) return false;
    if (name.back() == '.') return false;
    for (unsigned char c : name) {
        if (c < 0x20 || c == 0x7f) return false;
        if (std::string_view(" *:?[\\^~").find(static_cast<char>(c)) != std::string_view::npos) return false;
    }
    std::size_t start = 0;
    // Using `<=` also visits the part after a trailing slash, so "refs/heads/" fails on its empty
    // last component; start passes the size only after the last part.
    while (start <= name.size()) {
        std::size_t end = name.find('/', start);
        if (end == std::string_view::npos) end = name.size();
        std::string_view part = name.substr(start, end - start);
        if (part.empty() || part.front() == '.' || part.ends_with(".lock")) return false;
        start = end + 1;
    }
    return true;
}

// Walks relative one component at a time with lstat, so a link anywhere under base is refused
// rather than followed; links inside base itself are still followed.
Result<std::optional<std::string>> git_meta_read(const fs::path& base, std::string_view relative) {
    fs::path at = base;
    std::size_t start = 0;
    for (;;) {
        std::size_t slash = relative.find('/', start);
        bool last = slash == std::string_view::npos;
        at /= std::string(relative.substr(start, last ? std::string_view::npos : slash - start));
        Lookup l = lookup_no_follow(at);
        // A missing component anywhere, not only at the end, means the file is absent.
        if (l.absent()) return std::nullopt;
        if (!l.ok()) return fail(errno_text(l.error));
        if (last) {
            if (!S_ISREG(l.st.st_mode)) return fail("Git metadata is not a regular file");
            break;
        }
        // A non-directory in the middle of the path, such as a link where a ref folder stood, is
        // refused.
        if (!S_ISDIR(l.st.st_mode)) return fail("Git ref directory changed");
        start = slash + 1;
    }
    // O_NOFOLLOW closes the gap between the look-up and the open.
    OwnedFd fd(::open(at.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    // ELOOP from O_NOFOLLOW means the last component became a link after the look-up. O_NONBLOCK
    // keeps the open from blocking if a FIFO was put there instead.
    if (!fd) {
        if (errno == ELOOP) return fail("Git metadata is not a regular file");
        return fail(errno_text(errno));
    }
    auto read = read_all(fd.get(), meta_limit);
    if (!read) return fail(read.error());
    std::string& bytes = *read;
    if (bytes.size() > meta_limit) return fail("Git metadata exceeded its limit");
    if (!is_utf8(bytes)) return fail("stream did not contain valid UTF-8");
    return std::move(bytes);
}

std::optional<std::string> packed_ref_find(std::string_view name, std::string_view packed_refs) {
    for (std::string_view line : text_lines(packed_refs)) {
        std::size_t space = line.find(' ');
        // A packed-refs line is "<id> <name>". Header lines and peeled "^<id>" lines never match a
        // valid name after their first space.
        if (space != std::string_view::npos && line.substr(space + 1) == name) return std::string(line.substr(0, space));
    }
    return std::nullopt;
}

Result<std::string> git_commit_of(const fs::path& folder, const std::string& revision) {
    auto call = guarded_git_command(folder);
    if (!call) return fail(call.error());
    // Replacement objects are turned off so that the answer is the commit the revision really
    // names.
    call->env_set["GIT_NO_REPLACE_OBJECTS"] = "1";
    // --end-of-options keeps a revision starting with "-" from being read as an option, and
    // "^{commit}" peels tags and fails for anything that is not a commit.
    for (const char* a : {"rev-parse", "--verify", "--end-of-options"}) call->argv.emplace_back(a);
    call->argv.push_back(revision + "^{commit}");
    return git_output_text(*call);
}

Result<CopyGitRecord> registered_worktree_check(const fs::path& project, const fs::path& worktree, bool member) {
    auto common = common_git_dir_read(project);
    if (!common) return fail("the registered project has no Git repository");
    auto resolved = git_files::resolved(worktree);
    if (!resolved) return fail("the registered worktree is absent");
    if (member) {
        auto record = check_copy_git_record(*resolved, *common);
        if (!record) return fail(record.error());
        // A copy whose .git no record names is refused here outright.
        if (!*record) {
            return fail("the copy " + resolved->string() +
                        " has a .git the project's git keeps no record of (its record or its .git was changed); the "
                        "window does not run git there — look at the copy before using it");
        }
        const CopyGitRecord& r = **record;
        // A member's record must lie directly in the project's worktrees folder and carry no
        // per-worktree config, looked up without following links.
        if (r.gitdir.parent_path() != *common / "worktrees" || !lookup_no_follow(r.gitdir / "config.worktree").absent()) {
            return fail("the registered worktree metadata is redirected or has worktree configuration");
        }
        return r;
    }
    auto project_resolved = resolved_or_error(project);
    if (!project_resolved) return fail(project_resolved.error());
    // The director's folder must be the main checkout itself: the project folder, whose .git
    // directory is the shared folder.
    if (*resolved != *project_resolved || *resolved / ".git" != *common) {
        return fail("the director's registered folder is not the main worktree");
    }
    // For a main checkout, gitdir and commondir are the same folder.
    return CopyGitRecord{*resolved, *common, *common};
}

Result<std::string> registered_branch_tip(const CopyGitRecord& record, const std::string& ref) {
    // Only branches under refs/heads/ with a valid name qualify.
    if (ref.size() < 11 || !ref.starts_with("refs/heads/") || !ref_name_valid(ref)) {
        return fail("dispatch requires a registered branch");
    }
    auto private_dir = private_git_check(record);
    if (!private_dir) return fail(private_dir.error());
    // With a private git folder, both HEAD and refs are read from it. Otherwise HEAD comes from
    // the per-worktree gitdir and refs from the shared commondir.
    const fs::path head_folder = *private_dir ? **private_dir : record.gitdir;
    const fs::path ref_folder = *private_dir ? **private_dir : record.commondir;

    auto head = git_meta_read(head_folder, "HEAD");
    if (!head) return fail(head.error());
    if (!*head) return fail("the registered worktree has no HEAD");
    // HEAD must be exactly the symbolic "ref: <ref>" line, with trailing white space ignored, so a
    // detached HEAD fails.
    if (trim_white_space_end(**head) != "ref: " + ref) return fail("the registered worktree is no longer on its assigned branch");

    std::string candidate;
    // A loose ref file takes precedence, and packed-refs is read only when no loose file exists.
    auto loose = git_meta_read(ref_folder, ref);
    if (!loose) return fail(loose.error());
    if (*loose) {
        candidate = std::string(trim_white_space_end(**loose));
    } else {
        auto packed = git_meta_read(ref_folder, "packed-refs");
        if (!packed) return fail(packed.error());
        std::optional<std::string> found = *packed ? packed_ref_find(ref, **packed) : std::nullopt;
        if (!found) return fail("the registered branch has no commit");
        candidate = *found;
    }
    // A ref holding anything but a bare id, such as a symbolic "ref: ..." text, is refused.
    if (!object_id(candidate)) return fail("the registered branch does not name an object ID directly");
    return candidate;
}

}  // namespace sorvin
