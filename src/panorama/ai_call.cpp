// AI calls: the two provider-call slots, the exchange over libcurl and the
// JSON taken out of the model's answer text.
//
// The client is set up for a request that carries the user's key: it never
// follows a redirect (the next host would receive the key header), speaks
// only HTTP and HTTPS, verifies TLS, writes nothing to the terminal and stops
// reading a reply that grows past REPLY_LIMIT.
#include "panorama/ai_call.h"

#include <mutex>

#include <curl/curl.h>

#include "panorama/panorama.h"
#include "shell/app.h"
#include "support/json.h"
#include "support/transfer_failure.h"
#include "support/try.h"
#include "support/utf8.h"

namespace panorama {
namespace {

// Given at once when both slots are taken; a call does not queue for one.
constexpr std::string_view BUSY = "AI 任务较多，请稍后再试";
constexpr std::uint64_t SLOTS = 2;

// The number of slots held now, one counter per app. AiSlot raises it in take and lowers it in its
// destructor.
struct AiCalls {
    std::atomic<std::uint64_t> active{0};
};

// What collect gathers during one transfer. too_large lets ask_provider tell a reply it cut off
// itself from a transfer that broke.
struct Reply {
    std::string body;
    bool too_large = false;
};

// libcurl calls this for each chunk, with user pointing at the Reply set as CURLOPT_WRITEDATA.
// Returning fewer bytes than were offered makes libcurl abort.
std::size_t collect(char* data, std::size_t size, std::size_t count, void* user) {
    auto* reply = static_cast<Reply*>(user);
    std::size_t n = size * count;
    // Checked before appending, so the body never exceeds the limit of 4194304 bytes: with 4194300
    // held, a chunk of 4 is taken and one of 5 ends the transfer.
    if (reply->body.size() + n > REPLY_LIMIT) {
        reply->too_large = true;
        return 0; // ends the transfer with CURLE_WRITE_ERROR
    }
    reply->body.append(data, n);
    return n;
}

// Owns the handle and its header list for one request. The list has to live until the transfer is
// over, because libcurl keeps only a pointer to it.
struct Easy {
    CURL* handle = curl_easy_init();
    curl_slist* headers = nullptr;
    ~Easy() {
        curl_slist_free_all(headers);
        if (handle) curl_easy_cleanup(handle);
    }
    // The append copies the line, so a temporary string may be passed.
    void header(const std::string& line) { headers = curl_slist_append(headers, line.c_str()); }
};

// Why a reply that is not JSON cannot be read, in words the user can act on:
// its status, what kind of text came instead and its first characters. A
// provider behind a login page or a proxy answers a web page, for one.
std::string unreadable_reply(long status, std::string_view body) {
    constexpr std::size_t SHOWN = 16;
    std::string code = "HTTP " + std::to_string(status);
    // Repaired first, since the text goes into a message and the body may hold any bytes. A body
    // of nothing but white space counts as empty.
    std::string text = support::utf8::repair(support::utf8::trim(body));
    if (text.empty()) return "服务返回了空内容（" + code + "）";
    // Control characters, line breaks among them, become spaces so that the quoted opening stays
    // on one line.
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
    std::string_view shown = support::utf8::head(text, SHOWN);
    std::string opening = "开头为“" + std::string(shown) + (shown.size() < text.size() ? "…" : "") + "”";
    if (text.starts_with('<')) return "服务返回的是网页而不是 JSON（" + code + "，" + opening + "）";
    return "服务返回的不是 JSON（" + code + "，" + opening + "）";
}

// The provider's own text for a refusal, word for word.
std::string refusal_text(const Json& reply) {
    // Two shapes are tried, error.message and then a top-level message. An error.message that
    // exists but is not a string ends the search with the general text.
    if (reply.is_object()) {
        if (auto error = reply.find("error"); error != reply.end() && error->is_object()) {
            if (auto message = error->find("message"); message != error->end())
                return message->is_string() ? message->get<std::string>() : "AI 请求失败";
        }
        if (auto message = reply.find("message"); message != reply.end() && message->is_string())
            return message->get<std::string>();
    }
    return "AI 请求失败";
}

// The result points into reply, so reply must outlive it. It is null when the expected path is
// missing, and it may still be something other than a string, which the caller checks.
const Json* answer_text(const Json& reply, bool anthropic) {
    if (!reply.is_object()) return nullptr;
    if (anthropic) {
        auto content = reply.find("content");
        if (content == reply.end() || !content->is_array()) return nullptr;
        // The first part of type "text" decides: parts of other types before it are skipped, later
        // text parts are not read, and if it has no "text" member there is no answer.
        for (auto& part : *content)
            if (part.is_object() && part.contains("type") && part["type"] == "text")
                return part.contains("text") ? &part["text"] : nullptr;
        return nullptr;
    }
    // The contains test comes first because at() throws on a missing path, for example when
    // choices is an empty array.
    static const Json::json_pointer path("/choices/0/message/content");
    if (!reply.contains(path)) return nullptr;
    return &reply.at(path);
}

} // namespace

std::atomic<std::uint64_t>& ai_calls_active(const shell::App& app) { return app.module_state<AiCalls>().active; }

// Never waits. The compare-exchange claims a slot only if the count is still the one that was
// read; on failure it reloads current, and the loop tests the limit again. Two threads that both
// see 1 therefore cannot both get in: one makes it 2, the other reads 2 and is refused.
std::expected<AiSlot, std::string> AiSlot::take(const shell::App& app) {
    auto& active = ai_calls_active(app);
    std::uint64_t current = active.load();
    while (current < SLOTS)
        if (active.compare_exchange_weak(current, current + 1)) return AiSlot(active);
    return std::unexpected(std::string(BUSY));
}

AiSlot::~AiSlot() {
    // A slot whose active_ is null holds nothing and gives nothing back.
    if (active_) active_->fetch_sub(1);
}

std::expected<std::string, std::string> ask_provider(const ProviderRequest& request, std::string_view system,
                                                     std::string_view user, std::uint64_t max_tokens,
                                                     std::chrono::milliseconds time_limit) {
    // Global setup runs once for the process, however many request threads arrive together.
    static std::once_flag global;
    std::call_once(global, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

    Easy easy;
    if (!easy.handle) return std::unexpected(std::string("无法创建 HTTP 客户端"));
    bool anthropic = request.protocol == "anthropic-messages";
    std::string url;
    Json body;
    easy.header("Content-Type: application/json");
    if (anthropic) {
        url = request.base_url + "/messages";
        easy.header("x-api-key: " + request.key);
        easy.header("anthropic-version: 2023-06-01");
        body = {{"model", request.model},
                {"max_tokens", max_tokens},
                {"system", system},
                {"messages", Json::array({{{"role", "user"}, {"content", user}}})}};
    } else {
        url = request.base_url + "/chat/completions";
        easy.header("Authorization: Bearer " + request.key);
        body = {{"model", request.model},
                {"messages",
                 Json::array({{{"role", "system"}, {"content", system}}, {{"role", "user"}, {"content", user}}})},
                {"response_format", {{"type", "json_object"}}}};
    }
    // Without it libcurl asks for 100 Continue on larger bodies and waits.
    easy.header("Expect:");
    // Invalid UTF-8 in the prompts is replaced, since dump would otherwise throw on it.
    std::string payload = body.dump(-1, ' ', false, Json::error_handler_t::replace);

    Reply reply;
    CURL* h = easy.handle;
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, easy.headers);
    // libcurl does not copy these bytes, so payload must stay alive and unchanged until the
    // transfer ends.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, payload.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(payload.size()));
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(h, CURLOPT_VERBOSE, 0L);
    // Covers the whole exchange, connecting included, not just a silent stretch: 120 seconds is
    // passed as 120000.
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(time_limit.count()));
    // Request threads must not receive the signals of a timed-out resolver.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &collect);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &reply);

    CURLcode code = curl_easy_perform(h);
    long status = 0;
    // Read before the result code is judged, because a transfer that fails halfway may already
    // have a status; it stays 0 when no response arrived.
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    if (code != CURLE_OK) {
        // No status line yet: the request never got an answer.
        if (status == 0) return std::unexpected("无法连接 AI 服务：" + support::transfer_failure_text(h, code));
        std::string why = reply.too_large ? "回复超过 4 MiB" : support::transfer_failure_text(h, code);
        return std::unexpected("AI 服务返回了无法读取的内容：" + why);
    }
    // Parsing comes before the status test, so that a refusal sent as JSON yields the provider's
    // own message and a web page sent with an error status is described as one.
    auto parsed = support::parse_json(reply.body);
    if (!parsed) return std::unexpected("AI 服务返回了无法读取的内容：" + unreadable_reply(status, reply.body));
    if (status < 200 || status > 299) return std::unexpected(refusal_text(*parsed));
    const Json* text = answer_text(*parsed, anthropic);
    if (!text || !text->is_string()) return std::unexpected(std::string("模型没有返回可读取的内容"));
    return text->get<std::string>();
}

std::expected<Json, std::string> call_ai(const shell::App& app, const Json& settings, std::string_view system,
                                         std::string_view user, std::uint64_t max_tokens) {
    // The slot is held until this function returns, so it spans the request and the reading of its
    // answer.
    auto slot = TRY(AiSlot::take(app));
    return call_ai(app, slot, settings, system, user, max_tokens);
}

// The slot is not used inside; asking for it makes callers take one first, and a caller can hold
// the same slot over several calls.
std::expected<Json, std::string> call_ai(const shell::App& app, const AiSlot&, const Json& settings,
                                         std::string_view system, std::string_view user, std::uint64_t max_tokens) {
    auto validated = TRY(validate_ai(settings));
    const std::string& provider_id = validated["providerId"].get_ref<const std::string&>();
    // The search always finds a record, because validate_ai has already refused an id that is not
    // in the catalogue.
    const Json* record = nullptr;
    for (auto& p : providers())
        if (p["id"] == provider_id) record = &p;

    ProviderRequest request{(*record)["protocol"], validated["baseUrl"], validated["model"], {}};
    // The key is looked up by provider and by the origin of the address about to be called, and no
    // request is made without one.
    auto key = read_api_key(app, provider_id, origin_of(request.base_url));
    if (!key) return std::unexpected("尚未配置 " + (*record)["name"].get<std::string>() + " API Key");
    request.key = std::move(*key);
    return extract_json(TRY(ask_provider(request, system, user, max_tokens, PROVIDER_TIME_LIMIT)));
}

// Tries the whole text first and then the widest span in braces. Fences are stripped from both
// ends beforehand, so an answer wrapped in a json code block parses at the first try.
std::expected<Json, std::string> extract_json(std::string_view text) {
    constexpr std::string_view fence = "```";
    std::string_view cleaned = support::utf8::trim(text);
    while (cleaned.starts_with("```json")) cleaned.remove_prefix(7);
    while (cleaned.starts_with(fence)) cleaned.remove_prefix(fence.size());
    while (cleaned.ends_with(fence)) cleaned.remove_suffix(fence.size());
    cleaned = support::utf8::trim(cleaned);
    if (auto whole = support::parse_json(cleaned)) return std::move(*whole);
    // From the first opening brace to the last closing one: 'Result: {"a":1} done' yields {"a":1},
    // while '{"a":1} or {"b":2}' gives a span that is not JSON and fails.
    auto open = cleaned.find('{');
    auto close = cleaned.rfind('}');
    if (open != std::string_view::npos && close != std::string_view::npos && open < close)
        if (auto object = support::parse_json(cleaned.substr(open, close - open + 1))) return std::move(*object);
    return std::unexpected(std::string("模型返回的 JSON 无法解析"));
}

} // namespace panorama
