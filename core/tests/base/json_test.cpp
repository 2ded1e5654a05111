/*
 * Checks the JSON helpers. The pretty form sorts keys, indents by two spaces and ends with a line
 * feed. The compact form has no whitespace outside strings. A parse failure comes back as an error
 * value that names its line. The member readers treat a missing member or one of the wrong type as
 * absent.
 */
#include <gtest/gtest.h>

#include "base/json.hpp"
#include "base/json_read.hpp"

namespace sorvin {
namespace {

TEST(Json, PrettyFormSortsKeysIndentsTwoAndEndsWithLineFeed) {
    Json v = Json::parse(R"({"b":1,"a":{"d":[1,2],"c":true}})");
    EXPECT_EQ(json_pretty(v),
              "{\n  \"a\": {\n    \"c\": true,\n    \"d\": [\n      1,\n      2\n    ]\n  },\n  \"b\": 1\n}\n");
}

TEST(Json, CompactFormHasNoWhiteSpace) {
    Json v = Json::parse(R"({ "z" : "x y", "a" : [ 1 , null ] })");
    EXPECT_EQ(json_compact(v), R"({"a":[1,null],"z":"x y"})");
}

TEST(Json, ParseErrorsAreValuesWithAPlace) {
    auto r = json_parse("{\"a\": ");
    ASSERT_FALSE(r.has_value());
    EXPECT_NE(r.error().find("line 1"), std::string::npos) << r.error();
    EXPECT_TRUE(json_parse("[1,2]").has_value());
}

TEST(JsonRead, WrongShapesReadAsAbsent) {
    // json_text_member gives a pointer only for a string member of an object: the empty string is
    // there, but a number, a missing key or an array gives null. json_member gives null for a
    // missing key, json_string_text gives empty text for a non-string, and json_true holds only
    // for the boolean true, not for a string.
    const Json v = Json::parse(R"({"a":"x","e":"","n":1,"t":true,"f":false,"o":{"a":"y"}})");
    ASSERT_NE(json_text_member(v, "a"), nullptr);
    EXPECT_EQ(*json_text_member(v, "a"), "x");
    ASSERT_NE(json_text_member(v, "e"), nullptr);  // empty, yet there
    EXPECT_EQ(*json_text_member(v, "e"), "");
    EXPECT_EQ(json_text_member(v, "n"), nullptr);
    EXPECT_EQ(json_text_member(v, "missing"), nullptr);
    EXPECT_EQ(json_text_member(Json::array({"a"}), "a"), nullptr);
    EXPECT_EQ(json_member(v, "o")["a"], "y");
    EXPECT_TRUE(json_member(v, "zz").is_null());
    EXPECT_EQ(json_string_text(json_member(v, "n")), "");
    EXPECT_TRUE(json_true(json_member(v, "t")));
    EXPECT_FALSE(json_true(json_member(v, "f")));
    EXPECT_FALSE(json_true(json_member(v, "a")));
}

}  // namespace
}  // namespace sorvin
