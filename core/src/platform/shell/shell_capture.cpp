// Pictures of the screen and pictures on the clipboard. A region is read back
// from the X server's root window, so it holds exactly what the person sees
// there, child web views and all; the caller brings the window forward first.
#include <algorithm>
#include <cmath>
#include <memory>

#include "platform/shell/gtk_shell.hpp"

namespace sorvin::gtkshell {
namespace {

// The deleter for Owned: it unrefs a GObject and ignores null, so every early return in this file
// releases what it holds.
struct Unref {
    void operator()(gpointer p) const { if (p) g_object_unref(p); }
};
template <class T>
using Owned = std::unique_ptr<T, Unref>;

// Takes ownership of the GError and frees it. Its message is used when there is one, otherwise the
// given fallback text.
std::string error_text(GError* error, std::string_view otherwise) {
    std::string text = error && error->message ? error->message : std::string(otherwise);
    if (error) g_error_free(error);
    return text;
}

}  // namespace

// Screen position of the page's top-left corner: the window's origin plus the web view's offset
// inside the top-level. For example, origin (100,50) and a view at (0,28) give (100,78).
Result<PagePlace> GtkShell::window_page_place(std::string_view label) const {
    return on_window(label, [&](const Window& w) -> Result<PagePlace> {
        GtkWidget* top = GTK_WIDGET(w.gtk);
        GdkWindow* gw = gtk_widget_get_window(top);
        if (!gw || !gtk_widget_get_realized(top)) return fail("the window " + std::string(label) + " is not on the screen");
        int ox = 0, oy = 0;
        gdk_window_get_origin(gw, &ox, &oy);
        // The page starts below the menu bar, where the window's own view sits.
        int dx = 0, dy = 0;
        const View* page = find_view(label);
        // With no view or no web widget the offset stays (0,0), so the window's own origin is
        // used.
        if (page && page->web) gtk_widget_translate_coordinates(GTK_WIDGET(page->web), top, 0, 0, &dx, &dy);
        PagePlace place;
        place.x = ox + dx;
        place.y = oy + dy;
        place.scale = gtk_widget_get_scale_factor(top);
        // The monitor is filled only when GDK finds one for the window; otherwise the field keeps
        // its default.
        if (GdkMonitor* m = gdk_display_get_monitor_at_window(gtk_widget_get_display(top), gw)) {
            GdkRectangle r;
            gdk_monitor_get_geometry(m, &r);
            place.monitor = Rect{double(r.x), double(r.y), double(r.width), double(r.height)};
        }
        return place;
    });
}

Result<std::string> GtkShell::screen_capture_png(Rect region) {
    return on_main([&]() -> Result<std::string> {
        GdkWindow* root = gdk_get_default_root_window();
        if (!root) return fail("this display gives no pictures of its screen");
        const int rw = gdk_window_get_width(root);
        const int rh = gdk_window_get_height(root);
        // Only the part that lies on the screen can be read back.
        const int x0 = std::max(0, int(std::lround(region.x)));
        const int y0 = std::max(0, int(std::lround(region.y)));
        const int x1 = std::min(rw, int(std::lround(region.x + region.width)));
        const int y1 = std::min(rh, int(std::lround(region.y + region.height)));
        // Error texts name the region as asked for, rounded, not the clipped part.
        const std::string where = std::to_string(std::lround(region.x)) + "," + std::to_string(std::lround(region.y)) +
                                  "," + std::to_string(std::lround(region.width)) + "," +
                                  std::to_string(std::lround(region.height));
        if (x1 <= x0 || y1 <= y0) return fail("nothing of the region " + where + " is on the screen");
        Owned<GdkPixbuf> picture(gdk_pixbuf_get_from_window(root, x0, y0, x1 - x0, y1 - y0));
        if (!picture) return fail("the display gave no picture of the region " + where);
        gchar* bytes = nullptr;
        gsize size = 0;
        GError* error = nullptr;
        if (!gdk_pixbuf_save_to_buffer(picture.get(), &bytes, &size, "png", &error, nullptr))
            return fail(error_text(error, "the picture could not be made into a PNG"));
        // The PNG bytes are copied into the string before GLib's buffer is freed.
        std::string png(bytes, size);
        g_free(bytes);
        return png;
    });
}

Result<std::int64_t> GtkShell::clipboard_write_png(std::string_view png) {
    return on_main([&]() -> Result<std::int64_t> {
        Owned<GdkPixbufLoader> loader(gdk_pixbuf_loader_new_with_type("png", nullptr));
        if (!loader) return fail("this system reads no PNG pictures");
        GError* error = nullptr;
        if (!gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(png.data()), png.size(), &error) ||
            !gdk_pixbuf_loader_close(loader.get(), &error))
            return fail(error_text(error, "not a PNG picture"));
        // The loader still owns this pixbuf, so it is used only while the loader is alive, which
        // is until the lambda returns after set_image.
        GdkPixbuf* picture = gdk_pixbuf_loader_get_pixbuf(loader.get());
        if (!picture) return fail("not a PNG picture");
        // Starting the owner watch before the write keeps the counter in step with the clipboard
        // from the first write on.
        clipboard_start();
        gtk_clipboard_set_image(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), picture);
        // This write is counted here; the owner-change handler skips owners from this process, so
        // the write is not counted twice.
        return ++clipboard_count_;
    });
}

}  // namespace sorvin::gtkshell
