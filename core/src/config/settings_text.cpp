/*
 * Follows links to the real file and rewrites it atomically only when its bytes differ, so an
 * unchanged save leaves the file untouched.
 */
#include "config/settings_text.hpp"

#include "config/atomic_write.hpp"
#include "config/file_read.hpp"

namespace sorvin {

Status write_settings_text(const std::filesystem::path& path, std::string_view text) {
    const std::filesystem::path target = resolve_write_target(path);
    FileRead current = file_read(target);
    if (current.ok() && current.bytes == text) return ok();
    return atomic_write(target, text);
}

}  // namespace sorvin
