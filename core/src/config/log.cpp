#include "config/log.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>

#include "config/atomic_write.hpp"
#include "config/desk_store.hpp"
#include "config/folder.hpp"
#include "base/text.hpp"

namespace fs = std::filesystem;

namespace sorvin {
namespace {

constexpr std::size_t cut_above = 512'000;
constexpr std::size_t keep_bytes = 256'000;

std::optional<std::string> read_whole(const fs::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string text;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
            text.append(buf, static_cast<std::size_t>(n));
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            ::close(fd);
            return std::nullopt;
        }
    }
    ::close(fd);
    return text;
}

// The log is read whole only past 512,000 bytes and then brought back to at
// most 256,000 bytes starting at a line start, so the cut runs about once per
// 256,000 bytes of new text. A log that is not UTF-8 is left to grow.
void cut_if_long(const fs::path& log_path) {
    struct stat st {};
    if (::stat(log_path.c_str(), &st) != 0) return;
    if (static_cast<std::size_t>(st.st_size) <= cut_above) return;
    auto text = read_whole(log_path);
    if (!text || !is_utf8(*text)) return;
    std::string_view kept = *text;
    if (kept.size() > keep_bytes) {
        std::size_t start = kept.size() - keep_bytes;
        if (kept[start - 1] == '\n') {
            kept = kept.substr(start);
        } else {
            auto nl = kept.find('\n', start);
            kept = nl == std::string_view::npos ? std::string_view() : kept.substr(nl + 1);
        }
    }
    (void)atomic_write(log_path, kept, false, full_sync);
}

void append_line(const fs::path& log_path, std::string_view text) {
    int fd = ::open(log_path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return;
    // One write for the text and its line end, so lines of concurrent writers
    // do not interleave.
    std::string line;
    line.reserve(text.size() + 1);
    line.append(text);
    line.push_back('\n');
    std::size_t off = 0;
    while (off < line.size()) {
        ssize_t n = ::write(fd, line.data() + off, line.size() - off);
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        off += static_cast<std::size_t>(n);
    }
    ::close(fd);
}

}  // namespace

void write_log_line_in(const fs::path& folder, std::string_view text) {
    // The remote link's own lines never go over that link.
    if (!text.starts_with("[remote]")) {
        if (desk_store_line_append(folder, "log.txt", {std::string(text)})) return;
    }
    const fs::path log_path = folder / "log.txt";
    cut_if_long(log_path);
    append_line(log_path, text);
}

void write_log_line(std::string_view text) { write_log_line_in(settings_folder(), text); }

void remote_log_line(std::string_view text) { append_line(settings_folder() / "log.txt", text); }

}  // namespace sorvin
