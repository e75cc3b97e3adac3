// The AI provider catalogue and the validation of the AI settings.
#include "context/build_settings.h"
#include "panorama/panorama.h"
#include "panorama/url.h"
#include "support/utf8.h"

namespace panorama {

const Json& providers() {
    // Built on first use and kept for the life of the program, so pointers to its records, as
    // validate_ai and call_ai hold them, stay valid.
    static const Json catalogue = [] {
        auto record = [](std::string_view id, std::string_view name, std::string_view protocol,
                         std::string_view base, std::string_view model) {
            return Json{{"id", id},
                        {"name", name},
                        {"protocol", protocol},
                        {"defaultBaseUrl", base},
                        {"defaultModel", model}};
        };
        namespace b = context::build;
        return Json::array({
            record("openai", "OpenAI", "openai-chat", b::AI_BASE_OPENAI, "gpt-5.6"),
            record("deepseek", "DeepSeek", "openai-chat", b::AI_BASE_DEEPSEEK, "deepseek-v4-flash"),
            record("zhipu", "智谱 GLM", "openai-chat", b::AI_BASE_ZHIPU, "glm-5.2"),
            record("qwen", "通义千问", "openai-chat", b::AI_BASE_QWEN, "qwen3.7-plus"),
            record("doubao", "豆包", "openai-chat", b::AI_BASE_DOUBAO, "doubao-seed-2-0-lite-260215"),
            record("anthropic", "Claude", "anthropic-messages", b::AI_BASE_ANTHROPIC, "claude-sonnet-5"),
            record("custom", "自定义兼容接口", "openai-chat", "", ""),
        });
    }();
    return catalogue;
}

bool is_provider_id(std::string_view id) {
    for (auto& p : providers())
        if (p["id"].get_ref<const std::string&>() == id) return true;
    return false;
}

// Builds a fresh object from the three known members, so anything else in the input is dropped.
// The same rules serve the stored configuration and each AI call.
std::expected<Json, std::string> validate_ai(const Json& input) {
    // A member of the wrong type counts as absent, and so does every member when the input is not
    // an object; the defaults then step in.
    auto member = [&](const char* name) -> const Json* {
        if (!input.is_object()) return nullptr;
        auto it = input.find(name);
        return it != input.end() && it->is_string() ? &*it : nullptr;
    };
    std::string provider_id = member("providerId") ? member("providerId")->get<std::string>() : "openai";
    const Json* record = nullptr;
    for (auto& p : providers())
        if (p["id"].get_ref<const std::string&>() == provider_id) record = &p;
    if (!record) return std::unexpected(std::string("不支持该 AI 服务商"));

    // The default stands in only for an absent model. One given as blank text trims to length 0
    // and is refused below.
    std::string model(support::utf8::trim(member("model") ? member("model")->get_ref<const std::string&>()
                                                  : (*record)["defaultModel"].get_ref<const std::string&>()));
    // Trailing slashes go because ask_provider appends "/messages" or "/chat/completions": a path
    // ending in "v1//" is stored as "v1".
    std::string base_url(support::utf8::trim(member("baseUrl") ? member("baseUrl")->get_ref<const std::string&>()
                                                       : (*record)["defaultBaseUrl"].get_ref<const std::string&>()));
    while (!base_url.empty() && base_url.back() == '/') base_url.pop_back();

    // Counted in Unicode characters rather than bytes, so a Chinese name is not cut short by its
    // three-byte encoding.
    auto model_length = support::utf8::scalar_count(model);
    if (model_length < 1 || model_length > 120) return std::unexpected(std::string("请填写有效的模型名称"));

    // Parsed after trimming, so the address that is checked is the one that is returned and later
    // called.
    auto parsed = url::parse(base_url);
    if (!parsed) return std::unexpected(std::string("API 地址格式不正确"));
    // HTTPS anywhere, plain HTTP only to a model server on this machine; the
    // key travels in a request header, so no other scheme is accepted.
    bool loopback = parsed->host == "localhost" || parsed->host == "127.0.0.1";
    if (!(parsed->scheme == "https" || (parsed->scheme == "http" && loopback)))
        return std::unexpected(std::string("API 地址必须使用 HTTPS"));

    return Json{{"providerId", provider_id}, {"model", model}, {"baseUrl", base_url}};
}

} // namespace panorama
