// The program's entry. The window layer lives in a module beside the
// executable and is loaded only when a window is wanted: a keeper, started
// once per block, then costs milliseconds and a few MiB instead of the
// start-up and memory of every GTK and WebKit library.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "lib/app_main.hpp"

namespace {

constexpr const char* window_module = "libsorvin-window.so";

int run_window(sorvin::WindowAppSpec spec) {
    std::error_code ec;
    // Beside the executable itself, never from a search path.
    auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) {
        std::fprintf(stderr, "sorvin: cannot find its own executable: %s\n", ec.message().c_str());
        return 1;
    }
    const auto path = self.parent_path() / window_module;
    void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        std::fprintf(stderr, "sorvin: the window layer could not be loaded: %s\n", ::dlerror());
        return 1;
    }
    using Run = int (*)(sorvin::WindowAppSpec*);
    auto run = reinterpret_cast<Run>(::dlsym(module, "sorvin_window_run"));
    if (!run) {
        std::fprintf(stderr, "sorvin: %s has no window entry\n", path.c_str());
        return 1;
    }
    return run(&spec);
}

}  // namespace

int main(int argc, char** argv) { return sorvin::app_main(argc, argv, run_window); }
