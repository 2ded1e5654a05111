#include "lib/app_main.hpp"

#include <cstdio>
#include <string_view>

namespace sorvin {

int app_main(int argc, char** argv, const WindowRunner& run_window) {
    std::string_view mode = argc > 1 ? argv[1] : "";
    if (mode == "--keeper") {
        std::fputs("sorvin --keeper <socket> <cols> <rows> [cwd] -- <shell> [args…]\n", stderr);
        return 2;
    }
    return run_window(WindowAppSpec{});
}

}  // namespace sorvin
