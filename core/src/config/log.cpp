#include "config/log.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "config/atomic_write.hpp"
#include "config/desk_store.hpp"
#include "config/folder.hpp"
#include "util/text.hpp"

namespace sorvin {
namespace {

constexpr std::size_t cut_above = 512'000;
constexpr std::size_t keep_bytes = 256'000;

// The log is read whole only past 512,000 bytes, then brought back to at most
// 256,000 bytes starting at a line start, so the cut runs once per ~256 KB of text.
void cut_if_long(const std::filesystem::path& log_path) {
    struct stat st {};
    if (::stat(log_path.c_str(), &st) != 0) return;
    if (static_cast<std::size_t>(st.st_size) <= cut_above) return;
    std::ifstream in(log_path, std::ios::binary);
    if (!in) return;
    std::ostringstream buf;
    buf << in.rdbuf();
    std::string text = std::move(buf).str();
    if (!is_utf8(text)) return;
    std::string_view kept = text;
    if (text.size() > keep_bytes) {
        std::size_t start = text.size() - keep_bytes;
        if (text[start - 1] == '\n') {
            kept = std::string_view(text).substr(start);
        } else {
            auto nl = text.find('\n', start);
            kept = nl == std::string::npos ? std::string_view() : std::string_view(text).substr(nl + 1);
        }
    }
    (void)atomic_write(log_path, kept, false, full_sync);
}

}  // namespace

void write_log_line_to(const std::filesystem::path& log_path, std::string_view text) {
    cut_if_long(log_path);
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

void write_log_line(std::string_view text) {
    const auto& folder = settings_folder();
    if (!(text.size() >= 8 && text.starts_with("[remote]"))) {
        if (desk_store_line_append(folder, "log.txt", {std::string(text)})) return;
    }
    write_log_line_to(folder / "log.txt", text);
}

}  // namespace sorvin
