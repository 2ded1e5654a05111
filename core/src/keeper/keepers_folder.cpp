/*
 * Places each block's keeper socket under the settings folder, or in a per-user folder under /tmp
 * named by a digest of the settings path when the first path would be too long, and finds keepers
 * by listing "<label>_<n>.sock" names in both places. keepers_alive_run checks each listed socket
 * against the kernel's table of listening Unix sockets and unlinks those that no longer listen.
 * keepers_sweep_run connects to each keeper whose number is not kept, sends it a 'K' frame and
 * unlinks its socket. keepers_folder_check makes the short folder, one level only, and refuses it
 * when it is not a folder owned by this user.
 */
#include "keeper/keepers_folder.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <fstream>
#include <sstream>
#include <system_error>
#include <unordered_set>

#include <fmt/format.h>
#include <openssl/evp.h>

#include "config/log.hpp"
#include "keeper/frame.hpp"
#include "base/pseudo_terminal.hpp"

namespace sorvin {

namespace fs = std::filesystem;

namespace {

// Colons become underscores, so session id "w:3" names "w_3.sock", the form keepers_listed parses
// back into label "w" and number 3.
std::string socket_name(std::string_view session_id) {
    std::string name(session_id);
    std::replace(name.begin(), name.end(), ':', '_');
    return name + ".sock";
}

// The path's components one after another with nothing between them; the
// root counts as "/", so "/Users/me/.config/sorvin" digests "/Usersme.configsorvin".
std::string components_text(const fs::path& path) {
    std::string text;
    for (const auto& part : path) {
        // A trailing slash iterates as an empty last element; skipping it makes "/a/b/" digest the
        // same as "/a/b".
        if (part.native().empty()) continue;
        text += part.native();
    }
    return text;
}

std::optional<std::uint32_t> u32_parse(std::string_view text) {
    // One leading '+' is accepted, then only ASCII digits, checked before from_chars so '-',
    // spaces or a second '+' are refused; a value past 4294967295 makes from_chars report out of
    // range and the name is skipped.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    std::uint32_t value = 0;
    auto [end, err] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (err != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Both folders may hold the same "<label>_<n>.sock" name, so a number can be listed twice;
// keepers_alive_run removes the repeat.
std::vector<fs::path> both_folders(const fs::path& settings) { return {settings / "pty", keepers_folder(settings)}; }

}  // namespace

fs::path keepers_folder(const fs::path& settings) {
    std::string text = components_text(settings);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    // SHA-256 of the joined components; only its first 8 bytes, as 16 hex digits, name the folder,
    // and the effective uid in the parent folder keeps users apart.
    EVP_Digest(text.data(), text.size(), digest, &size, EVP_sha256(), nullptr);
    std::string hex;
    for (int i = 0; i < 8; ++i) hex += fmt::format("{:02x}", digest[i]);
    return fs::path(fmt::format("/tmp/sorvin-{}", ::geteuid())) / hex;
}

fs::path keeper_socket_path(const fs::path& settings, std::string_view session_id) {
    fs::path in_settings = settings / "pty" / socket_name(session_id);
    // The limit is compared with the byte length of the native path, so a path of exactly 103
    // bytes still stays in the settings folder.
    if (in_settings.native().size() <= keeper_socket_path_max) return in_settings;
    return keepers_folder(settings) / socket_name(session_id);
}

std::vector<ListedKeeper> keepers_listed(const fs::path& folder, std::string_view label) {
    std::vector<ListedKeeper> found;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    // A missing or unreadable folder yields an empty list rather than an error.
    if (ec) return found;
    const std::string prefix = std::string(label) + "_";
    constexpr std::string_view suffix = ".sock";
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        // An error while stepping ends the listing with what was found so far.
        if (ec) break;
        std::string name = it->path().filename().native();
        // The length check keeps the span between prefix and suffix from having a negative length
        // before substr is taken; "<label>_.sock" passes it with an empty number, which u32_parse
        // refuses.
        if (name.size() < prefix.size() + suffix.size() || !name.starts_with(prefix) || !name.ends_with(suffix)) {
            continue;
        }
        auto number = u32_parse(std::string_view(name).substr(prefix.size(), name.size() - prefix.size() - suffix.size()));
        if (number) found.push_back({*number, it->path()});
    }
    return found;
}

Status keepers_folder_check(const fs::path& folder) {
    const std::string& path = folder.native();
    // EEXIST is accepted so an existing folder is reused; its kind and owner are checked next.
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        return fail(fmt::format("the keepers' folder {} could not be made: {}", path, errno_text(errno)));
    }
    struct stat st;
    // lstat rather than stat, so a symbolic link at this path is seen as a link and refused below
    // rather than followed.
    if (::lstat(path.c_str(), &st) != 0) {
        return fail(fmt::format("the keepers' folder {} cannot be read: {}", path, errno_text(errno)));
    }
    if (S_ISDIR(st.st_mode) && st.st_uid == ::geteuid()) {
        // Any group or other permission bit is cleared; a folder already at 0700 is left as it is.
        if ((st.st_mode & 077) != 0 && ::chmod(path.c_str(), 0700) != 0) {
            return fail(fmt::format("the keepers' folder {} could not be closed: {}", path, errno_text(errno)));
        }
        return ok();
    }
    return fail(fmt::format(
        "{} is not a folder of this user's, so no keeper listens there: remove it, or start sorvin with a shorter "
        "SORVIN_CONFIG",
        path));
}

namespace {

// The paths of the Unix sockets that listen on this machine. A keeper is
// asked this way rather than by connecting: a connection is a window to a
// keeper, and the newest one takes over from the window attached before.
std::unordered_set<std::string> listening_sockets() {
    std::unordered_set<std::string> out;
    // If the table cannot be opened the set stays empty, and keepers_alive_run then treats every
    // listed socket as dead and unlinks it.
    std::ifstream in("/proc/net/unix");
    std::string line;
    std::getline(in, line);  // the heading
    while (std::getline(in, line)) {
        // Num RefCount Protocol Flags Type St Inode Path
        std::istringstream fields(line);
        std::string num, refs, protocol, flags, type, st, inode, path;
        if (!(fields >> num >> refs >> protocol >> flags >> type >> st >> inode)) continue;
        // The path is the rest of the line after leading spaces; a socket with no path field
        // leaves it empty and is skipped below.
        std::getline(fields >> std::ws, path);
        // __SO_ACCEPTCON: the socket listens.
        if (path.empty() || (std::stoul(flags, nullptr, 16) & 0x10000u) == 0) continue;
        out.insert(path);
    }
    return out;
}

}  // namespace

std::vector<std::uint32_t> keepers_alive_run(const fs::path& settings, std::string_view label) {
    std::vector<std::uint32_t> alive;
    // The table is read once for both folders; a match needs the listed path's exact text.
    const auto listening = listening_sockets();
    for (const auto& folder : both_folders(settings)) {
        for (const auto& keeper : keepers_listed(folder, label)) {
            if (listening.contains(keeper.path.string())) {
                alive.push_back(keeper.number);
            } else {
                ::unlink(keeper.path.c_str());
            }
        }
    }
    // Sorting then unique gives ascending numbers with a number found in both folders kept once.
    std::sort(alive.begin(), alive.end());
    alive.erase(std::unique(alive.begin(), alive.end()), alive.end());
    return alive;
}

std::uint32_t keepers_sweep_run(const fs::path& settings, std::string_view label,
                                const std::vector<std::uint32_t>& keep) {
    std::uint32_t told = 0;
    for (const auto& folder : both_folders(settings)) {
        for (const auto& keeper : keepers_listed(folder, label)) {
            // keep is searched linearly for each listed socket.
            if (std::find(keep.begin(), keep.end(), keeper.number) != keep.end()) continue;
            // Only a keeper that accepted the connection counts as told; the socket file is
            // unlinked whether or not the connection succeeded.
            if (auto conn = keeper_socket_connect(keeper.path)) {
                (void)keeper_frame_write(conn->get(), 'K', "");
                write_log_line(fmt::format("[pty] swept keeper {}:{}: no block for it", label, keeper.number));
                ++told;
            }
            ::unlink(keeper.path.c_str());
        }
    }
    return told;
}

}  // namespace sorvin
