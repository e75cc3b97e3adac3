// The provider exchange against a fake provider on 127.0.0.1, the JSON taken
// out of answer texts and the two provider-call slots.
#include <gtest/gtest.h>

#include "fake_provider.h"
#include "fixture.h"
#include "panorama/ai_call.h"

using namespace panorama_test;
using panorama::Json;

namespace {

panorama::ProviderRequest to(const FakeProvider& provider, const std::string& protocol) {
    return {protocol, provider.base_url(), "test-model", "sk-test-key-123"};
}

std::expected<std::string, std::string> ask(const FakeProvider& provider, const std::string& protocol = "openai-chat",
                                            std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    return panorama::ask_provider(to(provider, protocol), "系统", "用户", 321, limit);
}

TEST(AskProvider, RequestShapeOfBothProtocols) {
    FakeProvider provider([](const ProviderRequest& r) {
        if (r.target == "/v1/messages")
            return ProviderReply{200, R"({"content":[{"type":"tool_use"},{"type":"text","text":"second"}]})"};
        return chat_reply("first");
    });
    EXPECT_EQ(ask(provider).value(), "first");
    EXPECT_EQ(ask(provider, "anthropic-messages").value(), "second");

    auto seen = provider.requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].target, "/v1/chat/completions");
    EXPECT_EQ(seen[0].headers["authorization"], "Bearer sk-test-key-123");
    EXPECT_EQ(seen[0].headers["content-type"], "application/json");
    EXPECT_EQ(seen[0].json(), (Json{{"model", "test-model"},
                                    {"messages", {{{"role", "system"}, {"content", "系统"}}, {{"role", "user"}, {"content", "用户"}}}},
                                    {"response_format", {{"type", "json_object"}}}}));
    EXPECT_FALSE(seen[0].headers.contains("x-api-key"));

    EXPECT_EQ(seen[1].target, "/v1/messages");
    EXPECT_EQ(seen[1].headers["x-api-key"], "sk-test-key-123");
    EXPECT_EQ(seen[1].headers["anthropic-version"], "2023-06-01");
    EXPECT_FALSE(seen[1].headers.contains("authorization"));
    EXPECT_EQ(seen[1].json(), (Json{{"model", "test-model"},
                                    {"max_tokens", 321},
                                    {"system", "系统"},
                                    {"messages", {{{"role", "user"}, {"content", "用户"}}}}}));
}

TEST(AskProvider, FailureTexts) {
    struct Case {
        const char* name;
        ProviderReply reply;
        std::string protocol;
        std::string expected; // a prefix when it ends in "："
    };
    std::vector<Case> cases = {
        {"provider's own text", {401, R"({"error":{"message":"invalid"}})"}, "openai-chat", "invalid"},
        {"top-level message", {403, R"({"message":"denied"})"}, "openai-chat", "denied"},
        {"HTML error page", {502, "\n <html>oops</html>"}, "openai-chat",
         "AI 服务返回了无法读取的内容：服务返回的是网页而不是 JSON（HTTP 502，开头为“<html>oops</html…”）"},
        {"empty object", {404, "{}"}, "openai-chat", "AI 请求失败"},
        {"numeric error message wins over a text", {400, R"({"error":{"message":5},"message":"x"})"}, "openai-chat",
         "AI 请求失败"},
        {"not JSON with 200", {200, "plain\ntext"}, "openai-chat",
         "AI 服务返回了无法读取的内容：服务返回的不是 JSON（HTTP 200，开头为“plain text”）"},
        {"empty choices", {200, R"({"choices":[]})"}, "openai-chat", "模型没有返回可读取的内容"},
        {"null content", {200, R"({"choices":[{"message":{"content":null}}]})"}, "openai-chat",
         "模型没有返回可读取的内容"},
        {"text element without text", {200, R"({"content":[{"type":"text","text":3}]})"}, "anthropic-messages",
         "模型没有返回可读取的内容"},
        {"content not a list", {200, R"({"content":"hi"})"}, "anthropic-messages", "模型没有返回可读取的内容"},
        {"a redirect is not followed", {302, "", {{"Location", "http://127.0.0.1:1/v1/chat/completions"}}},
         "openai-chat", "AI 服务返回了无法读取的内容：服务返回了空内容（HTTP 302）"},
        {"reply past 4 MiB", {200, std::string(5 << 20, ' ')}, "openai-chat", "AI 服务返回了无法读取的内容：回复超过 4 MiB"},
    };
    for (auto& c : cases) {
        FakeProvider provider([&](const ProviderRequest&) { return c.reply; });
        auto result = ask(provider, c.protocol);
        ASSERT_FALSE(result) << c.name;
        if (c.expected.ends_with("："))
            EXPECT_TRUE(result.error().starts_with(c.expected)) << c.name << ": " << result.error();
        else
            EXPECT_EQ(result.error(), c.expected) << c.name;
        EXPECT_EQ(result.error().find("sk-test-key"), std::string::npos) << c.name;
    }
}

TEST(AskProvider, TheKeyNeverFollowsARedirect) {
    FakeProvider elsewhere([](const ProviderRequest&) { return chat_reply("{}"); });
    FakeProvider provider([&](const ProviderRequest&) {
        return ProviderReply{307, "{}", {{"Location", elsewhere.base_url() + "/chat/completions"}}};
    });
    auto result = ask(provider);
    EXPECT_EQ(result.error(), "AI 请求失败");
    EXPECT_TRUE(elsewhere.requests().empty());
}

TEST(AskProvider, TimeLimit) {
    // No answer at all, and an answer whose body never comes.
    FakeProvider silent([](const ProviderRequest&) {
        std::this_thread::sleep_for(std::chrono::seconds(2));
        return chat_reply("{}");
    });
    auto before = std::chrono::steady_clock::now();
    auto unanswered = ask(silent, "openai-chat", std::chrono::milliseconds(300));
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(1500));
    EXPECT_EQ(unanswered.error(), "无法连接 AI 服务：连接超时");

    FakeProvider stalling([](const ProviderRequest&) {
        auto reply = chat_reply("{}");
        reply.stall = std::chrono::seconds(2);
        return reply;
    });
    auto stalled = ask(stalling, "openai-chat", std::chrono::milliseconds(300));
    EXPECT_EQ(stalled.error(), "AI 服务返回了无法读取的内容：连接超时");
}

TEST(AskProvider, NothingListeningIsAConnectionFailure) {
    std::uint16_t closed_port;
    {
        FakeProvider gone([](const ProviderRequest&) { return chat_reply("{}"); });
        closed_port = gone.port();
    }
    panorama::ProviderRequest request{"openai-chat", "http://127.0.0.1:" + std::to_string(closed_port) + "/v1", "m",
                                      "sk-test-key-123"};
    auto result = panorama::ask_provider(request, "s", "u", 1, std::chrono::seconds(5));
    EXPECT_EQ(result.error(), "无法连接 AI 服务：服务器拒绝了连接");
}

TEST(ExtractJson, Table) {
    struct Case {
        const char* text;
        std::optional<Json> value;
    };
    std::vector<Case> cases = {
        {"```json\n{\"a\":1}\n```", Json{{"a", 1}}},
        {"```json```json {\"a\":1}", Json{{"a", 1}}},
        {"```\n[1,2]\n```", Json{1, 2}},
        {"以下是结果：{\"a\":{\"b\":2}} 希望有帮助", Json{{"a", {{"b", 2}}}}},
        {"{\"a\":1} 然后 {\"b\":2}", std::nullopt},
        {"[1, 2]", Json{1, 2}},
        {"  \"text\"  ", Json("text")},
        {"null", Json(nullptr)},
        // Capitals are not the fence's tag: the object is found inside.
        {"```JSON\n{\"a\":1}\n```", Json{{"a", 1}}},
        {"}{", std::nullopt},
        {"", std::nullopt},
    };
    for (auto& c : cases) {
        auto got = panorama::extract_json(c.text);
        if (c.value) {
            ASSERT_TRUE(got) << c.text;
            EXPECT_EQ(*got, *c.value) << c.text;
        } else {
            EXPECT_EQ(got.error(), "模型返回的 JSON 无法解析") << c.text;
        }
    }
}

TEST(AiSlots, AThirdIsRefusedAndEveryWayOutGivesTheSlotBack) {
    ASSERT_EQ(panorama::ai_calls_active(shared_app()).load(), 0u);
    {
        auto first = panorama::AiSlot::take(shared_app());
        auto second = panorama::AiSlot::take(shared_app());
        ASSERT_TRUE(first && second);
        EXPECT_EQ(panorama::AiSlot::take(shared_app()).error(), "AI 任务较多，请稍后再试");
        EXPECT_EQ(panorama::call_ai(shared_app(), Json::object(), "s", "u", 1).error(), "AI 任务较多，请稍后再试");
        EXPECT_EQ(panorama::ai_calls_active(shared_app()).load(), 2u);
    }
    EXPECT_EQ(panorama::ai_calls_active(shared_app()).load(), 0u);

    TestData data; // test mode: no key is ever read
    EXPECT_EQ(panorama::call_ai(shared_app(), Json{{"providerId", "nobody"}}, "s", "u", 1).error(), "不支持该 AI 服务商");
    EXPECT_EQ(panorama::call_ai(shared_app(), Json{{"providerId", "zhipu"}}, "s", "u", 1).error(), "尚未配置 智谱 GLM API Key");
    EXPECT_EQ(panorama::ai_calls_active(shared_app()).load(), 0u);
}

} // namespace
