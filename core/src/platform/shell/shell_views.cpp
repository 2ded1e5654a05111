// Web views: making windows and child views, serving the application's own
// origin and the schemes the core registers, and the call bridge that only
// the program's own pages get.
#include <glib/gstdio.h>
#include <libsoup/soup.h>

#include <cmath>

#include "config/log.hpp"
#include "platform/shell/gtk_shell.hpp"

namespace sorvin::gtkshell {

namespace {

// The page's side of the bridge, put into the main frame of every bridged
// page before its own scripts run. The invoke key stays in this closure, so a
// frame of another origin inside the page cannot call even though WebKit
// shows it the message handler.
std::string internals_script(const std::string& key, const std::string& label, const std::string& window,
                             const std::string& origin) {
    return R"JS((() => {
  if (window.__SORVIN_IPC__) return;
  if (!location.href.startsWith()JS" + js_string(origin) + R"JS()) return;
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.)JS" +
           std::string(bridge_handler) + R"JS(;
  if (!handler) return;
  const key = )JS" + js_string(key) + R"JS(;
  const subscribers = new Set();
  const ipc = {
    label: )JS" + js_string(label) + R"JS(,
    window: )JS" + js_string(window) + R"JS(,
    invoke(cmd, args) {
      if (typeof cmd !== "string" || cmd.includes("\n")) return Promise.reject("a command name is one line of text");
      let sent;
      if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) {
        const bytes = args instanceof ArrayBuffer ? new Uint8Array(args) : new Uint8Array(args.buffer, args.byteOffset, args.byteLength);
        sent = handler.postMessage({ key, cmd, bytes: Array.from(bytes) });
      } else {
        sent = handler.postMessage(key + "\n" + cmd + "\n" + JSON.stringify(args === undefined ? {} : args));
      }
      return sent.then((text) => JSON.parse(text), (err) => Promise.reject(err && err.message !== undefined ? err.message : String(err)));
    },
    onEvent(fn) { subscribers.add(fn); return () => subscribers.delete(fn); },
    e(batch) {
      for (const [name, payload] of batch) {
        for (const fn of subscribers) {
          try { fn(name, payload); } catch (err) { setTimeout(() => { throw err; }); }
        }
      }
    },
  };
  Object.defineProperty(window, "__SORVIN_IPC__", { value: Object.freeze(ipc), writable: false, configurable: false });
})();)JS";
}

bool scheme_name_ok(std::string_view s) {
    if (s.empty() || !std::isalpha(static_cast<unsigned char>(s[0]))) return false;
    for (char c : s) {
        if (!(std::islower(static_cast<unsigned char>(c)) || std::isdigit(static_cast<unsigned char>(c)) || c == '+' ||
              c == '-' || c == '.')) {
            return false;
        }
    }
    return true;
}

// ---- answering a page's call exactly once ----

void reply_now(WebKitScriptMessageReply* reply, JSCContext* js, bool ok, const std::string& text) {
    if (ok) {
        JSCValue* v = jsc_value_new_string(js, text.c_str());
        webkit_script_message_reply_return_value(reply, v);
        g_object_unref(v);
    } else {
        webkit_script_message_reply_return_error_message(reply, text.c_str());
    }
    webkit_script_message_reply_unref(reply);
    g_object_unref(js);
}

struct ReplyState {
    GtkShell* shell;
    WebKitScriptMessageReply* reply;
    JSCContext* js;
    std::atomic<bool> done{false};

    void send(bool ok, std::string text) {
        auto fn = [r = reply, j = js, ok, text = std::move(text)] { reply_now(r, j, ok, text); };
        if (shell->on_main_thread()) fn();
        else shell->post(std::move(fn));
    }
    ~ReplyState() {
        // A call dropped without an answer still gets one.
        if (!done.exchange(true)) send(false, "the command ended without an answer");
    }
};

std::function<void(Result<Json>)> answer_for(GtkShell* shell, WebKitScriptMessageReply* reply, JSCContext* js) {
    auto state = std::make_shared<ReplyState>();
    state->shell = shell;
    state->reply = webkit_script_message_reply_ref(reply);
    state->js = JSC_CONTEXT(g_object_ref(js));
    return [state](Result<Json> result) {
        if (state->done.exchange(true)) return;
        if (result) state->send(true, json_compact(*result));
        else state->send(false, result.error());
    };
}

gboolean on_message(WebKitUserContentManager* content, JSCValue* value, WebKitScriptMessageReply* reply,
                    gpointer data) {
    auto* shell = static_cast<GtkShell*>(data);
    View* view = shell->view_of_content(content);
    JSCContext* js = jsc_value_get_context(value);
    auto answer = answer_for(shell, reply, js);
    if (!view || !view->bridged) {
        answer(fail("this page has no call bridge"));
        return TRUE;
    }
    const char* uri = webkit_web_view_get_uri(view->web);
    if (!uri || !std::string_view(uri).starts_with(view->origin_prefix)) {
        answer(fail("this page has no call bridge"));
        return TRUE;
    }
    std::string key, command;
    Json args = Json::object();
    bool bytes = false;
    if (jsc_value_is_string(value)) {
        char* raw = jsc_value_to_string(value);
        std::string_view text(raw);
        auto first = text.find('\n');
        auto second = first == std::string_view::npos ? first : text.find('\n', first + 1);
        if (second == std::string_view::npos) {
            g_free(raw);
            answer(fail("the call is not in the bridge's form"));
            return TRUE;
        }
        key = std::string(text.substr(0, first));
        command = std::string(text.substr(first + 1, second - first - 1));
        auto parsed = json_parse(text.substr(second + 1));
        g_free(raw);
        if (!parsed) {
            answer(fail("the call's arguments are not JSON: " + parsed.error()));
            return TRUE;
        }
        args = std::move(*parsed);
    } else if (jsc_value_is_object(value)) {
        auto prop = [&](const char* name) -> std::string {
            JSCValue* p = jsc_value_object_get_property(value, name);
            std::string out;
            if (jsc_value_is_string(p)) {
                char* s = jsc_value_to_string(p);
                out = s;
                g_free(s);
            }
            g_object_unref(p);
            return out;
        };
        key = prop("key");
        command = prop("cmd");
        JSCValue* b = jsc_value_object_get_property(value, "bytes");
        char* json = jsc_value_to_json(b, 0);
        g_object_unref(b);
        auto parsed = json ? json_parse(json) : Result<Json>(fail("no bytes"));
        g_free(json);
        if (!parsed || !parsed->is_array()) {
            answer(fail("the call is not in the bridge's form"));
            return TRUE;
        }
        std::string raw;
        raw.reserve(parsed->size());
        for (const auto& n : *parsed) raw += static_cast<char>(n.get<int>() & 0xff);
        args = Json::binary(std::vector<std::uint8_t>(raw.begin(), raw.end()));
        bytes = true;
    } else {
        answer(fail("the call is not in the bridge's form"));
        return TRUE;
    }
    if (key != shell->invoke_key_) {
        write_log_line("[window] " + view->label + ": a call without the page's invoke key was refused");
        answer(fail("the call did not carry the page's invoke key"));
        return TRUE;
    }
    shell->page_call(*view, std::move(command), std::move(args), bytes, std::move(answer));
    return TRUE;
}

// ---- serving ----

void finish_bytes(WebKitURISchemeRequest* request, int status, const std::string& type,
                  const std::vector<std::pair<std::string, std::string>>& headers, std::string body) {
    GBytes* bytes = g_bytes_new(body.data(), body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
    webkit_uri_scheme_response_set_content_type(response, type.c_str());
    SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : headers) soup_message_headers_append(h, name.c_str(), value.c_str());
    webkit_uri_scheme_response_set_http_headers(response, h);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

// WebKit keeps scheme handlers for the life of the process, longer than one
// shell; they reach whichever shell runs now.
GtkShell* running_shell = nullptr;

void not_served(WebKitURISchemeRequest* request) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "the program is not serving pages now");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
}

void on_own_scheme(WebKitURISchemeRequest* request, gpointer) {
    if (running_shell) running_shell->serve_own(request);
    else not_served(request);
}

void on_registered_scheme(WebKitURISchemeRequest* request, gpointer data) {
    const auto* name = static_cast<const std::string*>(data);
    GtkShell* shell = running_shell;
    auto it = shell ? shell->schemes_.find(*name) : decltype(shell->schemes_.end()){};
    if (!shell || it == shell->schemes_.end()) {
        not_served(request);
        return;
    }
    shell->serve_scheme(it->second, request);
}

// Registers a scheme on a context once per process; later shells reuse it.
void register_on(WebKitWebContext* ctx, const std::string& name, bool own) {
    std::string flag = "sorvin-scheme:" + name;
    if (g_object_get_data(G_OBJECT(ctx), flag.c_str())) return;
    g_object_set_data(G_OBJECT(ctx), flag.c_str(), GINT_TO_POINTER(1));
    if (own) {
        webkit_web_context_register_uri_scheme(ctx, name.c_str(), on_own_scheme, nullptr, nullptr);
    } else {
        webkit_web_context_register_uri_scheme(ctx, name.c_str(), on_registered_scheme, new std::string(name),
                                               [](gpointer p) { delete static_cast<std::string*>(p); });
    }
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(ctx);
    webkit_security_manager_register_uri_scheme_as_secure(security, name.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, name.c_str());
}

// ---- view signals ----

gboolean on_decide_policy(WebKitWebView* web, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
    auto* shell = static_cast<GtkShell*>(data);
    View* v = shell->view_of_widget(GTK_WIDGET(web));
    if (!v) return FALSE;
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION || type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        WebKitNavigationAction* action =
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri_c = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        std::string uri = uri_c ? uri_c : "";
        if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
            // The shell never opens a window for a page; the core may act on it.
            if (v->options.on_new_window) (void)v->options.on_new_window(uri);
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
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
        return FALSE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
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
    if (event == WEBKIT_LOAD_COMMITTED) {
        // A new page: nothing of the old page's listeners or events carries over.
        v->listened.clear();
        v->pending.clear();
    }
    if (v->options.on_load && (event == WEBKIT_LOAD_STARTED || event == WEBKIT_LOAD_FINISHED)) {
        const char* uri = webkit_web_view_get_uri(web);
        v->options.on_load(uri ? uri : "", event == WEBKIT_LOAD_FINISHED);
    }
}

gboolean on_button_press(GtkWidget* widget, GdkEventButton* event, gpointer data) {
    auto* shell = static_cast<GtkShell*>(data);
    if (View* v = shell->view_of_widget(widget)) {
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
    if (View* v = shell->view_of_widget(widget)) v->dropping = true;
    return FALSE;
}

void on_drag_data(GtkWidget* widget, GdkDragContext*, gint x, gint y, GtkSelectionData* selection, guint, guint,
                  gpointer data) {
    auto* shell = static_cast<GtkShell*>(data);
    View* v = shell->view_of_widget(widget);
    if (!v || !v->dropping) return;  // WebKit also asks for the data while the drag only passes over
    v->dropping = false;
    Json paths = Json::array();
    if (gchar** uris = gtk_selection_data_get_uris(selection)) {
        for (gchar** u = uris; *u; ++u) {
            if (gchar* path = g_filename_from_uri(*u, nullptr, nullptr)) {
                paths.push_back(path);
                g_free(path);
            }
        }
        g_strfreev(uris);
    }
    if (paths.empty()) return;
    shell->emit_to(v->label, drag_drop_event, Json{{"paths", paths}, {"position", {{"x", x}, {"y", y}}}});
}

void on_web_process_gone(WebKitWebView* web, WebKitWebProcessTerminationReason reason, gpointer data) {
    auto* shell = static_cast<GtkShell*>(data);
    View* v = shell->view_of_widget(GTK_WIDGET(web));
    if (!v) return;
    write_log_line("[window] " + v->label + ": the page's process ended (" +
                   (reason == WEBKIT_WEB_PROCESS_CRASHED ? std::string("crashed") : std::string("memory")) +
                   "); loading it again");
    v->in_flight = false;
    webkit_web_view_reload(web);
}

gboolean on_child_position(GtkOverlay* overlay, GtkWidget* widget, GdkRectangle* allocation, gpointer data) {
    (void)overlay;
    auto* shell = static_cast<GtkShell*>(data);
    View* v = shell->view_of_widget(widget);
    if (!v) return FALSE;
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
            if (!w->closing) shell->close_request(*w);
            break;
        }
    }
    return TRUE;  // the shell destroys windows itself
}

void on_destroy(GtkWidget* widget, gpointer data) {
    auto* shell = static_cast<GtkShell*>(data);
    std::string label;
    for (const auto& [l, w] : shell->windows_) {
        if (GTK_WIDGET(w->gtk) == widget) label = l;
    }
    if (!label.empty()) shell->window_gone(label);
}

gboolean on_focus(GtkWidget* widget, GdkEventFocus* event, gpointer data) {
    auto* shell = static_cast<GtkShell*>(data);
    for (const auto& [label, w] : shell->windows_) {
        if (GTK_WIDGET(w->gtk) != widget) continue;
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

// ---- automation ----

WebKitWebView* on_automation_view(WebKitAutomationSession*, gpointer) {
    GtkShell* shell = running_shell;
    if (!shell) return nullptr;
    if (!shell->automation_main_taken_) {
        if (View* v = shell->find_view("main")) {
            shell->automation_main_taken_ = true;
            return v->web;
        }
    }
    // A further browsing context the test asks for: a window of its own.
    std::string label = "win-wd" + std::to_string(++shell->automation_windows_);
    auto w = shell->make_window(WindowOptions{label, "about:blank", label, 800, 600, true, true});
    if (!w) return nullptr;
    View* v = shell->find_view(label);
    return v ? v->web : nullptr;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
    GtkShell* shell = running_shell;
    if (!shell) return;
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, shell->context().product_name.c_str());
    const auto& v = shell->context().package.version;
    webkit_application_info_set_version(info, static_cast<guint64>(v.major), static_cast<guint64>(v.minor),
                                        static_cast<guint64>(v.patch));
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_view), nullptr);
    write_log_line("[window] a test automation session started");
}

}  // namespace

// ---- addresses ----

std::string GtkShell::full_url(std::string_view url) const {
    if (url.find(':') != std::string_view::npos) {
        // Has a scheme already ("https://…", "about:blank", "sorvin-plugin://…").
        auto colon = url.find(':');
        auto slash = url.find('/');
        if (slash == std::string_view::npos || colon < slash) return std::string(url);
    }
    std::string path(url);
    if (!path.starts_with('/')) path.insert(path.begin(), '/');
    return std::string(own_origin) + path;
}

bool GtkShell::is_own_origin(std::string_view url) const {
    return url.starts_with(std::string(own_origin) + "/");
}

bool GtkShell::is_bridged_address(std::string_view url) const {
    if (is_own_origin(url)) return true;
    auto colon = url.find("://");
    if (colon == std::string_view::npos) return false;
    auto it = schemes_.find(url.substr(0, colon));
    return it != schemes_.end() && it->second.bridge;
}

WebKitWebContext* GtkShell::context_for(const std::string& data_folder) {
    WebKitWebContext* ctx = nullptr;
    if (data_folder.empty()) {
        ctx = web_context_;
    } else if (auto it = data_contexts_.find(data_folder); it != data_contexts_.end()) {
        return it->second;
    } else {
        std::string cache = data_folder + "/cache";
        WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
            "base-data-directory", data_folder.c_str(), "base-cache-directory", cache.c_str(), nullptr);
        ctx = webkit_web_context_new_with_website_data_manager(manager);
        g_object_unref(manager);
        data_contexts_.emplace(data_folder, ctx);
    }
    register_on(ctx, std::string(own_scheme), true);
    for (const auto& [name, scheme] : schemes_) register_on(ctx, name, false);
    if (ctx == web_context_ && automation_ && !g_object_get_data(G_OBJECT(ctx), "sorvin-automation")) {
        g_object_set_data(G_OBJECT(ctx), "sorvin-automation", GINT_TO_POINTER(1));
        g_signal_connect(ctx, "automation-started", G_CALLBACK(on_automation_started), nullptr);
    }
    return ctx;
}

void GtkShell::shell_started() { running_shell = this; }

void GtkShell::shell_ended() {
    if (running_shell == this) running_shell = nullptr;
}

const GtkShell* GtkShell::current() { return running_shell; }

void GtkShell::serve_own(WebKitURISchemeRequest* request) {
    const char* raw = webkit_uri_scheme_request_get_path(request);
    std::string path = raw && *raw ? raw : "/";
    if (path == "/") path = "/index.html";
    auto bytes = ctx_.packed.packed_get(path);
    if (!bytes) {
        finish_bytes(request, 404, "text/plain; charset=utf-8", {}, "not found: " + path);
        return;
    }
    std::vector<std::pair<std::string, std::string>> headers;
    if (path.ends_with(".html")) headers.emplace_back("Content-Security-Policy", page_policy(ctx_, path));
    finish_bytes(request, 200, std::string(packed_content_type(path)), headers, std::move(*bytes));
}

void GtkShell::serve_scheme(const Scheme& scheme, WebKitURISchemeRequest* request) {
    SchemeRequest req;
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    const char* path = webkit_uri_scheme_request_get_path(request);
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    req.url = uri ? uri : "";
    req.path = path ? path : "/";
    req.method = method ? method : "GET";
    if (WebKitWebView* web = webkit_uri_scheme_request_get_web_view(request)) {
        if (View* v = view_of_widget(GTK_WIDGET(web))) req.webview = v->label;
    }
    struct Pending {
        GtkShell* shell;
        WebKitURISchemeRequest* request;
        std::atomic<bool> done{false};
        ~Pending() {
            if (done.exchange(true)) return;
            auto* r = request;
            auto fallback = [r] {
                finish_bytes(r, 500, "text/plain; charset=utf-8", {}, "the handler gave no answer");
                g_object_unref(r);
            };
            if (shell->on_main_thread()) fallback();
            else shell->post(fallback);
        }
    };
    auto state = std::make_shared<Pending>();
    state->shell = this;
    state->request = WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request));
    auto respond = [state](SchemeResponse r) {
        if (state->done.exchange(true)) return;
        auto* rq = state->request;
        auto finish = [rq, r = std::move(r)]() mutable {
            finish_bytes(rq, r.status, r.content_type, r.headers, std::move(r.body));
            g_object_unref(rq);
        };
        if (state->shell->on_main_thread()) finish();
        else state->shell->post(std::move(finish));
    };
    scheme.handler(req, std::move(respond));
}

Status GtkShell::register_uri_scheme(std::string_view scheme, SchemeHandler handler, bool bridge) {
    return on_main([&]() -> Status {
        std::string name(scheme);
        static const std::set<std::string, std::less<>> taken = {
            "sorvin", "http", "https", "file", "about", "data", "blob", "javascript", "ws", "wss", "ftp"};
        if (!scheme_name_ok(name) || taken.contains(name)) return fail("the scheme name " + name + " cannot be served");
        if (schemes_.contains(name)) return fail("the scheme " + name + " is served already");
        if (!handler) return fail("the scheme " + name + " needs a handler");
        schemes_.emplace(name, Scheme{name, std::move(handler), bridge});
        register_on(web_context_, name, false);
        for (auto& [folder, ctx] : data_contexts_) register_on(ctx, name, false);
        return ok();
    });
}

// ---- making windows and views ----

Result<Window*> GtkShell::make_window(const WindowOptions& options, bool) {
    if (options.label.empty()) return fail("a window needs a label");
    if (windows_.contains(options.label) || views_.contains(options.label)) {
        return fail("a window or view labelled " + options.label + " is open already");
    }
    auto w = std::make_unique<Window>();
    w->label = options.label;
    w->title = options.title;
    w->shows_work = options.label == "main" || options.label.starts_with("ws-");
    w->gtk = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(w->gtk, options.title.c_str());
    gtk_window_set_default_size(w->gtk, static_cast<int>(options.width + 0.5), static_cast<int>(options.height + 0.5));
    gtk_window_set_role(w->gtk, options.label.c_str());
    // A quiet instance makes its windows without the focus and without asking
    // for the front, so that the permit's one log line stands for a real
    // refusal (a raise or a page's request), never for a window being made.
    const bool to_front = options.focus && !quiet();
    if (!to_front) gtk_window_set_focus_on_map(w->gtk, FALSE);
    w->box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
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
    if (options.label == "main") window_order_.insert(window_order_.begin(), options.label);
    else window_order_.push_back(options.label);

    auto view = make_view(options.label, options.label, options.url, false, nullptr, automation_);
    if (!view) {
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
        if (to_front) gtk_window_present(raw->gtk);
        else gtk_widget_show(GTK_WIDGET(raw->gtk));
    }
    refresh_snapshots();
    return raw;
}

Result<View*> GtkShell::make_view(const std::string& label, const std::string& window, const std::string& url,
                                  bool child, const WebViewOptions* child_options, bool for_automation) {
    std::string address = full_url(url);
    auto v = std::make_unique<View>();
    v->label = label;
    v->window = window;
    v->child = child;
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
    for (const auto& s : v->options.scripts) {
        WebKitUserScript* script = webkit_user_script_new(
            s.source.c_str(), s.all_frames ? WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES : WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
            WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(v->content, script);
        webkit_user_script_unref(script);
    }

    WebKitWebContext* ctx = context_for(v->options.data_folder);
    v->web = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ctx, "user-content-manager",
                                          v->content, "is-controlled-by-automation", for_automation ? TRUE : FALSE,
                                          nullptr));
    g_object_unref(v->content);  // the view holds it
    v->cancel = g_cancellable_new();
    WebKitSettings* settings = webkit_web_view_get_settings(v->web);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_access_clipboard(settings, v->bridged);
    g_signal_connect(v->web, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(v->web, "load-changed", G_CALLBACK(on_load_changed), this);
    g_signal_connect(v->web, "button-press-event", G_CALLBACK(on_button_press), this);
    g_signal_connect(v->web, "web-process-terminated", G_CALLBACK(on_web_process_gone), this);
    g_signal_connect(v->web, "drag-drop", G_CALLBACK(on_drag_drop), this);
    g_signal_connect(v->web, "drag-data-received", G_CALLBACK(on_drag_data), this);

    View* raw = v.get();
    views_.emplace(label, std::move(v));
    refresh_snapshots();
    webkit_web_view_load_uri(raw->web, address.c_str());
    return raw;
}

void GtkShell::drop_view(View& v) {
    if (v.cancel) {
        g_cancellable_cancel(v.cancel);
        g_object_unref(v.cancel);
        v.cancel = nullptr;
    }
    g_signal_handlers_disconnect_by_data(v.web, this);
    g_signal_handlers_disconnect_by_data(v.content, this);
    std::string label = v.label;
    views_.erase(label);
    refresh_snapshots();
}

// ---- child views ----

Status GtkShell::webview_open(const WebViewOptions& options) {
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
        if (!(rect.width >= 0 && rect.height >= 0) || !std::isfinite(rect.x) || !std::isfinite(rect.y)) {
            return fail("a web view needs a rectangle with a size of zero or more");
        }
        v->rect = rect;
        v->shown = shown;
        gtk_widget_set_visible(GTK_WIDGET(v->web), shown);
        if (Window* w = find_window(v->window)) gtk_widget_queue_resize(w->overlay);
        return ok();
    });
}

Status GtkShell::webview_close(std::string_view label) {
    return on_main([&]() -> Status {
        View* v = find_view(label);
        if (!v || !v->child) return no_view(label);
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
        return std::string(uri ? uri : "");
    });
}

namespace {

struct EvalTicket {
    std::function<void(Result<std::string>)> done;
};

void eval_done(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<EvalTicket> t(static_cast<EvalTicket*>(data));
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
    if (!t->done) {
        if (value) g_object_unref(value);
        if (error) g_error_free(error);
        return;
    }
    if (!value) {
        std::string message = error ? error->message : "the script failed";
        if (error) g_error_free(error);
        t->done(fail(message));
        return;
    }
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
    auto run = [this, label = std::string(label), script = std::string(script), done = std::move(done)]() mutable {
        View* v = find_view(label);
        if (!v) {
            if (done) done(no_view(label));
            return;
        }
        webkit_web_view_evaluate_javascript(v->web, script.data(), static_cast<gssize>(script.size()), nullptr,
                                            nullptr, nullptr, eval_done, new EvalTicket{std::move(done)});
    };
    if (on_main_thread()) run();
    else post(std::move(run));
}

}  // namespace sorvin::gtkshell
