/*
 * Reads the pair records under settings/remote/pairs and undoes the temporary ones. Each
 * subfolder's pair.json is accepted only when its id matches the folder name and its optional at
 * and temp_until are unsigned numbers; any other shape drops the record. Listed records are
 * ordered by at, then by id, and the start-up wipe tries to unpair those with a temp_until,
 * logging once when any succeed.
 */
#include "remote/tailnet.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "config/file_read.hpp"
#include "config/log.hpp"
#include "remote/blocks.hpp"
#include "base/text.hpp"

namespace sorvin {
namespace {

namespace fs = std::filesystem;

std::optional<PairRecord> pair_record_read(const RemotePaths& paths, const std::string& id) {
    // An invalid folder name is skipped before any file is read.
    if (!pair_id_valid(id)) return std::nullopt;
    FileRead text = file_read(paths.settings / "remote" / "pairs" / id / "pair.json");
    if (!text.ok()) return std::nullopt;
    auto parsed = json_parse(text.bytes);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    const Json& r = *parsed;
    // The id must equal the folder name, so a record filed under another name is dropped.
    if (!r.contains("id") || r["id"] != Json(id)) return std::nullopt;
    PairRecord out{id};
    if (auto at = r.find("at"); at != r.end()) {
        if (!at->is_number_unsigned()) return std::nullopt;
        out.at = at->get<std::uint64_t>();
    }
    // A null temp_until reads as absent, while a present non-number rejects the whole record.
    if (auto until = r.find("temp_until"); until != r.end() && !until->is_null()) {
        if (!until->is_number_unsigned()) return std::nullopt;
        out.temp_until = until->get<std::uint64_t>();
    }
    return out;
}

// Undoes one pair on both ends. Unpairing is not built yet, so every undoing
// fails and the pair stays for a later start or exit to try again.
bool unpair(const RemotePaths& paths, const std::string& id) {
    (void)paths;
    (void)id;
    return false;
}

}  // namespace

std::vector<PairRecord> list_pair_ids(const RemotePaths& paths) {
    std::vector<PairRecord> out;
    std::error_code ec;
    fs::directory_iterator it(paths.settings / "remote" / "pairs", ec);
    if (ec) return out;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        std::string name = it->path().filename().string();
        if (!is_utf8(name)) continue;
        if (auto record = pair_record_read(paths, name)) out.push_back(std::move(*record));
    }
    std::sort(out.begin(), out.end(), [](const PairRecord& a, const PairRecord& b) {
        // Ties on at fall back to id, so the order is the same on every listing.
        return a.at != b.at ? a.at < b.at : a.id < b.id;
    });
    return out;
}

std::vector<std::string> tailnet_undo_temporary_links(const RemotePaths& paths) {
    std::vector<std::string> undone;
    for (const auto& record : list_pair_ids(paths)) {
        if (record.temp_until && unpair(paths, record.id)) undone.push_back(record.id);
    }
    if (!undone.empty()) write_log_line("[remote] tailnet: this desk's temporary links were undone");
    return undone;
}

std::vector<std::string> tailnet_wipe_at_start() { return tailnet_undo_temporary_links(remote_paths()); }

}  // namespace sorvin
