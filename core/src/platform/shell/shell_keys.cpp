// The program's system-wide keys: grabbed on the X root window, so they reach
// the program whichever window has the keyboard. Other displays (Wayland)
// offer no such grab, and the key is reported as not given.
#include "platform/shell/gtk_shell.hpp"

#include <gdk/gdkx.h>
#include <X11/Xlib.h>
// Xlib names a macro after a word the core uses for its own type.
#undef Status

namespace sorvin::gtkshell {

namespace {

// The lock keys change an event's state but not what the person pressed.
constexpr unsigned lock_masks[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};
constexpr unsigned chord_mask = ShiftMask | ControlMask | Mod1Mask | Mod4Mask;

unsigned x_modifiers(const KeyChord& c) {
    return (c.super ? Mod4Mask : 0) | (c.control ? ControlMask : 0) | (c.shift ? ShiftMask : 0) | (c.alt ? Mod1Mask : 0);
}

// The X key symbol of a chord's key name ("K", "F12", "SPACE", "MINUS").
KeySym key_symbol(const std::string& key) {
    static const std::map<std::string, std::string, std::less<>> names = {
        {"SPACE", "space"},       {"ENTER", "Return"},      {"RETURN", "Return"},   {"TAB", "Tab"},
        {"ESCAPE", "Escape"},     {"ESC", "Escape"},        {"BACKSPACE", "BackSpace"}, {"DELETE", "Delete"},
        {"INSERT", "Insert"},     {"HOME", "Home"},         {"END", "End"},         {"PAGEUP", "Prior"},
        {"PAGEDOWN", "Next"},     {"UP", "Up"},             {"DOWN", "Down"},       {"LEFT", "Left"},
        {"RIGHT", "Right"},       {"ARROWUP", "Up"},        {"ARROWDOWN", "Down"},  {"ARROWLEFT", "Left"},
        {"ARROWRIGHT", "Right"},  {"MINUS", "minus"},       {"EQUAL", "equal"},     {"PLUS", "plus"},
        {"COMMA", "comma"},       {"PERIOD", "period"},     {"SLASH", "slash"},     {"BACKSLASH", "backslash"},
        {"SEMICOLON", "semicolon"}, {"QUOTE", "apostrophe"}, {"BACKQUOTE", "grave"}, {"GRAVE", "grave"},
        {"BRACKETLEFT", "bracketleft"}, {"BRACKETRIGHT", "bracketright"},
    };
    if (auto it = names.find(key); it != names.end()) return XStringToKeysym(it->second.c_str());
    if (key.size() == 1) {
        char c = static_cast<char>(std::tolower(static_cast<unsigned char>(key[0])));
        if (std::isalnum(static_cast<unsigned char>(c))) return XStringToKeysym(std::string(1, c).c_str());
        std::string one(1, key[0]);
        return XStringToKeysym(one.c_str());
    }
    if (key.size() > 1 && (key[0] == 'F' || key[0] == 'f')) return XStringToKeysym(("F" + key.substr(1)).c_str());
    return XStringToKeysym(key.c_str());
}

// The label of our window that holds the keyboard on the X server, or "".
// While a grabbed key is down, X tells GTK that the focus went to the grab,
// yet the window the person sees in front still has it on the server.
std::string server_focus_label(GtkShell& shell, Display* d) {
    ::Window focus = 0;
    int revert = 0;
    XGetInputFocus(d, &focus, &revert);
    std::map<::Window, std::string> ours;
    for (const auto& [label, w] : shell.windows_) {
        GdkWindow* g = gtk_widget_get_window(GTK_WIDGET(w->gtk));
        if (g && gtk_widget_get_visible(GTK_WIDGET(w->gtk))) ours[gdk_x11_window_get_xid(g)] = label;
    }
    const ::Window root = DefaultRootWindow(d);
    // The focus may sit on a child of a toplevel: walk up to the root.
    for (int depth = 0; focus != None && focus != PointerRoot && focus != root && depth < 32; ++depth) {
        if (auto it = ours.find(focus); it != ours.end()) return it->second;
        ::Window root_back = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(d, focus, &root_back, &parent, &children, &count)) break;
        if (children) XFree(children);
        focus = parent;
    }
    return {};
}

GdkFilterReturn key_filter(GdkXEvent* xevent, GdkEvent*, gpointer) {
    auto* shell = const_cast<GtkShell*>(GtkShell::current());
    auto* ev = static_cast<XEvent*>(xevent);
    if (!shell || (ev->type != KeyPress && ev->type != KeyRelease)) return GDK_FILTER_CONTINUE;
    unsigned state = ev->xkey.state & chord_mask;
    if (ev->type == KeyRelease) {
        // The release belongs to the key that was pressed, whatever modifiers
        // were let go before it.
        if (ev->xkey.keycode != shell->held_key_) return GDK_FILTER_CONTINUE;
        Display* d = ev->xkey.display;
        if (XEventsQueued(d, QueuedAfterReading)) {
            // A held key repeats as a release and a press at the same moment:
            // not a new press, and no release yet.
            XEvent next;
            XPeekEvent(d, &next);
            if (next.type == KeyPress && next.xkey.keycode == ev->xkey.keycode && next.xkey.time == ev->xkey.time) {
                shell->skip_repeat_press_ = true;
                return GDK_FILTER_REMOVE;
            }
        }
        auto handler = shell->held_handler_;
        shell->held_key_ = 0;
        shell->held_handler_ = nullptr;
        if (handler) handler(false);
        return GDK_FILTER_REMOVE;
    }
    for (const auto& k : shell->global_keys_) {
        if (k.keycode != ev->xkey.keycode || k.modifiers != state) continue;
        if (shell->skip_repeat_press_) {
            shell->skip_repeat_press_ = false;
            return GDK_FILTER_REMOVE;
        }
        shell->held_key_ = k.keycode;
        shell->held_handler_ = k.handler;
        auto handler = k.handler;
        std::string focused = server_focus_label(*shell, ev->xkey.display);
        if (focused != shell->focused_) {
            shell->focused_ = std::move(focused);
            shell->refresh_snapshots();
        }
        if (handler) handler(true);
        return GDK_FILTER_REMOVE;
    }
    return GDK_FILTER_CONTINUE;
}

}  // namespace

Status GtkShell::global_shortcut_register(const KeyChord& chord, std::function<void(bool pressed)> handler) {
    return on_main([&]() -> Status {
        GdkDisplay* display = gdk_display_get_default();
        if (!display || !GDK_IS_X11_DISPLAY(display)) return fail("this display offers no system-wide keys");
        Display* x = GDK_DISPLAY_XDISPLAY(display);
        KeySym sym = key_symbol(chord.key);
        KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(x, sym);
        if (!code) return fail("the key " + key_chord_text(chord) + " is not on this keyboard");
        unsigned mods = x_modifiers(chord);
        ::Window root = DefaultRootWindow(x);
        gdk_x11_display_error_trap_push(display);
        for (unsigned lock : lock_masks) XGrabKey(x, code, mods | lock, root, False, GrabModeAsync, GrabModeAsync);
        XSync(x, False);
        if (gdk_x11_display_error_trap_pop(display)) {
            gdk_x11_display_error_trap_push(display);
            for (unsigned lock : lock_masks) XUngrabKey(x, code, mods | lock, root);
            XSync(x, False);
            gdk_x11_display_error_trap_pop_ignored(display);
            return fail("another program holds " + key_chord_text(chord));
        }
        global_keys_.push_back({code, mods, std::move(handler)});
        if (!key_filter_) {
            gdk_window_add_filter(gdk_get_default_root_window(), key_filter, nullptr);
            key_filter_ = true;
        }
        return ok();
    });
}

void GtkShell::global_shortcut_clear() {
    on_main([this] {
        GdkDisplay* display = gdk_display_get_default();
        if (display && GDK_IS_X11_DISPLAY(display) && !global_keys_.empty()) {
            Display* x = GDK_DISPLAY_XDISPLAY(display);
            gdk_x11_display_error_trap_push(display);
            for (const auto& k : global_keys_) {
                for (unsigned lock : lock_masks) XUngrabKey(x, k.keycode, k.modifiers | lock, DefaultRootWindow(x));
            }
            XSync(x, False);
            gdk_x11_display_error_trap_pop_ignored(display);
        }
        global_keys_.clear();
        held_key_ = 0;
        held_handler_ = nullptr;
        if (key_filter_) {
            gdk_window_remove_filter(gdk_get_default_root_window(), key_filter, nullptr);
            key_filter_ = false;
        }
        return 0;
    });
}

bool GtkShell::window_visible(std::string_view label) const {
    return on_main([&] {
        const Window* w = find_window(label);
        if (!w || !gtk_widget_get_visible(GTK_WIDGET(w->gtk))) return false;
        GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(w->gtk));
        return !(gw && (gdk_window_get_state(gw) & GDK_WINDOW_STATE_ICONIFIED));
    });
}

void GtkShell::app_hide() {
    on_main([this] {
        for (auto& [label, w] : windows_) gtk_widget_hide(GTK_WIDGET(w->gtk));
        return 0;
    });
}

}  // namespace sorvin::gtkshell
