// Before the system trusts a member's commits it rebuilds the member's tip in
// a throw-away bare repository inside the project's shared git folder: it
// borrows the project's objects, receives the member's own objects as one
// validated pack, and is only ever inspected with hardened git. Every command
// here is bounded (90 s, 8 MiB of output) and blocks its thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "teamrules_policy/copy_record.hpp"
#include "teamrules_policy/dispatch.hpp"

namespace sorvin {

// Where the project's git configuration keeps hooks and included files.
struct HookConfig {
    std::vector<std::string> hook_paths;  // relative to the worktree, ASCII lowercased, sorted, no repeats
    bool root_hooks = false;              // a hooks path names the worktree folder itself
};

// The private repository; its folder is removed with everything in it when released.
class PrivateRepo {
public:
    explicit PrivateRepo(std::filesystem::path folder) : folder(std::move(folder)) {}
    PrivateRepo(PrivateRepo&& other) noexcept;
    PrivateRepo& operator=(PrivateRepo&&) = delete;
    PrivateRepo(const PrivateRepo&) = delete;
    ~PrivateRepo();

    std::filesystem::path folder;                      // COMMON/sorvin-rules-<64 hex>, mode 0700
    HookConfig hooks;                                  // from the project's configuration
    std::optional<std::filesystem::path> member_pack;  // the validated pack of the member's own objects
};

// Makes the private repository for the record's tip (a commit), with the
// member's pack when the copy has objects of its own; the folder is gone on failure.
Result<PrivateRepo> private_repo_prepare(const CopyGitRecord& record, const std::string& tip, const CancelFlag& cancel);

// The paths the commits of base..tip (or tip alone) touch, each followed by a NUL.
Result<std::string> member_range_files(const std::filesystem::path& folder, const std::optional<std::string>& base,
                                       const std::string& tip, const CancelFlag& cancel);

// Installs the member's pack into the project's object store (no ref moves).
Status member_objects_import(const PrivateRepo& repo, const std::filesystem::path& common, const CancelFlag& cancel);

// Packs the member's own objects reachable from the tip and validates them into the private repository.
Status member_pack_make(PrivateRepo& repo, const std::filesystem::path& member_objects, const std::string& tip,
                        const CancelFlag& cancel);

// index-pack --strict of `pack` into the private repository or into `objects`.
Status member_pack_import(const std::filesystem::path& folder, const std::filesystem::path& pack,
                          const std::optional<std::filesystem::path>& objects, const CancelFlag& cancel);

// The hooks folders and included files the project's configuration names.
Result<HookConfig> git_config_hook_scan(const CopyGitRecord& record, const std::filesystem::path& folder,
                                        const CancelFlag& cancel);

// The values of the keys matching `pattern` in one configuration file, in file order.
Result<std::vector<std::string>> git_config_get_regexp(const std::filesystem::path& folder, const CancelFlag& cancel,
                                                       const std::filesystem::path& file, bool includes,
                                                       const std::string& pattern);

}  // namespace sorvin
