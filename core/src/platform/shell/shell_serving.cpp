// Serving the application's own origin and the schemes the core registers,
// the web contexts that serve them, and the test automation sessions.
#include <libsoup/soup.h>

#include <set>

#include "config/log.hpp"
#include "platform/shell/gtk_shell.hpp"

namespace sorvin::gtkshell {

namespace {

// The first character must be a letter, and then every character, the first included, must be a
// lowercase letter, a digit, '+', '-' or '.'. So an uppercase first letter passes the first check
// but fails in the loop. For example, "my-app.v2" passes, "My" fails on 'M', and "2x" fails at
// once.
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

// ---- serving ----

void finish_bytes(WebKitURISchemeRequest* request, int status, const std::string& type,
                  const std::vector<std::pair<std::string, std::string>>& headers, std::string body) {
    // g_bytes_new copies the body, so the string can go away after this call. The function's own
    // references to the response, stream and bytes are dropped once the request is finished.
    GBytes* bytes = g_bytes_new(body.data(), body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
    webkit_uri_scheme_response_set_content_type(response, type.c_str());
    // A header set is built on every call, even when the list is empty, and handed to the response
    // before finishing.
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

// The request is answered with a not-found error when no shell is running, or when the running
// shell does not serve the requested scheme.
void not_served(WebKitURISchemeRequest* request) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "the program is not serving pages now");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
}

// The user data is unused. The request goes to whichever shell is running at the moment it
// arrives.
void on_own_scheme(WebKitURISchemeRequest* request, gpointer) {
    if (running_shell) running_shell->serve_own(request);
    else not_served(request);
}

// data is the heap string made in register_on, freed by WebKit's destroy notify. The scheme is
// looked up at request time, so a scheme registered on a context by an earlier shell but unknown
// to the running one is answered as not served.
void on_registered_scheme(WebKitURISchemeRequest* request, gpointer data) {
    const auto* name = static_cast<const std::string*>(data);
    GtkShell* shell = running_shell;
    // When there is no shell, a default iterator fills the slot. It is never compared, because the
    // !shell test on the next line comes first.
    auto it = shell ? shell->schemes_.find(*name) : decltype(shell->schemes_.end()){};
    if (!shell || it == shell->schemes_.end()) {
        not_served(request);
        return;
    }
    shell->serve_scheme(it->second, request);
}

// Registers a scheme on a context once per process; later shells reuse it.
void register_on(WebKitWebContext* ctx, const std::string& name, bool own) {
    // The flag lives in the context object's data, keyed by scheme name. A repeated call for the
    // same context and name does nothing, so the handler registered first stays in place.
    std::string flag = "sorvin-scheme:" + name;
    if (g_object_get_data(G_OBJECT(ctx), flag.c_str())) return;
    g_object_set_data(G_OBJECT(ctx), flag.c_str(), GINT_TO_POINTER(1));
    if (own) {
        webkit_web_context_register_uri_scheme(ctx, name.c_str(), on_own_scheme, nullptr, nullptr);
    } else {
        webkit_web_context_register_uri_scheme(ctx, name.c_str(), on_registered_scheme, new std::string(name),
                                               [](gpointer p) { delete static_cast<std::string*>(p); });
    }
    // On the first registration, each scheme is also marked secure and CORS-enabled for that
    // context.
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(ctx);
    webkit_security_manager_register_uri_scheme_as_secure(security, name.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, name.c_str());
}

// ---- automation ----

WebKitWebView* on_automation_view(WebKitAutomationSession*, gpointer) {
    // The first create-web-view request gets the existing "main" view, and the flag stops it from
    // being handed out twice. Without a shell, nullptr is returned and no view is given.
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
    // The counter is bumped before the window is made, so the labels run "win-wd1", "win-wd2" and
    // so on. A failed make_window still uses up its number.
    auto w = shell->make_window(WindowOptions{label, "about:blank", label, 800, 600, true, true});
    if (!w) return nullptr;
    View* v = shell->find_view(label);
    return v ? v->web : nullptr;
}

// The application name and version come from the running shell's context. create-web-view is
// connected without user data, because on_automation_view reads running_shell itself.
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
    // A path without a leading slash gets one, so "index.html" becomes own_origin + "/index.html",
    // and "" becomes own_origin + "/".
    if (!path.starts_with('/')) path.insert(path.begin(), '/');
    return std::string(own_origin) + path;
}

bool GtkShell::is_own_origin(std::string_view url) const {
    // The trailing slash is required, so the bare origin and any longer origin that merely starts
    // with the same text do not match.
    return url.starts_with(std::string(own_origin) + "/");
}

bool GtkShell::is_bridged_address(std::string_view url) const {
    if (is_own_origin(url)) return true;
    auto colon = url.find("://");
    if (colon == std::string_view::npos) return false;
    auto it = schemes_.find(url.substr(0, colon));
    return it != schemes_.end() && it->second.bridge;
}

// An empty folder selects the shared context. A folder seen before returns its cached context
// early; register_uri_scheme keeps those contexts up to date. A new folder gets its own data
// manager, with its cache under folder/cache, and its context is kept in data_contexts_.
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
    // Every scheme, the own one included, is registered on the context before any view uses it.
    // For the shared context this runs on each call, and register_on's flag turns the repeats into
    // no-ops.
    register_on(ctx, std::string(own_scheme), true);
    for (const auto& [name, scheme] : schemes_) register_on(ctx, name, false);
    // The automation signal is connected only on the shared context and only once, guarded by its
    // own object-data flag.
    if (ctx == web_context_ && automation_ && !g_object_get_data(G_OBJECT(ctx), "sorvin-automation")) {
        g_object_set_data(G_OBJECT(ctx), "sorvin-automation", GINT_TO_POINTER(1));
        g_signal_connect(ctx, "automation-started", G_CALLBACK(on_automation_started), nullptr);
    }
    return ctx;
}

void GtkShell::shell_started() { running_shell = this; }

void GtkShell::shell_ended() {
    // A shell that ends after a newer one has started leaves the newer one in place.
    if (running_shell == this) running_shell = nullptr;
}

const GtkShell* GtkShell::current() { return running_shell; }

void GtkShell::serve_own(WebKitURISchemeRequest* request) {
    const char* raw = webkit_uri_scheme_request_get_path(request);
    // A null or empty path is treated as "/", and "/" serves "/index.html".
    std::string path = raw && *raw ? raw : "/";
    if (path == "/") path = "/index.html";
    auto bytes = ctx_.packed.packed_get(path);
    if (!bytes) {
        finish_bytes(request, 404, "text/plain; charset=utf-8", {}, "not found: " + path);
        return;
    }
    std::vector<std::pair<std::string, std::string>> headers;
    // Only .html responses carry a Content-Security-Policy, computed per page by page_policy.
    if (path.ends_with(".html")) headers.emplace_back("Content-Security-Policy", page_policy(ctx_, path));
    finish_bytes(request, 200, std::string(packed_content_type(path)), headers, std::move(*bytes));
}

void GtkShell::serve_scheme(const Scheme& scheme, WebKitURISchemeRequest* request) {
    SchemeRequest req;
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    const char* path = webkit_uri_scheme_request_get_path(request);
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    // Missing parts get defaults: an empty URL, path "/" and method "GET". webview is set only
    // when the requesting view belongs to this shell.
    req.url = uri ? uri : "";
    req.path = path ? path : "/";
    req.method = method ? method : "GET";
    if (WebKitWebView* web = webkit_uri_scheme_request_get_web_view(request)) {
        if (View* v = view_of_widget(GTK_WIDGET(web))) req.webview = v->label;
    }
    // Pending is shared by every copy of respond. If the handler drops all of them without
    // answering, the destructor finishes the request with a 500. The atomic flag ensures that only
    // one of respond and the destructor finishes it, on the main thread, directly or by post.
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
    // This extra reference keeps the request alive while the handler answers later or from another
    // thread. Whichever path finishes the request releases it.
    state->request = WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request));
    auto respond = [state](SchemeResponse r) {
        // A second call to respond is ignored. The finish lambda holds the request itself rather
        // than the state, so the state may be freed before a posted finish runs.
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
    // The whole registration runs on the main thread. A name is refused when its syntax fails (as
    // in "Files"), when it is reserved (as in "https"), when it is already served, or when the
    // handler is empty. Otherwise it is registered on the shared context and on every data-folder
    // context made so far; later contexts pick it up in context_for.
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

}  // namespace sorvin::gtkshell
