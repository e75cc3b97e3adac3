// API keys in the Secret Service, the list of providers with a stored key
// and the public AI state that the site shows.
#include <libsecret/secret.h>

#include "panorama/panorama.h"
#include "shell/app.h"
#include "support/try.h"

namespace panorama {
namespace {

constexpr std::size_t MIN_KEY_BYTES = 8;
constexpr std::size_t MAX_KEY_BYTES = 1000;

const SecretSchema* key_schema() {
    static const SecretSchema schema = {
        "com.quorvan.vael.ai",
        SECRET_SCHEMA_DONT_MATCH_NAME,
        {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING}, {"account", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, {}}},
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return &schema;
}

struct ErrorText {
    GError* error = nullptr;
    ~ErrorText() {
        if (error) g_error_free(error);
    }
    [[nodiscard]] std::string text() const { return error && error->message ? error->message : "unknown error"; }
};

// The service and the attributes of one provider's item.
class KeyItem {
public:
    static std::expected<KeyItem, std::string> open(std::string_view provider_id) {
        ErrorText e;
        SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &e.error);
        if (!service) return std::unexpected("无法访问系统凭据库：" + e.text());
        return KeyItem(service, "provider:" + std::string(provider_id));
    }
    KeyItem(KeyItem&& other) noexcept
        : service_(std::exchange(other.service_, nullptr)), account_(std::move(other.account_)),
          attributes_(std::exchange(other.attributes_, nullptr)) {}
    KeyItem(const KeyItem&) = delete;
    KeyItem& operator=(const KeyItem&) = delete;
    KeyItem& operator=(KeyItem&&) = delete;
    ~KeyItem() {
        if (attributes_) g_hash_table_unref(attributes_);
        if (service_) g_object_unref(service_);
    }

    [[nodiscard]] std::expected<void, std::string> store(std::string_view key) {
        SecretValue* value = secret_value_new(key.data(), static_cast<gssize>(key.size()), "text/plain");
        std::string label = "Nimbrett待办 AI " + account_;
        ErrorText e;
        gboolean ok = secret_service_store_sync(service_, key_schema(), attributes_, SECRET_COLLECTION_DEFAULT,
                                                label.c_str(), value, nullptr, &e.error);
        secret_value_unref(value);
        if (!ok) return std::unexpected("无法保存 API Key：" + e.text());
        return {};
    }

    void clear() {
        ErrorText ignored;
        secret_service_clear_sync(service_, key_schema(), attributes_, nullptr, &ignored.error);
    }

    // Locked items are not unlocked: no prompt ever appears on a request
    // thread, and a locked collection simply holds no usable key.
    [[nodiscard]] std::optional<std::string> read() {
        ErrorText e;
        GList* items = secret_service_search_sync(service_, key_schema(), attributes_, SECRET_SEARCH_LOAD_SECRETS,
                                                  nullptr, &e.error);
        std::optional<std::string> key;
        for (GList* l = items; l && !key; l = l->next) {
            SecretValue* value = secret_item_get_secret(SECRET_ITEM(l->data));
            if (!value) continue;
            gsize length = 0;
            const gchar* data = secret_value_get(value, &length);
            if (data && g_utf8_validate(data, static_cast<gssize>(length), nullptr)) key.emplace(data, length);
            secret_value_unref(value);
        }
        g_list_free_full(items, g_object_unref);
        return key;
    }

private:
    KeyItem(SecretService* service, std::string account) : service_(service), account_(std::move(account)) {
        // The table owns copies: the item is moved after it is made.
        attributes_ = g_hash_table_new_full(g_str_hash, g_str_equal, nullptr, g_free);
        g_hash_table_insert(attributes_, const_cast<char*>("service"),
                            g_strndup(CREDENTIAL_SERVICE.data(), CREDENTIAL_SERVICE.size()));
        g_hash_table_insert(attributes_, const_cast<char*>("account"), g_strdup(account_.c_str()));
    }
    SecretService* service_;
    std::string account_;
    GHashTable* attributes_ = nullptr;
};

} // namespace

std::expected<void, std::string> store_api_key(const shell::App& app, std::string_view provider_id, std::string_view key) {
    if (app.test_mode()) return std::unexpected(std::string("隔离测试模式不保存系统凭据"));
    if (key.size() < MIN_KEY_BYTES || key.size() > MAX_KEY_BYTES) return std::unexpected(std::string("API Key 格式不正确"));
    // A key stored under an id no setting can name would never be read again.
    if (!is_provider_id(provider_id)) return std::unexpected(std::string("不支持该 AI 服务商"));
    auto item = TRY(KeyItem::open(provider_id));
    return item.store(key);
}

std::expected<void, std::string> remove_api_key(const shell::App& app, std::string_view provider_id) {
    if (app.test_mode()) return std::unexpected(std::string("隔离测试模式不修改系统凭据"));
    auto item = TRY(KeyItem::open(provider_id));
    item.clear();
    return {};
}

std::optional<std::string> read_api_key(const shell::App& app, std::string_view provider_id) {
    if (app.test_mode()) return std::nullopt;
    auto item = KeyItem::open(provider_id);
    if (!item) return std::nullopt;
    return item->read();
}

void mark_credential_configured(Json& config, std::string_view provider_id, bool configured) {
    Json list = Json::array();
    if (config.contains("aiCredentialProviders") && config["aiCredentialProviders"].is_array())
        for (auto& id : config["aiCredentialProviders"])
            if (!(id.is_string() && id.get_ref<const std::string&>() == provider_id)) list.push_back(id);
    if (configured) list.push_back(provider_id);
    config["aiCredentialProviders"] = std::move(list);
}

std::expected<Json, std::string> read_results_checked(const shell::App& app) {
    auto path = TRY(results_path(app));
    auto value = TRY(read_json_file(path, RESULTS_DEFAULT_TEXT));
    if (!value.is_object()) return std::unexpected(std::string("已保存的分析结果格式不正确，原文件未改动"));
    for (const char* section : {"classifications", "analyses", "annualAnalyses", "periodReviews"}) {
        auto it = value.find(section);
        if (it == value.end())
            (value)[section] = Json::object();
        else if (!it->is_object())
            return std::unexpected("已保存的 " + std::string(section) + " 分类格式不正确，原文件未改动");
    }
    return value;
}

std::expected<Json, std::string> public_ai_state(const shell::App& app, const Json& config) {
    auto settings = TRY(validate_ai(config.contains("ai") ? config["ai"] : Json::object()));
    const std::string& id = (settings)["providerId"].get_ref<const std::string&>();

    bool configured = false;
    if (auto listed = config.find("aiCredentialProviders"); listed != config.end() && listed->is_array())
        for (auto& p : *listed) configured = configured || (p.is_string() && p.get_ref<const std::string&>() == id);
    // A stored result proves that a key for the provider once worked.
    if (!configured) {
        auto results = read_results_checked(app);
        if (results)
            for (const char* section : {"classifications", "analyses", "annualAnalyses", "periodReviews"})
                for (auto& record : (*results)[section])
                    if (record.is_object() && record.contains("providerId") &&
                        json_equal(record["providerId"], Json(id)))
                        configured = true;
    }
    return Json{{"settings", std::move(settings)}, {"configured", configured}, {"providers", providers()}};
}

} // namespace panorama
