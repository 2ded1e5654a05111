// File-system steps the git guards share: look-ups that do not follow a final
// symbolic link, whole small files read as text, canonical paths and prefix
// tests made component by component. Private to this module.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/pseudo_terminal.hpp"
#include "base/result.hpp"

namespace sorvin::git_files {

// lstat, or the errno of the failure.
struct Lookup {
    int error = 0;
    struct stat st {};
    bool absent() const { return error == ENOENT; }
    bool ok() const { return error == 0; }
    bool is_dir() const { return ok() && S_ISDIR(st.st_mode); }
    bool is_single_file() const { return ok() && S_ISREG(st.st_mode) && st.st_nlink == 1; }
};
Lookup lookup_no_follow(const std::filesystem::path& p);
// True when something stands at `p`, links followed (a dangling link counts as nothing).
bool exists_following(const std::filesystem::path& p);

// The whole file as UTF-8 text (links followed); nothing when it cannot be
// read or is not UTF-8.
std::optional<std::string> read_text(const std::filesystem::path& p);

// Every link and dot component resolved; nothing when that fails.
std::optional<std::filesystem::path> resolved(const std::filesystem::path& p);
Result<std::filesystem::path> resolved_or_error(const std::filesystem::path& p);

// Everything an open descriptor still has, or its read error; stops once more
// than `most` bytes have come, so a caller can tell "too much" by the size.
Result<std::string> read_all(int fd, std::size_t most);

// Lines split at line feeds, a carriage return before one dropped (a last
// line without its line feed counts; nothing follows the final line feed).
std::vector<std::string_view> text_lines(std::string_view text);
// Pieces between NUL bytes, empty ones included, the last one possibly unterminated.
std::vector<std::string_view> nul_pieces(std::string_view text);

// A path read from a git file, trimmed; a relative one is joined to `base`.
std::filesystem::path path_from_file_text(std::string_view text, const std::filesystem::path& base);

// Whether `p` is `base` or lies inside it, compared component by component.
bool within(const std::filesystem::path& p, const std::filesystem::path& base);

}  // namespace sorvin::git_files
