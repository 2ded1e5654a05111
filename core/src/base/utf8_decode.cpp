#include "base/utf8_decode.hpp"

namespace sorvin {
namespace {

constexpr std::string_view replacement = "\xEF\xBF\xBD";

// The length of the valid sequence starting at s[i], 0 when the bytes there
// form a maximal invalid subpart, or -k when the sequence is a valid but
// incomplete beginning of k bytes that runs into the end of the input.
// Bounds follow the Unicode standard's table of well-formed byte sequences.
int sequence_at(std::string_view s, std::size_t i, std::size_t* bad_len) {
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
    const unsigned char c = b(0);
    int need;
    unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
    if (c >= 0xC2 && c <= 0xDF) need = 2;
    else if (c == 0xE0) { need = 3; lo = 0xA0; }
    else if (c >= 0xE1 && c <= 0xEC) need = 3;
    else if (c == 0xED) { need = 3; hi = 0x9F; }
    else if (c >= 0xEE && c <= 0xEF) need = 3;
    else if (c == 0xF0) { need = 4; lo = 0x90; }
    else if (c >= 0xF1 && c <= 0xF3) need = 4;
    else if (c == 0xF4) { need = 4; hi = 0x8F; }
    else { *bad_len = 1; return 0; }
    const std::size_t avail = s.size() - i;
    for (int k = 1; k < need; ++k) {
        if (static_cast<std::size_t>(k) >= avail) return -k;
        const unsigned char cc = b(k);
        const unsigned char l = k == 1 ? lo : 0x80;
        const unsigned char h = k == 1 ? hi : 0xBF;
        if (cc < l || cc > h) { *bad_len = static_cast<std::size_t>(k); return 0; }
    }
    return need;
}

}  // namespace

Utf8Split utf8_split(std::string_view bytes) {
    Utf8Split out;
    out.text.reserve(bytes.size());
    std::size_t i = 0;
    const std::size_t n = bytes.size();
    while (i < n) {
        // Runs of ASCII are the common case; copy them in one go.
        std::size_t j = i;
        while (j < n && static_cast<unsigned char>(bytes[j]) < 0x80) ++j;
        if (j > i) {
            out.text.append(bytes.substr(i, j - i));
            i = j;
            if (i == n) break;
        }
        std::size_t bad = 0;
        const int len = sequence_at(bytes, i, &bad);
        if (len > 0) {
            out.text.append(bytes.substr(i, static_cast<std::size_t>(len)));
            i += static_cast<std::size_t>(len);
        } else if (len < 0) {
            out.carry.assign(bytes.substr(i));
            break;
        } else {
            out.text.append(replacement);
            i += bad;
        }
    }
    return out;
}

std::string utf8_lossy(std::string_view bytes) {
    Utf8Split s = utf8_split(bytes);
    if (!s.carry.empty()) s.text.append(replacement);
    return std::move(s.text);
}

std::string path_text(const std::filesystem::path& path) { return utf8_lossy(path.native()); }

}  // namespace sorvin
