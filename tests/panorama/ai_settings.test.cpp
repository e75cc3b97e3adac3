// The provider catalogue and the validation of the AI settings.
#include <gtest/gtest.h>

#include "panorama/panorama.h"

using panorama::Json;

namespace {

TEST(Providers, CatalogueInOrder) {
    std::vector<std::string> ids;
    for (auto& p : panorama::providers()) ids.push_back(p["id"]);
    EXPECT_EQ(ids, (std::vector<std::string>{"openai", "deepseek", "zhipu", "qwen", "doubao", "anthropic", "custom"}));
    EXPECT_EQ(panorama::providers()[5]["protocol"], "anthropic-messages");
    for (auto& p : panorama::providers())
        if (p["id"] != "custom") {
            EXPECT_TRUE(p["defaultBaseUrl"].get<std::string>().starts_with("https://"));
        }
}

TEST(ValidateAi, Table) {
    std::string m120(120, 'm');
    struct Case {
        Json input;
        std::string error; // empty: passes
        Json expected = nullptr;
    };
    Json openai = {{"providerId", "openai"}, {"model", "gpt-5.6"}, {"baseUrl", "https://api.openai.com/v1"}};
    std::vector<Case> cases = {
        {nullptr, "", openai},
        {Json::object(), "", openai},
        {{{"providerId", 3}}, "", openai},
        {{{"providerId", "OpenAI"}}, "不支持该 AI 服务商"},
        {{{"providerId", " openai"}}, "不支持该 AI 服务商"},
        {{{"providerId", "custom"}}, "请填写有效的模型名称"},
        {{{"providerId", "custom"}, {"model", "m"}}, "API 地址格式不正确"},
        {{{"model", m120}}, ""},
        {{{"model", m120 + "m"}}, "请填写有效的模型名称"},
        {{{"model", ""}}, "请填写有效的模型名称"},
        {{{"model", "  gpt  "}}, "", {{"providerId", "openai"}, {"model", "gpt"}, {"baseUrl", "https://api.openai.com/v1"}}},
        {{{"baseUrl", " http://localhost:8080/v1// "}}, "",
         {{"providerId", "openai"}, {"model", "gpt-5.6"}, {"baseUrl", "http://localhost:8080/v1"}}},
        {{{"baseUrl", "http://127.0.0.1/v1"}}, ""},
        {{{"baseUrl", "HTTP://LOCALHOST/v1"}}, ""},
        {{{"baseUrl", "https://example.com/v1"}}, ""},
        {{{"baseUrl", "http://example.com/v1"}}, "API 地址必须使用 HTTPS"},
        {{{"baseUrl", "http://[::1]:8080/v1"}}, "API 地址必须使用 HTTPS"},
        {{{"baseUrl", "ftp://localhost/v1"}}, "API 地址必须使用 HTTPS"},
        {{{"baseUrl", "ws://127.0.0.1/v1"}}, "API 地址必须使用 HTTPS"},
        {{{"baseUrl", "file:///tmp/v1"}}, "API 地址必须使用 HTTPS"},
        {{{"baseUrl", "localhost:8080/v1"}}, "API 地址必须使用 HTTPS"},
        {{{"baseUrl", "api.example.com/v1"}}, "API 地址格式不正确"},
        {{{"baseUrl", "https://"}}, "API 地址格式不正确"},
        {{{"baseUrl", "https:///"}}, "API 地址格式不正确"},
        {{{"baseUrl", ""}}, "API 地址格式不正确"},
        {{{"baseUrl", "https://exa mple.com"}}, "API 地址格式不正确"},
        {{{"baseUrl", "https://example.com:70000"}}, "API 地址格式不正确"},
    };
    for (auto& c : cases) {
        auto result = panorama::validate_ai(c.input);
        if (c.error.empty()) {
            EXPECT_TRUE(result) << c.input.dump() << ": " << (result ? "" : result.error());
            if (result && !c.expected.is_null()) {
                EXPECT_EQ(*result, c.expected) << c.input.dump();
            }
        } else {
            EXPECT_EQ(result ? std::string("passed") : result.error(), c.error) << c.input.dump();
        }
    }
}

TEST(CredentialList, MarkConfigured) {
    Json config = {{"aiCredentialProviders", {"openai", 3, "qwen"}}};
    panorama::mark_credential_configured(config, "openai", true);
    EXPECT_EQ(config["aiCredentialProviders"], (Json{3, "qwen", "openai"}));
    panorama::mark_credential_configured(config, "openai", false);
    EXPECT_EQ(config["aiCredentialProviders"], (Json{3, "qwen"}));
    Json none = Json::object();
    panorama::mark_credential_configured(none, "qwen", true);
    EXPECT_EQ(none["aiCredentialProviders"], (Json{"qwen"}));
}

} // namespace
