/*
 * Brings a copy's private git folder into step with the project. private_refs_refresh first
 * verifies the folder with private_git_check, then reads both HEADs to learn which branches to
 * leave alone. It mirrors info/exclude through git_exclude_copy, lists the project's references
 * with refs_list and merges them into packed-refs text with packed_refs_write. Only when that text
 * would change does it create packed-refs.lock with O_EXCL, and packed_refs_lock writes, flushes
 * and renames it. Git files are opened with O_NOFOLLOW and checked with fstat, so a link or
 * special file is refused. copy_record_refresh applies the refresh to each verified worktree of a
 * project and ignores failures.
 */
#include "teamrules_policy/private_refs.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <set>

#include <fmt/format.h>

#include "base/owned_fd.hpp"
#include "base/process.hpp"
#include "base/text.hpp"
#include "config/atomic_write.hpp"
#include "config/log.hpp"
#include "teamrules_policy/dispatch_child.hpp"
#include "teamrules_policy/git_files.hpp"
#include "teamrules_policy/hardened_git.hpp"
#include "teamrules_policy/private_git.hpp"

namespace fs = std::filesystem;

namespace sorvin {

using namespace git_files;

namespace {

constexpr const char* not_on_branch = "the registered worktree is not on its assigned branch";
constexpr const char* info_redirected = "the private Git info directory was redirected";

// The branch reference of a HEAD text, when it stands on a branch.
std::optional<std::string> head_branch(std::string_view bytes) {
    if (!is_utf8(bytes)) return std::nullopt;
    // Trailing space is trimmed so that git's closing line feed does not end up in the name.
    std::string_view text = trim_white_space_end(bytes);
    if (!text.starts_with("ref: ")) return std::nullopt;
    std::string_view ref = text.substr(5);
    // "ref: refs/heads/main\n" gives "refs/heads/main". A detached HEAD, which holds a bare id,
    // has no "ref: " prefix and gives nothing.
    if (ref.size() <= 10 || !ref.starts_with("refs/heads/")) return std::nullopt;
    return std::string(ref);
}

Result<std::optional<std::string>> read_no_follow(const fs::path& file) {
    // O_NOFOLLOW refuses a link. O_NONBLOCK keeps the open from waiting on a FIFO, which fstat
    // then refuses as not a regular file.
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    // errno is passed only when the open failed.
    return git_meta_read_fd(fd, fd < 0 ? errno : 0);
}

std::string_view ref_name_of(std::string_view line) {
    std::size_t space = line.find(' ');
    // A line without a space gives an empty name.
    return space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
}

// A refresh holds its lock for milliseconds.
constexpr std::chrono::seconds stale_lock_age{60};

// lstat looks at the lock itself, not at what a link would point to.
void report_stale_lock(const fs::path& lock_path) {
    struct stat st {};
    // A lock that has vanished since the failed create is not reported.
    if (::lstat(lock_path.c_str(), &st) != 0) return;
    auto made = std::chrono::system_clock::from_time_t(st.st_mtime);
    auto age = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now() - made);
    // A lock younger than 60 s is taken as a live refresh.
    if (age < stale_lock_age) return;
    write_log_line(fmt::format("[git] the private refs of {} are not refreshed: {} was left {} seconds ago; remove it "
                               "once no git runs in that copy",
                               lock_path.parent_path().string(), lock_path.string(), age.count()));
}

// Returns 0 or the errno. A short write continues from where it stopped, and EINTR is retried.
int write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

}  // namespace

Result<std::optional<std::string>> git_meta_read_fd(int fd, int open_error) {
    if (fd < 0) {
        // Only a missing file is "nothing". Any other open failure, including the one O_NOFOLLOW
        // gives for a link, is reported as a redirect.
        if (open_error == ENOENT) return std::nullopt;
        return fail("a private Git file was redirected");
    }
    // From here on the descriptor is closed on every return.
    OwnedFd owned(fd);
    struct stat st {};
    // fstat checks the descriptor that is actually read, not the path again.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return fail("a private Git file was redirected");
    auto bytes = read_all(fd, std::string::npos - 1);
    if (!bytes) return fail(bytes.error());
    return std::move(*bytes);
}

Result<bool> private_refs_refresh(const CopyGitRecord& record) {
    auto private_dir = private_git_check(record);
    if (!private_dir) return fail(private_dir.error());
    // No private folder means there is nothing to refresh, which is not an error.
    if (!*private_dir) return false;
    const fs::path& dir = **private_dir;

    auto worktree_head = read_no_follow(record.gitdir / "HEAD");
    if (!worktree_head || !*worktree_head) return fail(not_on_branch);
    auto own_branch = head_branch(**worktree_head);
    // A missing HEAD or a detached one gives the same refusal.
    if (!own_branch) return fail(not_on_branch);

    auto private_head = read_no_follow(dir / "HEAD");
    if (!private_head) return fail(private_head.error());
    if (!*private_head) return fail("the private Git has no HEAD");
    // The copy's own branch, and the private HEAD's branch when it has one, keep the lines the
    // private folder already has.
    std::vector<std::string> excluded{*own_branch};
    if (auto second = head_branch(**private_head)) excluded.push_back(*second);

    // The exclude file is mirrored even when the references turn out unchanged.
    if (auto mirrored = git_exclude_copy(record.commondir, dir); !mirrored) return fail(mirrored.error());
    auto lines = refs_list(record, excluded);
    if (!lines) return fail(lines.error());

    auto current = packed_refs_read(dir);
    if (!current) return fail(current.error());
    // This first comparison is made without the lock, so the usual unchanged case takes no lock.
    // packed_refs_lock compares again under the lock.
    if (packed_refs_write(*current, *lines) == *current) return false;

    const fs::path lock_path = dir / "packed-refs.lock";
    // O_EXCL makes creating the file the act of taking the lock.
    OwnedFd lock(::open(lock_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (!lock) {
        // A lock file present means another refresh holds it: leave it the work,
        // and never wait on it. One that has stood for long was left by a
        // process that died; only a person can tell, so it is reported.
        if (errno == EEXIST) {
            report_stale_lock(lock_path);
            return false;
        }
        // Any other create failure is an error, not a held lock.
        return fail(errno_text(errno));
    }
    auto installed = packed_refs_lock(dir, *lines, lock.get(), lock_path);
    // After a successful install the rename has already used up the lock name, so only a failure
    // or an unchanged text leaves a lock to remove.
    if (!installed || !*installed) (void)::unlink(lock_path.c_str());
    return installed;
}

Result<bool> packed_refs_lock(const fs::path& private_dir, const std::vector<std::string>& lines, int lock_fd,
                              const fs::path& lock_path) {
    // The text is read again because another refresh may have installed packed-refs between the
    // first read and taking the lock.
    auto current = packed_refs_read(private_dir);
    if (!current) return fail(current.error());
    std::string text = packed_refs_write(*current, lines);
    if (text == *current) return false;
    if (int e = write_all(lock_fd, text); e != 0) return fail(errno_text(e));
    // The data is flushed before the rename, so packed-refs never names half-written content after
    // a crash.
    if (auto synced = full_sync(lock_fd); !synced) return fail(synced.error());
    if (::rename(lock_path.c_str(), (private_dir / "packed-refs").c_str()) != 0) return fail(errno_text(errno));
    // The rename is only durable once the folder holding both names is flushed.
    OwnedFd folder(::open(private_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // If the folder cannot be opened, the rename already stands and is kept.
    if (folder) {
        if (auto synced = full_sync(folder.get()); !synced) return fail(synced.error());
    }
    return true;
}

std::string packed_refs_write(std::string_view current, const std::vector<std::string>& lines) {
    // Names are collected only from new lines that have a space, so each such new line replaces
    // any old line with the same name.
    std::set<std::string_view> names;
    for (const auto& line : lines) {
        if (line.find(' ') != std::string::npos) names.insert(ref_name_of(line));
    }
    std::vector<std::string_view> all(lines.begin(), lines.end());
    for (std::string_view line : text_lines(current)) {
        // Old header lines ("#"), peeled lines ("^") and lines without a space are dropped, as are
        // old lines whose name a new line carries.
        if (line.starts_with('#') || line.starts_with('^') || line.find(' ') == std::string_view::npos) continue;
        if (names.contains(ref_name_of(line))) continue;
        all.push_back(line);
    }
    // Example: current "# …\nA refs/tags/v1\n^B\nC refs/heads/x\n" and lines {"D refs/heads/x", "E
    // refs/heads/a"} give the header, then "E refs/heads/a", "D refs/heads/x", "A refs/tags/v1".
    std::stable_sort(all.begin(), all.end(),
                     [](std::string_view a, std::string_view b) { return ref_name_of(a) < ref_name_of(b); });
    // Only identical neighbouring lines are merged. Two lines with the same name but different ids
    // both remain.
    all.erase(std::unique(all.begin(), all.end()), all.end());
    std::string out = "# pack-refs with: sorted\n";
    for (std::size_t i = 0; i < all.size(); ++i) {
        if (i > 0) out += '\n';
        out += all[i];
    }
    out += '\n';
    return out;
}

Result<std::vector<std::string>> refs_list(const CopyGitRecord& record, const std::vector<std::string>& excluded) {
    // The listing comes from the record's GIT_DIR and GIT_COMMON_DIR, not from the private folder.
    ProcessCall call = git_for_record(record);
    // The format gives "{id} {name}", which ref_lines_kept splits at the first space.
    for (const char* a : {"for-each-ref", "--format=%(objectname) %(refname)", "refs/heads", "refs/remotes", "refs/tags"}) {
        call.argv.emplace_back(a);
    }
    call.deadline = std::chrono::seconds(90);
    // After 90 s the whole process group is ended at once. Output stops at 64 MiB, and a cut
    // listing is refused rather than used in part.
    call.kill_grace = std::chrono::milliseconds(0);
    call.end_group = true;
    call.stop_at_cap = true;
    call.output_cap = 64u << 20;
    auto ran = run_process(call);
    if (!ran) return fail(start_failure_reason(ran.error(), call.argv[0]));
    if (!ran->succeeded() || ran->out_cut) return fail("could not read the registered repository's reference snapshot");
    // The reference names go into packed-refs, which packed_refs_read requires to be UTF-8.
    if (!is_utf8(ran->out)) return fail("the repository has an invalid reference name");
    return ref_lines_kept(ran->out, excluded);
}

Result<std::string> packed_refs_read(const fs::path& private_dir) {
    auto bytes = read_no_follow(private_dir / "packed-refs");
    if (!bytes) return fail(bytes.error());
    // private_git_check required this file, but it may have gone since then.
    if (!*bytes) return fail("the private Git has no packed-refs");
    if (!is_utf8(**bytes)) return fail("the private Git packed-refs is not text");
    return std::move(**bytes);
}

Status git_exclude_copy(const fs::path& common, const fs::path& private_dir) {
    std::optional<std::string> project_exclude;
    const fs::path source = common / "info" / "exclude";
    // The project file is read only when it is a plain file. A link or anything else counts as no
    // exclude, and the mirror is then removed.
    if (Lookup l = lookup_no_follow(source); l.ok() && S_ISREG(l.st.st_mode)) {
        // O_NOFOLLOW again, in case the entry was swapped between the look-up and the open.
        int fd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        auto bytes = git_meta_read_fd(fd, fd < 0 ? errno : 0);
        if (!bytes) return fail(bytes.error());
        project_exclude = std::move(*bytes);
    }

    const fs::path info = private_dir / "info";
    Lookup l = lookup_no_follow(info);
    if (l.absent()) {
        // When there is nothing to mirror, no info folder is created.
        if (!project_exclude) return ok();
        if (::mkdir(info.c_str(), 0700) != 0) return fail(errno_text(errno));
    } else if (!l.is_dir()) {
        return fail(info_redirected);
    }
    // Every later step works through this descriptor, so a link swapped in after the look-up is
    // refused and the same folder is used throughout.
    OwnedFd folder(::open(info.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder) return fail(info_redirected);

    int fd = ::openat(folder.get(), "exclude", O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    auto mirror = git_meta_read_fd(fd, fd < 0 ? errno : 0);
    if (!mirror) return fail("the private Git exclude file was redirected");

    // Neither file exists, so there is nothing to do. If only the mirror exists, it is removed. If
    // both exist with equal bytes, nothing is written.
    if (!*mirror && !project_exclude) return ok();
    if (!project_exclude) return unlink_at(folder.get(), "exclude");
    if (*mirror && **mirror == *project_exclude) return ok();

    // The process-wide counter keeps the name unique, and O_EXCL refuses one that already exists.
    const std::string temp = "exclude.sorvin-" + temp_name_pid();
    OwnedFd out(::openat(folder.get(), temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out) return fail(errno_text(errno));
    if (int e = write_all(out.get(), *project_exclude); e != 0) {
        return fail(temp_drop_error_text(folder.get(), temp, errno_text(e)));
    }
    // The new file is closed before it is renamed into place.
    out.reset();
    if (auto renamed = exclude_rename_at(folder.get(), temp); !renamed) {
        // A failed write or rename removes the temporary file and reports the first error.
        return fail(temp_drop_error_text(folder.get(), temp, renamed.error()));
    }
    return ok();
}

void copy_record_refresh(const fs::path& project) {
    // Every failure in this walk ends it or skips an entry quietly, since nothing is reported.
    auto common = common_git_dir_read(project);
    if (!common) return;
    std::error_code ec;
    fs::directory_iterator it(*common / "worktrees", ec);
    if (ec) return;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return;
        auto gitdir_text = read_text(it->path() / "gitdir");
        if (!gitdir_text) continue;
        // The gitdir file names the copy's ".git", and its parent is the copy's folder.
        fs::path dot_git = path_from_file_text(*gitdir_text, it->path());
        if (!dot_git.has_parent_path()) continue;
        auto copy = resolved(dot_git.parent_path());
        if (!copy) continue;
        auto record = check_copy_git_record(*copy, *common);
        // Only records that check_copy_git_record verifies are refreshed. Each result, including a
        // refusal, is dropped.
        if (record && *record) (void)private_refs_refresh(**record);
    }
}

}  // namespace sorvin
