/*
 * Implements the configuration commands on files of the settings folder: reading, whole writes,
 * merge patches with an optional check of expected values, resets, and opening a file with the
 * desktop opener. Each relative path goes through settings_path_checked before any use. Writes go
 * through settings_body_write. For settings.json it drops retired keys, and when stats sending is
 * turned off for the default folder it writes under the usage send lock and then discards the
 * usage counts. The command wrappers supply the settings folder and, for reads, the calling
 * window.
 */
#include "config/commands.hpp"

#include <unistd.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <ctime>
#include <mutex>
#include <system_error>

#include <fmt/format.h>

#include "config/archive.hpp"
#include "config/file_read.hpp"
#include "config/folder.hpp"
#include "config/load.hpp"
#include "config/log.hpp"
#include "ipc/runtime.hpp"
#include "config/settings_text.hpp"
#include "config/usage_counts.hpp"
#include "base/process.hpp"
#include "base/text.hpp"

namespace fs = std::filesystem;

namespace sorvin {
namespace {

constexpr std::string_view bad_path = "bad path";
constexpr std::string_view changed_before_save = "the setting changed before it could be saved";

// Settings keys that earlier releases wrote and that nothing reads any more.
void retired_settings_keys_drop(Json& settings) {
    // A missing section, or one that is not an object, is left alone.
    auto drop = [&](std::string_view section, std::initializer_list<std::string_view> keys) {
        auto it = settings.find(section);
        if (it == settings.end() || !it->is_object()) return;
        for (auto key : keys) it->erase(std::string(key));
    };
    drop("term", {"pathLinks", "linkModifier"});
    drop("team", {"hiringAuto", "hiringKind", "hiringKinds"});
    // The interface clears a shortcut by merging null into it.
    if (auto it = settings.find("skillShortcuts"); it != settings.end() && it->is_object()) {
        // For example, {"a": "x", "b": null} becomes {"a": "x"}.
        for (auto s = it->begin(); s != it->end();) {
            if (s->is_null()) s = it->erase(s);
            else ++s;
        }
    }
}

bool usage_off_requested(const Json& settings) {
    auto stats = settings.find("stats");
    if (stats == settings.end() || !stats->is_object()) return false;
    auto send = stats->find("send");
    // Only an explicit boolean false in stats.send counts; a missing key or any other type does
    // not.
    return send != stats->end() && send->is_boolean() && !send->get<bool>();
}

// An instance with a folder of its own by variable (even an empty one) never
// touches the default folder's usage counts.
bool own_folder_variable_set() { return env_utf8("SORVIN_CONFIG").has_value() || env_utf8("KLAVO_CONFIG").has_value(); }

// What a desktop opener needs to reach the person's session, beyond the
// runner's usual variables.
std::vector<std::string> opener_env() {
    // The runner's default kept variables, plus the session variables listed below.
    std::vector<std::string> keep = default_env_keep();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY", "XDG_RUNTIME_DIR", "DBUS_SESSION_BUS_ADDRESS",
                             "XDG_CURRENT_DESKTOP", "XDG_SESSION_TYPE", "DESKTOP_SESSION", "XDG_DATA_DIRS",
                             "XDG_DATA_HOME", "XDG_CONFIG_DIRS", "XDG_CONFIG_HOME", "BROWSER", "EDITOR", "VISUAL"}) {
        keep.emplace_back(name);
    }
    return keep;
}

// The opener on the search path, or the system's sentence for its absence.
Result<std::string> opener_find() {
    // When PATH is unset, a fixed list of folders is searched instead.
    std::string path = env_utf8("PATH").value_or("/usr/local/bin:/usr/bin:/bin");
    std::size_t start = 0;
    // The test uses <= so that a trailing colon still yields one final empty entry; after it,
    // start passes the end and the loop stops.
    while (start <= path.size()) {
        std::size_t end = path.find(':', start);
        if (end == std::string::npos) end = path.size();
        std::string dir = path.substr(start, end - start);
        // Empty entries, as between "::", are skipped rather than taken as the current folder.
        if (!dir.empty()) {
            fs::path candidate = fs::path(dir) / "xdg-open";
            // The first executable "xdg-open" wins, in PATH order.
            if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
        }
        start = end + 1;
    }
    // When none is found, the result is the system's text for ENOENT.
    return fail(std::generic_category().message(ENOENT));
}

}  // namespace

Result<fs::path> settings_path_checked(const fs::path& folder, std::string_view rel) {
    // Any ".." anywhere in the text is refused, even inside a name such as "a..b", and so is any
    // absolute path.
    if (rel.find("..") != std::string_view::npos || rel.starts_with('/')) return fail(std::string(bad_path));
    return folder / std::string(rel);
}

Status settings_body_write(const fs::path& folder, const fs::path& path, std::string_view rel, Json value) {
    const bool is_settings = rel == "settings.json";
    if (is_settings && value.is_object()) retired_settings_keys_drop(value);
    const std::string text = json_pretty(value);
    // The counts are discarded only after the text is written, both under the lock from
    // usage_send_lock; an instance with its own folder variable skips this.
    if (is_settings && value.is_object() && usage_off_requested(value) && !own_folder_variable_set()) {
        std::lock_guard hold(usage_send_lock());
        if (Status s = write_settings_text(path, text); !s) return s;
        usage_counts_discard(folder, false);
        return ok();
    }
    return write_settings_text(path, text);
}

bool settings_expected_match(const Json& expected, const Json& current) {
    // An expected value that is not an object must equal the current one exactly. Objects are
    // checked key by key and recursively, so keys present only in current are ignored.
    if (!expected.is_object()) return expected == current;
    static const Json null_value;
    for (const auto& [key, want] : expected.items()) {
        // A key missing from current compares as null, so expecting null matches an absent key.
        const Json* have = &null_value;
        if (current.is_object()) {
            if (auto it = current.find(key); it != current.end()) have = &*it;
        }
        if (!settings_expected_match(want, *have)) return false;
    }
    return true;
}

Status settings_merge_patch(const fs::path& folder, std::string_view rel, const Json& patch,
                            const std::optional<Json>& expected) {
    auto path = settings_path_checked(folder, rel);
    if (!path) return fail(path.error());

    // A file that exists but cannot be read or parsed is refused rather than
    // replaced by the patch alone: the person's other settings would be lost.
    Json current = Json::object();
    FileRead r = file_read(*path);
    // A missing file starts from an empty object.
    if (r.ok()) {
        auto parsed = settings_json_parse(r.bytes);
        if (!parsed) return fail(parsed.error());
        current = std::move(*parsed);
    } else if (!r.missing()) {
        return fail(r.error_text());
    }

    // For example, expected {"a": 1} against current {"a": 2} refuses the patch; other keys of
    // current do not matter.
    if (expected && !settings_expected_match(*expected, current)) return fail(std::string(changed_before_save));
    // The patch is applied to the whole current value, which then goes through settings_body_write
    // and its settings.json rules.
    json_merge_patch(current, patch);
    return settings_body_write(folder, *path, rel, std::move(current));
}

Status config_write(const fs::path& folder, std::string_view rel, const Json& body) {
    auto path = settings_path_checked(folder, rel);
    if (!path) return fail(path.error());
    return settings_body_write(folder, *path, rel, body);
}

Status config_merge(const fs::path& folder, std::string_view rel, const Json& patch, const std::optional<Json>& expected) {
    return settings_merge_patch(folder, rel, patch, expected);
}

Status config_reset(const fs::path& folder, std::string_view rel) {
    auto path = settings_path_checked(folder, rel);
    if (!path) return fail(path.error());
    // A file that is already missing counts as reset.
    if (::unlink(path->c_str()) != 0 && errno != ENOENT) return fail(std::generic_category().message(errno));
    return ok();
}

std::string config_backup_name() { return "sorvin-settings-" + today_date_text() + ".zip"; }

Status open_config(const fs::path& folder, std::string_view rel) {
    auto path = settings_path_checked(folder, rel);
    if (!path) return fail(path.error());
    struct stat st {};
    // Only an existing regular file, after following links, is opened.
    if (::stat(path->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return fail("no such file");
    return open_with_desktop(path->string());
}

Status open_with_desktop(const std::string& target) {
    auto opener = opener_find();
    if (!opener) return fail(opener.error());
    ProcessCall call;
    call.argv = {*opener, target};
    call.env_keep = opener_env();
    // The opener may stay with the program it started (a terminal editor, a
    // fallback viewer, a file manager): nothing waits for it and nothing cuts it short.
    call.deadline = std::chrono::hours(24 * 365);
    // At most 64 KiB of the opener's output is kept.
    call.output_cap = 64 * 1024;
    // The command returns ok once the run is handed off; a failing opener is only logged.
    spawn_blocking([call = std::move(call)] {
        auto run = run_process(call);
        if (!run) write_log_line(fmt::format("[open] {}", run.error()));
    });
    return ok();
}

Json signal_read(const fs::path& folder, std::string_view caller) {
    Json value;
    FileRead r = file_read(folder / "signal.json");
    if (r.ok()) {
        // Parsed without exceptions; a missing or unparsable file leaves the value null before it
        // is marked.
        Json parsed = Json::parse(r.bytes, nullptr, false);
        if (!parsed.is_discarded()) value = std::move(parsed);
    }
    signal_mine_mark(value, caller);
    return value;
}

Result<Json> config_read(const fs::path& folder, std::string_view caller) {
    auto bundle = config_load(folder);
    if (!bundle) return fail(bundle.error());
    // The caller's window is marked in the signal before the bundle becomes JSON.
    signal_mine_mark(bundle->signal, caller);
    return bundle->to_json();
}

namespace {

// A window's own page and the pages inside it answer for that window.
std::string_view caller_window(const Caller& caller) { return caller.window.empty() ? caller.label : caller.window; }

}  // namespace

Result<Json> config_read_command(const Caller& caller) {
    // Copied into a string of its own before being captured, since caller_window returns a view
    // into caller.
    const std::string window(caller_window(caller));
    return run_blocking([&] { return config_read(settings_folder(), window); });
}

// Write, merge, reset and open call their functions directly, without run_blocking.
Status config_write_command(std::string rel, Json body) { return config_write(settings_folder(), rel, body); }

Status config_merge_command(std::string rel, Json patch, std::optional<Json> expected) {
    return config_merge(settings_folder(), rel, patch, expected);
}

Status config_reset_command(std::string rel) { return config_reset(settings_folder(), rel); }

Status open_config_command(std::string rel) { return open_config(settings_folder(), rel); }

Json signal_read_command(const Caller& caller) {
    const std::string window(caller_window(caller));
    return run_blocking([&] { return signal_read(settings_folder(), window); });
}

}  // namespace sorvin
