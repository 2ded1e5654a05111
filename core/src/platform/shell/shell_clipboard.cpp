// The general clipboard through GTK. X11 has no change count, so the shell
// keeps one: it grows by one for each of our own writes and for each change of
// the clipboard's owner made by another program. A page compares the count
// after a program's copy with the count later on to tell whether that copy is
// still what the clipboard holds.
#include "platform/shell/gtk_shell.hpp"

namespace sorvin::gtkshell {
namespace {

GtkClipboard* general() { return gtk_clipboard_get(GDK_SELECTION_CLIPBOARD); }

}  // namespace

void GtkShell::clipboard_owner_changed(GtkClipboard*, GdkEvent* event, gpointer data) {
    auto* self = static_cast<GtkShell*>(data);
    // Our own writes were counted when they were made: their owner is a window
    // of this process, where another program's is a foreign one.
    GdkWindow* owner = event ? event->owner_change.owner : nullptr;
    if (owner && gdk_window_get_window_type(owner) != GDK_WINDOW_FOREIGN) return;
    const std::int64_t count = ++self->clipboard_count_;
    if (self->clipboard_changed_) self->clipboard_changed_(count);
}

void GtkShell::clipboard_start() {
    if (clipboard_started_) return;
    clipboard_started_ = true;
    g_signal_connect(general(), "owner-change", G_CALLBACK(&GtkShell::clipboard_owner_changed), this);
}

Result<std::int64_t> GtkShell::clipboard_write_text(std::string_view text) {
    return on_main([&]() -> Result<std::int64_t> {
        clipboard_start();
        gtk_clipboard_set_text(general(), text.data(), static_cast<gint>(text.size()));
        return ++clipboard_count_;
    });
}

Result<std::int64_t> GtkShell::clipboard_change_count() {
    return on_main([&]() -> Result<std::int64_t> {
        clipboard_start();
        return clipboard_count_;
    });
}

void GtkShell::clipboard_watch(std::function<void(std::int64_t)> changed) {
    post([this, changed = std::move(changed)]() mutable {
        clipboard_changed_ = std::move(changed);
        clipboard_start();
    });
}

}  // namespace sorvin::gtkshell
