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
    EXPECT_EQ(deep.error(), "嵌套超过 64 层");
    EXPECT_FALSE(support::parse_json(R"({"a":)" + nested(70) + "}"));

    auto ok = support::parse_json(R"({"title":"待办","n":[1,2.5,null,true]})");
    ASSERT_TRUE(ok);
    EXPECT_EQ((*ok)["title"], "待办");
}

// Where the text stops being JSON, in the user's words: never the parser's
// own English.
TEST(ParseJson, AFaultNamesItsLineAndColumn) {
    struct Case {
        const char* text;
        const char* error;
    };
    const Case cases[] = {
        {"{", "内容在第 1 行第 2 列意外结束"},
        {"", "内容在第 1 行第 1 列意外结束"},
        {"<html>", "第 1 行第 1 列不是有效的 JSON"},
        {"{\n  \"标题\": x}", "第 2 行第 9 列不是有效的 JSON"},
        {"{\"a\":1} x", "第 1 行第 9 列不是有效的 JSON"},
    };
    for (const auto& c : cases) {
        auto parsed = support::parse_json(c.text);
        ASSERT_FALSE(parsed) << c.text;
        EXPECT_EQ(parsed.error(), c.error) << c.text;
    }
}
