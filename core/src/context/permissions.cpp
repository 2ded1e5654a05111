/*
 * Builds the permission authority the shell consults before it runs a command from a page.
 * manifests() describes each facility's named permissions and default sets, and a Resolver expands
 * the capability list through them into grants keyed by command_key, deny keys and per-facility
 * scopes. grant_check then answers for one command and window, and opener_url_allowed checks a URL
 * against the opener scope. Both match names with LabelPattern, where '*' stands for any run of
 * characters, the empty run included.
 */
#include "context/permissions.hpp"

#include <algorithm>
#include <utility>

namespace sorvin {

// Splits the text at each '*': "web-*" gives "web-" and "", "*" gives two empty parts, and a text
// with no '*' gives one part that is matched exactly.
LabelPattern::LabelPattern(std::string text) : text_(std::move(text)) {
    std::string run;
    for (char c : text_) {
        if (c == '*') {
            parts_.push_back(std::move(run));
            run.clear();
        } else {
            run += c;
        }
    }
    parts_.push_back(std::move(run));
}

bool LabelPattern::matches(std::string_view label) const {
    // parts_ has one more entry than there are asterisks: the first must start
    // the label, the last must end it, the middle ones follow in order.
    if (parts_.size() == 1) return label == parts_[0];
    const std::string& first = parts_.front();
    const std::string& last = parts_.back();
    // The length check keeps the first and last parts from overlapping, so "ab*ba" does not match
    // "aba", though "aba" starts with "ab" and ends with "ba".
    if (label.size() < first.size() + last.size()) return false;
    if (!label.starts_with(first) || !label.ends_with(last)) return false;
    std::size_t pos = first.size();
    std::size_t end = label.size() - last.size();
    for (std::size_t i = 1; i + 1 < parts_.size(); ++i) {
        // Each middle part is taken at its leftmost place after the one before it. Searching only
        // the label cut at end makes that part finish before the last part begins, so it cannot
        // borrow the last part's characters.
        std::size_t at = label.substr(0, end).find(parts_[i], pos);
        if (at == std::string_view::npos) return false;
        pos = at + parts_[i].size();
    }
    return true;
}

// Drops a leading "core:" so the core facilities take the plugin form too: ("core:window",
// "close") gives "plugin:window|close" and ("dialog", "message") gives "plugin:dialog|message".
std::string command_key(std::string_view facility, std::string_view command) {
    if (facility.starts_with("core:")) facility.remove_prefix(5);
    return "plugin:" + std::string(facility) + "|" + std::string(command);
}

namespace {

// Permission names use dashes where command names use underscores: "set_focus" becomes
// "set-focus".
std::string dashed(std::string_view command) {
    std::string out(command);
    std::replace(out.begin(), out.end(), '_', '-');
    return out;
}

// A facility whose permissions are one "allow-" and one "deny-" per command,
// with a default set of the named commands' allow permissions.
FacilityManifest plain_facility(std::string id, const std::vector<std::string>& commands,
                                const std::vector<std::string>& defaults) {
    // Each command yields the pair "allow-x" and "deny-x", allowing or denying just that command;
    // each default adds only its allow name to the default set.
    FacilityManifest m{std::move(id), {}, {}};
    for (const auto& c : commands) {
        m.permissions.push_back({"allow-" + dashed(c), {c}, {}});
        m.permissions.push_back({"deny-" + dashed(c), {}, {c}});
    }
    for (const auto& c : defaults) m.default_set.push_back("allow-" + dashed(c));
    return m;
}

std::vector<std::string> joined(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// window_default is the window facility's default set, and window_granted_extra holds the commands
// the capability allows one by one. window_other holds commands that have permissions but that
// nothing in the capability grants.
const std::vector<std::string> window_default = {
    "activity_name", "available_monitors", "current_monitor", "cursor_position", "get_all_windows",
    "inner_position", "inner_size", "internal_toggle_maximize", "is_always_on_top", "is_closable",
    "is_decorated", "is_enabled", "is_focused", "is_fullscreen", "is_maximizable", "is_maximized",
    "is_minimizable", "is_minimized", "is_resizable", "is_visible", "monitor_from_point", "outer_position",
    "outer_size", "primary_monitor", "scale_factor", "scene_identifier", "theme", "title"};
const std::vector<std::string> window_granted_extra = {
    "close", "destroy", "hide", "set_focus", "set_title", "show", "start_dragging", "toggle_maximize"};
const std::vector<std::string> window_other = {
    "center", "create", "maximize", "minimize", "request_user_attention", "set_always_on_bottom",
    "set_always_on_top", "set_background_color", "set_badge_count", "set_badge_label", "set_closable",
    "set_content_protected", "set_cursor_grab", "set_cursor_icon", "set_cursor_position",
    "set_cursor_visible", "set_decorations", "set_effects", "set_enabled", "set_focusable",
    "set_fullscreen", "set_icon", "set_ignore_cursor_events", "set_max_size", "set_maximizable",
    "set_min_size", "set_minimizable", "set_overlay_icon", "set_position", "set_progress_bar",
    "set_resizable", "set_shadow", "set_size", "set_size_constraints", "set_skip_taskbar", "set_theme",
    "set_title_bar_style", "set_visible_on_all_workspaces", "start_resize_dragging", "unmaximize",
    "unminimize"};

const std::vector<std::string> app_default = {"bundle_type",      "identifier",    "name",
                                              "register_listener", "remove_listener", "supports_multiple_windows",
                                              "version",          "shell_version"};
const std::vector<std::string> app_other = {"app_hide", "app_show", "default_window_icon",
                                            "fetch_data_store_identifiers", "remove_data_store",
                                            "set_app_theme", "set_dock_visibility"};
const std::vector<std::string> event_default = {"emit", "emit_to", "listen", "unlisten"};
const std::vector<std::string> image_default = {"from_bytes", "from_path", "new", "rgba", "size"};
const std::vector<std::string> menu_default = {
    "append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup",
    "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
    "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon",
    "set_text", "text"};
const std::vector<std::string> path_default = {"basename", "dirname", "extname", "is_absolute",
                                               "join", "normalize", "resolve", "resolve_directory"};
const std::vector<std::string> tray_default = {
    "get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
    "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip",
    "set_visible"};
const std::vector<std::string> webview_default = {"get_all_webviews", "internal_toggle_devtools",
                                                  "webview_position", "webview_size"};
const std::vector<std::string> webview_other = {
    "clear_all_browsing_data", "create_webview", "create_webview_window", "print", "reparent",
    "set_webview_background_color", "set_webview_focus", "set_webview_position", "set_webview_size",
    "set_webview_zoom", "webview_close", "webview_hide", "webview_show"};
const std::vector<std::string> notification_default = {
    "batch", "cancel", "check_permissions", "create_channel", "delete_channel", "get_active", "get_pending",
    "is_permission_granted", "list_channels", "notify", "permission_state", "register_action_types",
    "register_listener", "remove_active", "request_permission", "show"};
const std::vector<std::string> shortcut_commands = {"is_registered", "register", "register_all",
                                                    "unregister", "unregister_all"};

std::map<std::string, FacilityManifest> manifests() {
    std::map<std::string, FacilityManifest> out;
    // emplace keeps the first manifest put under an id; each id here is put once.
    auto put = [&](FacilityManifest m) { out.emplace(m.id, std::move(m)); };

    // The "core" manifest has no permissions of its own. Its default set names other facilities'
    // defaults in full, and expand follows them because they hold a colon.
    put({"core", {}, {"core:path:default", "core:event:default", "core:window:default", "core:webview:default",
                      "core:app:default", "core:image:default", "core:resources:default", "core:menu:default",
                      "core:tray:default"}});
    put(plain_facility("core:app", joined(app_default, app_other), app_default));
    put(plain_facility("core:event", event_default, event_default));
    put(plain_facility("core:image", image_default, image_default));
    put(plain_facility("core:menu", menu_default, menu_default));
    put(plain_facility("core:path", path_default, path_default));
    put(plain_facility("core:resources", {"close"}, {"close"}));
    put(plain_facility("core:tray", tray_default, tray_default));
    put(plain_facility("core:webview", joined(webview_default, webview_other), webview_default));
    put(plain_facility("core:window", joined(joined(window_default, window_granted_extra), window_other),
                       window_default));

    FacilityManifest dialog = plain_facility("dialog", {"message", "open", "save"}, {"message", "save", "open"});
    // Asking and confirming are the message command with other buttons.
    dialog.permissions.push_back({"allow-ask", {"message"}, {}});
    dialog.permissions.push_back({"deny-ask", {}, {"message"}});
    dialog.permissions.push_back({"allow-confirm", {"message"}, {}});
    dialog.permissions.push_back({"deny-confirm", {}, {"message"}});
    put(std::move(dialog));

    // An empty default set, so "global-shortcut:default" would grant nothing, and no item of the
    // capability grants any of its commands.
    put(plain_facility("global-shortcut", shortcut_commands, {}));
    put(plain_facility("notification", notification_default, notification_default));

    FacilityManifest opener = plain_facility("opener", {"open_path", "open_url", "reveal_item_in_dir"},
                                             {"open_url", "reveal_item_in_dir"});
    // allow-default-urls allows no command; its only effect is the opener scope that
    // permission_scope supplies when it is expanded.
    opener.default_set.push_back("allow-default-urls");
    opener.permissions.push_back({"allow-default-urls", {}, {}});
    put(std::move(opener));
    return out;
}

// The scope that a scope-only permission brings.
std::optional<std::pair<std::string, FacilityScope>> permission_scope(std::string_view facility,
                                                                      std::string_view permission) {
    if (facility == "opener" && permission == "allow-default-urls") {
        FacilityScope s;
        // Each entry is a field map holding one "url" pattern, which opener_url_allowed reads
        // back.
        for (const char* url : {"mailto:*", "tel:*", "http://*", "https://*"}) s.allow.push_back({{{"url", url}}});
        return std::pair{std::string("opener"), std::move(s)};
    }
    return std::nullopt;
}

// What the program's pages are given, in this order.
const std::vector<std::string> capability = {
    "core:default",
    "core:window:allow-close",
    "core:window:allow-destroy",
    "core:window:allow-hide",
    "core:window:allow-set-focus",
    "core:window:allow-set-title",
    "core:window:allow-show",
    "core:window:allow-start-dragging",
    "core:window:allow-toggle-maximize",
    "dialog:default",
    "notification:default",
    "opener:default",
    "dialog:allow-message",
};
// Window label patterns for the grant: "main" exactly, and any label that starts with "web-",
// "win-" or "ws-".
const std::vector<std::string> capability_windows = {"main", "web-*", "win-*", "ws-*"};

// Copies the same grant into every command a permission allows. Grants accumulate, so
// "dialog:allow-message", listed after "dialog:default" has already allowed message, adds a second
// copy for that command; grant_check returns at the first match, so the copy changes nothing.
struct Resolver {
    const std::map<std::string, FacilityManifest>& manifests;
    PermissionAuthority& out;
    CommandGrant grant;

    // "<facility>:<permission>", the facility itself holding colons.
    void expand(std::string_view ref) {
        // The last colon splits the reference: "core:path:allow-join" gives facility "core:path"
        // and permission "allow-join".
        auto colon = ref.rfind(':');
        std::string facility(ref.substr(0, colon));
        std::string name(ref.substr(colon + 1));
        auto m = manifests.find(facility);
        // An unknown facility, or a permission name that no entry carries, adds nothing and
        // reports nothing.
        if (m == manifests.end()) return;
        // Trace of "core:default": the core manifest's items hold colons and expand as given, e.g.
        // "core:path:default". That one's items hold none and get the facility prefixed, e.g.
        // "core:path:allow-join", which grants "plugin:path|join".
        if (name == "default") {
            for (const auto& item : m->second.default_set) {
                if (item.find(':') != std::string::npos) expand(item);
                else expand(facility + ":" + item);
            }
            return;
        }
        // Scope entries are appended, so expanding the same scope-bringing permission twice would
        // list its patterns twice.
        if (auto scope = permission_scope(facility, name)) {
            auto& s = out.global_scopes[scope->first];
            s.allow.insert(s.allow.end(), scope->second.allow.begin(), scope->second.allow.end());
            s.deny.insert(s.deny.end(), scope->second.deny.begin(), scope->second.deny.end());
        }
        for (const auto& p : m->second.permissions) {
            if (p.id != name) continue;
            for (const auto& c : p.allows) out.grants[command_key(facility, c)].push_back(grant);
            for (const auto& c : p.denies) out.denied.push_back(command_key(facility, c));
        }
    }
};

}  // namespace

// The grant is local_only, has window patterns and no webview patterns, so it counts only for
// pages grant_check is told are of the program's own origin, and only by window label. Every
// reference in the capability expands to allow permissions only, so denied stays empty here.
PermissionAuthority permission_authority_build() {
    PermissionAuthority out;
    out.manifests = manifests();
    CommandGrant grant;
    grant.local_only = true;
    for (const auto& w : capability_windows) grant.windows.emplace_back(w);
    Resolver r{out.manifests, out, grant};
    for (const auto& ref : capability) r.expand(ref);
    return out;
}

// A key with no grant is refused, and a key listed in denied is refused whatever its grants.
// Otherwise the first grant whose origin rule passes and whose window or webview pattern matches
// allows it. For example, "plugin:window|close" from window "ws-notes" of the own origin passes
// through "ws-*"; the same key from "popup", or from another origin, is refused.
bool PermissionAuthority::grant_check(std::string_view key, std::string_view window_label,
                                      std::string_view webview_label, bool own_origin) const {
    auto it = grants.find(std::string(key));
    if (it == grants.end()) return false;
    if (std::find(denied.begin(), denied.end(), key) != denied.end()) return false;
    for (const auto& g : it->second) {
        if (g.local_only && !own_origin) continue;
        for (const auto& p : g.windows) {
            if (p.matches(window_label)) return true;
        }
        for (const auto& p : g.webviews) {
            if (p.matches(webview_label)) return true;
        }
    }
    return false;
}

// The pointer leads into global_scopes and stays valid while that map is unchanged; it is nullptr
// when the facility has no scope.
const FacilityScope* PermissionAuthority::scope_of(std::string_view facility) const {
    auto it = global_scopes.find(std::string(facility));
    return it == global_scopes.end() ? nullptr : &it->second;
}

bool opener_url_allowed(const PermissionAuthority& authority, std::string_view url) {
    const FacilityScope* scope = authority.scope_of("opener");
    if (!scope) return false;
    auto hit = [&](const std::vector<ScopeEntry>& entries) {
        for (const auto& e : entries) {
            auto f = e.fields.find("url");
            if (f != e.fields.end() && LabelPattern(f->second).matches(url)) return true;
        }
        return false;
    };
    return hit(scope->allow) && !hit(scope->deny);
}

}  // namespace sorvin
