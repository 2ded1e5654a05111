/*
 * Writes role files into a roles folder. role_slug turns a role's name into a file stem, and
 * role_file_write puts the role in "<slug>.md", optionally bringing that file down through cloud
 * sync first. When that file already holds a different UTF-8 text, the role goes to a name with a
 * hash suffix instead. Writing goes through text_file_write, and read_utf8 supplies the existing
 * text for the comparison.
 */
#include "teamrules/teamrules.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>

#include "base/os_error.hpp"
#include "base/text.hpp"
#include "base/unicode.hpp"
#include "base/utf8_decode.hpp"
#include "config/cloud_sync.hpp"
#include "config/folder.hpp"

namespace fs = std::filesystem;

namespace sorvin {

// Only the ends are trimmed: trim_pair("-.a-b.", '-', '.') gives "a-b", and the inner dash stays.
std::string_view trim_pair(std::string_view text, char a, char b) {
    while (!text.empty() && (text.front() == a || text.front() == b)) text.remove_prefix(1);
    while (!text.empty() && (text.back() == a || text.back() == b)) text.remove_suffix(1);
    return text;
}

std::string role_slug(std::string_view name) {
    std::string out;
    for (std::size_t i = 0; i < name.size();) {
        const std::size_t start = i;
        // utf8_next moves i past one character, and a kept character is copied as its original
        // bytes; a U+FFFD character becomes "-". For example, "a b/c" gives "a-b-c".
        const char32_t c = utf8_next(name, i);
        if (c == '.' || c == '_' || c == '-' || (c != U'\uFFFD' && is_alphanumeric(c)))
            out.append(name.substr(start, i - start));
        else
            out.push_back('-');
    }
    return out;
}

Status text_file_write(const fs::path& path, std::string_view bytes) {
    // The 0666 mode is narrowed by the process umask, and O_TRUNC empties an existing file in
    // place.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return std::unexpected(os_error_text(errno));
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        // A write interrupted by a signal is retried, and a short write continues from `done`
        // until every byte is out.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int err = errno;
            ::close(fd);
            return std::unexpected(os_error_text(err));
        }
        done += static_cast<std::size_t>(n);
    }
    // close can report a write error that surfaced late, so its failure is returned like the
    // others.
    if (::close(fd) != 0) return std::unexpected(os_error_text(errno));
    return {};
}

fs::path team_roles_folder() { return settings_folder() / "team" / "roles"; }

namespace {

std::optional<std::string> read_utf8(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream ss;
    ss << in.rdbuf();
    if (in.bad()) return std::nullopt;
    std::string s = std::move(ss).str();
    if (!is_utf8(s)) return std::nullopt;
    return s;
}

}  // namespace

Result<std::string> role_file_write(const fs::path& folder, std::string_view name, std::string_view text,
                                    const std::shared_ptr<CloudSyncContext>& cloud) {
    const std::string slug = role_slug(name);
    // An empty name gives an empty slug, and a name of two spaces gives "--". Either trims to
    // nothing and is refused.
    if (trim_pair(slug, '-', '.').empty()) return std::unexpected("a role needs a name");
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return std::unexpected(os_error_text(ec.value()));
    fs::path target = folder / (slug + ".md");
    // The file is brought down before the comparison below reads it.
    if (cloud) cloud_bring_down(*cloud, target);
    // Only a readable UTF-8 file holding different text moves the write elsewhere. A file with the
    // same text is rewritten where it is, and a missing, unreadable or non-UTF-8 file is simply
    // written over.
    if (auto present = read_utf8(target); present && *present != text)
        target = folder / fmt::format("{}-{:08x}.md", slug, fnv1a32(text));
    if (auto w = text_file_write(target, text); !w) return std::unexpected(w.error());
    // The path goes back as text, with any bytes that are not UTF-8 replaced lossily.
    return utf8_lossy(target.native());
}

}  // namespace sorvin
