// The window application: the run loop, run events, windows by label, and
// the events that go from the core to the pages.
#include "platform/shell/window_shell.hpp"

#include <glib-unix.h>
#include <openssl/rand.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "base/thread.hpp"
#include "config/log.hpp"
#include "ipc/menu_item.hpp"
#include "platform/shell/gtk_shell.hpp"

namespace sorvin {

namespace gtkshell {

// Error value for lookups by label: the text "no window " followed by the label.
std::unexpected<std::string> no_window(std::string_view label) {
    return std::unexpected<std::string>("no window " + std::string(label));
}

// Encodes text as a quoted, escaped JSON string literal. event_item uses it to write an event's
// name into the event text.
std::string js_string(std::string_view text) { return json_compact(Json(std::string(text))); }

namespace {

// Gives 32 lower-case hex characters from 16 random bytes. OpenSSL supplies the bytes, and when
// RAND_bytes fails GLib's generator fills them instead. A byte of 0xA7 gives "a" from 0xA7 >> 4 =
// 10 and "7" from 0xA7 & 15.
std::string random_key() {
    unsigned char bytes[16];
    if (RAND_bytes(bytes, sizeof bytes) != 1) {
        // g_random_int_range excludes its upper bound, so each byte lies in 0..255.
        for (auto& b : bytes) b = static_cast<unsigned char>(g_random_int_range(0, 256));
    }
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned char b : bytes) {
        out += hex[b >> 4];
        out += hex[b & 15];
    }
    return out;
}

// The page keeps its timers and animations at full rate while the window is
// hidden, minimised or covered.
void keep_full_rate(WebKitWebView* web) {
    WebKitSettings* settings = webkit_web_view_get_settings(web);
    WebKitFeatureList* features = webkit_settings_get_all_features();
    // The features are found by identifier. A name this WebKit does not list is never matched and
    // is left alone.
    for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
        WebKitFeature* f = webkit_feature_list_get(features, i);
        std::string_view id = webkit_feature_get_identifier(f);
        if (id == "HiddenPageDOMTimerThrottling" || id == "HiddenPageCSSAnimationSuspension") {
            webkit_settings_set_feature_enabled(settings, f, FALSE);
        }
    }
    // The caller owns the feature list and releases it here.
    webkit_feature_list_unref(features);
}

// Runs as a main-loop source through g_unix_signal_add, not in signal context, so calling into the
// shell is allowed. The signal becomes an exit request with code 0, which a run event handler may
// prevent. The source stays installed until run() removes it.
gboolean on_signal(gpointer data) {
    auto* shell = static_cast<GtkShell*>(data);
    write_log_line("[window] a signal asked the program to end; it counts as an exit request");
    shell->exit_requested(0);
    return G_SOURCE_CONTINUE;
}

// Ties posted work to the shell that posted it, so run_posted can compare it with the current
// shell.
struct Posted {
    const GtkShell* owner;
    std::function<void()> fn;
};

// A one-shot idle callback. Returning G_SOURCE_REMOVE makes it run once, and free_posted then
// deletes the Posted.
gboolean run_posted(gpointer data) {
    auto* p = static_cast<Posted*>(data);
    // Work left over from a shell that has ended is dropped, not run on it.
    if (p->fn && p->owner == GtkShell::current()) {
        expect_main_thread("work handed to the main thread");
        p->fn();
    }
    return G_SOURCE_REMOVE;
}

// Destroy notify for the idle source. It frees the Posted whether or not its work ran.
void free_posted(gpointer data) { delete static_cast<Posted*>(data); }

}  // namespace

// Only stores the spec and context; nothing starts until run().
GtkShell::GtkShell(WindowAppSpec spec, AppContext ctx) : spec_(std::move(spec)), ctx_(std::move(ctx)) {}

// Clears the current shell, so run_posted drops idle work still queued for this object.
GtkShell::~GtkShell() {
    shell_ended();
    set_shell(nullptr);
    delete menu_;
}

// Queues fn on the default main context at default priority. g_idle_add_full may be called from
// any thread, so any thread can hand work to the main loop this way.
void GtkShell::post(std::function<void()> fn) {
    g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, new Posted{this, std::move(fn)}, free_posted);
}

// Does not wait for fn to run.
void GtkShell::run_on_main(std::function<void()> fn) { post(std::move(fn)); }

// Keeps this order: main thread marked, web context and scheme, default icon, current shell set,
// signals, configured windows, setup, main loop, then teardown. Each early return removes the
// signal sources and clears the current shell, like the normal end.
int GtkShell::run() {
    main_thread_ = std::this_thread::get_id();
    main_thread_mark();
    const char* wd = std::getenv("SORVIN_WEBDRIVER");
    // Only the exact value "1" turns automation on.
    automation_ = wd && std::string_view(wd) == "1";
    // A fresh key for every run.
    invoke_key_ = random_key();

    shell_started();
    web_context_ = webkit_web_context_get_default();
    if (automation_) {
        webkit_web_context_set_automation_allowed(web_context_, TRUE);
        write_log_line("[window] test automation is on (SORVIN_WEBDRIVER=1)");
    }
    context_for("");  // registers the own scheme on the shared context

    {
        const auto& px = ctx_.window_icon;
        GBytes* bytes = g_bytes_new(px.data(), px.size());
        // The pixels are read as a 32 × 32 RGBA image with 8 bits per channel. Rows lie 32 × 4 =
        // 128 bytes apart, so 4096 bytes in all.
        GdkPixbuf* icon = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, 32, 32, 32 * 4);
        gtk_window_set_default_icon(icon);
        // Only this code's own references are dropped here; GTK holds its own on the default icon.
        g_object_unref(icon);
        g_bytes_unref(bytes);
    }

    // Set before any window exists, so work the windows post is not dropped by run_posted.
    set_shell(this);
    std::vector<guint> signal_sources;
    // The sources point at this object. stop_signals removes them on every way out of run(), so no
    // signal reaches the shell after run() has returned.
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) signal_sources.push_back(g_unix_signal_add(sig, on_signal, this));
    auto stop_signals = [&] {
        for (guint id : signal_sources) g_source_remove(id);
        signal_sources.clear();
    };

    for (const auto& w : ctx_.windows) {
        // Only windows marked create are opened here, in configuration order. The first one that
        // fails ends the run with status 1.
        if (!w.create) continue;
        WindowOptions o{w.label, w.url, w.title, w.width, w.height, w.focus, w.visible};
        if (auto made = make_window(o); !made) {
            std::fprintf(stderr, "sorvin: the window %s could not be opened: %s\n", w.label.c_str(), made.error().c_str());
            write_log_line("[window] " + w.label + " could not be opened: " + made.error());
            stop_signals();
            set_shell(nullptr);
            return 1;
        }
        if (w.background_throttling == BackgroundThrottling::disabled) {
            // The view is looked up under the window's own label.
            if (View* v = find_view(w.label)) keep_full_rate(v->web);
        }
    }

    // Set before setup, so setup runs with the shell already counted as running.
    running_ = true;
    if (spec_.setup) {
        if (auto st = spec_.setup(); !st) {
            std::fprintf(stderr, "sorvin: the start failed: %s\n", st.error().c_str());
            write_log_line("[setup] the start failed: " + st.error());
            // exiting_ set first keeps window events and exit requests quiet while the windows are
            // destroyed.
            exiting_ = true;
            running_ = false;
            // The pointers are gathered first because destroying a window can run window_gone,
            // which erases from windows_ while the loop would still be walking it.
            std::vector<GtkWindow*> made;
            for (auto& [label, w] : windows_) {
                w->closing = true;
                made.push_back(w->gtk);
            }
            for (GtkWindow* w : made) gtk_widget_destroy(GTK_WIDGET(w));
            stop_signals();
            set_shell(nullptr);
            return 1;
        }
    }
    // When setup already asked to end, exit_now set exiting_ while no loop ran, so its
    // gtk_main_quit was skipped. Entering gtk_main then would never return.
    if (!exiting_) gtk_main();

    running_ = false;
    // The same gather-then-destroy order as above, for the same reason.
    std::vector<GtkWindow*> left;
    for (auto& [label, w] : windows_) {
        w->closing = true;
        left.push_back(w->gtk);
    }
    for (GtkWindow* w : left) gtk_widget_destroy(GTK_WIDGET(w));
    // Let WebKit tell its helper processes to end before the process does.
    while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
    stop_signals();
    set_shell(nullptr);
    // The code given to exit_now.
    return exit_code_;
}

// ---- run events ----

void GtkShell::exit_requested(std::optional<int> code) {
    // Once the exit has begun, further requests do nothing. A handler that sets prevent keeps the
    // program running, and a request without a code ends with 0.
    if (exiting_) return;
    RunEvent ev{RunEventKind::exit_requested, code};
    if (spec_.run_event) spec_.run_event(ev);
    if (ev.prevent) return;
    exit_now(code.value_or(0));
}

// exiting_ is set before the exit run event, so the event is sent once and window events stop. The
// loop is quit only when one is running.
void GtkShell::exit_now(int code) {
    if (exiting_) return;
    exiting_ = true;
    exit_code_ = code;
    RunEvent ev{RunEventKind::exit};
    if (spec_.run_event) spec_.run_event(ev);
    if (gtk_main_level() > 0) gtk_main_quit();
}

// Callable from any thread; the request is handled on the main loop.
void GtkShell::request_exit(int code) {
    post([this, code] { exit_requested(code); });
}

void GtkShell::window_event(const std::string& label, WindowEventKind kind) {
    // No window events go out once the exit has begun.
    if (exiting_ || !spec_.window_event) return;
    spec_.window_event(WindowEvent{label, kind});
}

void GtkShell::close_request(Window& w) {
    // Copied because window_destroy can free w along with its label.
    std::string label = w.label;
    window_event(label, WindowEventKind::close_requested);
    // Closing "main" is an exit request, which a handler can prevent; the window itself is not
    // destroyed here.
    if (label == "main") {
        exit_requested(std::nullopt);
        return;
    }
    // Another window's page decides, when it listens for the request.
    View* v = find_view(label);
    if (v && v->listened.contains(close_requested_event)) {
        emit_to(label, close_requested_event, nullptr);
        return;
    }
    (void)window_destroy(label);
}

// Views that belong to the window are gathered first, so views_ is not walked while drop_view
// runs. The snapshots are refreshed before the destroyed event goes out. When the last window goes
// and no exit has begun, an exit is requested, and a handler may prevent it.
void GtkShell::window_gone(const std::string& label) {
    auto it = windows_.find(label);
    if (it == windows_.end()) return;
    std::vector<View*> gone;
    for (auto& [vl, v] : views_) {
        if (v->window == label) gone.push_back(v.get());
    }
    for (View* v : gone) drop_view(*v);
    windows_.erase(it);
    std::erase(window_order_, label);
    if (focused_ == label) focused_.clear();
    refresh_snapshots();
    window_event(label, WindowEventKind::destroyed);
    if (windows_.empty() && !exiting_) exit_requested(std::nullopt);
}

// Copies main-thread state under snapshot_mutex_ so other threads can read labels without a trip
// to the main loop. label_snapshot_ holds both window and view labels, which emit_to checks
// against.
void GtkShell::refresh_snapshots() {
    std::lock_guard lk(snapshot_mutex_);
    window_snapshot_ = window_order_;
    label_snapshot_.clear();
    for (const auto& [label, w] : windows_) label_snapshot_.insert(label);
    for (const auto& [label, v] : views_) label_snapshot_.insert(label);
    focused_snapshot_ = focused_;
}

std::vector<std::string> GtkShell::window_labels() const {
    std::lock_guard lk(snapshot_mutex_);
    return window_snapshot_;
}

std::string GtkShell::focused_window() const {
    std::lock_guard lk(snapshot_mutex_);
    return focused_snapshot_;
}

bool GtkShell::window_exists(std::string_view label) const {
    std::lock_guard lk(snapshot_mutex_);
    // A linear search of the window order.
    return std::find(window_snapshot_.begin(), window_snapshot_.end(), label) != window_snapshot_.end();
}

std::vector<std::string> GtkShell::webview_labels() const {
    // Views have no snapshot, so this is read on the main loop.
    return on_main([this] {
        std::vector<std::string> out;
        for (const auto& [label, v] : views_) out.push_back(label);
        return out;
    });
}

std::optional<std::string> GtkShell::webview_window(std::string_view label) const {
    return on_main([&]() -> std::optional<std::string> {
        const View* v = find_view(label);
        if (!v) return std::nullopt;
        return v->window;
    });
}

Window* GtkShell::find_window(std::string_view label) {
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second.get();
}
const Window* GtkShell::find_window(std::string_view label) const {
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second.get();
}
View* GtkShell::find_view(std::string_view label) {
    auto it = views_.find(label);
    return it == views_.end() ? nullptr : it->second.get();
}
const View* GtkShell::find_view(std::string_view label) const {
    auto it = views_.find(label);
    return it == views_.end() ? nullptr : it->second.get();
}
// A linear scan of all views; nullptr when no view owns the widget.
View* GtkShell::view_of_widget(GtkWidget* widget) {
    for (auto& [label, v] : views_) {
        if (GTK_WIDGET(v->web) == widget) return v.get();
    }
    return nullptr;
}
View* GtkShell::view_of_content(WebKitUserContentManager* content) {
    for (auto& [label, v] : views_) {
        if (v->content == content) return v.get();
    }
    return nullptr;
}

// ---- events to the pages ----

namespace {

// The JSON pair ["name",payload], made on the sending thread so the main loop
// only joins ready text.
std::shared_ptr<const std::string> event_item(std::string_view event, const Json& payload) {
    // For event "tick" with payload {"n":1} this builds ["tick",{"n":1}]. The text is shared, so
    // one copy serves every view it is queued for.
    std::string body = json_compact(payload);
    std::string item;
    item.reserve(body.size() + event.size() + 8);
    item += '[';
    item += js_string(event);
    item += ',';
    item += body;
    item += ']';
    return std::make_shared<const std::string>(std::move(item));
}

}  // namespace

// Returns false for a label that is neither a window nor a view at the last refresh. Only the
// first emit since the last flush posts a flush; later ones join its queue.
bool GtkShell::emit_to(std::string_view label, std::string_view event, const Json& payload) {
    {
        std::lock_guard lk(snapshot_mutex_);
        if (!label_snapshot_.contains(label)) return false;
    }
    auto item = event_item(event, payload);
    bool schedule = false;
    {
        std::lock_guard lk(event_mutex_);
        event_queue_.push_back({std::string(label), std::move(item), std::string(event)});
        schedule = !flush_scheduled_;
        flush_scheduled_ = true;
    }
    if (schedule) post([this] { flush_events(); });
    return true;
}

void GtkShell::emit_all(std::string_view event, const Json& payload) {
    auto item = event_item(event, payload);
    bool schedule = false;
    {
        std::lock_guard lk(event_mutex_);
        // An empty target stands for every view.
        event_queue_.push_back({"", std::move(item), std::string(event)});
        schedule = !flush_scheduled_;
        flush_scheduled_ = true;
    }
    if (schedule) post([this] { flush_events(); });
}

void GtkShell::flush_events() {
    // Everything queued since the last turn goes out as one script per page,
    // so a flood of events costs the page one evaluation per turn, not one each.
    std::vector<QueuedEvent> queue;
    {
        std::lock_guard lk(event_mutex_);
        queue.swap(event_queue_);
        // The flag is cleared under the same lock as the swap, so an emit that comes later posts a
        // new flush rather than being lost.
        flush_scheduled_ = false;
    }
    for (auto& q : queue) {
        for (auto& [label, v] : views_) {
            if (!q.target.empty() && label != q.target) continue;
            // A view receives only the events its page listens for.
            if (!v->listened.contains(q.event)) continue;
            v->pending.push_back(q.item);
        }
    }
    for (auto& [label, v] : views_) {
        // A view with a batch still in flight keeps its pending items; batch_done sends them when
        // the batch finishes.
        if (!v->pending.empty() && !v->in_flight) send_batch(*v);
    }
}

namespace {

// One evaluation carries at most this much, so that a flood of events reaches
// the page as a row of tasks with its timers, input and drawing in between,
// never as one task that holds the page for long.
constexpr std::size_t batch_bytes = 512 * 1024;

// The label finds the view again, and the web pointer confirms it is the same view and not a new
// one under the same label.
struct BatchTicket {
    GtkShell* shell;
    std::string label;
    WebKitWebView* web;
};

void batch_done(GObject* source, GAsyncResult* result, gpointer data) {
    // Owning the ticket here frees it on every path.
    std::unique_ptr<BatchTicket> t(static_cast<BatchTicket*>(data));
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
    if (value) g_object_unref(value);
    bool cancelled = error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
    if (error) g_error_free(error);
    if (cancelled) return;  // the view is gone
    View* v = t->shell->find_view(t->label);
    // A view re-made under the same label has another web pointer, so this stale reply leaves that
    // view's state alone.
    if (!v || v->web != t->web) return;
    v->in_flight = false;
    // Sends the next batch one at a time, only after the last one finished.
    if (!v->pending.empty()) t->shell->send_batch(*v);
}

// Destroy notify that frees the batch text when its GVariant is released.
void free_string(gpointer p) { delete static_cast<std::string*>(p); }

}  // namespace

void GtkShell::send_batch(View& v) {
    // The batch travels as one string argument that the page reads with
    // JSON.parse: far cheaper for the page than a script of the same size.
    auto* batch = new std::string("[");
    std::size_t bytes = 0;
    // The first item is always taken, even when it alone exceeds the limit, so it cannot block the
    // queue. bytes counts each item plus one separator. With items of 300 KiB and 250 KiB, the
    // first is taken (bytes = 307201). The second would pass 524288, so it waits for the next
    // batch.
    while (!v.pending.empty() && (bytes == 0 || bytes + v.pending.front()->size() <= batch_bytes)) {
        const std::string& item = *v.pending.front();
        if (bytes) batch->push_back(',');
        batch->append(item);
        bytes += item.size() + 1;
        v.pending.pop_front();
    }
    batch->push_back(']');
    // The length includes the terminating NUL, which a string GVariant made from data requires.
    // free_string frees batch when the variant goes.
    GVariant* text = g_variant_new_from_data(G_VARIANT_TYPE_STRING, batch->c_str(), batch->size() + 1, TRUE,
                                             free_string, batch);
    GVariantDict args;
    g_variant_dict_init(&args, nullptr);
    // The argument's name "b" is the name the body reads.
    g_variant_dict_insert_value(&args, "b", text);
    // Set before the call, so flush_events queues items while this batch runs.
    v.in_flight = true;
    // A page without __SORVIN_IPC__ drops the batch without an error.
    static const char* body = "const ipc = window.__SORVIN_IPC__; if (ipc) ipc.e(JSON.parse(b));";
    // WebKit only reads the arguments and leaves their floating reference
    // alone: held and let go here, or every batch's text would stay in memory.
    GVariant* call_args = g_variant_ref_sink(g_variant_dict_end(&args));
    // v.cancel lets the call be cancelled, and batch_done sees that as the view being gone.
    webkit_web_view_call_async_javascript_function(v.web, body, -1, call_args, nullptr, nullptr, v.cancel, batch_done,
                                                   new BatchTicket{this, v.label, v.web});
    g_variant_unref(call_args);
}

// ---- windows ----

Status GtkShell::window_create(const WindowOptions& options) {
    // Runs on the main loop and reports make_window's error text.
    return on_main([&]() -> Status {
        auto made = make_window(options);
        if (!made) return std::unexpected(made.error());
        return ok();
    });
}

namespace {

void apply_title(Window& w) {
    // The badge "3" and the title "Inbox" give "(3) Inbox".
    std::string text = w.badge ? "(" + *w.badge + ") " + w.title : w.title;
    gtk_window_set_title(w.gtk, text.c_str());
}

}  // namespace

// Outside quiet mode any request may bring a window to the front; in quiet mode only the kinds
// front_request_allowed accepts may.
bool GtkShell::may_take_front(FrontRequest kind) const { return !quiet() || front_request_allowed(kind); }

Status GtkShell::window_raise(std::string_view label, bool show, FrontRequest kind) {
    return on_window(label, [&](Window& w) -> Status {
        // show reveals and de-iconifies the window. Without it, a hidden window is an error rather
        // than being shown.
        if (show) {
            gtk_widget_show(GTK_WIDGET(w.gtk));
            gtk_window_deiconify(w.gtk);
        } else if (!gtk_widget_get_visible(GTK_WIDGET(w.gtk))) {
            return fail("the window " + std::string(label) + " is hidden");
        }
        // When taking the front is not allowed, the window is still shown but not presented.
        if (may_take_front(kind)) gtk_window_present(w.gtk);
        return ok();
    });
}

Status GtkShell::window_show(std::string_view label) { return window_raise(label, true, FrontRequest::program); }

Status GtkShell::window_hide(std::string_view label) {
    return on_window(label, [&](Window& w) -> Status {
        // The window stays in windows_ and keeps its label.
        gtk_widget_hide(GTK_WIDGET(w.gtk));
        return ok();
    });
}

Status GtkShell::window_focus(std::string_view label) { return window_raise(label, false, FrontRequest::program); }

Status GtkShell::window_close(std::string_view label) {
    return on_window(label, [&](Window& w) -> Status {
        // Goes through the same rules as close_request: "main" asks to exit, and a listening page
        // decides.
        close_request(w);
        return ok();
    });
}

Status GtkShell::window_destroy(std::string_view label) {
    return on_window(label, [&](Window& w) -> Status {
        // closing is set before destroy, so it is already set when the window's teardown runs.
        w.closing = true;
        gtk_widget_destroy(GTK_WIDGET(w.gtk));
        return ok();
    });
}

Status GtkShell::window_set_title(std::string_view label, std::string_view title) {
    return on_window(label, [&](Window& w) -> Status {
        w.title = std::string(title);
        apply_title(w);
        return ok();
    });
}

Status GtkShell::window_set_badge(std::string_view label, std::optional<std::string> text) {
    return on_window(label, [&](Window& w) -> Status {
        // An empty badge counts the same as none, and the urgency hint follows whether a badge is
        // set.
        if (text && text->empty()) text.reset();
        w.badge = text;
        apply_title(w);
        gtk_window_set_urgency_hint(w.gtk, text.has_value());
        return ok();
    });
}

Status GtkShell::window_set_size(std::string_view label, double width, double height) {
    return on_window(label, [&](Window& w) -> Status {
        // Written as a negation so NaN fails too. 799.5 rounds to 800.
        if (!(width >= 1 && height >= 1)) return fail("a window needs a size of at least 1 × 1");
        gtk_window_resize(w.gtk, static_cast<int>(width + 0.5), static_cast<int>(height + 0.5));
        return ok();
    });
}

Status GtkShell::window_set_position(std::string_view label, double x, double y) {
    return on_window(label, [&](Window& w) -> Status {
        // lround rounds halves away from zero, so -10.5 moves to -11.
        gtk_window_move(w.gtk, static_cast<int>(std::lround(x)), static_cast<int>(std::lround(y)));
        return ok();
    });
}

Result<Rect> GtkShell::window_outer_rect(std::string_view label) const {
    return on_window(label, [&](const Window& w) -> Result<Rect> {
        GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(w.gtk));
        // A realised window reports its frame, decorations included. Otherwise the position and
        // size GTK keeps are used.
        if (gw) {
            GdkRectangle r;
            gdk_window_get_frame_extents(gw, &r);
            return Rect{double(r.x), double(r.y), double(r.width), double(r.height)};
        }
        int x = 0, y = 0, wd = 0, ht = 0;
        gtk_window_get_position(w.gtk, &x, &y);
        gtk_window_get_size(w.gtk, &wd, &ht);
        return Rect{double(x), double(y), double(wd), double(ht)};
    });
}

Result<Rect> GtkShell::window_monitor_rect(std::string_view label) const {
    return on_window(label, [&](const Window& w) -> Result<Rect> {
        GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w.gtk));
        GdkMonitor* monitor = nullptr;
        if (GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(w.gtk))) {
            // Prefers the monitor showing the window, then the primary, then the first. The work
            // area leaves out panels and docks.
            monitor = gdk_display_get_monitor_at_window(display, gw);
        }
        if (!monitor) monitor = gdk_display_get_primary_monitor(display);
        if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
        if (!monitor) return fail("no monitor holds the window " + std::string(label));
        GdkRectangle r;
        gdk_monitor_get_workarea(monitor, &r);
        return Rect{double(r.x), double(r.y), double(r.width), double(r.height)};
    });
}

}  // namespace gtkshell

int run_window_app(WindowAppSpec spec) {
    // The context is made before GTK starts. Its failure ends with 101, and a missing display ends
    // with 1.
    auto ctx = context_thread(packed_files());
    if (!ctx) {
        std::fprintf(stderr, "sorvin: the generated context panicked during creation: %s\n", ctx.error().c_str());
        return 101;
    }
    if (!gtk_init_check(nullptr, nullptr)) {
        std::fputs("sorvin: there is no display to open the window on\n", stderr);
        write_log_line("[window] there is no display to open the window on");
        return 1;
    }
    gtkshell::GtkShell shell(std::move(spec), std::move(*ctx));
    return shell.run();
}

}  // namespace sorvin
