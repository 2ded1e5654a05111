/*
 * Reads whole files with POSIX calls and keeps the errno in FileRead, so callers can tell a
 * missing file from one that cannot be read. json_file_read builds on this and folds every
 * failure, including text that does not parse, into nothing.
 */
#include "config/file_read.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace sorvin {

std::string FileRead::error_text() const { return std::generic_category().message(error); }

FileRead file_read(const std::filesystem::path& path) {
    FileRead out;
    // O_CLOEXEC keeps the descriptor from passing into programs started with exec.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        out.error = errno;
        return out;
    }
    struct stat st {};
    // If fstat fails, st stays zeroed, so nothing is reserved and reading goes ahead.
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
        out.error = EISDIR;
        return out;
    }
    // The reserve is only a hint: the loop reads until end of file whatever the size turns out to
    // be.
    if (st.st_size > 0) out.bytes.reserve(static_cast<std::size_t>(st.st_size));
    char buf[16384];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            out.error = errno;
            // A failed read drops the bytes read so far, so an error never comes with partial
            // contents.
            out.bytes.clear();
            break;
        }
        if (n == 0) break;
        out.bytes.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return out;
}

std::optional<Json> json_file_read(const std::filesystem::path& path) {
    FileRead read = file_read(path);
    if (!read.ok()) return std::nullopt;
    // With exceptions turned off, text that is not JSON yields a discarded value instead of
    // throwing.
    Json value = Json::parse(read.bytes, nullptr, false);
    if (value.is_discarded()) return std::nullopt;
    return value;
}

}  // namespace sorvin
