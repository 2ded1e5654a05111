/*
 * Tests for utf8_split, which turns a chunk of bytes into valid UTF-8 text, replacing bad bytes
 * with U+FFFD and holding back an unfinished character as carry for the next chunk, and for
 * path_text and utf8_lossy, which replace instead of carrying.
 */
#include <gtest/gtest.h>

#include "base/utf8_decode.hpp"

namespace sorvin {
namespace {

// carry holds the trailing bytes of a character still incomplete at the chunk's end; text is
// everything before it.
struct SplitCase {
    const char* what;
    std::string bytes;
    std::string text;
    std::string carry;
};

// U+FFFD, the replacement character, as its three UTF-8 bytes.
const std::string fffd = "\xEF\xBF\xBD";

TEST(Utf8Split, DecodesReplacesAndCarries) {
    const SplitCase cases[] = {
        {"plain ASCII passes", "hello\r\n", "hello\r\n", ""},
        {"whole multi-byte characters pass", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", ""},
        {"the first two bytes of a three-byte character wait", "x\xE2\x82", "x", "\xE2\x82"},
        {"a lone lead byte at the end waits", "x\xF0", "x", "\xF0"},
        {"three of four bytes wait", "\xF0\x9F\x98", "", "\xF0\x9F\x98"},
        {"a stray continuation byte is replaced", "a\x80z", "a" + fffd + "z", ""},
        {"a truncated sequence before ASCII is one replacement", "\xE2\x82z", fffd + "z", ""},
        {"an overlong lead byte is replaced byte by byte", "\xC0\xAF", fffd + fffd, ""},
        {"a surrogate is replaced as its maximal subparts", "\xED\xA0\x80", fffd + fffd + fffd, ""},
        {"above U+10FFFF is replaced", "\xF4\x90\x80\x80", fffd + fffd + fffd + fffd, ""},
        {"an invalid byte at the end is not carried", "ok\xFF", "ok" + fffd, ""},
    };
    for (const auto& c : cases) {
        auto s = utf8_split(c.bytes);
        EXPECT_EQ(s.text, c.text) << c.what;
        EXPECT_EQ(s.carry, c.carry) << c.what;
    }
}

TEST(Utf8Split, ACharacterCutAcrossTwoReadsArrivesWhole) {
    const std::string euro = "\xE2\x82\xAC";
    auto first = utf8_split("price " + euro.substr(0, 2));
    EXPECT_EQ(first.text, "price ");
    // Prepending the carry to the next chunk rebuilds the € from its two parts.
    auto second = utf8_split(first.carry + euro.substr(2) + "5");
    EXPECT_EQ(second.text, euro + "5");
    EXPECT_TRUE(second.carry.empty());
}

TEST(Utf8Split, APathBecomesTextWithEachBadByteReplaced) {
    EXPECT_EQ(path_text("/home/ana/caf\xC3\xA9"), "/home/ana/caf\xC3\xA9");
    EXPECT_EQ(path_text("/tmp/a\xFF" "b"), "/tmp/a" + fffd + "b");
    EXPECT_EQ(path_text(""), "");
}

TEST(Utf8Split, LossyReplacesAnIncompleteTail) {
    // Unlike utf8_split, the unfinished tail becomes one replacement instead of carry.
    EXPECT_EQ(utf8_lossy("ab\xE2\x82"), "ab" + fffd);
    EXPECT_EQ(utf8_lossy("ab"), "ab");
}

}  // namespace
}  // namespace sorvin
