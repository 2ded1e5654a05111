/*
 * Keeps a plug-in's shipped text as an editable copy, beside a mark file holding the SHA-256 of
 * the text last written. An edited copy is returned as it stands; otherwise the shipped text is
 * written when the file differs, and then the mark is rewritten. plugin_role_keep derives both
 * file names from the plug-in name.
 */
#include "remote/shipped_text.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "base/os_error.hpp"
#include "base/text.hpp"
#include "base/utf8_decode.hpp"
#include "config/block_proof.hpp"
#include "config/cloud_sync.hpp"
#include "config/file_read.hpp"
#include "teamrules/teamrules.hpp"

namespace fs = std::filesystem;

namespace sorvin {

std::shared_ptr<CloudSyncContext> cloud_sync_active() {
    auto context = cloud_sync_context();
    // A context whose pass has ended counts as no sync, so callers skip the cloud bring-down.
    if (!context || context->pass_ended.load()) return nullptr;
    return context;
}


Result<KeptText> shipped_text_keep(const fs::path& kept, const fs::path& mark, std::string_view shipped,
                                   const std::shared_ptr<CloudSyncContext>& cloud) {
    std::error_code ec;
    fs::create_directories(kept.parent_path(), ec);
    if (ec) return std::unexpected(os_error_text(ec.value()));
    if (cloud) {
        cloud_bring_down(*cloud, kept);
        cloud_bring_down(*cloud, mark);
    }
    std::optional<std::string> kept_text;
    // Unreadable, non-UTF-8 or blank copies count as absent, so they are overwritten with the
    // shipped text.
    if (FileRead r = file_read(kept); r.ok() && is_utf8(r.bytes) && !trim_white_space(r.bytes).empty())
        kept_text = std::move(r.bytes);
    const FileRead marked = file_read(mark);
    const std::string_view mark_text = marked.ok() ? trim_white_space(marked.bytes) : std::string_view();
    // Edited means the copy neither equals the new shipped text nor hashes to the mark; an
    // untouched copy of an older shipped text matches the mark and is replaced.
    if (kept_text && *kept_text != shipped && sha256_hex(*kept_text) != mark_text) return KeptText{*kept_text, true};
    if (FileRead again = file_read(kept); !again.ok() || again.bytes != shipped)
        if (auto w = text_file_write(kept, shipped); !w) return std::unexpected(w.error());
    if (auto w = text_file_write(mark, sha256_hex(shipped)); !w) return std::unexpected(w.error());
    return KeptText{std::string(shipped), false};
}

Result<KeptRole> plugin_role_keep(const fs::path& folder, std::string_view plugin, std::string_view shipped,
                                  const std::shared_ptr<CloudSyncContext>& cloud) {
    const fs::path kept = folder / (std::string(plugin) + " role.md");
    const fs::path mark = folder / ("." + std::string(plugin) + " role.shipped");
    auto r = shipped_text_keep(kept, mark, shipped, cloud);
    if (!r) return std::unexpected(r.error());
    return KeptRole{utf8_lossy(kept.native()), std::move(r->text)};
}

}  // namespace sorvin
