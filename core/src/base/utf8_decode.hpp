// Turning bytes that should be UTF-8 into text that surely is.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace sorvin {

struct Utf8Split {
    std::string text;   // the bytes decoded, each invalid sequence as U+FFFD
    std::string carry;  // an incomplete sequence at the very end (at most 3 bytes), held back
};

// Decodes bytes as UTF-8, replacing each maximal invalid subpart by U+FFFD; an
// incomplete sequence at the end is returned as the carry instead of replaced,
// so a stream cut between two reads loses no character.
Utf8Split utf8_split(std::string_view bytes);

// The same, with an incomplete tail replaced too: for text that is whole.
std::string utf8_lossy(std::string_view bytes);

// A path as text, each byte that is not UTF-8 as U+FFFD.
std::string path_text(const std::filesystem::path& path);

}  // namespace sorvin
