/*
 * Builds a temporary bare repository in which one member's tip can be examined.
 * private_repo_prepare inits "repo" with the tip's hash format, points its alternates at the
 * project's objects, and copies the member's own objects into it through member_pack_make and
 * member_pack_import. It then checks that the tip is a commit and scans the project's
 * configuration for hook paths. PrivateRepo owns the folder and removes it when destroyed. A move
 * empties the source, so the folder is removed only once. member_objects_import later indexes the
 * kept member pack into the project's store.
 */
#include "teamrules_policy/private_repo.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <iterator>
#include <system_error>
#include <utility>

#include "base/owned_fd.hpp"
#include "base/text.hpp"
#include "base/utf8_decode.hpp"
#include "teamrules_policy/dispatch_child.hpp"
#include "teamrules_policy/git_files.hpp"
#include "teamrules_policy/hardened_git.hpp"
#include "teamrules_policy/private_git.hpp"

namespace fs = std::filesystem;

namespace sorvin {

using namespace git_files;

namespace {

constexpr std::chrono::seconds command_limit{90};
// Bounds the configuration walk, include cycles included.
constexpr std::size_t config_files_most = 32;

bool hex_id(std::string_view s) {
    // Only full lowercase ids of 40 or 64 hex digits pass. Short ids, uppercase ids and reference
    // names are refused.
    if (s.size() != 40 && s.size() != 64) return false;
    return std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

bool representable(const std::string& text) {
    // A line feed would split an alternates line in two.
    return is_utf8(text) && text.find_first_of("\r\n") == std::string::npos;
}

Status write_whole(const fs::path& file, std::string_view bytes) {
    // The file is truncated, so earlier content never survives.
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    if (!out) return fail(errno_text(errno));
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) return fail(errno_text(errno));
    return ok();
}

// A configured path made relative to the worktree: normalised on paper, the
// worktree stripped from its front, ASCII lowercased. Nothing when it lies
// outside the worktree or is not UTF-8; an empty text for the worktree itself.
std::optional<std::string> worktree_relative(const fs::path& path, const fs::path& base) {
    // lexically_normal removes "." and ".." without touching the disk.
    fs::path norm = path.lexically_normal();
    if (!within(norm, base)) return std::nullopt;
    std::string rest;
    auto it = norm.begin();
    // Skips as many elements as `base` has. For example, base /p with path /p/tools/Hooks/ gives
    // "tools/hooks".
    std::advance(it, std::distance(base.begin(), base.end()));
    for (; it != norm.end(); ++it) {
        if (it->empty()) continue;  // a trailing separator
        if (!rest.empty()) rest += '/';
        rest += it->string();
    }
    if (!is_utf8(rest)) return std::nullopt;
    // Only ASCII letters are lowercased; other UTF-8 bytes stay as they are.
    for (char& c : rest) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return rest;
}

}  // namespace

// The source's folder is exchanged for an empty one, so its destructor removes nothing.
PrivateRepo::PrivateRepo(PrivateRepo&& other) noexcept
    : folder(std::exchange(other.folder, {})), hooks(std::move(other.hooks)), member_pack(std::move(other.member_pack)) {}

PrivateRepo::~PrivateRepo() {
    if (folder.empty()) return;
    std::error_code ec;
    // The error_code form keeps the destructor from throwing, and a failed removal is ignored.
    fs::remove_all(folder, ec);
}

Result<PrivateRepo> private_repo_prepare(const CopyGitRecord& record, const std::string& tip, const CancelFlag& cancel) {
    auto made = dispatch_temp_name(record.commondir);
    if (!made) return fail(made.error());
    // From here on, every early return removes the folder through the destructor.
    PrivateRepo repo(*made);
    // This is the empty hooks folder that hardened_git's core.hooksPath points at.
    if (::mkdir((repo.folder / "hooks").c_str(), 0777) != 0) return fail(errno_text(errno));
    // "--template=" copies no template files. A 64-character tip selects sha256 and any other
    // length sha1.
    auto init = git_failed_text(repo.folder,
                                {"init", "--bare", "--template=",
                                 tip.size() == 64 ? "--object-format=sha256" : "--object-format=sha1", "repo"},
                                cancel);
    if (!init) return fail(init.error());

    const fs::path objects = record.commondir / "objects";
    if (!representable(objects.native())) return fail("the registered objects path cannot be represented in Git");
    auto resolved = git_files::resolved(objects);
    // The project's store must resolve to itself and borrow from nowhere, so the new repository
    // reaches only that one store.
    if (!resolved || *resolved != objects || !lookup_no_follow(objects / "info" / "alternates").absent() ||
        !lookup_no_follow(objects / "info" / "http-alternates").absent()) {
        return fail("the registered object directory is redirected");
    }
    if (auto wrote = write_whole(repo.folder / "repo" / "objects" / "info" / "alternates", objects.native() + "\n");
        !wrote) {
        return fail(wrote.error());
    }

    std::optional<fs::path> member_objects;
    auto private_dir = private_git_check(record);
    if (!private_dir) return fail(private_dir.error());
    // The private folder's store is used when there is one; otherwise the record folder's own
    // store, if any.
    if (*private_dir) {
        member_objects = **private_dir / "objects";
    } else {
        auto own = private_objects_dir(record);
        if (!own) return fail(own.error());
        member_objects = *own;
    }
    // With no member store there is nothing to pack, and the tip must then already be among the
    // project's objects.
    if (member_objects) {
        if (auto packed = member_pack_make(repo, *member_objects, tip, cancel); !packed) return fail(packed.error());
    }

    auto kind = private_repo_git(repo.folder, {"cat-file", "-t", tip}, cancel);
    if (!kind) return fail(kind.error());
    // Only the exact output "commit\n" passes. A tree, a blob or a missing object is refused.
    if (!kind->exited || kind->code != 0 || kind->out != "commit\n") {
        return fail("the registered branch does not point to a commit");
    }
    auto hooks = git_config_hook_scan(record, repo.folder, cancel);
    if (!hooks) return fail(hooks.error());
    repo.hooks = std::move(*hooks);
    return repo;
}

Status member_pack_make(PrivateRepo& repo, const fs::path& member_objects, const std::string& tip,
                        const CancelFlag& cancel) {
    const fs::path revision = repo.folder / "member-revision";
    // This file becomes pack-objects' standard input, the revision list --revs reads.
    if (auto wrote = write_whole(revision, tip + "\n"); !wrote) return fail(wrote.error());
    ProcessCall call = hardened_git(repo.folder);
    // --local leaves out objects reached through alternates, that is the project's. The no-reuse
    // options make git write each object anew. The base name "member" gives
    // repo.folder/member-{id}.pack.
    for (const char* a : {"--git-dir=repo", "pack-objects", "--revs", "--local", "--no-reuse-object",
                          "--no-reuse-delta", "member"}) {
        call.argv.emplace_back(a);
    }
    // The member's store is read through GIT_OBJECT_DIRECTORY. Its verified alternates point at
    // the project's store, which --local then skips.
    call.env_set["GIT_OBJECT_DIRECTORY"] = member_objects.string();
    OwnedFd input(::open(revision.c_str(), O_RDONLY | O_CLOEXEC));
    if (!input) return fail(errno_text(errno));
    auto ran = run_dispatch_child(std::move(call), command_limit, cancel, std::move(input), repo.folder);
    if (!ran) return fail(ran.error());
    // On success pack-objects prints the pack's id on standard output.
    std::string id(trim_white_space(utf8_lossy(ran->out)));
    if (!hex_id(id)) return fail("Git did not return a member pack ID");
    if (!ran->exited || ran->code != 0) return fail("Git could not capture the member's objects");
    const fs::path pack = repo.folder / ("member-" + id + ".pack");
    // The pack is indexed into the temporary repository's own store first, so --strict checks it
    // before anything reaches the project.
    if (auto imported = member_pack_import(repo.folder, pack, std::nullopt, cancel); !imported) {
        return fail(imported.error());
    }
    // The pack is kept so member_objects_import can install the same pack later.
    repo.member_pack = pack;
    return ok();
}

Status member_pack_import(const fs::path& folder, const fs::path& pack, const std::optional<fs::path>& objects,
                          const CancelFlag& cancel) {
    OwnedFd input(::open(pack.c_str(), O_RDONLY | O_CLOEXEC));
    if (!input) return fail(errno_text(errno));
    ProcessCall call = hardened_git(folder);
    // index-pack reads the pack from standard input and writes it and its index into the object
    // directory.
    for (const char* a : {"--git-dir=repo", "index-pack", "--strict", "--stdin"}) call.argv.emplace_back(a);
    if (objects) call.env_set["GIT_OBJECT_DIRECTORY"] = objects->string();
    auto ran = run_dispatch_child(std::move(call), command_limit, cancel, std::move(input), folder);
    if (!ran) return fail(ran.error());
    if (!ran->exited || ran->code != 0) return fail("Git could not validate or install the member object pack");
    return ok();
}

Status member_objects_import(const PrivateRepo& repo, const fs::path& common, const CancelFlag& cancel) {
    if (!repo.member_pack) return ok();
    const fs::path objects = common / "objects";
    auto resolved = git_files::resolved(objects);
    // The store is checked again right before the write, since it may have changed since
    // preparation.
    if (!resolved || *resolved != objects) return fail("the common object store changed before promotion");
    return member_pack_import(repo.folder, *repo.member_pack, objects, cancel);
}

Result<std::string> member_range_files(const fs::path& folder, const std::optional<std::string>& base,
                                       const std::string& tip, const CancelFlag& cancel) {
    // Only full ids are allowed, so the range can be neither a reference name nor an option.
    if (!hex_id(tip) || (base && !hex_id(*base))) return fail("the Git range does not name immutable revisions");
    // With a base, base..tip; without one, the whole history of tip.
    std::string range = base ? *base + ".." + tip : tip;
    // -z separates the names with NUL. Merges list their files against each parent separately, and
    // renames count as a removal plus an addition.
    return git_failed_text(folder,
                           {"log", "--format=", "--name-only", "-z", "--diff-merges=separate", "--no-renames", range, "--"},
                           cancel);
}

Result<std::vector<std::string>> git_config_get_regexp(const fs::path& folder, const CancelFlag& cancel,
                                                       const fs::path& file, bool includes,
                                                       const std::string& pattern) {
    if (!representable(file.native())) return fail("the project's Git configuration path cannot be read");
    std::vector<std::string> args = {"config", "-z", "--file", file.string()};
    if (includes) args.emplace_back("--includes");
    args.emplace_back("--get-regexp");
    args.push_back(pattern);
    auto ran = private_repo_git(folder, args, cancel);
    if (!ran) return fail(ran.error());
    // git config exits 1 when no key matches, which here means an empty list.
    if (ran->exited && ran->code == 1) return std::vector<std::string>{};
    if (!ran->exited || ran->code != 0) return fail("the project's Git configuration could not be read");
    std::vector<std::string> values;
    // With -z each entry is "key\nvalue" followed by NUL. For example,
    // "core.hookspath\n.githooks\0" gives ".githooks", and a key without a value gives an empty
    // text.
    for (std::string_view record : nul_pieces(ran->out)) {
        if (record.empty()) continue;
        std::size_t line_feed = record.find('\n');
        values.push_back(line_feed == std::string_view::npos ? std::string() : utf8_lossy(record.substr(line_feed + 1)));
    }
    return values;
}

Result<HookConfig> git_config_hook_scan(const CopyGitRecord& record, const fs::path& folder, const CancelFlag& cancel) {
    // For a main ".git" the base is the folder holding it; otherwise it is the copy's worktree.
    const fs::path base = record.commondir.filename() == ".git" ? record.commondir.parent_path() : record.worktree;
    std::vector<fs::path> stack = {record.commondir / "config"};
    if (fs::path worktree_config = record.commondir / "config.worktree"; exists_following(worktree_config)) {
        stack.push_back(worktree_config);
    }
    HookConfig found;
    std::vector<fs::path> scanned;
    // The walk ends after 32 files even if more are queued.
    while (!stack.empty() && scanned.size() < config_files_most) {
        fs::path file = stack.back();
        stack.pop_back();
        // Files already scanned are skipped, so include cycles end.
        if (!exists_following(file) || std::find(scanned.begin(), scanned.end(), file) != scanned.end()) continue;
        scanned.push_back(file);

        // --includes makes values set in included files count here as well.
        auto hooks = git_config_get_regexp(folder, cancel, file, true, "^core\\.hookspath$");
        if (!hooks) return fail(hooks.error());
        for (const auto& value : *hooks) {
            fs::path p = value.starts_with('/') ? fs::path(value) : base / value;
            auto rel = worktree_relative(p, base);
            // Paths outside the base are ignored.
            if (!rel) continue;
            // An empty text means the hooks path is the base itself.
            if (rel->empty()) found.root_hooks = true;
            else found.hook_paths.push_back(*rel);
        }
        // Without --includes, only this file's own include entries are listed; each included file
        // is scanned on its own turn.
        auto includes = git_config_get_regexp(folder, cancel, file, false, "^include(if\\..+)?\\.path$");
        if (!includes) return fail(includes.error());
        // A relative include is resolved from the including file's folder.
        const fs::path dir = file.has_parent_path() ? file.parent_path() : record.commondir;
        for (const auto& value : *includes) {
            // Paths under the home folder are not followed.
            if (value.starts_with('~')) continue;
            fs::path p = (value.starts_with('/') ? fs::path(value) : dir / value).lexically_normal();
            // An included file inside the worktree is recorded in hook_paths as well.
            if (auto rel = worktree_relative(p, base); rel && !rel->empty()) found.hook_paths.push_back(*rel);
            stack.push_back(p);
        }
    }
    // Sorted so that duplicates sit side by side and unique can remove them.
    std::sort(found.hook_paths.begin(), found.hook_paths.end());
    found.hook_paths.erase(std::unique(found.hook_paths.begin(), found.hook_paths.end()), found.hook_paths.end());
    return found;
}

}  // namespace sorvin
