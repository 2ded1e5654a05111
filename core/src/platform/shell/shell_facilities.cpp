// The shell's facilities: file and message dialogs, notifications, the
// opener with its address scope, and the native menu.
#include <filesystem>
#include <thread>

#include "config/log.hpp"
#include "ipc/menu_item.hpp"
#include "platform/shell/gtk_shell.hpp"
#include "base/process.hpp"
#include "base/thread.hpp"

namespace sorvin::gtkshell {

namespace {

// Resolves a dialog's parent: the window with the given label, else the window labelled "main",
// else null, which leaves the dialog without a parent.
GtkWindow* parent_of(GtkShell& shell, const std::string& label) {
    Window* w = shell.find_window(label);
    if (!w) w = shell.find_window("main");
    return w ? w->gtk : nullptr;
}

// Carries a file dialog's callback through GTK as signal user data; on_file_response takes
// ownership, so each ticket is freed once, when the response arrives.
struct FileDialogTicket {
    std::function<void(std::optional<std::vector<std::string>>)> done;
};

void on_file_response(GtkNativeDialog* dialog, gint response, gpointer data) {
    // Adopting the ticket frees it on every return path, including when done is empty.
    std::unique_ptr<FileDialogTicket> t(static_cast<FileDialogTicket*>(data));
    std::optional<std::vector<std::string>> out;
    // Only an accepted dialog gives a value: cancel or closing leaves nullopt, which differs from
    // an accepted dialog that yields an engaged but empty list.
    if (response == GTK_RESPONSE_ACCEPT) {
        out.emplace();
        GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
        for (GSList* f = files; f; f = f->next) {
            // Each name is copied into a std::string before its GLib buffer is freed; the list
            // nodes themselves are freed after the loop.
            out->push_back(static_cast<char*>(f->data));
            g_free(f->data);
        }
        g_slist_free(files);
    }
    // Drops the reference from gtk_file_chooser_native_new before done runs, so the callback must
    // not reach back to the dialog.
    g_object_unref(dialog);
    if (t->done) t->done(std::move(out));
}

struct MessageTicket {
    std::function<void(bool)> done;
};

// Counterpart of on_file_response for message dialogs: it adopts the ticket and destroys the
// dialog widget before reporting.
void on_message_response(GtkDialog* dialog, gint response, gpointer data) {
    std::unique_ptr<MessageTicket> t(static_cast<MessageTicket*>(data));
    gtk_widget_destroy(GTK_WIDGET(dialog));
    // Only OK and Yes count as agreement; Cancel, No, Escape or closing the window all report
    // false.
    if (t->done) t->done(response == GTK_RESPONSE_OK || response == GTK_RESPONSE_YES);
}

// The environment a desktop opener needs to reach the person's session.
std::vector<std::string> opener_env() {
    // Starts from the default kept variables and appends the display, session bus, XDG and browser
    // names, so the child xdg-open can find the person's running desktop.
    std::vector<std::string> keep = default_env_keep();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY", "DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR",
                             "XDG_CURRENT_DESKTOP", "XDG_SESSION_TYPE", "XDG_DATA_DIRS", "XDG_CONFIG_DIRS",
                             "XDG_DATA_HOME", "XDG_CONFIG_HOME", "DESKTOP_SESSION", "BROWSER"}) {
        keep.emplace_back(name);
    }
    return keep;
}

// xdg-open returns once the handler is started; the few that stay with their
// window are left behind after a minute, never waited on by a caller.
void open_outside(std::string what) {
    // The process runs on its own named thread so the caller returns at once; `what` is copied
    // into the lambda because the thread outlives this call.
    auto started = thread_start("open-outside", [what] {
        ProcessCall call;
        call.argv = {"xdg-open", what};
        call.env_keep = opener_env();
        call.deadline = std::chrono::seconds(60);
        // Output beyond 64 KiB is capped, and the 60-second deadline above bounds how long the
        // thread waits for a handler that stays.
        call.output_cap = 64 * 1024;
        auto r = run_process(call);
        if (!r) write_log_line("[opener] " + what + " could not be opened: " + r.error());
        else if (!r->succeeded() && !r->timed_out) {
            write_log_line("[opener] " + what + " could not be opened: xdg-open ended with " +
                           std::to_string(r->exit_code.value_or(-1)));
        }
    });
    // A thread that cannot start is only logged, so open_url and reveal_item still return ok.
    if (!started) write_log_line("[opener] " + what + " could not be opened: " + started.error());
}

// ---- menu ----

struct MenuTicket {
    // Attached to each leaf menu item under "sorvin-menu" and deleted with the widget; the shell
    // pointer is raw, so the shell must outlive its menu widgets.
    GtkShell* shell;
    std::string id;
    MenuItem::Kind kind;
};

void on_menu_activate(GtkMenuItem* item, gpointer) {
    auto* t = static_cast<MenuTicket*>(g_object_get_data(G_OBJECT(item), "sorvin-menu"));
    // Widgets without a ticket are ignored.
    if (!t) return;
    GtkShell* shell = t->shell;
    // Copy, paste and select-all are done by the shell itself and never reach menu_event.
    if (t->kind == MenuItem::Kind::copy || t->kind == MenuItem::Kind::paste || t->kind == MenuItem::Kind::select_all) {
        const char* command = t->kind == MenuItem::Kind::copy    ? WEBKIT_EDITING_COMMAND_COPY
                              : t->kind == MenuItem::Kind::paste ? WEBKIT_EDITING_COMMAND_PASTE
                                                                 : WEBKIT_EDITING_COMMAND_SELECT_ALL;
        std::string focused = shell->focused_;
        for (auto& [label, v] : shell->views_) {
            // First choice: the focused window's web view that really holds keyboard focus; when
            // none does, the view found by the focused label receives the command.
            if (v->window == focused && gtk_widget_has_focus(GTK_WIDGET(v->web))) {
                webkit_web_view_execute_editing_command(v->web, command);
                return;
            }
        }
        if (View* v = shell->find_view(focused)) webkit_web_view_execute_editing_command(v->web, command);
        return;
    }
    // A quit item without an id is reported as "app.quit"; every other item reports its id
    // unchanged, even when empty.
    std::string id = t->kind == MenuItem::Kind::quit && t->id.empty() ? "app.quit" : t->id;
    if (shell->spec().menu_event) shell->spec().menu_event(id);
}

// "CmdOrCtrl+Shift+K": the command key is Super on this system.
std::optional<std::pair<guint, GdkModifierType>> parse_accelerator(std::string_view text) {
    // Trace of "CmdOrCtrl+Shift+K": "cmdorctrl" adds SUPER, "shift" adds SHIFT, and "k" becomes
    // the key, looked up by name as "k".
    guint mods = 0;
    std::string key;
    std::size_t start = 0;
    // Every part followed by a '+' must be a known modifier or the whole text is rejected; the
    // first part with no '+' after it is the key.
    while (start <= text.size()) {
        std::size_t plus = text.find('+', start);
        // A trailing "+" after another "+" is the plus key itself.
        if (plus == start && plus + 1 == text.size()) plus = std::string_view::npos;
        std::string part(text.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start));
        std::string lower = part;
        // Lowercasing makes modifier names case-insensitive and turns letter keys into lowercase
        // keyvals.
        for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (plus != std::string_view::npos) {
            if (lower == "cmdorctrl" || lower == "commandorcontrol" || lower == "cmd" || lower == "command" ||
                lower == "super" || lower == "meta")
                mods |= GDK_SUPER_MASK;
            else if (lower == "ctrl" || lower == "control") mods |= GDK_CONTROL_MASK;
            else if (lower == "alt" || lower == "option") mods |= GDK_MOD1_MASK;
            else if (lower == "shift") mods |= GDK_SHIFT_MASK;
            else return std::nullopt;
            start = plus + 1;
            continue;
        }
        key = lower;
        break;
    }
    static const std::map<std::string, std::string, std::less<>> names = {
        {"enter", "Return"},      {"return", "Return"},    {"escape", "Escape"},  {"esc", "Escape"},
        {"tab", "Tab"},           {"backspace", "BackSpace"}, {"delete", "Delete"}, {"space", "space"},
        {"arrowup", "Up"},        {"arrowdown", "Down"},   {"arrowleft", "Left"}, {"arrowright", "Right"},
        {"up", "Up"},             {"down", "Down"},        {"left", "Left"},      {"right", "Right"},
        {"home", "Home"},         {"end", "End"},          {"pageup", "Page_Up"}, {"pagedown", "Page_Down"},
        {",", "comma"},           {".", "period"},         {"/", "slash"},        {"\\", "backslash"},
        {"[", "bracketleft"},     {"]", "bracketright"},   {"=", "equal"},        {"-", "minus"},
        {"+", "plus"},            {"plus", "plus"},        {"`", "grave"},        {";", "semicolon"},
        {"'", "apostrophe"},      {"comma", "comma"},      {"period", "period"},  {"minus", "minus"},
        {"equal", "equal"},       {"slash", "slash"},
    };
    std::string gdk_name = key;
    if (auto it = names.find(key); it != names.end()) gdk_name = it->second;
    else if (key.size() > 1 && key[0] == 'f') gdk_name = "F" + key.substr(1);
    guint keyval = gdk_keyval_from_name(gdk_name.c_str());
    // Unknown key names give no accelerator rather than an unbound one.
    if (keyval == GDK_KEY_VoidSymbol || keyval == 0) return std::nullopt;
    return std::pair{keyval, static_cast<GdkModifierType>(mods)};
}

// Builds one GTK item per model item, recursing into submenus with the same accelerator group so
// nested shortcuts still fire on the window.
GtkWidget* menu_widget(GtkShell& shell, const MenuItem& item, GtkAccelGroup* accel) {
    if (item.kind == MenuItem::Kind::separator) return gtk_separator_menu_item_new();
    std::string text = item.text;
    std::optional<std::string> accelerator = item.accelerator;
    if (text.empty()) {
        if (item.kind == MenuItem::Kind::copy) text = "Copy";
        else if (item.kind == MenuItem::Kind::paste) text = "Paste";
        else if (item.kind == MenuItem::Kind::select_all) text = "Select All";
        else if (item.kind == MenuItem::Kind::quit) text = "Quit";
    }
    if (!accelerator) {
        if (item.kind == MenuItem::Kind::copy) accelerator = "CmdOrCtrl+C";
        else if (item.kind == MenuItem::Kind::paste) accelerator = "CmdOrCtrl+V";
        else if (item.kind == MenuItem::Kind::select_all) accelerator = "CmdOrCtrl+A";
        else if (item.kind == MenuItem::Kind::quit) accelerator = "CmdOrCtrl+Q";
    }
    GtkWidget* w = gtk_menu_item_new_with_label(text.c_str());
    // Submenu headers return before any ticket, activate handler or sensitivity is set, so
    // set_enabled and on_menu_activate only act on their children.
    if (item.kind == MenuItem::Kind::submenu) {
        GtkWidget* sub = gtk_menu_new();
        gtk_menu_set_accel_group(GTK_MENU(sub), accel);
        for (const auto& child : item.items) gtk_menu_shell_append(GTK_MENU_SHELL(sub), menu_widget(shell, child, accel));
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(w), sub);
        return w;
    }
    // The widget owns its ticket: destroying the menubar, as build_menubar does, runs the deleter.
    g_object_set_data_full(G_OBJECT(w), "sorvin-menu", new MenuTicket{&shell, item.id, item.kind},
                           [](gpointer p) { delete static_cast<MenuTicket*>(p); });
    g_signal_connect(w, "activate", G_CALLBACK(on_menu_activate), nullptr);
    gtk_widget_set_sensitive(w, item.enabled);
    if (accelerator) {
        if (auto parsed = parse_accelerator(*accelerator)) {
            // GTK_ACCEL_VISIBLE shows the chord beside the label.
            gtk_widget_add_accelerator(w, "activate", accel, parsed->first, parsed->second, GTK_ACCEL_VISIBLE);
        }
    }
    return w;
}

void set_enabled(GtkWidget* widget, std::string_view id, bool enabled) {
    // Walks the live widget tree; anything that is not a menu shell is left alone.
    if (!GTK_IS_MENU_SHELL(widget)) return;
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    for (GList* c = children; c; c = c->next) {
        GtkWidget* item = GTK_WIDGET(c->data);
        if (auto* t = static_cast<MenuTicket*>(g_object_get_data(G_OBJECT(item), "sorvin-menu"))) {
            // Only plain items match, and the walk continues through every submenu, so all items
            // sharing an id change together.
            if (t->kind == MenuItem::Kind::plain && t->id == id) gtk_widget_set_sensitive(item, enabled);
        }
        if (GTK_IS_MENU_ITEM(item)) {
            if (GtkWidget* sub = gtk_menu_item_get_submenu(GTK_MENU_ITEM(item))) set_enabled(sub, id, enabled);
        }
    }
    g_list_free(children);
}

// Keeps the stored model in step, so menubars rebuilt later from menu_ show the same enabled
// state.
void enable_in_model(std::vector<MenuItem>& items, std::string_view id, bool enabled) {
    for (auto& item : items) {
        if (item.kind == MenuItem::Kind::plain && item.id == id) item.enabled = enabled;
        enable_in_model(item.items, id, enabled);
    }
}

}  // namespace

// Queued with post, so it returns before the dialog exists; done is called later from
// on_file_response.
void GtkShell::dialog_file(const FileDialogOptions& options,
                           std::function<void(std::optional<std::vector<std::string>>)> done) {
    // Options are copied into the task so the caller's struct need not outlive the call.
    post([this, o = options, done = std::move(done)]() mutable {
        // save takes precedence over directory; with neither set the dialog opens files.
        GtkFileChooserAction action = o.save        ? GTK_FILE_CHOOSER_ACTION_SAVE
                                      : o.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                    : GTK_FILE_CHOOSER_ACTION_OPEN;
        std::string title = o.title;
        if (title.empty()) title = o.save ? "Save" : o.directory ? "Choose a folder" : "Open";
        GtkFileChooserNative* dialog =
            gtk_file_chooser_native_new(title.c_str(), parent_of(*this, o.window), action, nullptr, nullptr);
        GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
        // Multiple selection is never offered when saving.
        gtk_file_chooser_set_select_multiple(chooser, o.multiple && !o.save);
        gtk_file_chooser_set_create_folders(chooser, o.create_folders);
        if (o.save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
        if (!o.default_path.empty()) {
            std::filesystem::path p(o.default_path);
            std::error_code ec;
            // An existing directory such as "/home/a/docs" becomes the start folder; a file path
            // such as "/home/a/docs/r.txt" opens its folder, and when saving it also fills in
            // "r.txt". An error from is_directory counts as "not a directory".
            if (std::filesystem::is_directory(p, ec)) {
                gtk_file_chooser_set_current_folder(chooser, p.c_str());
            } else {
                if (p.has_parent_path()) gtk_file_chooser_set_current_folder(chooser, p.parent_path().c_str());
                if (o.save) gtk_file_chooser_set_current_name(chooser, p.filename().c_str());
            }
        }
        for (const auto& f : o.filters) {
            GtkFileFilter* filter = gtk_file_filter_new();
            gtk_file_filter_set_name(filter, f.name.c_str());
            // Each extension becomes a glob: {"png","jpg"} gives "*.png" and "*.jpg".
            for (const auto& ext : f.extensions) gtk_file_filter_add_pattern(filter, ("*." + ext).c_str());
            gtk_file_chooser_add_filter(chooser, filter);
        }
        g_signal_connect(dialog, "response", G_CALLBACK(on_file_response), new FileDialogTicket{std::move(done)});
        gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
        gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
    });
}

// Posted to the main loop like dialog_file; done gets the answer from on_message_response.
void GtkShell::dialog_message(const MessageDialogOptions& options, std::function<void(bool)> done) {
    post([this, o = options, done = std::move(done)]() mutable {
        GtkMessageType type = o.kind == MessageKind::warning ? GTK_MESSAGE_WARNING
                              : o.kind == MessageKind::error ? GTK_MESSAGE_ERROR
                                                             : GTK_MESSAGE_INFO;
        GtkButtonsType buttons = o.buttons == MessageButtons::ok_cancel ? GTK_BUTTONS_OK_CANCEL
                                 : o.buttons == MessageButtons::yes_no  ? GTK_BUTTONS_YES_NO
                                                                        : GTK_BUTTONS_OK;
        // With a title, the title is the primary text and the message secondary; without one, the
        // message is primary. "%s" keeps any '%' in the text literal.
        GtkWidget* dialog = gtk_message_dialog_new(parent_of(*this, o.window), GTK_DIALOG_MODAL, type, buttons, "%s",
                                                   o.title.empty() ? o.message.c_str() : o.title.c_str());
        if (!o.title.empty()) gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", o.message.c_str());
        // An untitled dialog takes the product name as its window title.
        gtk_window_set_title(GTK_WINDOW(dialog), o.title.empty() ? context().product_name.c_str() : o.title.c_str());
        // Return answers yes, Escape no.
        gtk_dialog_set_default_response(GTK_DIALOG(dialog),
                                        o.buttons == MessageButtons::yes_no ? GTK_RESPONSE_YES : GTK_RESPONSE_OK);
        g_signal_connect(dialog, "response", G_CALLBACK(on_message_response), new MessageTicket{std::move(done)});
        gtk_widget_show(dialog);
    });
}

// Looks up the bus synchronously but sends Notify asynchronously, so ok means only that the call
// was queued; a failing notification server shows up only in the log.
Status GtkShell::notify(std::string_view title, std::string_view body) {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        std::string why = error ? error->message : "no session bus";
        if (error) g_error_free(error);
        return fail("notifications cannot be shown here: " + why);
    }
    GVariantBuilder actions, hints;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    std::string t(title), b(body);
    // Arguments follow the freedesktop Notify signature: app name, replaces_id 0 for a new notice,
    // no icon, summary, body, no actions, no hints, and -1 for the server's default expiry; the
    // call itself times out after 5000 ms.
    g_dbus_connection_call(
        bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
        "Notify",
        g_variant_new("(susssasa{sv}i)", context().product_name.c_str(), 0u, "", t.c_str(), b.c_str(), &actions,
                      &hints, -1),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
        [](GObject* source, GAsyncResult* res, gpointer) {
            GError* err = nullptr;
            GVariant* v = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, &err);
            if (v) g_variant_unref(v);
            if (err) {
                write_log_line(std::string("[notify] the notification was not shown: ") + err->message);
                g_error_free(err);
            }
        },
        nullptr);
    // g_bus_get_sync returns the shared session connection, so dropping this reference does not
    // close it.
    g_object_unref(bus);
    return ok();
}

Status GtkShell::open_url(std::string_view url) {
    // Addresses outside the authority's opener scope are refused before any process starts.
    if (!opener_url_allowed(ctx_.authority, url)) {
        return fail("the address " + std::string(url) + " is outside what the opener may open");
    }
    // xdg-open runs in the background, so ok means only that it was launched.
    open_outside(std::string(url));
    return ok();
}

Status GtkShell::reveal_item(std::string_view path) {
    namespace fs = std::filesystem;
    fs::path p(path);
    std::error_code ec;
    // Relative or missing paths are refused up front.
    if (!p.is_absolute() || !fs::exists(p, ec)) return fail("there is nothing at " + std::string(path) + " to show");
    // The file manager's own call selects the item; without one, its folder opens.
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    // A bus error is discarded here; the folder fallback below handles that case.
    if (error) g_error_free(error);
    if (bus) {
        gchar* uri = g_filename_to_uri(p.c_str(), nullptr, nullptr);
        GVariantBuilder uris;
        g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
        // A path that cannot become a URI leaves the array empty.
        if (uri) g_variant_builder_add(&uris, "s", uri);
        g_free(uri);
        // Blocks for at most 2000 ms; no bus, no file manager service or a timeout all lead to the
        // fallback.
        GVariant* r = g_dbus_connection_call_sync(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                                  "org.freedesktop.FileManager1", "ShowItems",
                                                  g_variant_new("(ass)", &uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE,
                                                  2000, nullptr, nullptr);
        g_object_unref(bus);
        if (r) {
            g_variant_unref(r);
            return ok();
        }
    }
    // Fallback: a directory opens itself, while "/home/a/x.txt" opens "/home/a".
    open_outside(fs::is_directory(p, ec) ? p.string() : p.parent_path().string());
    return ok();
}

// ---- menu ----

void GtkShell::build_menubar(Window& w) {
    // Removes the previous bar and accelerator group first, so rebuilding never stacks duplicate
    // shortcuts; destroying the bar also frees its tickets.
    if (w.menubar) {
        gtk_widget_destroy(w.menubar);
        w.menubar = nullptr;
    }
    if (auto* old = static_cast<GtkAccelGroup*>(g_object_get_data(G_OBJECT(w.gtk), "sorvin-accel"))) {
        gtk_window_remove_accel_group(w.gtk, old);
        g_object_set_data(G_OBJECT(w.gtk), "sorvin-accel", nullptr);
    }
    // An absent or empty menu leaves the window with no bar at all.
    if (!menu_ || menu_->empty()) return;
    GtkAccelGroup* accel = gtk_accel_group_new();
    gtk_window_add_accel_group(w.gtk, accel);
    // The window data holds the group's only kept reference; clearing the key at 353, or
    // finalising the window, unrefs it.
    g_object_set_data_full(G_OBJECT(w.gtk), "sorvin-accel", accel, g_object_unref);
    w.menubar = gtk_menu_bar_new();
    for (const auto& item : *menu_) gtk_menu_shell_append(GTK_MENU_SHELL(w.menubar), menu_widget(*this, item, accel));
    gtk_box_pack_start(GTK_BOX(w.box), w.menubar, FALSE, FALSE, 0);
    gtk_widget_show_all(w.menubar);
}

Status GtkShell::app_menu_set(const std::vector<MenuItem>& items) {
    // Replaces the stored model on the main thread and rebuilds bars only for windows with
    // shows_work set.
    return on_main([&]() -> Status {
        if (!menu_) menu_ = new std::vector<MenuItem>();
        *menu_ = items;
        for (auto& [label, w] : windows_) {
            if (w->shows_work) build_menubar(*w);
        }
        return ok();
    });
}

bool GtkShell::app_menu_exists() const {
    // Read on the main thread, because menu_ is only changed there.
    return on_main([this] { return menu_ != nullptr && !menu_->empty(); });
}

void GtkShell::app_menu_enable(std::string_view id, bool enabled) {
    // Updates the model first, so later rebuilds agree, then patches every live menubar in place.
    on_main([&] {
        if (!menu_) return 0;
        enable_in_model(*menu_, id, enabled);
        for (auto& [label, w] : windows_) {
            if (w->menubar) set_enabled(w->menubar, id, enabled);
        }
        return 0;
    });
}

}  // namespace sorvin::gtkshell
