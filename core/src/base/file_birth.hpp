// A file's birth time, which stat(2) does not carry: statx asks for it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace sorvin {

// Nanoseconds since 1970 at which the file (links followed) was created; 0
// when the file system keeps no birth time or it lies before 1970; nothing
// when the file cannot be examined.
std::optional<std::uint64_t> file_birth_ns(const std::filesystem::path& path);

}  // namespace sorvin
