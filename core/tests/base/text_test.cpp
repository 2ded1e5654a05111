/*
 * Table-driven checks of the text helpers: UTF-8 validation, lowering that touches ASCII capitals
 * only, prefixes cut at character boundaries, and trimming and splitting that count Unicode spaces
 * as white space while leaving invalid bytes as they are.
 */
#include <gtest/gtest.h>

#include <string>

#include "base/text.hpp"

namespace sorvin {
namespace {

TEST(Text, WellFormedUtf8IsRecognised) {
    struct Case {
        std::string bytes;
        bool ok;
    };
    // Each invalid case shows one way to fail: a byte that never starts a character, a cut-short
    // sequence, overlong forms, a surrogate and a value past the Unicode range.
    const Case cases[] = {
        {"", true},
        {"plain", true},
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", true},
        {"\xff", false},
        {"\xc3", false},              // cut short
        {"\xc0\xaf", false},          // overlong "/"
        {"\xe0\x80\xaf", false},      // overlong, three bytes
        {"\xed\xa0\x80", false},      // a surrogate
        {"\xf4\x90\x80\x80", false},  // past U+10FFFF
        {"\xe2\x82", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_utf8(c.bytes), c.ok) << c.bytes;
}

TEST(Text, AsciiLowerTouchesOnlyAsciiCapitals) {
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"", ""},
        {"Claude-3.5-SONNET", "claude-3.5-sonnet"},
        {"@[`{Z", "@[`{z"},                          // the neighbours of A-Z stay
        {"\xc3\x89T\xc3\x89", "\xc3\x89t\xc3\x89"},  // "ÉTÉ": the É bytes are kept
        {std::string("A\0B", 3), std::string("a\0b", 3)},
    };
    for (const auto& c : cases) EXPECT_EQ(ascii_lower(c.in), c.out) << c.in;
}

TEST(Text, APrefixEndsOnACharacterBoundary) {
    const std::string s = "a\xc3\xa9\xe2\x82\xac";  // a, é (2 bytes), € (3 bytes)
    EXPECT_EQ(utf8_prefix(s, 10), s);
    EXPECT_EQ(utf8_prefix(s, 6), s);
    // s is 6 bytes with the € at bytes 3 to 5, so any limit from 3 to 5 keeps only the first 3
    // bytes, and a limit of 2 would cut the é, leaving "a".
    EXPECT_EQ(utf8_prefix(s, 5), "a\xc3\xa9");
    EXPECT_EQ(utf8_prefix(s, 4), "a\xc3\xa9");
    EXPECT_EQ(utf8_prefix(s, 3), "a\xc3\xa9");
    EXPECT_EQ(utf8_prefix(s, 2), "a");
    EXPECT_EQ(utf8_prefix(s, 0), "");
}

TEST(Text, WhiteSpaceTrimKnowsUnicodeSpaces) {
    EXPECT_EQ(trim_white_space(" \t0\r\n"), "0");
    EXPECT_EQ(trim_white_space("\xc2\x85\xc2\xa0x\xe3\x80\x80"), "x");
    EXPECT_EQ(trim_white_space("\xef\xbb\xbfx"), "\xef\xbb\xbfx");  // the byte-order mark is no space
    EXPECT_EQ(trim_white_space("   "), "");
    EXPECT_EQ(trim_white_space("a b"), "a b");
}

TEST(Text, TheEndTrimKeepsTheStart) {
    EXPECT_EQ(trim_white_space_end(" \ta b \r\n\xc2\xa0"), " \ta b");
    EXPECT_EQ(trim_white_space_end("  "), "");
    EXPECT_EQ(trim_white_space_end("x"), "x");
}

TEST(Text, WordsSplitAtUnicodeSpacesAndKeepBrokenBytes) {
    using Words = std::vector<std::string_view>;
    EXPECT_EQ(split_white_space("  one\ttwo\xe3\x80\x80three \n"), (Words{"one", "two", "three"}));
    // Invalid bytes count as no space: the lone 0xff stands as a word of its own and the cut 0xc2
    // stays on its word.
    EXPECT_EQ(split_white_space(" \xff a\xc2"), (Words{"\xff", "a\xc2"}));
    EXPECT_EQ(split_white_space(" \t "), Words{});
}

}  // namespace
}  // namespace sorvin
