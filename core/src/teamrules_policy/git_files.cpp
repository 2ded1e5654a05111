/*
 * Small file-system helpers for the git checks: stat with and without following links, whole-file
 * reads as UTF-8, canonical paths, bounded descriptor reads, splitting text at line feeds or NULs,
 * and component-wise path prefix tests. The filesystem calls report failure as an empty optional,
 * an errno or a Result error instead of throwing.
 */
#include "teamrules_policy/git_files.hpp"

#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>

#include "base/text.hpp"

namespace fs = std::filesystem;

namespace sorvin::git_files {

Lookup lookup_no_follow(const fs::path& p) {
    Lookup l;
    // errno is saved at once. On failure st stays zeroed, so ok() and the type tests answer false.
    if (::lstat(p.c_str(), &l.st) != 0) l.error = errno;
    return l;
}

bool exists_following(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0;
}

std::optional<std::string> read_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) return std::nullopt;
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A read error and non-UTF-8 bytes both count as unreadable.
    if (in.bad() || !is_utf8(bytes)) return std::nullopt;
    return bytes;
}

std::optional<fs::path> resolved(const fs::path& p) {
    std::error_code ec;
    fs::path c = fs::canonical(p, ec);
    if (ec) return std::nullopt;
    return c;
}

Result<fs::path> resolved_or_error(const fs::path& p) {
    std::error_code ec;
    fs::path c = fs::canonical(p, ec);
    if (ec) return fail(ec.message());
    return c;
}

Result<std::string> read_all(int fd, std::size_t most) {
    std::string bytes;
    char buf[65536];
    // The loop continues while at most `most` bytes have come, so the result can exceed `most` by
    // up to one 64 KiB buffer. Callers compare the size with `most` to detect overflow.
    while (bytes.size() <= most) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(errno_text(errno));
        }
        if (n == 0) break;
        bytes.append(buf, static_cast<std::size_t>(n));
    }
    return bytes;
}

std::vector<std::string_view> text_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    // For example, "a\r\nb\n" yields "a" and "b", "a\n\nb" yields "a", "" and "b", and an empty
    // text yields no lines.
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

std::vector<std::string_view> nul_pieces(std::string_view text) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    // For example, "x\0\0y" yields "x", "" and "y"; a trailing NUL adds no empty last piece.
    while (start < text.size()) {
        std::size_t end = text.find('\0', start);
        if (end == std::string_view::npos) end = text.size();
        pieces.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return pieces;
}

fs::path path_from_file_text(std::string_view text, const fs::path& base) {
    // Surrounding white space, including the newline git files end with, is trimmed before
    // deciding whether the path is absolute.
    fs::path p(std::string(trim_white_space(text)));
    return p.is_absolute() ? p : base / p;
}

// Compares path elements, not strings, so "/a/bc" is not within "/a/b". No link or ".." is
// resolved, so "/a/b/../c" counts as within "/a/b".
bool within(const fs::path& p, const fs::path& base) {
    auto pi = p.begin();
    for (auto bi = base.begin(); bi != base.end(); ++bi, ++pi) {
        // A trailing separator leaves an empty last element; it names the same folder.
        if (bi->empty() && std::next(bi) == base.end()) return true;
        if (pi == p.end() || *pi != *bi) return false;
    }
    return true;
}

}  // namespace sorvin::git_files
