// The keeper mode alone, built from the core's keeper sources without the
// window's libraries: what a keeper's start and memory cost when nothing but
// its own code is loaded. For comparison in the benchmarks only.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "keeper/keeper.hpp"
#include "lib/keeper_args.hpp"

int main(int argc, char** argv) {
    using namespace sorvin;
    if (argc < 2 || std::string(argv[1]) != "--keeper") return 2;
    std::vector<std::string> rest(argv + 2, argv + argc);
    auto args = parse_keeper_args(rest, std::getenv("SORVIN_KEEPER_LINES"));
    if (!args) {
        std::fprintf(stderr, "%.*s\n", static_cast<int>(keeper_usage_line.size()), keeper_usage_line.data());
        return 2;
    }
    auto served = keeper_serve(args->socket, args->shell, args->args, args->cwd, args->cols, args->rows, args->lines);
    if (!served) {
        std::fprintf(stderr, "keeper: %s\n", served.error().c_str());
        return 1;
    }
    return 0;
}
