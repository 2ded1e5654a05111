// The window layer's door when it is loaded as a module: the program opens
// it only to show windows, so its other modes (a block's keeper above all)
// never load GTK and WebKit at all.
#include "platform/shell/window_shell.hpp"

extern "C" __attribute__((visibility("default"))) int sorvin_window_run(sorvin::WindowAppSpec* spec) {
    return sorvin::run_window_app(std::move(*spec));
}
