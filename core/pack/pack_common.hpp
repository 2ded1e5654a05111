// What the build's packing tools share: reading a file whole, compressing it
// with Brotli, writing bytes as a C++ string literal, and replacing the
// generated source only when its text changed (so nothing recompiles for nothing).
#pragma once

#include <brotli/encode.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

namespace pack {

inline std::string read_all(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline std::string brotli(const std::string& bytes, BrotliEncoderMode mode) {
    std::string out(BrotliEncoderMaxCompressedSize(bytes.size()) + 1024, '\0');
    size_t out_size = out.size();
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, 22, mode, bytes.size(),
                               reinterpret_cast<const uint8_t*>(bytes.data()), &out_size,
                               reinterpret_cast<uint8_t*>(out.data()))) {
        std::cerr << "packing: Brotli could not compress a file\n";
        std::exit(1);
    }
    out.resize(out_size);
    return out;
}

// Octal escapes are never longer than three digits, so no escape can swallow
// the byte after it.
inline void write_bytes(std::ostream& out, const std::string& bytes) {
    static const char* digits = "01234567";
    out << '"';
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (i && i % 40 == 0) out << "\"\n\"";
        auto c = static_cast<unsigned char>(bytes[i]);
        out << '\\' << digits[(c >> 6) & 7] << digits[(c >> 3) & 7] << digits[c & 7];
    }
    out << '"';
}

// Returns the process's exit status.
inline int write_if_changed(const std::filesystem::path& target, const std::string& text) {
    if (std::filesystem::exists(target) && read_all(target) == text) return 0;
    std::filesystem::create_directories(target.parent_path());
    std::filesystem::path tmp = target;
    tmp += ".tmp";
    {
        std::ofstream f(tmp, std::ios::binary);
        f << text;
        if (!f) {
            std::cerr << "packing: could not write " << tmp.string() << "\n";
            return 1;
        }
    }
    std::filesystem::rename(tmp, target);
    return 0;
}

}  // namespace pack
