#include <gtest/gtest.h>

#include "base/json.hpp"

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

}  // namespace
}  // namespace sorvin
