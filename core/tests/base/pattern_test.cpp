// The one door to regular expressions.
#include <gtest/gtest.h>

#include "base/pattern.hpp"

namespace sorvin {
namespace {

TEST(Pattern, FindsMatchesAndTheirGroups) {
    struct Row {
        const char* pattern;
        bool ignore_case;
        const char* text;
        std::optional<std::vector<std::string>> match;
    };
    // Each expected match lists the whole match first and then every group in order. In "(a)|(b)"
    // on "xb" the first group did not take part and reads as an empty string. The ignore_case flag
    // alone decides whether "ready>" finds "READY>", and "^$" matches the empty text with an empty
    // match.
    const Row rows[] = {
        {R"(at line (\d+), column (\d+): (.*)$)", false, "parse error at line 3, column 7: unexpected '}'",
         std::vector<std::string>{"at line 3, column 7: unexpected '}'", "3", "7", "unexpected '}'"}},
        {"(a)|(b)", false, "xb", std::vector<std::string>{"b", "", "b"}},
        {"ready>", true, "READY> ", std::vector<std::string>{"READY>"}},
        {"ready>", false, "READY> ", std::nullopt},
        {"^$", false, "", std::vector<std::string>{""}},
    };
    for (const auto& row : rows) {
        auto p = Pattern::make(row.pattern, row.ignore_case);
        ASSERT_TRUE(p) << p.error();
        EXPECT_EQ(p->first_match(row.text), row.match) << row.pattern << " in " << row.text;
        // found_in must agree with whether first_match found anything, so the two never give
        // different answers for the same text.
        EXPECT_EQ(p->found_in(row.text), row.match.has_value()) << row.pattern;
    }
}

TEST(Pattern, AnInvalidPatternIsRefusedInPlainWords) {
    auto p = Pattern::make("(unclosed");
    ASSERT_FALSE(p);
    // Only the start of the message is checked: the pattern and a fixed phrase. The rest comes
    // from the regular expression engine and may vary.
    EXPECT_TRUE(p.error().starts_with("the pattern (unclosed is not valid: ")) << p.error();
}

}  // namespace
}  // namespace sorvin
