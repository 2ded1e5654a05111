/*
 * Merges JSON settings patches recursively, and writes settings text through the atomic writer
 * only when it differs from what the file already holds.
 */
#include "remote/commands.hpp"

#include "config/atomic_write.hpp"
#include "config/file_read.hpp"

namespace sorvin {

void json_merge_patch(Json& target, const Json& patch) {
    if (!target.is_object() || !patch.is_object()) {
        target = patch;
        return;
    }
    for (const auto& [key, value] : patch.items()) {
        auto it = target.find(key);
        // A member the target already has recurses, so {"a":{"b":1}} patched with {"a":{"c":2}}
        // keeps both b and c.
        if (it == target.end()) target[key] = value;
        else json_merge_patch(*it, value);
    }
}

Status write_settings_text(const std::filesystem::path& path, std::string_view text) {
    const std::filesystem::path target = resolve_write_target(path);
    FileRead current = file_read(target);
    if (current.ok() && current.bytes == text) return ok();
    return atomic_write(target, text);
}

}  // namespace sorvin
