/*
 * Answers the window's questions about a block's agent. A hosted block (a pid at or above
 * hosted_pid_floor) is answered from the facts remote work keeps; any other block is answered from
 * the JSON files in the status and notes folders, read on the blocking pool. The local path finds
 * the current record by pid, falls back to a match on the session, and attaches the first hook
 * note that parses. A file that cannot be opened, read or parsed is simply dropped, and anything
 * thrown on the pool becomes a "none" state or null.
 */
#include "status/status.hpp"

#include <dirent.h>

#include <ctime>

#include "base/text.hpp"
#include "base/unicode.hpp"
#include "config/folder.hpp"
#include "ipc/runtime.hpp"
#include "remote/blocks.hpp"
#include "transcript/transcript.hpp"

namespace sorvin {
namespace {

// Asks for a tail of UINT64_MAX bytes, so no length limit cuts the file short; it parses without
// exceptions, so a missing file and malformed JSON both give nothing.
std::optional<Json> json_of_file(const std::filesystem::path& path) {
    auto bytes = file_tail_read(path, UINT64_MAX);
    if (!bytes) return std::nullopt;
    Json v = Json::parse(*bytes, nullptr, false);
    if (v.is_discarded()) return std::nullopt;
    return v;
}

// The first hosted pid in the order given, as the block number it carries.
std::optional<std::uint32_t> hosted_number(std::span<const std::uint32_t> pids) {
    // Each block number spans 65536 pids above the floor, so pid = floor + 3·65536 + 5 gives block
    // 3. Pids below the floor are skipped, so the first hosted pid decides even when local pids
    // come before it.
    for (auto pid : pids)
        if (pid >= hosted_pid_floor) return (pid - hosted_pid_floor) >> 16;
    return std::nullopt;
}

bool has_control(std::string_view s) {
    // Decoded, so that U+0080 to U+009F count as the control characters they are.
    for (std::size_t i = 0; i < s.size(); ++i) {
        auto c = static_cast<unsigned char>(s[i]);
        // C0 controls and DEL are caught byte by byte; 0xC2 followed by 0x80..0x9F is the UTF-8
        // form of U+0080..U+009F.
        if (c < 0x20 || c == 0x7F) return true;
        if (c == 0xC2 && i + 1 < s.size()) {
            auto d = static_cast<unsigned char>(s[i + 1]);
            if (d >= 0x80 && d <= 0x9F) return true;
        }
    }
    return false;
}

// Walks the ".json" files of a folder in listing order, parsed; failures pass.
template <class F>
bool for_each_json_file(const std::filesystem::path& folder, F&& each) {
    // Returns false only when the folder cannot be opened; both callers ignore the result, so a
    // missing folder reads as an empty one.
    DIR* d = ::opendir(folder.c_str());
    if (d == nullptr) return false;
    while (dirent* e = ::readdir(d)) {
        if (!has_json_extension(e->d_name)) continue;
        const auto file = folder / e->d_name;
        auto v = json_of_file(file);
        if (v) each(file, *v);
    }
    ::closedir(d);
    return true;
}

}  // namespace

std::filesystem::path status_dir() { return settings_folder() / "status"; }
std::filesystem::path notes_dir() { return settings_folder() / "notes"; }

Json turn_query_build(const std::optional<std::string>& name, std::optional<std::uint64_t> since,
                      const std::optional<std::string>& cwd) {
    Json q = Json::object();
    // For example, an empty name, a 101-character name or one holding a tab is left out, and so is
    // a relative cwd such as "src"; since is kept whenever it is given.
    if (name && !name->empty() && utf8_char_count(*name) <= 100 && !has_control(*name)) q["name"] = *name;
    if (since) q["since"] = *since;
    if (cwd && cwd->starts_with('/') && utf8_char_count(*cwd) <= 1024 && !has_control(*cwd)) q["cwd"] = *cwd;
    return q;
}

std::optional<Json> status_record_of_session(const std::filesystem::path& folder, std::string_view session) {
    std::optional<Json> best;
    std::uint64_t best_at = 0;
    for_each_json_file(folder, [&](const std::filesystem::path& file, Json& v) {
        if (!v.is_object()) return;
        auto id = v.find("session_id");
        if (id == v.end() || !id->is_string() || id->get_ref<const std::string&>() != session) return;
        // A file whose time cannot be read counts as time 0. With >= the later-listed of equal
        // times wins, and moving out of v is fine because the walker drops it after this call.
        const std::uint64_t time = file_mtime_secs(file).value_or(0);
        if (!best || time >= best_at) {
            best = std::move(v);
            best_at = time;
        }
    });
    return best;
}

Json hosted_turn_answer(std::span<const std::uint32_t> pids) {
    auto number = hosted_number(pids);
    if (!number) return {{"state", "none"}};
    auto facts = hosted_agent_facts(*number);
    if (!facts || !facts->turn) return {{"state", "none"}};
    return *facts->turn;
}

std::optional<Json> status_file_read(const std::filesystem::path& status, const std::filesystem::path& notes,
                                     std::span<const std::uint32_t> pids) {
    const auto now = static_cast<std::int64_t>(std::time(nullptr));
    // Pruning uses the current Unix time and runs before the lookup, so files pruned now are not
    // read.
    status_folder_prune(status, now);
    status_folder_prune(notes, now);
    auto record = status_record_current(status, pids);
    // A record that is JSON but not an object is returned as it stands, since no "sorvin_notes"
    // key can be added to it.
    if (record && !record->is_object()) return record;
    for (auto pid : pids) {
        auto note = json_of_file(notes / (std::to_string(pid) + ".json"));
        if (!note) continue;
        // A note with no record still answers, as {"sorvin_notes": note}.
        if (!record) record = Json::object();
        (*record)["sorvin_notes"] = std::move(*note);
        break;
    }
    return record;
}

Json limits_latest_in(const std::filesystem::path& folder) {
    std::optional<Json> best;
    std::uint64_t best_at = 0;
    for_each_json_file(folder, [&](const std::filesystem::path& file, Json& v) {
        if (!v.is_object()) return;
        auto limits = v.find("rate_limits");
        if (limits == v.end() || !limits->is_object()) return;
        const std::uint64_t time = file_mtime_secs(file).value_or(0);
        // This uses strict >, unlike the session search, so among equal times the first listed
        // stays; sorvin_at is that file's modification time in seconds.
        if (!best || time > best_at) {
            best = std::move(*limits);
            best_at = time;
        }
    });
    if (!best) return nullptr;
    return {{"rate_limits", std::move(*best)}, {"sorvin_at", best_at}};
}

Json agent_turn(std::vector<std::uint32_t> pids, std::optional<std::string> name, std::optional<std::uint64_t> since,
                std::optional<std::string> cwd, std::optional<std::string> session, std::optional<std::string> codex_launch) {
    // For a hosted block the cleaned query is stored for the host first, then the answer comes
    // from whatever turn the facts already hold; session and codex_launch play no part there.
    if (auto number = hosted_number(pids)) {
        hosted_turn_query_set(*number, turn_query_build(name, since, cwd));
        return hosted_turn_answer(pids);
    }
    try {
        return run_blocking([&]() -> Json {
            const auto folder = status_dir();
            auto record = status_record_current(folder, pids);
            // The session search runs only when no current record matches the pids.
            if (!record && session) record = status_record_of_session(folder, *session);
            return agent_turn_read(pids, record, codex_launch);
        });
    } catch (...) {
        return {{"state", "none"}};
    }
}

Json agent_status(std::vector<std::uint32_t> pids) {
    if (auto number = hosted_number(pids)) {
        auto facts = hosted_agent_facts(*number);
        if (!facts || !facts->status) return nullptr;
        return *facts->status;
    }
    try {
        auto found = run_blocking([&] { return status_file_read(status_dir(), notes_dir(), pids); });
        // No record and no note gives JSON null.
        return found ? *found : Json(nullptr);
    } catch (...) {
        return nullptr;
    }
}

Json limits_latest() {
    try {
        return run_blocking([] { return limits_latest_in(status_dir()); });
    } catch (...) {
        return nullptr;
    }
}

}  // namespace sorvin
