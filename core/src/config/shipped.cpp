#include "config/shipped.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <optional>
#include <system_error>

#include "config/atomic_write.hpp"
#include "config/file_read.hpp"
#include "config/folder.hpp"
#include "config/shipped_files.hpp"
#include "config/themes.hpp"
#include "base/json.hpp"
#include "base/text.hpp"

namespace fs = std::filesystem;

namespace sorvin {
namespace {

// The texts are written to disk exactly as they stand in core/shipped/defaults/:
// their sizes and layouts (buttons.json is indented by one space) are part of
// what ships.
std::string_view defaults_text(std::string_view name) {
    for (const auto& f : shipped_folder("defaults"))
        if (f.name == name) return f.text;
    return {};
}

struct DefaultFile {
    std::string_view name;
    std::string_view text;
};

// The order in which missing files are written and reported.
const std::array<DefaultFile, 4>& default_files() {
    static const std::array<DefaultFile, 4> files{{
        {"buttons.json", defaults_text("buttons.json")},
        {"agents.json", defaults_text("agents.json")},
        {"settings.json", defaults_text("settings.json")},
        {"keys.json", defaults_text("keys.json")},
    }};
    return files;
}

// A file of the folder as JSON, or nothing when it cannot be read as UTF-8
// text or does not parse: such files are never touched by the tidy-up.
std::optional<Json> json_file(const fs::path& path) {
    FileRead r = file_read(path);
    if (!r.ok() || !is_utf8(r.bytes)) return std::nullopt;
    Json v = Json::parse(r.bytes, nullptr, false);
    if (v.is_discarded()) return std::nullopt;
    return v;
}

// A theme copy from before the sixteen terminal colours existed would hide the
// built-in theme of the same id.
void stale_theme_copies_remove(const fs::path& folder) {
    for (const std::string& id : shipped_theme_ids()) {
        fs::path p = folder / "themes" / (id + ".json");
        auto v = json_file(p);
        if (!v) continue;
        if (!v->is_object() || !v->contains("term.red")) ::unlink(p.c_str());
    }
}

// The monitor skin as an earlier release shipped it: exactly these colours.
void stale_skin_copy_remove(const fs::path& folder) {
    fs::path p = folder / "skins" / "istat.json";
    auto v = json_file(p);
    if (!v || !v->is_object()) return;
    auto colors = v->find("colors");
    if (colors == v->end() || !colors->is_object() || colors->size() != 5) return;
    static const Json old_colors = {{"a", "#3b82f6"},
                                    {"b", "#ec4899"},
                                    {"c", "#10b981"},
                                    {"warn", "#f59e0b"},
                                    {"track", "#94a3b826"}};
    if (*colors == old_colors) ::unlink(p.c_str());
}

}  // namespace

std::optional<std::string_view> shipped_default_text(std::string_view file_name) {
    for (const auto& f : default_files()) {
        if (f.name == file_name) return f.text;
    }
    return std::nullopt;
}

std::string_view shipped_notices_text() { return defaults_text("NOTICES.md"); }

Result<std::vector<std::string>> shipped_files_install() { return shipped_files_install(settings_folder()); }

Result<std::vector<std::string>> shipped_files_install(const fs::path& folder) {
    stale_theme_copies_remove(folder);
    stale_skin_copy_remove(folder);
    ::unlink((folder / "inbox.json").c_str());

    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return fail(ec.message());

    // Written through the atomic writer rather than truncated in place, so a
    // crash halfway never leaves a torn file behind.
    fs::path notices = folder / "NOTICES.md";
    FileRead current = file_read(notices);
    const std::string_view notices_text = shipped_notices_text();
    if (!current.ok() || current.bytes != notices_text) {
        if (Status s = atomic_write(notices, notices_text); !s) return fail(s.error());
    }

    std::vector<std::string> written;
    for (const auto& f : default_files()) {
        fs::path p = folder / f.name;
        struct stat st {};
        if (::stat(p.c_str(), &st) == 0) continue;  // present, whatever it holds
        if (Status s = atomic_write(p, f.text); !s) return fail(s.error());
        written.emplace_back(f.name);
    }
    return written;
}

}  // namespace sorvin
