// Web views: making windows and child views, their signals, and running
// scripts in them.
#include <glib/gstdio.h>

#include <cmath>

#include "config/log.hpp"
#include "platform/shell/gtk_shell.hpp"

namespace sorvin::gtkshell {

namespace {

// ---- view signals ----

gboolean on_decide_policy(WebKitWebView* web, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
    // Views unknown to this shell return FALSE and get WebKit's default handling.
    auto* shell = static_cast<GtkShell*>(data);
    View* v = shell->view_of_widget(GTK_WIDGET(web));
    if (!v) return FALSE;
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION || type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        WebKitNavigationAction* action =
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri_c = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        std::string uri = uri_c ? uri_c : "";
        // The return value of on_new_window is discarded. The request is ignored either way.
        if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
            // The shell never opens a window for a page; the core may act on it.
            if (v->options.on_new_window) (void)v->options.on_new_window(uri);
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        // A callback returning false vetoes the navigation.
        if (v->options.on_navigation && !v->options.on_navigation(uri)) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        // A bridged view stays with its own pages: another address would be
        // shown in a view that the gate trusts by its label.
        if (v->bridged && !uri.starts_with(v->origin_prefix) && !uri.starts_with("about:") &&
            !uri.starts_with("data:") && !uri.starts_with("blob:")) {
            write_log_line("[window] " + v->label + ": the page may not leave the program's pages for " + uri);
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        // FALSE leaves the navigation to WebKit's default policy.
        return FALSE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        // Only responses WebKit cannot display reach here. on_download decides between downloading
        // and ignoring them, and with no callback they are ignored. Displayable types fall through
        // to FALSE.
        if (!webkit_response_policy_decision_is_mime_type_supported(response)) {
            const char* uri_c = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
            std::string uri = uri_c ? uri_c : "";
            if (v->options.on_download && v->options.on_download(uri)) {
                webkit_policy_decision_download(decision);
            } else {
                webkit_policy_decision_ignore(decision);
            }
            return TRUE;
        }
    }
    return FALSE;
}

void on_load_changed(WebKitWebView* web, WebKitLoadEvent event, gpointer data) {
    auto* shell = static_cast<GtkShell*>(data);
    View* v = shell->view_of_widget(GTK_WIDGET(web));
    if (!v) return;
    // The commit step is the one that clears the old page's state, before any on_load callback for
    // the new load.
    if (event == WEBKIT_LOAD_COMMITTED) {
        // A new page: nothing of the old page's listeners or events carries over.
        v->listened.clear();
        v->pending.clear();
    }
    // on_load is called for load started (false) and load finished (true) only, with "" when the
    // view has no URI.
    if (v->options.on_load && (event == WEBKIT_LOAD_STARTED || event == WEBKIT_LOAD_FINISHED)) {
        const char* uri = webkit_web_view_get_uri(web);
        v->options.on_load(uri ? uri : "", event == WEBKIT_LOAD_FINISHED);
    }
}

gboolean on_button_press(GtkWidget* widget, GdkEventButton* event, gpointer data) {
    auto* shell = static_cast<GtkShell*>(data);
    if (View* v = shell->view_of_widget(widget)) {
        // Each view keeps the time, button and root-window coordinates of its latest press.
        // Returning FALSE lets the page still receive the click.
        v->press_time = event->time;
        v->press_button = event->button;
        v->press_root_x = static_cast<int>(event->x_root);
        v->press_root_y = static_cast<int>(event->y_root);
    }
    return FALSE;
}

// Files dropped on a page reach it as an event with their paths as well as
// the page's own drop (which carries no paths).
gboolean on_drag_drop(GtkWidget* widget, GdkDragContext*, gint, gint, guint, gpointer data) {
    auto* shell = static_cast<GtkShell*>(data);
    // Returning FALSE lets WebKit carry on with its own drop handling. The flag only marks that
    // the data which follows belongs to a real drop.
    if (View* v = shell->view_of_widget(widget)) v->dropping = true;
    return FALSE;
}

void on_drag_data(GtkWidget* widget, GdkDragContext*, gint x, gint y, GtkSelectionData* selection, guint, guint,
                  gpointer data) {
    auto* shell = static_cast<GtkShell*>(data);
    View* v = shell->view_of_widget(widget);
    if (!v || !v->dropping) return;  // WebKit also asks for the data while the drag only passes over
    // The flag is cleared at once, so one drop yields at most one event.
    v->dropping = false;
    Json paths = Json::array();
    if (gchar** uris = gtk_selection_data_get_uris(selection)) {
        for (gchar** u = uris; *u; ++u) {
            // g_filename_from_uri gives no path for URIs that are not local files, so those are
            // skipped.
            if (gchar* path = g_filename_from_uri(*u, nullptr, nullptr)) {
                paths.push_back(path);
                g_free(path);
            }
        }
        g_strfreev(uris);
    }
    if (paths.empty()) return;
    // The payload looks like {"paths":["/tmp/a.txt"],"position":{"x":12,"y":40}}, with x and y as
    // passed by the drag-data-received signal.
    shell->emit_to(v->label, drag_drop_event, Json{{"paths", paths}, {"position", {{"x", x}, {"y", y}}}});
}

void on_web_process_gone(WebKitWebView* web, WebKitWebProcessTerminationReason reason, gpointer data) {
    auto* shell = static_cast<GtkShell*>(data);
    View* v = shell->view_of_widget(GTK_WIDGET(web));
    if (!v) return;
    write_log_line("[window] " + v->label + ": the page's process ended (" +
                   (reason == WEBKIT_WEB_PROCESS_CRASHED ? std::string("crashed") : std::string("memory")) +
                   "); loading it again");
    // The in_flight flag is reset before the reload starts.
    v->in_flight = false;
    webkit_web_view_reload(web);
}

// The overlay calls this for each of its overlay children. Returning TRUE makes it use the view's
// own rect, and widgets that are not views return FALSE.
gboolean on_child_position(GtkOverlay* overlay, GtkWidget* widget, GdkRectangle* allocation, gpointer data) {
    (void)overlay;
    auto* shell = static_cast<GtkShell*>(data);
    View* v = shell->view_of_widget(widget);
    if (!v) return FALSE;
    // Coordinates are rounded to the nearest pixel, and sizes are clamped to at least 1. For
    // example, rect 10.4, 20.6, 0, 0.4 gives x 10, y 21, width 1, height 1.
    allocation->x = static_cast<int>(std::lround(v->rect.x));
    allocation->y = static_cast<int>(std::lround(v->rect.y));
    allocation->width = std::max(1, static_cast<int>(std::lround(v->rect.width)));
    allocation->height = std::max(1, static_cast<int>(std::lround(v->rect.height)));
    return TRUE;
}

// ---- window signals ----

gboolean on_delete(GtkWidget* widget, GdkEvent*, gpointer data) {
    auto* shell = static_cast<GtkShell*>(data);
    for (const auto& [label, w] : shell->windows_) {
        if (GTK_WIDGET(w->gtk) == widget) {
            // close_request is not sent again while a close is already under way.
            if (!w->closing) shell->close_request(*w);
            break;
        }
    }
    return TRUE;  // the shell destroys windows itself
}

void on_destroy(GtkWidget* widget, gpointer data) {
    auto* shell = static_cast<GtkShell*>(data);
    std::string label;
    // The label is found first and window_gone runs after the scan, so windows_ is not being
    // iterated while it runs.
    for (const auto& [l, w] : shell->windows_) {
        if (GTK_WIDGET(w->gtk) == widget) label = l;
    }
    if (!label.empty()) shell->window_gone(label);
}

// One handler serves both focus-in and focus-out.
gboolean on_focus(GtkWidget* widget, GdkEventFocus* event, gpointer data) {
    auto* shell = static_cast<GtkShell*>(data);
    for (const auto& [label, w] : shell->windows_) {
        if (GTK_WIDGET(w->gtk) != widget) continue;
        // The label is copied out of the map before refresh_snapshots and window_event run.
        std::string l = label;
        if (event->in) shell->focused_ = l;
        else if (shell->focused_ == l) shell->focused_.clear();
        shell->refresh_snapshots();
        shell->window_event(l, event->in ? WindowEventKind::focused : WindowEventKind::blurred);
        break;
    }
    return FALSE;
}

gboolean on_configure(GtkWidget* widget, GdkEventConfigure* event, gpointer data) {
    auto* shell = static_cast<GtkShell*>(data);
    for (auto& [label, w] : shell->windows_) {
        if (GTK_WIDGET(w->gtk) != widget) continue;
        std::string l = label;
        // The geometry is compared with the last configure seen, so moved and resized are each
        // sent only on a real change. One event can send both.
        bool moved = w->last_x != event->x || w->last_y != event->y;
        bool resized = w->last_w != event->width || w->last_h != event->height;
        w->last_x = event->x;
        w->last_y = event->y;
        w->last_w = event->width;
        w->last_h = event->height;
        if (moved) shell->window_event(l, WindowEventKind::moved);
        if (resized) shell->window_event(l, WindowEventKind::resized);
        break;
    }
    return FALSE;
}

}  // namespace

// ---- making windows and views ----

Result<Window*> GtkShell::make_window(const WindowOptions& options, bool) {
    // Labels must be unique across windows and views together, because the window's own view takes
    // the same label. The unnamed bool parameter is ignored.
    if (options.label.empty()) return fail("a window needs a label");
    if (windows_.contains(options.label) || views_.contains(options.label)) {
        return fail("a window or view labelled " + options.label + " is open already");
    }
    auto w = std::make_unique<Window>();
    w->label = options.label;
    w->title = options.title;
    // shows_work is set for "main" and for labels starting with "ws-". It decides whether a
    // menubar is built below.
    w->shows_work = options.label == "main" || options.label.starts_with("ws-");
    w->gtk = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(w->gtk, options.title.c_str());
    // Sizes are rounded half up, so 800.4 becomes 800 and 800.5 becomes 801.
    gtk_window_set_default_size(w->gtk, static_cast<int>(options.width + 0.5), static_cast<int>(options.height + 0.5));
    gtk_window_set_role(w->gtk, options.label.c_str());
    // A quiet instance makes its windows without the focus and without asking
    // for the front, so that the permit's one log line stands for a real
    // refusal (a raise or a page's request), never for a window being made.
    const bool to_front = options.focus && !quiet();
    if (!to_front) gtk_window_set_focus_on_map(w->gtk, FALSE);
    w->box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    // The window's view becomes the overlay's main child. Child views are added later as overlay
    // children and placed by on_child_position.
    w->overlay = gtk_overlay_new();
    gtk_box_pack_end(GTK_BOX(w->box), w->overlay, TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(w->gtk), w->box);
    g_signal_connect(w->overlay, "get-child-position", G_CALLBACK(on_child_position), this);
    g_signal_connect(w->gtk, "delete-event", G_CALLBACK(on_delete), this);
    g_signal_connect(w->gtk, "destroy", G_CALLBACK(on_destroy), this);
    g_signal_connect(w->gtk, "focus-in-event", G_CALLBACK(on_focus), this);
    g_signal_connect(w->gtk, "focus-out-event", G_CALLBACK(on_focus), this);
    g_signal_connect(w->gtk, "configure-event", G_CALLBACK(on_configure), this);

    Window* raw = w.get();
    windows_.emplace(options.label, std::move(w));
    // "main" is kept at the front of window_order_, and every other window is appended.
    if (options.label == "main") window_order_.insert(window_order_.begin(), options.label);
    else window_order_.push_back(options.label);

    // The view shares the window's label, is not a child, and has no options, so it uses the
    // shared web context.
    auto view = make_view(options.label, options.label, options.url, false, nullptr, automation_);
    if (!view) {
        // The window is taken out of windows_ before its widget is destroyed, so on_destroy finds
        // no label and window_gone is not called for a window that never fully opened.
        raw->closing = true;
        windows_.erase(options.label);
        std::erase(window_order_, options.label);
        gtk_widget_destroy(GTK_WIDGET(raw->gtk));
        refresh_snapshots();
        return std::unexpected(view.error());
    }
    gtk_container_add(GTK_CONTAINER(raw->overlay), GTK_WIDGET((*view)->web));
    if (raw->shows_work && menu_) build_menubar(*raw);
    gtk_widget_show_all(raw->box);
    if (options.visible) {
        // Windows that must not come forward are shown without presenting.
        if (to_front) gtk_window_present(raw->gtk);
        else gtk_widget_show(GTK_WIDGET(raw->gtk));
    }
    refresh_snapshots();
    return raw;
}

Result<View*> GtkShell::make_view(const std::string& label, const std::string& window, const std::string& url,
                                  bool child, const WebViewOptions* child_options, bool for_automation) {
    // The URL is resolved through full_url, so a bare path loads from the own origin.
    std::string address = full_url(url);
    auto v = std::make_unique<View>();
    v->label = label;
    v->window = window;
    v->child = child;
    // Only child views copy options, rect and shown state. A window's view keeps default options.
    if (child_options) {
        v->options = *child_options;
        v->rect = child_options->rect;
        v->shown = child_options->shown;
    }
    v->bridged = is_bridged_address(address);
    if (v->bridged) {
        v->origin_prefix = is_own_origin(address) ? std::string(own_origin) + "/"
                                                  : address.substr(0, address.find("://") + 3);
        if (!is_own_origin(address)) {
            // A registered scheme's origin: the host part as well.
            auto host_end = address.find('/', v->origin_prefix.size());
            v->origin_prefix = address.substr(0, host_end == std::string::npos ? address.size() : host_end) + "/";
        }
    }

    v->content = webkit_user_content_manager_new();
    // Only bridged views get the reply-capable message handler, on_message, and the internals
    // script. The script runs in the top frame at document start with the invoke key, the view
    // label, the owning window's label and the origin prefix.
    if (v->bridged) {
        webkit_user_content_manager_register_script_message_handler_with_reply(v->content, bridge_handler, nullptr);
        g_signal_connect(v->content, "script-message-with-reply-received::sorvin", G_CALLBACK(on_message), this);
        std::string origin = v->origin_prefix;
        WebKitUserScript* script = webkit_user_script_new(
            internals_script(invoke_key_, label, child ? window : label, origin).c_str(),
            WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(v->content, script);
        webkit_user_script_unref(script);
    }
    // Option scripts are added for every view, but only child views can have any.
    for (const auto& s : v->options.scripts) {
        WebKitUserScript* script = webkit_user_script_new(
            s.source.c_str(), s.all_frames ? WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES : WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
            WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(v->content, script);
        webkit_user_script_unref(script);
    }

    // context_for runs before the view exists, so every scheme is registered on the context before
    // the first load.
    WebKitWebContext* ctx = context_for(v->options.data_folder);
    v->web = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ctx, "user-content-manager",
                                          v->content, "is-controlled-by-automation", for_automation ? TRUE : FALSE,
                                          nullptr));
    g_object_unref(v->content);  // the view holds it
    v->cancel = g_cancellable_new();
    WebKitSettings* settings = webkit_web_view_get_settings(v->web);
    // Developer extras are always off, and clipboard access from scripts is given only to bridged
    // views.
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_access_clipboard(settings, v->bridged);
    g_signal_connect(v->web, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(v->web, "load-changed", G_CALLBACK(on_load_changed), this);
    g_signal_connect(v->web, "button-press-event", G_CALLBACK(on_button_press), this);
    g_signal_connect(v->web, "web-process-terminated", G_CALLBACK(on_web_process_gone), this);
    g_signal_connect(v->web, "drag-drop", G_CALLBACK(on_drag_drop), this);
    g_signal_connect(v->web, "drag-data-received", G_CALLBACK(on_drag_data), this);

    // The view is stored and snapshots refreshed before loading starts, so signals raised during
    // the load can already find it through view_of_widget.
    View* raw = v.get();
    views_.emplace(label, std::move(v));
    refresh_snapshots();
    webkit_web_view_load_uri(raw->web, address.c_str());
    return raw;
}

void GtkShell::drop_view(View& v) {
    // Cancelling the view's cancellable aborts work that still holds it before the view is freed.
    if (v.cancel) {
        g_cancellable_cancel(v.cancel);
        g_object_unref(v.cancel);
        v.cancel = nullptr;
    }
    // Handlers connected with this shell as data are cut off, so signals raised while the widget
    // is being destroyed never reach a freed View. The widget itself is left for the caller to
    // destroy.
    g_signal_handlers_disconnect_by_data(v.web, this);
    g_signal_handlers_disconnect_by_data(v.content, this);
    // Erasing the entry frees v, so the key is copied out of it first.
    std::string label = v.label;
    views_.erase(label);
    refresh_snapshots();
}

// ---- child views ----

Status GtkShell::webview_open(const WebViewOptions& options) {
    // Labels are checked against both windows and views, as in make_window. The child view goes
    // into the window's overlay and starts visible or hidden as options.shown says.
    return on_main([&]() -> Status {
        if (options.label.empty()) return fail("a web view needs a label");
        Window* w = find_window(options.window);
        if (!w) return no_window(options.window);
        if (windows_.contains(options.label) || views_.contains(options.label)) {
            return fail("a window or view labelled " + options.label + " is open already");
        }
        auto v = make_view(options.label, options.window, options.url, true, &options, automation_);
        if (!v) return std::unexpected(v.error());
        gtk_overlay_add_overlay(GTK_OVERLAY(w->overlay), GTK_WIDGET((*v)->web));
        gtk_widget_set_visible(GTK_WIDGET((*v)->web), options.shown);
        return ok();
    });
}

Status GtkShell::webview_place(std::string_view label, Rect rect, bool shown) {
    return on_main([&]() -> Status {
        View* v = find_view(label);
        if (!v || !v->child) return no_view(label);
        // A NaN width or height fails the >= 0 test, and x and y must be finite. A zero size is
        // accepted; on_child_position still lays it out at least 1 pixel.
        if (!(rect.width >= 0 && rect.height >= 0) || !std::isfinite(rect.x) || !std::isfinite(rect.y)) {
            return fail("a web view needs a rectangle with a size of zero or more");
        }
        v->rect = rect;
        v->shown = shown;
        gtk_widget_set_visible(GTK_WIDGET(v->web), shown);
        // Queuing a resize on the overlay makes it ask on_child_position again for the new rect.
        if (Window* w = find_window(v->window)) gtk_widget_queue_resize(w->overlay);
        return ok();
    });
}

Status GtkShell::webview_close(std::string_view label) {
    return on_main([&]() -> Status {
        View* v = find_view(label);
        // Only child views can be closed here; a window's own view is refused as unknown.
        if (!v || !v->child) return no_view(label);
        // The widget pointer is taken before drop_view frees the View.
        GtkWidget* widget = GTK_WIDGET(v->web);
        drop_view(*v);
        gtk_widget_destroy(widget);
        return ok();
    });
}

Status GtkShell::webview_navigate(std::string_view label, std::string_view url) {
    return on_main([&]() -> Status {
        View* v = find_view(label);
        if (!v) return no_view(label);
        // Any view can be navigated, a window's own view included. Bridged views still go through
        // on_decide_policy.
        std::string address = full_url(url);
        webkit_web_view_load_uri(v->web, address.c_str());
        return ok();
    });
}

Status GtkShell::webview_reload(std::string_view label) {
    return on_main([&]() -> Status {
        View* v = find_view(label);
        if (!v) return no_view(label);
        webkit_web_view_reload(v->web);
        return ok();
    });
}

Result<std::string> GtkShell::webview_url(std::string_view label) const {
    return on_main([&]() -> Result<std::string> {
        const View* v = find_view(label);
        if (!v) return no_view(label);
        const char* uri = webkit_web_view_get_uri(v->web);
        // A view that has no URI yet gives "".
        return std::string(uri ? uri : "");
    });
}

namespace {

// Carries the callback through WebKit's async call as raw user data. eval_done takes it back into
// a unique_ptr, so it is freed on every path.
struct EvalTicket {
    std::function<void(Result<std::string>)> done;
};

void eval_done(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<EvalTicket> t(static_cast<EvalTicket*>(data));
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
    // With no callback, only the result and any error are released.
    if (!t->done) {
        if (value) g_object_unref(value);
        if (error) g_error_free(error);
        return;
    }
    if (!value) {
        // A failed script passes the GError message on, or a generic message when WebKit gave
        // none.
        std::string message = error ? error->message : "the script failed";
        if (error) g_error_free(error);
        t->done(fail(message));
        return;
    }
    // The result comes back as JSON text. undefined, or a value that jsc_value_to_json cannot turn
    // into text, gives "null". For example, "1+1" gives "2".
    std::string json = "null";
    if (!jsc_value_is_undefined(value)) {
        if (char* text = jsc_value_to_json(value, 0)) {
            json = text;
            g_free(text);
        }
    }
    g_object_unref(value);
    t->done(json);
}

}  // namespace

void GtkShell::webview_eval(std::string_view label, std::string_view script,
                            std::function<void(Result<std::string>)> done) {
    // The label and script are copied into owned strings, because a posted run can outlive the
    // caller's string_views.
    auto run = [this, label = std::string(label), script = std::string(script), done = std::move(done)]() mutable {
        View* v = find_view(label);
        if (!v) {
            // A missing view is reported through done, if given. An empty done is allowed and is
            // simply never called.
            if (done) done(no_view(label));
            return;
        }
        webkit_web_view_evaluate_javascript(v->web, script.data(), static_cast<gssize>(script.size()), nullptr,
                                            nullptr, nullptr, eval_done, new EvalTicket{std::move(done)});
    };
    // On the main thread the script runs at once; from any other thread it is posted there.
    if (on_main_thread()) run();
    else post(std::move(run));
}

}  // namespace sorvin::gtkshell
