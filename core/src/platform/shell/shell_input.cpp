// Watching the person's input: every event of the program passes here on its
// way to GTK, so the core can remember the last click or key before any page
// sees it. Nothing is changed or held back.
#include "platform/shell/gtk_shell.hpp"

namespace sorvin::gtkshell {

namespace {

// As GDK's event handler, the hook must hand each event on to gtk_main_do_event itself; the
// observer sees it before any widget does.
void event_hook(GdkEvent* event, gpointer) {
    if (auto* shell = const_cast<GtkShell*>(GtkShell::current())) shell->input_seen(event);
    gtk_main_do_event(event);
}

// The web view that holds `widget`, walking up its parents.
WebKitWebView* web_view_of(GtkWidget* widget) {
    // Climbs the parent chain from the widget; the nearest WebKit view wins, or null at the top.
    for (GtkWidget* w = widget; w; w = gtk_widget_get_parent(w)) {
        if (WEBKIT_IS_WEB_VIEW(w)) return WEBKIT_WEB_VIEW(w);
    }
    return nullptr;
}

}  // namespace

// Replaces any earlier observer; the global GDK handler is installed once and never removed.
void GtkShell::input_observe(std::function<void(const InputFacts&)> observe) {
    on_main([&] {
        input_observer_ = std::move(observe);
        if (!event_hook_) {
            gdk_event_handler_set(event_hook, nullptr, nullptr);
            event_hook_ = true;
        }
        return true;
    });
}

void GtkShell::input_seen(GdkEvent* event) {
    if (!input_observer_ || !event->any.window) return;
    InputFacts facts;
    switch (event->type) {
        case GDK_BUTTON_PRESS:
            // Only the primary button is reported.
            if (event->button.button != 1) return;
            facts.kind = InputFacts::Kind::click;
            break;
        case GDK_BUTTON_RELEASE:
            if (event->button.button != 1) return;
            facts.kind = InputFacts::Kind::release;
            break;
        case GDK_KEY_PRESS:
            facts.kind = InputFacts::Kind::key;
            facts.key_code = event->key.hardware_keycode;
            break;
        default:
            return;
    }
    // send_event marks events that were synthesised rather than typed or clicked.
    facts.posted = event->any.send_event != 0;

    GdkWindow* top = gdk_window_get_toplevel(event->any.window);
    Window* win = nullptr;
    for (auto& [label, w] : windows_) {
        if (gtk_widget_get_window(GTK_WIDGET(w->gtk)) == top) {
            facts.window = label;
            win = w.get();
            break;
        }
    }
    // Releases carry only their kind and window.
    if (win && facts.kind != InputFacts::Kind::release) {
        // Keys go to the focused widget, clicks to the widget under the pointer.
        GtkWidget* target = facts.kind == InputFacts::Kind::key ? gtk_window_get_focus(win->gtk) : gtk_get_event_widget(event);
        if (WebKitWebView* web = target ? web_view_of(target) : nullptr) {
            if (View* v = view_of_widget(GTK_WIDGET(web))) {
                facts.webview = v->label;
                if (facts.kind == InputFacts::Kind::click) {
                    gint ox = 0, oy = 0;
                    gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(web)), &ox, &oy);
                    // A windowless view shares its parent's GdkWindow, so its allocation is added:
                    // origin (100,50) and allocation (0,30) turn a root click at (150,120) into
                    // (50,40).
                    if (!gtk_widget_get_has_window(GTK_WIDGET(web))) {
                        GtkAllocation a;
                        gtk_widget_get_allocation(GTK_WIDGET(web), &a);
                        ox += a.x;
                        oy += a.y;
                    }
                    facts.x = event->button.x_root - ox;
                    facts.y = event->button.y_root - oy;
                }
            }
        }
    }
    input_observer_(facts);
}

}  // namespace sorvin::gtkshell
