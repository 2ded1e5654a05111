// The GTK/WebKitGTK window shell's insides, shared by the files of this
// folder only. Everything here lives on the main thread unless a member says
// otherwise.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "context/app_context.hpp"
#include "ipc/front_permit.hpp"
#include "ipc/shell.hpp"
#include "ipc/window_app.hpp"

namespace sorvin::gtkshell {

// The application's own origin.
inline constexpr std::string_view own_scheme = "sorvin";
inline constexpr std::string_view own_origin = "sorvin://localhost";
// The name under which the bridged pages reach the shell.
inline constexpr const char* bridge_handler = "sorvin";
// The event a window's page gets for the window's close request.
inline constexpr std::string_view close_requested_event = "sorvin://close-requested";
// The event a page gets for files dropped on it: {paths, position {x, y}}.
inline constexpr std::string_view drag_drop_event = "sorvin://drag-drop";

struct View {
    std::string label;
    std::string window;  // the window that holds it
    WebKitWebView* web = nullptr;
    WebKitUserContentManager* content = nullptr;
    bool bridged = false;  // its pages may have the call bridge
    bool child = false;    // placed over its window at `rect`
    Rect rect;
    bool shown = true;
    WebViewOptions options;  // the core's handlers for child views
    std::string origin_prefix;  // what a bridged page's address must begin with
    std::set<std::string, std::less<>> listened;  // events its page listens to

    // Events waiting for the page, each a JSON pair ["name",payload]. At most
    // one batch is with the page at a time; the rest gathers here.
    std::deque<std::shared_ptr<const std::string>> pending;
    bool in_flight = false;
    GCancellable* cancel = nullptr;

    // The last button press in the page, for starting a window drag.
    guint32 press_time = 0;
    guint press_button = 0;
    int press_root_x = 0;
    int press_root_y = 0;
    bool dropping = false;  // a drop happened; its data is on the way
};

struct Window {
    std::string label;
    GtkWindow* gtk = nullptr;
    GtkWidget* box = nullptr;      // the menu bar above the overlay
    GtkWidget* overlay = nullptr;  // the page, and child views over it
    GtkWidget* menubar = nullptr;
    std::string title;
    std::optional<std::string> badge;
    bool shows_work = false;  // "main" and "ws-…": they carry the menu
    bool closing = false;     // destroyed on purpose; no close request any more
    int last_x = INT32_MIN, last_y = INT32_MIN, last_w = -1, last_h = -1;
};

class GtkShell final : public Shell {
public:
    GtkShell(WindowAppSpec spec, AppContext ctx);
    ~GtkShell() override;

    // Builds the web context, opens the configured windows, runs the set-up
    // hook and the loop; returns the exit status.
    int run();

    // --- Shell ---
    bool emit_to(std::string_view label, std::string_view event, const Json& payload) override;
    void emit_all(std::string_view event, const Json& payload) override;
    void run_on_main(std::function<void()> fn) override;
    std::vector<std::string> window_labels() const override;
    std::string focused_window() const override;
    void request_exit(int code) override;

    Status window_create(const WindowOptions& options) override;
    bool window_exists(std::string_view label) const override;
    Status window_show(std::string_view label) override;
    Status window_hide(std::string_view label) override;
    Status window_focus(std::string_view label) override;
    Status window_close(std::string_view label) override;
    Status window_destroy(std::string_view label) override;
    Status window_set_title(std::string_view label, std::string_view title) override;
    Status window_set_size(std::string_view label, double width, double height) override;
    Status window_set_position(std::string_view label, double x, double y) override;
    Result<Rect> window_outer_rect(std::string_view label) const override;
    Result<Rect> window_monitor_rect(std::string_view label) const override;
    Result<Rect> window_inner_rect(std::string_view label) const override;  // window_ops.cpp
    Result<PagePlace> window_page_place(std::string_view label) const override;  // shell_capture.cpp
    Result<std::string> screen_capture_png(Rect region) override;
    std::vector<Rect> screens() const override;                             // window_ops.cpp
    Status window_set_badge(std::string_view label, std::optional<std::string> text) override;

    Status webview_open(const WebViewOptions& options) override;
    Status webview_place(std::string_view label, Rect rect, bool shown) override;
    Status webview_close(std::string_view label) override;
    Status webview_navigate(std::string_view label, std::string_view url) override;
    Status webview_reload(std::string_view label) override;
    Result<std::string> webview_url(std::string_view label) const override;
    void webview_eval(std::string_view label, std::string_view script,
                      std::function<void(Result<std::string>)> done) override;
    std::vector<std::string> webview_labels() const override;
    std::optional<std::string> webview_window(std::string_view label) const override;
    Status register_uri_scheme(std::string_view scheme, SchemeHandler handler, bool bridge) override;

    void dialog_file(const FileDialogOptions& options,
                     std::function<void(std::optional<std::vector<std::string>>)> done) override;
    void dialog_message(const MessageDialogOptions& options, std::function<void(bool)> done) override;
    Status notify(std::string_view title, std::string_view body) override;
    Status open_url(std::string_view url) override;
    Status reveal_item(std::string_view path) override;

    void global_shortcut_clear() override;
    Status global_shortcut_register(const KeyChord& chord, std::function<void(bool pressed)> handler) override;
    bool window_visible(std::string_view label) const override;
    void app_hide() override;
    void input_observe(std::function<void(const InputFacts&)> observe) override;

    Result<std::int64_t> clipboard_write_text(std::string_view text) override;  // shell_clipboard.cpp
    Result<std::int64_t> clipboard_change_count() override;
    Result<std::int64_t> clipboard_write_png(std::string_view png) override;  // shell_capture.cpp
    void clipboard_watch(std::function<void(std::int64_t)> changed) override;

    Status app_menu_set(const std::vector<MenuItem>& items) override;
    bool app_menu_exists() const override;
    void app_menu_enable(std::string_view id, bool enabled) override;

    // --- used across this folder (main thread) ---
    const AppContext& context() const { return ctx_; }
    const WindowAppSpec& spec() const { return spec_; }
    bool quiet() const { return spec_.quiet; }
    // Whether a window may come to the front now: always, except in a quiet
    // instance outside its front permit (which logs the first refusal).
    bool may_take_front(FrontRequest kind) const;
    // Shows (when `show`) and brings a window forward, for the program or
    // for a page's own request.
    Status window_raise(std::string_view label, bool show, FrontRequest kind);
    bool automation() const { return automation_; }
    Window* find_window(std::string_view label);
    const Window* find_window(std::string_view label) const;
    View* find_view(std::string_view label);
    const View* find_view(std::string_view label) const;
    View* view_of_widget(GtkWidget* widget);
    View* view_of_content(WebKitUserContentManager* content);

    // Window and view making (shell_views.cpp).
    Result<Window*> make_window(const WindowOptions& options, bool for_automation = false);
    Result<View*> make_view(const std::string& label, const std::string& window, const std::string& url,
                            bool child, const WebViewOptions* child_options, bool for_automation);
    void drop_view(View& view);
    std::string full_url(std::string_view url) const;  // own-origin paths become sorvin://localhost/…
    bool is_own_origin(std::string_view url) const;
    bool is_bridged_address(std::string_view url) const;

    // Run events.
    void exit_requested(std::optional<int> code);
    void exit_now(int code);
    void window_event(const std::string& label, WindowEventKind kind);
    void window_gone(const std::string& label);
    void close_request(Window& w);

    // The call bridge (shell_views.cpp) and the shell's own page commands
    // (shell_commands.cpp). `answer` may be called once, from any thread.
    void page_call(View& view, std::string command, Json args, bool bytes,
                   std::function<void(Result<Json>)> answer);
    void page_command(View& view, const std::string& key, const Json& args,
                      std::function<void(Result<Json>)> answer);

    // Events (window_shell.cpp).
    void flush_events();
    void send_batch(View& view);

    void refresh_snapshots();  // after any window or view is made or dropped
    void post(std::function<void()> fn);  // to the main thread, always later
    bool on_main_thread() const { return std::this_thread::get_id() == main_thread_; }
    // Runs `f` with the window of `label` on the main thread; the shell's
    // sentence for a missing window otherwise.
    template <class F>
    auto on_window(std::string_view label, F&& f) -> decltype(f(std::declval<Window&>()));
    template <class F>
    auto on_window(std::string_view label, F&& f) const -> decltype(f(std::declval<const Window&>()));
    template <class F>
    auto on_main(F&& f) const -> decltype(f());

    // Registered schemes (shell_views.cpp).
    struct Scheme {
        std::string name;
        SchemeHandler handler;
        bool bridge = false;
    };
    std::map<std::string, Scheme, std::less<>> schemes_;
    void serve_own(WebKitURISchemeRequest* request);
    void serve_scheme(const Scheme& scheme, WebKitURISchemeRequest* request);
    WebKitWebContext* context_for(const std::string& data_folder);
    void shell_started();  // scheme handlers and posted work reach this shell
    void shell_ended();    // and stop reaching it
    static const GtkShell* current();  // the shell that runs now, if any

    // Global keys (shell_keys.cpp): grabbed on the X root window.
    struct GlobalKey {
        unsigned keycode = 0;
        unsigned modifiers = 0;
        std::function<void(bool)> handler;
    };
    std::vector<GlobalKey> global_keys_;
    bool key_filter_ = false;
    bool skip_repeat_press_ = false;
    unsigned held_key_ = 0;  // the global key now down
    std::function<void(bool)> held_handler_;

    // Input watching (shell_input.cpp): every event passes one handler first.
    std::function<void(const InputFacts&)> input_observer_;
    bool event_hook_ = false;
    void input_seen(GdkEvent* event);

    // The clipboard (shell_clipboard.cpp): our own change count, since X has none.
    std::int64_t clipboard_count_ = 0;
    bool clipboard_started_ = false;
    std::function<void(std::int64_t)> clipboard_changed_;
    void clipboard_start();
    static void clipboard_owner_changed(GtkClipboard* clipboard, GdkEvent* event, gpointer self);

    // Menus (shell_facilities.cpp).
    std::vector<MenuItem>* menu_ = nullptr;
    void build_menubar(Window& w);

    WindowAppSpec spec_;
    AppContext ctx_;
    std::thread::id main_thread_;
    bool automation_ = false;
    std::string invoke_key_;
    int exit_code_ = 0;
    bool exiting_ = false;
    std::atomic<bool> running_{false};
    WebKitWebContext* web_context_ = nullptr;
    std::map<std::string, WebKitWebContext*> data_contexts_;
    std::map<std::string, std::unique_ptr<Window>, std::less<>> windows_;
    std::vector<std::string> window_order_;
    std::map<std::string, std::unique_ptr<View>, std::less<>> views_;
    bool automation_main_taken_ = false;
    int automation_windows_ = 0;
    std::string focused_;

    // Read from any thread.
    mutable std::mutex snapshot_mutex_;
    std::vector<std::string> window_snapshot_;
    std::set<std::string, std::less<>> label_snapshot_;  // windows and views
    std::string focused_snapshot_;

    struct QueuedEvent {
        std::string target;  // "" for every view
        std::shared_ptr<const std::string> item;  // the JSON pair ["event",payload]
        std::string event;
    };
    std::mutex event_mutex_;
    std::vector<QueuedEvent> event_queue_;
    bool flush_scheduled_ = false;
};

// The shell's sentence for a missing window.
std::unexpected<std::string> no_window(std::string_view label);

template <class F>
auto GtkShell::on_window(std::string_view label, F&& f) -> decltype(f(std::declval<Window&>())) {
    return on_main([&]() -> decltype(f(std::declval<Window&>())) {
        Window* w = find_window(label);
        if (!w) return no_window(label);
        return f(*w);
    });
}

template <class F>
auto GtkShell::on_window(std::string_view label, F&& f) const -> decltype(f(std::declval<const Window&>())) {
    return on_main([&]() -> decltype(f(std::declval<const Window&>())) {
        const Window* w = find_window(label);
        if (!w) return no_window(label);
        return f(*w);
    });
}

template <class F>
auto GtkShell::on_main(F&& f) const -> decltype(f()) {
    using R = decltype(f());
    if (on_main_thread()) return f();
    auto done = std::make_shared<std::pair<std::mutex, std::condition_variable>>();
    auto result = std::make_shared<std::optional<R>>();
    const_cast<GtkShell*>(this)->post([done, result, &f] {
        R r = f();
        std::lock_guard lk(done->first);
        result->emplace(std::move(r));
        done->second.notify_all();
    });
    std::unique_lock lk(done->first);
    done->second.wait(lk, [&] { return result->has_value(); });
    return std::move(**result);
}


// A JavaScript string literal holding `text`.
std::string js_string(std::string_view text);

// The page's side of the bridge (web/src/shell/bridge.js) as it was built in.
extern const std::string_view bridge_script_text;

// The bridge's script for a page of `origin`: its invoke key stays in the
// script's closure, so a frame of another origin inside the page cannot call.
std::string internals_script(const std::string& key, const std::string& label, const std::string& window,
                             const std::string& origin);

// A bridged page's call: checked for its form and the invoke key, then handed
// to the shell's page calls with an answer that is sent exactly once.
gboolean on_message(WebKitUserContentManager* content, JSCValue* value, WebKitScriptMessageReply* reply,
                    gpointer data);

}  // namespace sorvin::gtkshell
