// The bridge's message form and the scripts that carry events.
#include <gtest/gtest.h>

#include <cstdlib>

#include "shell/builder.h"
#include "shell/gtk/windows/bridge.h"

namespace {

using nlohmann::json;
using namespace shell::gtk;

TEST(PageMessages, OnlyWellFormedMessagesWithTheTokenAreCalls) {
    const std::string token = "00112233445566778899aabbccddeeff";
    auto call = read_page_message(R"({"token":"00112233445566778899aabbccddeeff","cmd":"get_task","args":{"taskId":"t"}})", token);
    ASSERT_TRUE(call);
    EXPECT_EQ(call->command, "get_task");
    EXPECT_EQ(call->args, (json{{"taskId", "t"}}));

    const std::string T = R"({"token":"00112233445566778899aabbccddeeff",)";
    const std::string huge = T + R"("cmd":"save_screenshot","args":{"data":")" + std::string(64 << 20, 'x') + "\"}}";
    struct Case {
        std::string text;
        std::string refusal;
    };
    const Case refused[] = {
        {R"({"token":"ffffffffffffffffffffffffffffffff","cmd":"get_task","args":{}})", "页面发来的命令消息无效，未执行"},
        {R"({"cmd":"get_task","args":{}})", "页面发来的命令消息无效，未执行"},
        {T + R"("cmd":1,"args":{}})", "页面发来的命令消息无效，未执行"},
        {T + R"("cmd":"list_todos","args":[1,2]})", "命令 list_todos 的参数必须是对象，未执行"},
        {T + R"("cmd":"get_task"})", "命令 get_task 的参数必须是对象，未执行"},
        {T + R"("cmd":"add_task","args":{"content":"a\ud800b"}})",
         "命令 add_task 的参数含有无效文本（不成对的代理字符），未执行"},
        {T + R"("cmd":"add_task","args":{"content":"\udc00"}})",
         "命令 add_task 的参数含有无效文本（不成对的代理字符），未执行"},
        {T + R"("cmd":"add_task","args":{"content":"a\ud800\u0041"}})",
         "命令 add_task 的参数含有无效文本（不成对的代理字符），未执行"},
        {T + R"("cmd":"add_task","args":{"content":)", "命令 add_task 的消息无法解析，未执行"},
        {huge, "命令 save_screenshot 的消息超过 64 MiB，未执行"},
        {R"(not json)", "页面发来的命令消息无法解析，未执行"},
        {R"("a string")", "页面发来的命令消息无效，未执行"},
    };
    for (const Case& c : refused) {
        auto read = read_page_message(c.text, token);
        ASSERT_FALSE(read) << c.text.substr(0, 200);
        EXPECT_EQ(read.error(), c.refusal) << c.text.substr(0, 200);
    }
    // A whole pair and an escaped backslash before "u" are text like any other.
    auto pair = read_page_message(T + R"("cmd":"add_task","args":{"content":"\ud83d\ude00 \\ud800"}})", token);
    ASSERT_TRUE(pair);
    EXPECT_EQ(pair->args["content"], "\U0001F600 \\ud800");
}

TEST(PageMessages, EventScriptsCarryThePayloadAsJson) {
    json payload = {{"title", "</script><script>alert(1)</script>"}, {"quote", "\"');"}, {"line", "a\u2028b"}};
    std::string script = event_script("preferences-changed", payload);
    auto open = script.find('(');
    auto close = script.rfind(')');
    json carried = json::parse(script.substr(open + 1, close - open - 1));
    EXPECT_EQ(carried["event"], "preferences-changed");
    EXPECT_EQ(carried["payload"], payload);

    json reply = json::parse(reply_text(false, "未知设置"));
    EXPECT_EQ(reply, (json{{"ok", false}, {"value", "未知设置"}}));
}

TEST(PageMessages, BridgeScriptEmbedsTheTokenAsAStringLiteral) {
    std::string script = bridge_script("abc\"def", "main");
    EXPECT_NE(script.find(R"("abc\"def")"), std::string::npos);
    EXPECT_EQ(script.find("@TOKEN@"), std::string::npos);
    EXPECT_EQ(random_token().size(), 32u);
    EXPECT_NE(random_token(), random_token());
}

TEST(Origins, SchemeAndAuthorityOnly) {
    EXPECT_EQ(origin_of("fesk://localhost/index.html?view=calendar"), "fesk://localhost");
    EXPECT_EQ(origin_of("FESK://LocalHost"), "fesk://localhost");
    EXPECT_EQ(origin_of("fesk://localhost.evil/index.html"), "fesk://localhost.evil");
    EXPECT_EQ(origin_of("http://127.0.0.1:4321/api"), "http://127.0.0.1:4321");
    EXPECT_FALSE(origin_of("index.html"));
    EXPECT_FALSE(origin_of("about:blank"));
    EXPECT_FALSE(origin_of("file:///etc/passwd"));
}

TEST(EventNames, LettersDigitsAndFourMarks) {
    for (const char* ok : {"component-window-set-changed", "fesk-native:launcher-reveal", "shell://close-requested", "a_b"})
        EXPECT_TRUE(valid_event_name(ok)) << ok;
    for (const char* bad : {"", "a b", "a.b", "x\"y", "事件"}) EXPECT_FALSE(valid_event_name(bad)) << bad;
}

TEST(DataFolder, TestVariableThenXdgDataHomeThenHome) {
    auto with = [](const char* test, const char* xdg, const char* home) {
        auto set = [](const char* name, const char* value) {
            if (value) ::setenv(name, value, 1);
            else ::unsetenv(name);
        };
        std::string saved_test = std::getenv("QUOR_VAN_TEST_DATA_DIR") ? std::getenv("QUOR_VAN_TEST_DATA_DIR") : "";
        set("QUOR_VAN_TEST_DATA_DIR", test);
        set("XDG_DATA_HOME", xdg);
        set("HOME", home);
        auto dir = shell::resolve_app_data_dir("com.quorvan.fesk");
        set("QUOR_VAN_TEST_DATA_DIR", saved_test.empty() ? nullptr : saved_test.c_str());
        return dir ? dir->string() : "error: " + dir.error();
    };
    std::string saved_home = std::getenv("HOME") ? std::getenv("HOME") : "";
    EXPECT_EQ(with("/tmp/t", "/x", "/h"), "/tmp/t");
    EXPECT_EQ(with("", "/x", "/h"), "/x/com.quorvan.fesk");
    EXPECT_EQ(with(nullptr, "relative", "/h"), "/h/.local/share/com.quorvan.fesk");
    EXPECT_EQ(with(nullptr, nullptr, nullptr), "error: 找不到主目录（HOME 未设置）");
    ::setenv("HOME", saved_home.c_str(), 1);
    ::unsetenv("XDG_DATA_HOME");
}

} // namespace
