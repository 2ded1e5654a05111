// A page's calls: the program's named commands go to the entry's handler
// (the gate and the command table); the shell's own "plugin:<facility>|<name>"
// commands are answered here, behind the permission set.
#include <filesystem>

#include "config/log.hpp"
#include "platform/shell/gtk_shell.hpp"

namespace sorvin::gtkshell {

namespace {

using Answer = std::function<void(Result<Json>)>;

// Gives nothing when args is not an object, lacks the key or holds a non-text value, so callers
// can choose a default with value_or.
std::optional<std::string> str_arg(const Json& args, const char* key) {
    if (!args.is_object()) return std::nullopt;
    auto it = args.find(key);
    if (it == args.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// A value that is not a JSON boolean, such as the text "true", gives the fallback.
bool bool_arg(const Json& args, const char* key, bool fallback) {
    if (!args.is_object()) return fallback;
    auto it = args.find(key);
    return it != args.end() && it->is_boolean() ? it->get<bool>() : fallback;
}

// A null monitor gives JSON null, and a monitor with no model name gives a null name. Geometry and
// work area are each written as position plus size.
Json monitor_json(GdkMonitor* m) {
    if (!m) return nullptr;
    GdkRectangle g, wa;
    gdk_monitor_get_geometry(m, &g);
    gdk_monitor_get_workarea(m, &wa);
    const char* model = gdk_monitor_get_model(m);
    return Json{{"name", model ? Json(model) : Json(nullptr)},
                {"position", {{"x", g.x}, {"y", g.y}}},
                {"size", {{"width", g.width}, {"height", g.height}}},
                {"workArea", {{"position", {{"x", wa.x}, {"y", wa.y}}}, {"size", {{"width", wa.width}, {"height", wa.height}}}}},
                {"scaleFactor", gdk_monitor_get_scale_factor(m)}};
}

Result<Json> window_command(GtkShell& shell, View& caller, const std::string& name, const Json& args) {
    // With no "label" the command acts on the window that holds the calling view.
    std::string label = str_arg(args, "label").value_or(caller.window);
    Window* w = shell.find_window(label);
    if (!w) return no_window(label);
    GtkWidget* widget = GTK_WIDGET(w->gtk);
    GdkWindow* gdk = gtk_widget_get_window(widget);
    // The state is read once before dispatch. An unrealized window reads as no state at all, so
    // toggle_maximize will maximize it.
    GdkWindowState state = gdk ? gdk_window_get_state(gdk) : GdkWindowState(0);
    GdkDisplay* display = gtk_widget_get_display(widget);

    if (name == "start_dragging") {
        // Pages ask after the press; the press the view saw last starts the drag.
        View* v = shell.find_view(label);
        // With no view, or no press recorded, it drags with button 1 from (0,0) at the current
        // time.
        guint button = v && v->press_button ? v->press_button : 1;
        int x = v ? v->press_root_x : 0, y = v ? v->press_root_y : 0;
        guint32 time = v ? v->press_time : GDK_CURRENT_TIME;
        gtk_window_begin_move_drag(w->gtk, static_cast<gint>(button), x, y, time);
        return nullptr;
    }
    if (name == "close") {
        shell.close_request(*w);
        return nullptr;
    }
    if (name == "destroy") {
        auto st = shell.window_destroy(label);
        if (!st) return std::unexpected(st.error());
        return nullptr;
    }
    if (name == "hide" || name == "show" || name == "set_focus") {
        // Both show and set_focus go through window_raise; the second argument is true only for
        // show.
        auto st = name == "hide" ? shell.window_hide(label)
                                 : shell.window_raise(label, name == "show", FrontRequest::webview);
        if (!st) return std::unexpected(st.error());
        return nullptr;
    }
    if (name == "set_title") {
        auto title = str_arg(args, "value");
        // The title is looked for first under "value", then under "title".
        if (!title) title = str_arg(args, "title");
        if (!title) return fail("plugin:window|set_title needs the title as text");
        auto st = shell.window_set_title(label, *title);
        if (!st) return std::unexpected(st.error());
        return nullptr;
    }
    // Gives back the title held in the Window record, not one read from GTK.
    if (name == "title") return w->title;
    if (name == "toggle_maximize" || name == "internal_toggle_maximize") {
        if (state & GDK_WINDOW_STATE_MAXIMIZED) gtk_window_unmaximize(w->gtk);
        else gtk_window_maximize(w->gtk);
        return nullptr;
    }
    if (name == "inner_size") {
        GtkAllocation a;
        // The size is the allocation of the top-level widget itself.
        gtk_widget_get_allocation(widget, &a);
        return Json{{"width", a.width}, {"height", a.height}};
    }
    if (name == "outer_size" || name == "outer_position") {
        auto r = shell.window_outer_rect(label);
        if (!r) return std::unexpected(r.error());
        if (name == "outer_size") return Json{{"width", r->width}, {"height", r->height}};
        return Json{{"x", r->x}, {"y", r->y}};
    }
    if (name == "inner_position") {
        int x = 0, y = 0;
        // An unrealized window reports (0,0).
        if (gdk) gdk_window_get_origin(gdk, &x, &y);
        return Json{{"x", x}, {"y", y}};
    }
    if (name == "is_visible") return static_cast<bool>(gtk_widget_get_visible(widget));
    if (name == "is_focused") return static_cast<bool>(gtk_window_is_active(w->gtk));
    if (name == "is_maximized") return (state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
    if (name == "is_minimized") return (state & GDK_WINDOW_STATE_ICONIFIED) != 0;
    if (name == "is_fullscreen") return (state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    if (name == "is_always_on_top") return (state & GDK_WINDOW_STATE_ABOVE) != 0;
    if (name == "is_resizable") return static_cast<bool>(gtk_window_get_resizable(w->gtk));
    if (name == "is_decorated") return static_cast<bool>(gtk_window_get_decorated(w->gtk));
    if (name == "is_closable") return static_cast<bool>(gtk_window_get_deletable(w->gtk));
    // Both ask the same thing here: whether the window can be resized.
    if (name == "is_maximizable" || name == "is_minimizable") return static_cast<bool>(gtk_window_get_resizable(w->gtk));
    if (name == "is_enabled") return static_cast<bool>(gtk_widget_get_sensitive(widget));
    if (name == "scale_factor") return gtk_widget_get_scale_factor(widget);
    if (name == "theme") {
        gboolean dark = FALSE;
        gchar* theme = nullptr;
        g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, "gtk-theme-name", &theme,
                     nullptr);
        // Dark when the prefer-dark setting is on or the theme name contains "dark" or "Dark"; for
        // example, "Adwaita-dark" gives "dark".
        bool is_dark = dark || (theme && std::string_view(theme).find("dark") != std::string_view::npos) ||
                       (theme && std::string_view(theme).find("Dark") != std::string_view::npos);
        g_free(theme);
        return is_dark ? "dark" : "light";
    }
    if (name == "get_all_windows") return shell.window_labels();
    if (name == "current_monitor") return gdk ? monitor_json(gdk_display_get_monitor_at_window(display, gdk)) : Json(nullptr);
    if (name == "primary_monitor") return monitor_json(gdk_display_get_primary_monitor(display));
    if (name == "available_monitors") {
        Json out = Json::array();
        for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) out.push_back(monitor_json(gdk_display_get_monitor(display, i)));
        return out;
    }
    if (name == "monitor_from_point") {
        // A missing coordinate counts as 0.
        int x = args.value("x", 0), y = args.value("y", 0);
        return monitor_json(gdk_display_get_monitor_at_point(display, x, y));
    }
    if (name == "cursor_position") {
        GdkSeat* seat = gdk_display_get_default_seat(display);
        int x = 0, y = 0;
        // Without a seat the position stays (0,0).
        if (seat) gdk_device_get_position(gdk_seat_get_pointer(seat), nullptr, &x, &y);
        return Json{{"x", x}, {"y", y}};
    }
    // Both always answer null here.
    if (name == "activity_name" || name == "scene_identifier") return nullptr;
    return fail("plugin:window|" + name + " is not offered by this shell");
}

Result<Json> app_command(GtkShell& shell, const std::string& name) {
    const AppContext& ctx = shell.context();
    // Both names give the same version from the context.
    if (name == "version" || name == "shell_version") return ctx.version;
    if (name == "name") return ctx.product_name;
    if (name == "identifier") return ctx.identifier;
    if (name == "bundle_type") return nullptr;
    if (name == "supports_multiple_windows") return true;
    // Listener registration is accepted and does nothing.
    if (name == "register_listener" || name == "remove_listener") return nullptr;
    return fail("plugin:app|" + name + " is not offered by this shell");
}

// Every name here needs a non-empty event name, including emit and emit_to; listen and unlisten
// change only the calling view's own set.
Result<Json> event_command(GtkShell& shell, View& caller, const std::string& name, const Json& args) {
    auto event = str_arg(args, "event");
    if (!event || event->empty()) return fail("plugin:event|" + name + " needs the event's name");
    if (name == "listen") {
        caller.listened.insert(*event);
        return nullptr;
    }
    if (name == "unlisten") {
        caller.listened.erase(*event);
        return nullptr;
    }
    // A missing payload is sent as null.
    Json payload = args.is_object() && args.contains("payload") ? args["payload"] : Json(nullptr);
    if (name == "emit") {
        shell.emit_all(*event, payload);
        return nullptr;
    }
    if (name == "emit_to") {
        auto target = str_arg(args, "target");
        if (!target) return fail("plugin:event|emit_to needs the target's label");
        (void)shell.emit_to(*target, *event, payload);
        return nullptr;
    }
    return fail("plugin:event|" + name + " is not offered by this shell");
}

Result<Json> webview_command(GtkShell& shell, View& caller, const std::string& name, const Json& args) {
    if (name == "get_all_webviews") {
        Json out = Json::array();
        // Lists each entry of views_ with the label of the window that holds it.
        for (const auto& [label, v] : shell.views_) out.push_back({{"label", label}, {"windowLabel", v->window}});
        return out;
    }
    // With no "label" the command acts on the calling view itself.
    std::string label = str_arg(args, "label").value_or(caller.label);
    View* v = shell.find_view(label);
    if (!v) return std::unexpected<std::string>("no web view " + label);
    GtkAllocation a;
    // The allocation is relative to the view's parent widget, not to the screen.
    gtk_widget_get_allocation(GTK_WIDGET(v->web), &a);
    if (name == "webview_position") return Json{{"x", a.x}, {"y", a.y}};
    if (name == "webview_size") return Json{{"width", a.width}, {"height", a.height}};
    if (name == "internal_toggle_devtools") return nullptr;  // the inspector stays off in the program
    return fail("plugin:webview|" + name + " is not offered by this shell");
}

Result<Json> path_command(const std::string& name, const Json& args) {
    namespace fs = std::filesystem;
    auto path = str_arg(args, "path");
    // Maps a folder name to a GLib user folder. An unknown name, or a special folder GLib does not
    // know, is an error; for example, "config" with path "a/../b" gives "<config dir>/b".
    if (name == "resolve_directory") {
        std::string dir = str_arg(args, "directory").value_or("");
        const char* base = nullptr;
        std::string own;
        if (dir == "home") base = g_get_home_dir();
        else if (dir == "temp") base = g_get_tmp_dir();
        else if (dir == "config") base = g_get_user_config_dir();
        else if (dir == "data") base = g_get_user_data_dir();
        else if (dir == "cache") base = g_get_user_cache_dir();
        else if (dir == "desktop") base = g_get_user_special_dir(G_USER_DIRECTORY_DESKTOP);
        else if (dir == "document") base = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS);
        else if (dir == "download") base = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
        else if (dir == "picture") base = g_get_user_special_dir(G_USER_DIRECTORY_PICTURES);
        if (!base) return fail("the folder " + dir + " is not known here");
        fs::path p(base);
        if (path && !path->empty()) p /= *path;
        return p.lexically_normal().string();
    }
    if (name == "join" || name == "resolve") {
        fs::path p;
        // A missing or non-list "paths" gives an empty path. With std::filesystem an absolute part
        // replaces what came before, so ["a","/b"] joins to "/b".
        if (args.is_object() && args.contains("paths") && args["paths"].is_array()) {
            for (const auto& part : args["paths"]) {
                if (!part.is_string()) return fail("plugin:path|" + name + " takes a list of texts");
                p /= part.get<std::string>();
            }
        }
        // resolve puts the process's current directory in front of a relative result.
        if (name == "resolve" && p.is_relative()) p = fs::current_path() / p;
        return p.lexically_normal().string();
    }
    // Every name past this point works on "path" and needs it.
    if (!path) return fail("plugin:path|" + name + " needs a path");
    fs::path p(*path);
    if (name == "basename") {
        std::string base = p.filename().string();
        // The suffix is cut only when the file name ends with it: "a.txt" with ext ".txt" gives
        // "a", and with "txt" it gives "a.".
        if (auto ext = str_arg(args, "ext"); ext && base.ends_with(*ext)) base.resize(base.size() - ext->size());
        return base;
    }
    if (name == "dirname") return p.parent_path().string();
    if (name == "extname") {
        std::string ext = p.extension().string();
        // The leading dot is dropped: "a.tar.gz" gives "gz", and a name with no extension gives
        // "".
        return ext.empty() ? ext : ext.substr(1);
    }
    if (name == "normalize") return p.lexically_normal().string();
    if (name == "is_absolute") return p.is_absolute();
    return fail("plugin:path|" + name + " is not offered by this shell");
}

// Dialogs answer later, from their callbacks, which is why this takes the answer instead of
// returning a result.
void dialog_command(GtkShell& shell, View& caller, const std::string& name, const Json& args, Answer answer) {
    if (name == "message") {
        MessageDialogOptions o;
        o.window = caller.window;
        o.title = str_arg(args, "title").value_or("");
        o.message = str_arg(args, "message").value_or("");
        std::string kind = str_arg(args, "kind").value_or("info");
        // Unknown kind or button texts fall back to info and Ok.
        o.kind = kind == "warning" ? MessageKind::warning : kind == "error" ? MessageKind::error : MessageKind::info;
        std::string buttons = str_arg(args, "buttons").value_or("Ok");
        o.buttons = buttons == "OkCancel" ? MessageButtons::ok_cancel
                    : buttons == "YesNo"  ? MessageButtons::yes_no
                                          : MessageButtons::ok;
        shell.dialog_message(o, [answer](bool yes) { answer(Json(yes)); });
        return;
    }
    if (name == "open" || name == "save") {
        FileDialogOptions o;
        o.window = caller.window;
        o.save = name == "save";
        o.title = str_arg(args, "title").value_or("");
        o.directory = bool_arg(args, "directory", false);
        o.multiple = bool_arg(args, "multiple", false);
        o.create_folders = bool_arg(args, "canCreateDirectories", true);
        o.default_path = str_arg(args, "defaultPath").value_or("");
        if (args.is_object() && args.contains("filters") && args["filters"].is_array()) {
            for (const auto& f : args["filters"]) {
                FileFilter filter;
                filter.name = f.value("name", "");
                if (f.contains("extensions") && f["extensions"].is_array()) {
                    for (const auto& e : f["extensions"])
                        if (e.is_string()) filter.extensions.push_back(e.get<std::string>());
                }
                o.filters.push_back(std::move(filter));
            }
        }
        // Several paths are answered only for an open dialog; a save dialog ignores "multiple".
        bool multiple = o.multiple && !o.save;
        shell.dialog_file(o, [answer, multiple](std::optional<std::vector<std::string>> paths) {
            // A cancelled dialog, or an empty choice, answers null; otherwise it answers a list or
            // the first path.
            if (!paths || paths->empty()) return answer(Json(nullptr));
            if (multiple) return answer(Json(*paths));
            answer(Json(paths->front()));
        });
        return;
    }
    answer(fail("plugin:dialog|" + name + " is not offered by this shell"));
}

Result<Json> notification_command(GtkShell& shell, const std::string& name, const Json& args) {
    if (name == "notify" || name == "show") {
        // The options may come nested under "options" or as the arguments themselves.
        Json options = args.is_object() && args.contains("options") ? args["options"] : args;
        auto title = str_arg(options, "title").value_or("");
        auto body = str_arg(options, "body").value_or("");
        auto st = shell.notify(title, body);
        if (!st) return std::unexpected(st.error());
        return nullptr;
    }
    // The permission questions always report that permission is granted.
    if (name == "is_permission_granted") return true;
    if (name == "request_permission" || name == "permission_state") return "granted";
    if (name == "check_permissions") return Json{{"display", "granted"}};
    return fail("plugin:notification|" + name + " is not offered by this shell");
}

Result<Json> opener_command(GtkShell& shell, const std::string& name, const Json& args) {
    if (name == "open_url") {
        auto url = str_arg(args, "url");
        if (!url) return fail("plugin:opener|open_url needs the address as text");
        auto st = shell.open_url(*url);
        if (!st) return std::unexpected(st.error());
        return nullptr;
    }
    if (name == "reveal_item_in_dir") {
        std::vector<std::string> paths;
        // Paths come from "path" and from "paths", and non-text entries are skipped.
        if (auto p = str_arg(args, "path")) paths.push_back(*p);
        if (args.is_object() && args.contains("paths") && args["paths"].is_array()) {
            for (const auto& p : args["paths"])
                if (p.is_string()) paths.push_back(p.get<std::string>());
        }
        if (paths.empty()) return fail("plugin:opener|reveal_item_in_dir needs a path");
        // The first failure stops the loop and is answered, and the paths already revealed stay
        // revealed.
        for (const auto& p : paths) {
            auto st = shell.reveal_item(p);
            if (!st) return std::unexpected(st.error());
        }
        return nullptr;
    }
    return fail("plugin:opener|" + name + " is not offered by this shell");
}

}  // namespace

// Calls named "plugin:..." go to the shell's own commands; every other call goes to the entry's
// invoke handler as an InvokeCall.
void GtkShell::page_call(View& view, std::string command, Json args, bool bytes, std::function<void(Result<Json>)> answer) {
    if (command.starts_with("plugin:")) {
        page_command(view, command, args, std::move(answer));
        return;
    }
    InvokeCall call{
        .command = std::move(command),
        .label = view.label,
        .window = view.child ? view.window : std::string(),
        .args = std::move(args),
        .bytes_payload = bytes,
        .answer = std::move(answer),
    };
    // With no handler, or one that returns false, the call is answered here as not found.
    bool handled = spec_.invoke && spec_.invoke(call);
    if (!handled) call.answer(fail("Command " + call.command + " not found"));
}

void GtkShell::page_command(View& view, const std::string& key, const Json& args,
                            std::function<void(Result<Json>)> answer) {
    const char* uri = webkit_web_view_get_uri(view.web);
    bool own = uri && is_own_origin(uri);
    // The permission check runs before the name is split, and whether the page is on the program's
    // own origin is part of it.
    if (!ctx_.authority.grant_check(key, view.window, view.label, own)) {
        answer(fail(key + " is not allowed for the page of " + view.label));
        return;
    }
    auto bar = key.find('|');
    // Offset 7 skips "plugin:", so "plugin:window|close" gives facility "window" and name "close".
    std::string facility = key.substr(7, bar - 7);
    std::string name = key.substr(bar + 1);
    // Dialog is kept apart because it answers later through its callback.
    if (facility == "dialog") {
        dialog_command(*this, view, name, args, std::move(answer));
        return;
    }
    // A facility not listed below keeps this error as its answer.
    Result<Json> r = fail(key + " is not offered by this shell");
    if (facility == "window") r = window_command(*this, view, name, args);
    else if (facility == "app") r = app_command(*this, name);
    else if (facility == "event") r = event_command(*this, view, name, args);
    else if (facility == "webview") r = webview_command(*this, view, name, args);
    else if (facility == "path") r = path_command(name, args);
    else if (facility == "notification") r = notification_command(*this, name, args);
    else if (facility == "opener") r = opener_command(*this, name, args);
    answer(std::move(r));
}

}  // namespace sorvin::gtkshell
