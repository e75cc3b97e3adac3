// API keys in the Secret Service, the list of providers with a stored key
// and the public AI state that the site shows.
#include <libsecret/secret.h>

#include <memory>
#include <vector>

#include "panorama/panorama.h"
#include "panorama/url.h"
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
        {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
         {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
         {"origin", SECRET_SCHEMA_ATTRIBUTE_STRING},
         {nullptr, {}}},
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return &schema;
}

struct ErrorText {
    GError* error = nullptr;
    ~ErrorText() {
        if (error) g_error_free(error);
    }
    // The Secret Service's and D-Bus's English stay out of the text: what
    // matters to the user is whether the service runs and whether it is
    // locked.
    [[nodiscard]] std::string text() const {
        if (error && error->domain == G_DBUS_ERROR &&
            (error->code == G_DBUS_ERROR_SERVICE_UNKNOWN || error->code == G_DBUS_ERROR_NAME_HAS_NO_OWNER))
            return "系统中没有运行凭据服务";
        if (error && error->domain == G_DBUS_ERROR && error->code == G_DBUS_ERROR_NO_REPLY) return "凭据服务没有答复";
        if (error && error->domain == SECRET_ERROR && error->code == SECRET_ERROR_IS_LOCKED) return "凭据库已锁定";
        if (error && error->domain == G_IO_ERROR && error->code == G_IO_ERROR_CANCELLED) return "操作已取消";
        return "凭据服务返回了错误";
    }
};

using Attributes = std::unique_ptr<GHashTable, decltype(&g_hash_table_unref)>;

// The table owns copies of the values.
Attributes attributes(std::string_view account, std::optional<std::string_view> origin) {
    Attributes table(g_hash_table_new_full(g_str_hash, g_str_equal, nullptr, g_free), &g_hash_table_unref);
    g_hash_table_insert(table.get(), const_cast<char*>("service"),
                        g_strndup(CREDENTIAL_SERVICE.data(), CREDENTIAL_SERVICE.size()));
    g_hash_table_insert(table.get(), const_cast<char*>("account"), g_strndup(account.data(), account.size()));
    if (origin) g_hash_table_insert(table.get(), const_cast<char*>("origin"), g_strndup(origin->data(), origin->size()));
    return table;
}

bool has_origin(SecretItem* item, std::string_view origin) {
    GHashTable* table = secret_item_get_attributes(item);
    auto* value = static_cast<const char*>(g_hash_table_lookup(table, "origin"));
    bool same = value && std::string_view(value) == origin;
    g_hash_table_unref(table);
    return same;
}

// The service and the account of one provider's item.
class KeyItem {
public:
    static std::expected<KeyItem, std::string> open(std::string_view provider_id) {
        ErrorText e;
        SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &e.error);
        if (!service) return std::unexpected("无法访问系统凭据库：" + e.text());
        return KeyItem(service, "provider:" + std::string(provider_id));
    }
    KeyItem(KeyItem&& other) noexcept
        : service_(std::exchange(other.service_, nullptr)), account_(std::move(other.account_)) {}
    KeyItem(const KeyItem&) = delete;
    KeyItem& operator=(const KeyItem&) = delete;
    KeyItem& operator=(KeyItem&&) = delete;
    ~KeyItem() {
        if (service_) g_object_unref(service_);
    }

    // Items of the provider bound to another origin (or, from before keys
    // were bound, to none) go once the new one is stored: one key per
    // provider, as the list of configured providers assumes.
    [[nodiscard]] std::expected<void, std::string> store(std::string_view key, std::string_view origin) {
        SecretValue* value = secret_value_new(key.data(), static_cast<gssize>(key.size()), "text/plain");
        std::string label = "Nimbrett待办 AI " + account_;
        ErrorText e;
        gboolean ok = secret_service_store_sync(service_, key_schema(), attributes(account_, origin).get(),
                                                SECRET_COLLECTION_DEFAULT, label.c_str(), value, nullptr, &e.error);
        secret_value_unref(value);
        if (!ok) return std::unexpected("无法保存 API Key：" + e.text());
        for (SecretItem* item : search(SECRET_SEARCH_ALL)) {
            if (!has_origin(item, origin)) {
                ErrorText ignored;
                secret_item_delete_sync(item, nullptr, &ignored.error);
            }
            g_object_unref(item);
        }
        return {};
    }

    void clear() {
        ErrorText ignored;
        secret_service_clear_sync(service_, key_schema(), attributes(account_, std::nullopt).get(), nullptr,
                                  &ignored.error);
    }

    // Locked items are not unlocked: no prompt ever appears on a request
    // thread, and a locked collection simply holds no usable key.
    [[nodiscard]] std::optional<std::string> read(std::string_view origin) {
        std::optional<std::string> key;
        for (SecretItem* item : search(SECRET_SEARCH_LOAD_SECRETS)) {
            if (!key && has_origin(item, origin)) {
                if (SecretValue* value = secret_item_get_secret(item)) {
                    gsize length = 0;
                    const gchar* data = secret_value_get(value, &length);
                    if (data && g_utf8_validate(data, static_cast<gssize>(length), nullptr)) key.emplace(data, length);
                    secret_value_unref(value);
                }
            }
            g_object_unref(item);
        }
        return key;
    }

private:
    KeyItem(SecretService* service, std::string account) : service_(service), account_(std::move(account)) {}

    // Every item of the provider, whatever its origin; the caller unrefs each.
    std::vector<SecretItem*> search(SecretSearchFlags flags) {
        ErrorText ignored;
        GList* found = secret_service_search_sync(service_, key_schema(), attributes(account_, std::nullopt).get(),
                                                  static_cast<SecretSearchFlags>(flags | SECRET_SEARCH_ALL), nullptr,
                                                  &ignored.error);
        std::vector<SecretItem*> items;
        for (GList* l = found; l; l = l->next) items.push_back(SECRET_ITEM(l->data));
        g_list_free(found);
        return items;
    }

    SecretService* service_;
    std::string account_;
};

} // namespace

std::expected<void, std::string> store_api_key(const shell::App& app, std::string_view provider_id, std::string_view key,
                                              std::string_view origin) {
    if (app.test_mode()) return std::unexpected(std::string("隔离测试模式不保存系统凭据"));
    if (key.size() < MIN_KEY_BYTES || key.size() > MAX_KEY_BYTES) return std::unexpected(std::string("API Key 格式不正确"));
    // A key stored under an id no setting can name would never be read again.
    if (!is_provider_id(provider_id)) return std::unexpected(std::string("不支持该 AI 服务商"));
    auto item = TRY(KeyItem::open(provider_id));
    return item.store(key, origin);
}

std::expected<void, std::string> remove_api_key(const shell::App& app, std::string_view provider_id) {
    if (app.test_mode()) return std::unexpected(std::string("隔离测试模式不修改系统凭据"));
    auto item = TRY(KeyItem::open(provider_id));
    item.clear();
    return {};
}

std::optional<std::string> read_api_key(const shell::App& app, std::string_view provider_id, std::string_view origin) {
    if (app.test_mode() || origin.empty()) return std::nullopt;
    auto item = KeyItem::open(provider_id);
    if (!item) return std::nullopt;
    return item->read(origin);
}

std::string origin_of(std::string_view base_url) {
    auto parsed = url::parse(base_url);
    if (!parsed || !parsed->host || parsed->host->empty()) return {};
    std::string origin = parsed->scheme + "://" + *parsed->host;
    if (parsed->port) origin += ":" + std::to_string(*parsed->port);
    return origin;
}

void mark_credential_configured(Json& config, std::string_view provider_id, bool configured) {
    Json list = Json::array();
    if (config.contains("aiCredentialProviders") && config["aiCredentialProviders"].is_array())
        for (auto& id : config["aiCredentialProviders"])
            if (!(id.is_string() && id.get_ref<const std::string&>() == provider_id)) list.push_back(id);
    if (configured) list.push_back(provider_id);
    config["aiCredentialProviders"] = std::move(list);
}

std::expected<Json, std::string> public_ai_state(const shell::App& app, const Json& config) {
    auto settings = TRY(validate_ai(config.contains("ai") ? config["ai"] : Json::object()));
    const std::string& id = settings["providerId"].get_ref<const std::string&>();

    bool configured = false;
    if (auto listed = config.find("aiCredentialProviders"); listed != config.end() && listed->is_array())
        for (auto& p : *listed) configured = configured || (p.is_string() && p.get_ref<const std::string&>() == id);
    // A key is only sent to the origin it was stored for: after the base
    // address moved elsewhere the stored key is of no use, and the page asks
    // for one again. Test mode never reaches the key store; the list is all
    // there is.
    if (configured && !app.test_mode())
        configured = read_api_key(app, id, origin_of(settings["baseUrl"].get_ref<const std::string&>())).has_value();
    return Json{{"settings", std::move(settings)}, {"configured", configured}, {"providers", providers()}};
}

} // namespace panorama
