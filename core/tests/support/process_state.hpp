// Whether a process is still running, as tests that end processes ask it.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <string>

namespace sorvin::test {

// There and not a zombie: a zombie still answers kill(0), yet it has ended
// and only waits to be reaped; its state letter tells it apart.
inline bool process_alive(pid_t pid) {
    std::string path = "/proc/" + std::to_string(pid) + "/stat";
    FILE* f = std::fopen(path.c_str(), "r");
    if (!f) return false;
    char buf[512] = {};
    size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    std::string s(buf, n);
    auto close = s.rfind(')');
    return close != std::string::npos && close + 2 < s.size() && s[close + 2] != 'Z';
}

}  // namespace sorvin::test
