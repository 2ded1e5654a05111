/*
 * Builds the configuration bundle. config_load runs the shipped-files installation, then lays the
 * person's theme, skin and look files over the shipped items. It reads buttons, agents, settings,
 * keys and signal through person_file_read, which logs each file that does not parse and lists its
 * name. Buttons and keys are upgraded and written back when they change, settings are migrated
 * only when they parsed, and shell.cwd is checked against the home folder last. The rest formats
 * parse errors and decides whether a signal record belongs to the calling window.
 */
#include "config/load.hpp"

#include <algorithm>
#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "base/pattern.hpp"
#include "config/atomic_write.hpp"
#include "config/file_read.hpp"
#include "config/folder.hpp"
#include "config/log.hpp"
#include "config/migrate.hpp"
#include "config/shipped.hpp"
#include "config/themes.hpp"
#include "hireguard/hireguard.hpp"
#include "ipc/app_state.hpp"
#include "ipc/shell.hpp"
#include "base/text.hpp"
#include "base/utf8_decode.hpp"

namespace fs = std::filesystem;

namespace sorvin {
namespace {

Json shipped_json(std::string_view name) { return Json::parse(*shipped_default_text(name)); }

// "a.json" -> "a"; ".json" alone has no extension; only the exact lower-case
// extension counts.
std::optional<std::string> json_stem(const std::string& name) {
    // rfind takes the last dot, so "x.tar.json" gives "x.tar"; a leading dot (dot == 0) or no dot
    // at all gives nothing.
    auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return std::nullopt;
    // Compares everything after the dot, so "a.JSON" and "a.jsonx" are both rejected.
    if (name.compare(dot + 1, std::string::npos, "json") != 0) return std::nullopt;
    return name.substr(0, dot);
}

// The shipped items of one folder kind with the person's files over them. A
// file that does not parse stands as {"error": ...} in place of its item.
Json items_load(const fs::path& folder, std::string_view kind) {
    Json out = Json::object();
    // Shipped items go in first, so a person's file with the same id replaces its item.
    for (const auto& [id, value] : shipped_file_text(kind)) out[id] = value;
    std::error_code ec;
    fs::directory_iterator it(folder / kind, ec);
    // A missing or unreadable folder is not an error: the shipped items alone are returned.
    if (ec) return out;
    std::vector<fs::path> entries;
    for (const auto& entry : it) entries.push_back(entry.path());
    // Sorting makes the result independent of directory order; if two names give the same id after
    // utf8_lossy, the later one in sorted order wins.
    std::sort(entries.begin(), entries.end());
    for (const auto& path : entries) {
        auto stem = json_stem(path.filename().string());
        if (!stem) continue;
        FileRead r = file_read(path);
        // Unlike a parse failure, a file that cannot be read or is not UTF-8 leaves the shipped
        // item of that id in place.
        if (!r.ok() || !is_utf8(r.bytes)) continue;
        std::string id = utf8_lossy(*stem);
        auto parsed = settings_json_parse(r.bytes);
        out[id] = parsed ? std::move(*parsed) : Json{{"error", parsed.error()}};
    }
    return out;
}

struct PersonFile {
    Json value;               // null when missing, unreadable or not JSON
    bool unreadable = false;  // exists and does not parse
    bool writable = false;    // read (or missing): an upgrade may be written over it
};

PersonFile person_file_read(const fs::path& folder, const std::string& file, std::vector<std::string>& unreadable) {
    PersonFile p;
    FileRead r = file_read(folder / file);
    if (!r.ok()) {
        // A file we may not read is never replaced by an upgrade either.
        p.writable = r.missing();
        return p;
    }
    auto parsed = settings_json_parse(r.bytes);
    if (!parsed) {
        write_log_line_in(folder, fmt::format("[config] {} does not parse; the shipped one is being used and yours "
                                              "is left alone",
                                              file));
        unreadable.push_back(file);
        p.unreadable = true;
        return p;
    }
    p.value = std::move(*parsed);
    p.writable = true;
    return p;
}

// Upgraded buttons.json and keys.json are written back whole; a failure is
// silent and the next load tries again.
void write_back(const fs::path& path, const PersonFile& p, const Json& member) {
    // With a missing file p.value is null, so any non-null upgrade differs and the file is
    // created; a readable file whose upgrade changes nothing is not rewritten.
    if (p.unreadable || !p.writable || member == p.value) return;
    (void)atomic_write(path, json_pretty(member));
}

std::string home_text() {
    if (auto h = env_utf8("HOME")) return *h;
    if (auto h = env_utf8("USERPROFILE")) return *h;
    return {};
}

bool same_components(const fs::path& a, const fs::path& b) {
    auto parts = [](const fs::path& p) {
        std::vector<std::string> out;
        for (const auto& c : p) {
            std::string s = c.string();
            if (!s.empty() && s != "/") out.push_back(s);
        }
        return out;
    };
    // Empty parts (from a trailing separator) and the root "/" are dropped and absoluteness is
    // compared apart, so "/a/b/" and "/a/b" match but "a/b" and "/a/b" do not.
    return a.is_absolute() == b.is_absolute() && parts(a) == parts(b);
}

}  // namespace

Result<Json> settings_json_parse(std::string_view text) {
    Json parsed = Json::parse(text, nullptr, false);
    if (!parsed.is_discarded()) return parsed;
    try {
        const Json parsed = Json::parse(text);  // throws: the sentence is what is wanted
        (void)parsed;
    } catch (const Json::parse_error& e) {
        // The library says "... parse error at line 3, column 7: <what>"; people
        // read "<what> at line 3 column 7".
        static const Pattern where = *Pattern::make(R"(at line (\d+), column (\d+): (.*)$)");
        std::string what = e.what();
        if (auto m = where.first_match(what)) return fail(fmt::format("{} at line {} column {}", (*m)[3], (*m)[1], (*m)[2]));
        auto tag_end = what.find("] ");
        // Without a line and column, only the text after the first "] " tag is kept, or the whole
        // message when there is no tag.
        return fail(tag_end == std::string::npos ? what : what.substr(tag_end + 2));
    }
    return fail("the text is not JSON");
}

Json ConfigBundle::to_json() const {
    Json out = {
        {"themes", themes},   {"skins", skins},       {"looks", looks},       {"buttons", buttons},
        {"agents", agents},   {"settings", settings}, {"keys", keys},         {"signal", signal},
        {"unreadable", unreadable}, {"home", home},
    };
    if (start_folder_moved) out["startFolderMoved"] = {{"from", start_folder_moved->from}, {"to", start_folder_moved->to}};
    return out;
}

Result<ConfigBundle> config_load() { return config_load(settings_folder()); }

Result<ConfigBundle> config_load(const fs::path& folder) {
    if (auto installed = shipped_files_install(folder); !installed) return fail(installed.error());

    ConfigBundle b;
    b.themes = items_load(folder, "themes");
    b.skins = items_load(folder, "skins");
    b.looks = items_load(folder, "looks");

    const PersonFile buttons = person_file_read(folder, "buttons.json", b.unreadable);
    // buttons_upgrade receives null for a missing or unparsable buttons.json.
    b.buttons = buttons_upgrade(shipped_json("buttons.json"), buttons.value);
    write_back(folder / "buttons.json", buttons, b.buttons);

    const PersonFile agents = person_file_read(folder, "agents.json", b.unreadable);
    b.agents = agents_merge(shipped_json("agents.json"), agents.value);

    // Without a readable file the shipped settings stand in as they are: the
    // migration would otherwise write them over the person's broken file.
    const PersonFile settings = person_file_read(folder, "settings.json", b.unreadable);
    // settings_migrate receives the file's path as well as its parsed value.
    b.settings = settings.value.is_null() ? shipped_json("settings.json")
                                          : settings_migrate(settings.value, folder / "settings.json");

    const PersonFile keys = person_file_read(folder, "keys.json", b.unreadable);
    b.keys = keys_upgrade(shipped_json("keys.json"), keys.value);
    write_back(folder / "keys.json", keys, b.keys);

    b.signal = person_file_read(folder, "signal.json", b.unreadable).value;

    b.home = home_text();
    // contains is checked first so that operator[] on the non-const settings never adds a "shell"
    // member.
    const Json* shell = b.settings.is_object() && b.settings.contains("shell") ? &b.settings["shell"] : nullptr;
    if (shell && shell->is_object()) {
        auto cwd = shell->find("cwd");
        if (cwd != shell->end() && cwd->is_string()) {
            const std::string& text = cwd->get_ref<const std::string&>();
            fs::path expanded = expand_tilde(text, b.home);
            std::optional<fs::path> home;
            if (!b.home.empty()) home = fs::path(b.home);
            fs::path moved = home_folder_checked(expanded, home);
            // Comparing by components keeps a difference in separators alone from counting as a
            // move; from holds the trimmed configured text, to the checked path.
            if (!same_components(moved, expanded)) b.start_folder_moved = StartFolderMoved{space_trim(text), moved.string()};
        }
    }
    return b;
}

bool colon_prefix_match(const std::optional<std::string>& origin, std::string_view caller,
                        const std::optional<std::string>& owner, const std::vector<std::string>& open_labels) {
    if (origin) {
        // Window labels may hold a colon; the block number never does.
        auto colon = origin->rfind(':');
        // Example: "w:2:15" splits at its last colon into prefix "w:2" and rest "15"; an origin
        // with its last colon first or last, or with no colon, goes straight to the owner.
        if (colon != std::string::npos && colon > 0 && colon + 1 < origin->size()) {
            std::string_view prefix(origin->data(), colon);
            std::string_view rest = std::string_view(*origin).substr(colon + 1);
            bool digits = std::all_of(rest.begin(), rest.end(), [](char c) { return c >= '0' && c <= '9'; });
            // A label:digits origin whose label is not an open window falls through to the owner
            // as if it had no prefix.
            if (digits && std::find(open_labels.begin(), open_labels.end(), prefix) != open_labels.end()) {
                return prefix == caller;
            }
        }
    }
    if (owner) return *owner == caller;
    return caller == "main";
}

void signal_mine_mark(Json& signal, std::string_view caller, const std::optional<std::string>& owner,
                      const std::vector<std::string>& open_labels) {
    if (!signal.is_object()) return;
    std::optional<std::string> from;
    // A missing or non-string from leaves the origin empty, so the owner decides.
    if (auto it = signal.find("from"); it != signal.end() && it->is_string()) from = it->get<std::string>();
    signal["mine"] = colon_prefix_match(from, caller, owner, open_labels);
}

void signal_mine_mark(Json& signal, std::string_view caller) {
    if (!signal.is_object()) return;
    const Shell& s = shell();
    std::optional<std::string> owner;
    // The focused window is the owner, else the last focused one; when both are empty there is no
    // owner and only "main" matches.
    if (std::string focused = s.focused_window(); !focused.empty()) owner = focused;
    else if (std::string last = last_focused_window(); !last.empty()) owner = last;
    signal_mine_mark(signal, caller, owner, s.window_labels());
}

}  // namespace sorvin
