#include <gtest/gtest.h>

#include "support/json.h"

namespace {

std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

} // namespace

TEST(ParseJson, NestingIsLimitedAndEverythingElseParses) {
    EXPECT_TRUE(support::parse_json(nested(64)));
    EXPECT_FALSE(support::parse_json(nested(65)));
    // Deep enough to overflow the stack when written out or copied.
    auto deep = support::parse_json(nested(200000));
    ASSERT_FALSE(deep);
    EXPECT_EQ(deep.error(), "nesting deeper than 64 levels");
    EXPECT_FALSE(support::parse_json(R"({"a":)" + nested(70) + "}"));

    auto ok = support::parse_json(R"({"title":"待办","n":[1,2.5,null,true]})");
    ASSERT_TRUE(ok);
    EXPECT_EQ((*ok)["title"], "待办");
    auto bad = support::parse_json("{");
    ASSERT_FALSE(bad);
    EXPECT_NE(bad.error().find("parse error"), std::string::npos);
}
