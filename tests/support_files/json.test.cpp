#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <stdexcept>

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

// A value of the wrong shape, as the JSON library reports it, told in our
// words: the wanted and the found type, the missing key, the range.
TEST(JsonValueError, TheLibrarysFailuresAreToldInOurWords) {
    using Json = nlohmann::json;
    struct Case {
        const char* name;
        std::function<void()> fails;
        const char* error;
    };
    const Case cases[] = {
        {"wrong type", [] { (void)Json(5).get<std::string>(); }, "应为文本，实际为数字"},
        {"object wanted", [] { (void)Json::array().get<std::map<std::string, int>>(); }, "应为对象，实际为数组"},
        {"missing key", [] { (void)Json::object().at("componentId"); }, "缺少字段 componentId"},
        {"array too short", [] { (void)Json::array().at(2); }, "数组没有下标为 2 的项"},
        {"number too large", [] { (void)Json::parse("1e400"); }, "数字超出范围"},
        {"text that is not UTF-8", [] { (void)Json("\xff").dump(); }, "含有无效的 UTF-8 文本"},
    };
    for (const auto& c : cases) {
        try {
            c.fails();
            ADD_FAILURE() << c.name << ": did not throw";
        } catch (const Json::exception& e) {
            EXPECT_EQ(support::json_value_error(e), c.error) << c.name << ": " << e.what();
            EXPECT_EQ(support::json_read_error(e), c.error) << c.name;
        }
    }
    EXPECT_EQ(support::json_read_error(std::invalid_argument("字段 side 应为文本")), "字段 side 应为文本")
        << "our own readers' texts pass as they are";
}
