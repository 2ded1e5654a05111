#include "ipc/workspace_label.hpp"

#include <algorithm>
#include <cstdint>

namespace sorvin {
namespace {

// The next code point of UTF-8 text; a byte that starts no valid sequence
// stands for itself, so every input hashes to something.
char32_t next_code_point(std::string_view s, std::size_t& i) {
    auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = b(i);
    int len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (len <= 1 || i + len > s.size()) {
        ++i;
        return c;
    }
    char32_t cp = c & (0xFF >> (len + 1));
    for (int k = 1; k < len; ++k) {
        if ((b(i + k) & 0xC0) != 0x80) {
            ++i;
            return c;
        }
        cp = (cp << 6) | (b(i + k) & 0x3F);
    }
    i += len;
    return cp;
}

}  // namespace

std::string workspace_window_label(std::string_view name) {
    std::uint32_t h = 0x811c9dc5u;
    for (std::size_t i = 0; i < name.size();) {
        h ^= static_cast<std::uint32_t>(next_code_point(name, i));
        h *= 16777619u;
    }
    static constexpr char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::string out;
    do {
        out.push_back(digits[h % 36]);
        h /= 36;
    } while (h != 0);
    std::reverse(out.begin(), out.end());
    return "ws-" + out;
}

}  // namespace sorvin
