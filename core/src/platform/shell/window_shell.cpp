#include "platform/shell/window_shell.hpp"

#include <gtk/gtk.h>

namespace sorvin {

int run_window_app(WindowAppSpec spec) {
    if (!gtk_init_check(nullptr, nullptr)) return 1;
    GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(win), "sorvin");
    gtk_window_set_default_size(GTK_WINDOW(win), 1200, 760);
    g_signal_connect(win, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_widget_show_all(win);
    if (spec.setup) {
        if (auto st = spec.setup(); !st) return 1;
    }
    gtk_main();
    return 0;
}

}  // namespace sorvin
