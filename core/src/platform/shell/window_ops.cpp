// Window and screen queries that the core's window helpers lean on.
#include "platform/shell/gtk_shell.hpp"

namespace sorvin::gtkshell {

Result<Rect> GtkShell::window_inner_rect(std::string_view label) const {
    return on_window(label, [&](const Window& w) -> Result<Rect> {
        int x = 0, y = 0, width = 0, height = 0;
        // The size gtk_window_resize takes, so a caller can set it back exactly.
        gtk_window_get_size(w.gtk, &width, &height);
        if (GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(w.gtk))) gdk_window_get_origin(gw, &x, &y);
        return Rect{double(x), double(y), double(width), double(height)};
    });
}

std::vector<Rect> GtkShell::screens() const {
    return on_main([]() -> std::vector<Rect> {
        std::vector<Rect> out;
        GdkDisplay* display = gdk_display_get_default();
        if (!display) return out;
        GdkMonitor* primary = gdk_display_get_primary_monitor(display);
        const int n = gdk_display_get_n_monitors(display);
        // X servers without a marked primary (Xvfb among them) give none: the
        // first monitor then stands for the main display.
        if (!primary && n > 0) primary = gdk_display_get_monitor(display, 0);
        auto add = [&](GdkMonitor* m) {
            GdkRectangle r;
            gdk_monitor_get_geometry(m, &r);
            out.push_back(Rect{double(r.x), double(r.y), double(r.width), double(r.height)});
        };
        if (primary) add(primary);
        for (int i = 0; i < n; ++i) {
            GdkMonitor* m = gdk_display_get_monitor(display, i);
            if (m && m != primary) add(m);
        }
        return out;
    });
}

}  // namespace sorvin::gtkshell
