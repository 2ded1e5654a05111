// The narrow door from the core to the window shell. Modules above the
// platform layer talk to windows only through this interface; the GTK/WebKit
// shell implements it, and a headless one serves tests and the developer tools.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ipc/key_chord.hpp"
#include "ipc/menu_item.hpp"
#include "base/json.hpp"
#include "base/result.hpp"

namespace sorvin {


// A rectangle in a window's content, in points (CSS pixels of its page).
struct Rect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    bool operator==(const Rect&) const = default;
};

// A left button press or a key press in one of the program's windows, as
// the shell sees it just before dispatching it; a left button release too,
// which tells a later click that the person was already at the pointer.
struct InputFacts {
    enum class Kind { click, key, release };
    Kind kind = Kind::click;
    std::string window;          // the label of the event's window; empty when none
    std::string webview;         // the web view the event goes to (the focus for a key); empty when none
    double x = 0;                // a click's point in that web view, from its top left
    double y = 0;
    std::uint16_t key_code = 0;  // a key's hardware code
    bool posted = false;         // another program sent it straight to the window
};

// A new top-level window. A `url` without a scheme ("index.html?ws=work") is a
// page of the application's own origin, whose page gets the call bridge; any
// other address (http, https) is shown without it.
struct WindowOptions {
    std::string label;
    std::string url;
    std::string title;
    double width = 800;
    double height = 600;
    bool focus = true;  // ignored in a quiet instance, whose windows never take the focus
    bool visible = true;
};

// A script put into every page a web view loads, at the start of the document.
struct PageScript {
    std::string source;
    bool all_frames = false;  // false: the main frame only
};

// A child web view placed over a window at a rectangle of its content.
struct WebViewOptions {
    std::string label;   // "web-…", "plugin-…"
    std::string window;  // the window it stands over
    std::string url;     // own-origin path, a registered scheme's address, or http(s)
    Rect rect;
    bool shown = true;
    std::vector<PageScript> scripts;
    std::string data_folder;  // its own cookies and storage; empty: the program's shared store
    // Each may refuse by answering false; all run on the main thread.
    std::function<bool(const std::string& url)> on_navigation;  // main-frame navigations
    std::function<bool(const std::string& url)> on_new_window;  // a page asks for a window (never opened by the shell)
    std::function<bool(const std::string& url)> on_download;
    std::function<void(const std::string& url, bool finished)> on_load;  // a load started or finished
};

// A request to a scheme the core registered, and its answer.
struct SchemeRequest {
    std::string url;
    std::string path;
    std::string method;
    std::string webview;  // the asking view's label, "" when unknown
};
struct SchemeResponse {
    int status = 200;
    std::string content_type = "application/octet-stream";
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
};
// Called on the main thread; answers through `respond` once, from any thread.
using SchemeHandler = std::function<void(const SchemeRequest&, std::function<void(SchemeResponse)> respond)>;

// Where a window's page sits on the screen, for capturing a part of it.
struct PagePlace {
    double x = 0;       // the page's top left on the screen, in points
    double y = 0;
    double scale = 1;   // device pixels per point
    std::optional<Rect> monitor;  // the whole monitor that holds the window, in points; none when unknown
};

struct FileFilter {
    std::string name;
    std::vector<std::string> extensions;  // without the dot
};
struct FileDialogOptions {
    std::string window = "main";  // the parent window
    std::string title;
    bool save = false;
    bool directory = false;
    bool multiple = false;
    bool create_folders = true;
    std::string default_path;
    std::vector<FileFilter> filters;
};
enum class MessageKind { info, warning, error };
enum class MessageButtons { ok, ok_cancel, yes_no };
struct MessageDialogOptions {
    std::string window = "main";
    std::string title;
    std::string message;
    MessageKind kind = MessageKind::info;
    MessageButtons buttons = MessageButtons::ok;
};

class Shell {
public:
    virtual ~Shell() = default;

    // Sends an event to every web view of the window (or child view) with this
    // label. False when nothing carries that label.
    virtual bool emit_to(std::string_view label, std::string_view event, const Json& payload) = 0;

    // Sends an event to every web view of every window.
    virtual void emit_all(std::string_view event, const Json& payload) = 0;

    // Runs `fn` on the main thread, soon; safe from any thread.
    virtual void run_on_main(std::function<void()> fn) = 0;

    // Labels of the open windows, "main" first when it is open.
    virtual std::vector<std::string> window_labels() const = 0;

    // The label of the window that has the keyboard focus, or "" when none has.
    virtual std::string focused_window() const { return {}; }

    // Asks the event loop to end with `code`; the run-event handler sees it as
    // an exit request. Safe from any thread.
    virtual void request_exit(int code) { (void)code; }

    // Everything below is safe from any thread: off the main thread a call is
    // carried to it and waited for. Failures are the shell's sentences ("no
    // window ws-abc"). Without a window shell every one of them fails.

    // Windows by label.
    virtual Status window_create(const WindowOptions& options) { return no_shell(options.label); }
    virtual bool window_exists(std::string_view label) const { (void)label; return false; }
    // Visible, in front and (except in a quiet instance) focused.
    virtual Status window_show(std::string_view label) { return no_shell(label); }
    virtual Status window_hide(std::string_view label) { return no_shell(label); }
    virtual Status window_focus(std::string_view label) { return no_shell(label); }
    // The close request, as the window's close button makes it: "main" turns
    // it into an exit request; another window's page may keep the window.
    virtual Status window_close(std::string_view label) { return no_shell(label); }
    virtual Status window_destroy(std::string_view label) { return no_shell(label); }
    virtual Status window_set_title(std::string_view label, std::string_view title) { (void)title; return no_shell(label); }
    // Inner size, in points.
    virtual Status window_set_size(std::string_view label, double width, double height) {
        (void)width; (void)height; return no_shell(label);
    }
    // Outer position on the screen, in points.
    virtual Status window_set_position(std::string_view label, double x, double y) {
        (void)x; (void)y; return no_shell(label);
    }
    virtual Result<Rect> window_outer_rect(std::string_view label) const { return no_shell(label); }
    // The content area: its place on the screen and the size window_set_size sets.
    virtual Result<Rect> window_inner_rect(std::string_view label) const { return no_shell(label); }
    // The screens' whole areas in points, the primary one first (the first
    // display when none is marked primary); none without a display.
    virtual std::vector<Rect> screens() const { return {}; }
    // The work area of the monitor that holds the window (else the primary one).
    virtual Result<Rect> window_monitor_rect(std::string_view label) const { return no_shell(label); }
    // Where the window's own page sits on the screen.
    virtual Result<PagePlace> window_page_place(std::string_view label) const { return no_shell(label); }
    // A PNG picture of a rectangle of the screen in points, as the screen shows
    // it now, at device pixels; fails with the shell's sentence when the display
    // gives no pictures or the rectangle is off every screen.
    virtual Result<std::string> screen_capture_png(Rect region) { (void)region; return no_shell("screen pictures"); }
    // The badge: "(text) " before the title and the urgency hint; nothing clears it.
    virtual Status window_set_badge(std::string_view label, std::optional<std::string> text) {
        (void)text; return no_shell(label);
    }

    // Child web views over a window; their labels share the windows' namespace.
    virtual Status webview_open(const WebViewOptions& options) { return no_shell(options.window); }
    virtual Status webview_place(std::string_view label, Rect rect, bool shown) {
        (void)rect; (void)shown; return no_view(label);
    }
    virtual Status webview_close(std::string_view label) { return no_view(label); }
    virtual Status webview_navigate(std::string_view label, std::string_view url) { (void)url; return no_view(label); }
    virtual Status webview_reload(std::string_view label) { return no_view(label); }
    virtual Result<std::string> webview_url(std::string_view label) const { return no_view(label); }
    // Runs a script in the view's page; `done` (optional, main thread) gets the
    // script's value as JSON text or the page's error.
    virtual void webview_eval(std::string_view label, std::string_view script,
                              std::function<void(Result<std::string>)> done) {
        (void)script;
        if (done) done(no_view(label));
    }
    virtual std::vector<std::string> webview_labels() const { return {}; }
    // The window that holds a view (a window's own page gives the window itself).
    virtual std::optional<std::string> webview_window(std::string_view label) const { (void)label; return std::nullopt; }

    // Serves `scheme` ("sorvin-plugin") to every web view from now on, as a
    // secure, CORS-enabled origin; `bridge` gives its pages the call bridge.
    virtual Status register_uri_scheme(std::string_view scheme, SchemeHandler handler, bool bridge) {
        (void)handler; (void)bridge; return no_shell(scheme);
    }

    // Dialogs answer on the main thread: the chosen paths (nothing: cancelled),
    // and true for OK or Yes.
    virtual void dialog_file(const FileDialogOptions& options,
                             std::function<void(std::optional<std::vector<std::string>>)> done) {
        (void)options;
        if (done) done(std::nullopt);
    }
    virtual void dialog_message(const MessageDialogOptions& options, std::function<void(bool)> done) {
        (void)options;
        if (done) done(false);
    }
    virtual Status notify(std::string_view title, std::string_view body) { (void)body; return no_shell(title); }
    // Opens an address outside (xdg-open), only within the opener's scope.
    virtual Status open_url(std::string_view url) { return no_shell(url); }
    // Shows a file in its folder in the file manager.
    virtual Status reveal_item(std::string_view path) { return no_shell(path); }

    // The general clipboard. The change count grows by one with each of the
    // program's own writes and with each change another program makes; a
    // write answers the count right after it.
    virtual Result<std::int64_t> clipboard_write_text(std::string_view text) { (void)text; return no_shell("the clipboard"); }
    // Puts a picture (PNG bytes) on the clipboard, offered in the image types
    // the toolkit knows; answers the change count right after it.
    virtual Result<std::int64_t> clipboard_write_png(std::string_view png) { (void)png; return no_shell("the clipboard"); }
    virtual Result<std::int64_t> clipboard_change_count() { return no_shell("the clipboard"); }
    // Calls `changed` on the main thread with the new count after every change
    // another program makes. One watcher at a time.
    virtual void clipboard_watch(std::function<void(std::int64_t)> changed) { (void)changed; }

    // The native menu of the windows that show work; a click reaches the
    // menu handler with the item's id ("app.quit" for a quit item without one).
    virtual Status app_menu_set(const std::vector<MenuItem>& items) { (void)items; return no_shell("menu"); }
    virtual bool app_menu_exists() const { return false; }
    // Enables or disables every plain item with this id.
    virtual void app_menu_enable(std::string_view id, bool enabled) { (void)id; (void)enabled; }

    // The program's one system-wide key. `clear` drops every key the program
    // registered; `register` grabs the chord and calls the handler with true
    // when it goes down and false when it comes up (on any thread). It fails
    // when the system will not give the key (another program holds it, or the
    // display has no global keys).
    virtual void global_shortcut_clear() {}
    virtual Status global_shortcut_register(const KeyChord& chord, std::function<void(bool pressed)> handler) {
        (void)handler;
        return no_shell("the global key " + key_chord_text(chord));
    }
    // Shown on screen (not hidden, not minimised).
    virtual bool window_visible(std::string_view label) const { (void)label; return false; }
    // Hides every window of the program, so the program used before comes forward.
    virtual void app_hide() {}

    // Calls `observe` on the main thread for every input event of InputFacts'
    // kinds before it is dispatched; it only watches. One observer at a time.
    virtual void input_observe(std::function<void(const InputFacts&)> observe) { (void)observe; }

protected:
    static std::unexpected<std::string> no_shell(std::string_view what) {
        return std::unexpected<std::string>("no window shell for " + std::string(what));
    }
    static std::unexpected<std::string> no_view(std::string_view label) {
        return std::unexpected<std::string>("no web view " + std::string(label));
    }
};

// The focused window, else the last focused one while it is still open.
std::optional<std::string> focused_or_last_window(const Shell& s, const std::string& last_focused);

// The same, falling back to "main": the window a menu click or an opened
// path goes to.
std::string preferred_window(const Shell& s, const std::string& last_focused);

// The process's shell. Until a window shell is installed this is a headless
// one that has no windows and runs main-thread work inline.
Shell& shell();

// Installs the process's shell (not owned); nullptr restores the headless one.
void set_shell(Shell* s);

}  // namespace sorvin
