/*
 * Decides which settings files the desk's store keeps, and reads a settings file's text either
 * from that store or from disk. desk_store_relative turns a path into a settings-relative name and
 * screens workspace names through plain_workspace_name. desk_store_read uses that name as the key
 * into the folder's DeskStoreState.files, and notes_file_mirror fills the same map. Both reach the
 * map only through desk_store_visit, so the store's lock is held while they touch it.
 */
#include "config/desk_files.hpp"

#include <cerrno>
#include <fstream>
#include <sstream>
#include <system_error>

#include "config/desk_store.hpp"
#include "base/text.hpp"

namespace fs = std::filesystem;

namespace sorvin {
namespace {

// Bytes of 128 and above pass unless they form the C2 pair below. The caller has already checked
// that the whole text is valid UTF-8.
bool plain_workspace_name(std::string_view name) {
    if (name.empty() || name.size() > 128 || name.find('/') != std::string_view::npos ||
        name.find("..") != std::string_view::npos || name.starts_with('.') || name.ends_with("-state") ||
        name.ends_with("-history"))
        return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        auto c = static_cast<unsigned char>(name[i]);
        // Bytes below 32, and 127, are the first set of control characters and DEL.
        if (c < 32 || c == 127) return false;
        // U+0080 to U+009F, the second set of control characters.
        if (c == 0xC2 && i + 1 < name.size()) {
            auto next = static_cast<unsigned char>(name[i + 1]);
            if (next >= 0x80 && next <= 0x9F) return false;
        }
    }
    return true;
}

}  // namespace

std::optional<std::string> desk_store_relative(const fs::path& folder, const fs::path& path) {
    const fs::path rel = path.lexically_relative(folder);
    // lexically_relative gives an empty path when the two paths cannot be related, and a leading
    // ".." means the path lies outside the folder.
    if (rel.empty() || *rel.begin() == "..") return std::nullopt;
    const std::string text = rel.generic_string();
    if (!is_utf8(text)) return std::nullopt;
    if (text == "session.json" || text == "history.json") return text;
    const std::string_view prefix = "workspaces/";
    if (!text.starts_with(prefix) || !text.ends_with(".json")) return std::nullopt;
    // The 5 is the length of ".json". A text passing both checks is at least 16 bytes, so the
    // substring is in range. For example, "workspaces/.json" gives an empty name, which is
    // refused.
    std::string_view name = std::string_view(text).substr(prefix.size(), text.size() - prefix.size() - 5);
    // Only one "-history" comes off. "workspaces/dev-history.json" checks "dev", while
    // "dev-history-history" leaves "dev-history", which is refused.
    if (name.ends_with("-history")) name.remove_suffix(8);
    if (!plain_workspace_name(name)) return std::nullopt;
    return text;
}

void notes_file_mirror(const fs::path& folder, const std::string& name, const std::string& text) {
    // Keyed by name, so a newer text replaces any text of that name still waiting.
    desk_store_visit(folder, [&](DeskStoreState& state) { state.files[name] = text; });
}

Result<std::string> desk_store_read(const fs::path& folder, const fs::path& path) {
    // Without a pair, or for a path the store does not keep, the file on disk is read.
    if (desk_pair_cached(folder)) {
        if (auto name = desk_store_relative(folder, path)) {
            std::optional<std::string> kept;
            desk_store_visit(folder, [&](DeskStoreState& state) {
                if (auto it = state.files.find(*name); it != state.files.end()) kept = it->second;
            });
            // A kept text is returned as it was filed, without the UTF-8 check applied to disk
            // reads below.
            if (kept) return *kept;
            // Asking the workshop for its copy is the remote link's work.
            return fail("the workshop's copy of " + *name + " cannot be fetched");
        }
    }
    std::ifstream in(path, std::ios::binary);
    // An errno of 0 is reported as ENOENT, so the message never reads as a success.
    if (!in) return fail(std::generic_category().message(errno ? errno : ENOENT));
    std::ostringstream bytes;
    bytes << in.rdbuf();
    // Only bad() counts here, so an empty file gives empty text rather than an error.
    if (in.bad()) return fail("the file could not be read");
    std::string text = std::move(bytes).str();
    if (!is_utf8(text)) return fail("stream did not contain valid UTF-8");
    return text;
}

}  // namespace sorvin
