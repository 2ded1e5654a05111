// Whole-file reads for the settings modules, keeping the system's error so a
// caller can tell a missing file from one it may not read.
#pragma once

#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>

#include "base/json.hpp"

namespace sorvin {

struct FileRead {
    std::string bytes;
    int error = 0;  // 0 when read; otherwise the errno (ENOENT: missing)

    bool ok() const { return error == 0; }
    bool missing() const { return error == ENOENT; }
    // The system's sentence for the error ("Permission denied").
    std::string error_text() const;
};

// Reads the file whole, following links. A folder is an error (EISDIR).
FileRead file_read(const std::filesystem::path& path);

// A file parsed as JSON; nothing when it cannot be read or does not parse.
std::optional<Json> json_file_read(const std::filesystem::path& path);

}  // namespace sorvin
