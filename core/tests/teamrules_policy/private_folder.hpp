// A private git folder built by hand beside a copy, the way the member set-up
// makes one: its own config, HEAD on the copy's branch, the project's refs
// packed, the worktree id of the copy's record, and an object store that
// borrows the project's objects.
#pragma once

#include <filesystem>
#include <string>

#include "teamrules_policy/copy_record.hpp"
#include "teamrules_policy/private_git.hpp"
#include "teamrules_policy/git_fixture.hpp"

namespace sorvin::test {

inline CopyGitRecord record_for(GitProject& p, const std::string& name) {
    auto common = common_git_dir_read(p.root);
    EXPECT_TRUE(common.has_value());
    auto record = check_copy_git_record(std::filesystem::canonical(p.copies / name), *common);
    EXPECT_TRUE(record && *record);
    return record && *record ? **record : CopyGitRecord{};
}

// Builds ".sorvin-git-<name>" for the copy and answers its path.
inline std::filesystem::path build_private_folder(GitProject& p, const std::string& name) {
    CopyGitRecord r = record_for(p, name);
    std::filesystem::path dir = p.copies / (".sorvin-git-" + name);
    git(p.root, {"init", "-q", "--bare", "--template=", dir.string()});
    git(dir, {"config", "--file", (dir / "config").string(), "core.bare", "false"});
    write_file(dir / "worktree-id", *worktree_id_check(r.gitdir));
    write_file(dir / "HEAD", "ref: refs/heads/sorvin/" + name + "\n");
    std::string refs = git(p.root, {"for-each-ref", "--format=%(objectname) %(refname)"});
    write_file(dir / "packed-refs", "# pack-refs with: sorted\n" + refs + "\n");
    write_file(dir / "objects" / "info" / "alternates", *objects_dir_resolve(r.commondir));
    std::filesystem::create_directories(dir / "objects" / "pack");
    return dir;
}

}  // namespace sorvin::test
