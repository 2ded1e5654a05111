/*
 * Stores and loads each window's session and history JSON. Paths come from window_file, which
 * checks workspace names. Writes go through config_write_and_mirror, which passes the text to the
 * desk store when a paired desk keeps that path, and otherwise to the deferred writer. Reads wait
 * for any pending write of the path, then read through desk_store_read.
 */
#include "config/session_files.hpp"

#include "config/desk_files.hpp"
#include "config/desk_store.hpp"
#include "config/later.hpp"

namespace fs = std::filesystem;

namespace sorvin {
namespace {

Result<fs::path> window_file(const fs::path& folder, const std::optional<std::string>& name,
                             const char* main_file, const char* suffix) {
    if (!name) return folder / main_file;
    // The name "work" gives workspaces/work.json and workspaces/work-history.json. "a..b" is
    // refused as well, since any ".." substring counts.
    if (name->empty() || name->find('/') != std::string::npos || name->find("..") != std::string::npos) {
        return fail("bad workspace name");
    }
    return folder / "workspaces" / (*name + suffix);
}

Status save(const fs::path& folder, const Result<fs::path>& path, const Json& body) {
    if (!path) return fail(path.error());
    return config_write_and_mirror(folder, *path, json_pretty(body));
}

Result<Json> load(const fs::path& folder, const Result<fs::path>& path) {
    if (!path) return fail(path.error());
    later_wait(*path);
    auto text = desk_store_read(folder, *path);
    // A missing or unparsable file reads as null, unlike a bad name, which fails.
    if (!text) return Json(nullptr);
    Json value = Json::parse(*text, nullptr, false);
    if (value.is_discarded()) return Json(nullptr);
    return value;
}

}  // namespace

Result<fs::path> session_path(const fs::path& folder, const std::optional<std::string>& name) {
    return window_file(folder, name, "session.json", ".json");
}

Result<fs::path> history_path(const fs::path& folder, const std::optional<std::string>& name) {
    return window_file(folder, name, "history.json", "-history.json");
}

Status config_write_and_mirror(const fs::path& folder, const fs::path& path, std::string text) {
    if (desk_pair_cached(folder)) {
        if (auto kept = desk_store_relative(folder, path)) {
            // A mirrored file answers success at once and skips the local deferred write.
            notes_file_mirror(folder, *kept, text);
            return ok();
        }
    }
    // write_later queues this text and answers an earlier failure for the same path, if there was
    // one.
    if (auto earlier = write_later(path, std::move(text), write_flushed)) return fail(std::move(*earlier));
    return ok();
}

Status session_write(const fs::path& folder, const std::optional<std::string>& name, const Json& body) {
    return save(folder, session_path(folder, name), body);
}

Status history_write(const fs::path& folder, const std::optional<std::string>& name, const Json& body) {
    return save(folder, history_path(folder, name), body);
}

Result<Json> session_read(const fs::path& folder, const std::optional<std::string>& name) {
    return load(folder, session_path(folder, name));
}

Result<Json> history_read(const fs::path& folder, const std::optional<std::string>& name) {
    return load(folder, history_path(folder, name));
}

}  // namespace sorvin
