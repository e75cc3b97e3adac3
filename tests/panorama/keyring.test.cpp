// The key store against a real Secret Service in a private session.
#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include "client.h"
#include "fixture.h"
#include "support/folder_sync_fault.h"
#include "private_keyring.h"

using namespace panorama_test;
using panorama::Json;

namespace {

constexpr const char* ORIGIN = "https://api.example.test";

// Where the credential route binds a key for a provider that is not the
// one in use.
std::string default_origin(const std::string& id) {
    for (auto& p : panorama::providers())
        if (p["id"] == id) return panorama::origin_of(p["defaultBaseUrl"].get<std::string>());
    return {};
}

TEST(KeyStore, AgainstARealSecretService) {
    if (std::getenv(MODE)) GTEST_SKIP() << "inside the private session";
    EXPECT_EQ(run_in_private_keyring("session", "KeyStoreSession.*"), 0);
}

TEST(KeyStore, AnAbsentServiceReadsAsNoKey) {
    if (std::getenv(MODE)) GTEST_SKIP() << "inside the private session";
    int rc = run({self(), "--gtest_filter=KeyStoreAbsent.*"},
                 {"DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/bus", std::string(MODE) + "=absent"});
    EXPECT_EQ(rc, 0);
}

// A server with a real data folder outside test mode.
struct Site {
    test_support::TempDir dir;
    test_support::FakeApp app{dir.path()};
    std::uint16_t port = *panorama::serve([this](panorama::Request& r) { return panorama::handle_request(app, r); },
                                          panorama::admitted_requests(app));

    Reply call(const std::string& method, const std::string& target, const Json& body = nullptr) {
        return send(port, method, target, page_headers(port), body.is_null() ? std::string() : body.dump());
    }
    Json listed() { return call("GET", "/api/config").json()["aiCredentialProviders"]; }
};

// An application handle outside test mode, for the key store steps alone.
const test_support::FakeApp outside;

TEST(KeyStoreSession, StoreReadRemove) {
    if (!in_mode("session")) GTEST_SKIP() << "runs inside its private D-Bus session";
    ASSERT_FALSE(panorama::read_api_key(outside, "openai", ORIGIN));
    ASSERT_TRUE(panorama::store_api_key(outside, "openai", "sk-first-key", ORIGIN));
    EXPECT_EQ(panorama::read_api_key(outside, "openai", ORIGIN), "sk-first-key");
    ASSERT_TRUE(panorama::store_api_key(outside, "openai", "sk-second-key", ORIGIN));
    EXPECT_EQ(panorama::read_api_key(outside, "openai", ORIGIN), "sk-second-key");
    EXPECT_FALSE(panorama::read_api_key(outside, "qwen", ORIGIN));
    ASSERT_TRUE(panorama::remove_api_key(outside, "openai"));
    EXPECT_FALSE(panorama::read_api_key(outside, "openai", ORIGIN));
    // Removing what is not there is no failure.
    EXPECT_TRUE(panorama::remove_api_key(outside, "openai"));
}

TEST(KeyStoreSession, CredentialRoutes) {
    if (!in_mode("session")) GTEST_SKIP() << "runs inside its private D-Bus session";
    Site site;
    auto seven = site.call("PUT", "/api/ai/credential", Json{{"providerId", "qwen"}, {"apiKey", "1234567"}});
    EXPECT_EQ(seven.message(), "API Key 格式不正确");
    std::string chinese;
    for (int i = 0; i < 400; ++i) chinese += "钥"; // 1,200 bytes in 400 characters
    EXPECT_EQ(site.call("PUT", "/api/ai/credential", Json{{"providerId", "qwen"}, {"apiKey", chinese}}).message(),
              "API Key 格式不正确");
    EXPECT_EQ(site.call("PUT", "/api/ai/credential", Json{{"providerId", "nobody"}, {"apiKey", "12345678"}}).message(),
              "不支持该 AI 服务商");
    EXPECT_FALSE(panorama::read_api_key(site.app, "nobody", ORIGIN));

    std::string thousand(1000, 'k');
    for (int i = 0; i < 2; ++i) {
        auto stored = site.call("PUT", "/api/ai/credential", Json{{"providerId", "qwen"}, {"apiKey", thousand}});
        ASSERT_EQ(stored.status, 200) << stored.body;
        EXPECT_EQ(stored.json(), (Json{{"ok", true}, {"configured", true}}));
    }
    EXPECT_EQ(site.listed(), (Json{"qwen"}));
    EXPECT_EQ(panorama::read_api_key(site.app, "qwen", default_origin("qwen")), thousand);

    auto removed = site.call("DELETE", "/api/ai/credential?providerId=qwen");
    EXPECT_EQ(removed.json(), (Json{{"ok", true}, {"configured", false}}));
    EXPECT_EQ(site.listed(), Json::array());
    EXPECT_FALSE(panorama::read_api_key(site.app, "qwen", default_origin("qwen")));
    // No key stored: still answers and keeps the list clean.
    EXPECT_EQ(site.call("DELETE", "/api/ai/credential?providerId=qwen").status, 200);

    // A configuration that cannot be saved after the key is stored keeps the
    // key.
    test_support::fail_next_replacement_write();
    auto failed = site.call("PUT", "/api/ai/credential", Json{{"providerId", "deepseek"}, {"apiKey", "12345678"}});
    EXPECT_EQ(failed.status, 400);
    EXPECT_TRUE(failed.message().starts_with("无法写入本地数据：")) << failed.body;
    EXPECT_EQ(site.listed(), Json::array());
    EXPECT_EQ(panorama::read_api_key(site.app, "deepseek", default_origin("deepseek")), "12345678");
}

// After the base address moves to another origin, the stored key is not
// sent there: the state says no key is configured, so the page asks again.
TEST(KeyStoreSession, ConfiguredOnlyWithAKeyForTheCurrentAddress) {
    if (!in_mode("session")) GTEST_SKIP() << "runs inside its private D-Bus session";
    Json config = {{"aiCredentialProviders", {"qwen"}}};
    config["ai"] = panorama::public_ai_state(outside, {{"ai", {{"providerId", "qwen"}}}}).value()["settings"];
    ASSERT_TRUE(panorama::store_api_key(outside, "qwen", "sk-qwen-key", default_origin("qwen")));
    EXPECT_EQ(panorama::public_ai_state(outside, config).value()["configured"], true);
    config["ai"]["baseUrl"] = "https://elsewhere.example/v1";
    EXPECT_EQ(panorama::public_ai_state(outside, config).value()["configured"], false);
    config["aiCredentialProviders"] = Json::array();
    config["ai"] = panorama::public_ai_state(outside, {{"ai", {{"providerId", "qwen"}}}}).value()["settings"];
    EXPECT_EQ(panorama::public_ai_state(outside, config).value()["configured"], false);
    ASSERT_TRUE(panorama::remove_api_key(outside, "qwen"));
}

TEST(KeyStoreSession, ALockedCollectionReadsAsNoKey) {
    if (!in_mode("session")) GTEST_SKIP() << "runs inside its private D-Bus session";
    ASSERT_TRUE(panorama::store_api_key(outside, "anthropic", "sk-ant-key", ORIGIN));
    ASSERT_EQ(panorama::read_api_key(outside, "anthropic", ORIGIN), "sk-ant-key");
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
    ASSERT_TRUE(service);
    SecretCollection* collection =
        secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
    ASSERT_TRUE(collection) << (error ? error->message : "");
    GList* objects = g_list_append(nullptr, collection);
    secret_service_lock_sync(service, objects, nullptr, nullptr, &error);
    ASSERT_FALSE(error) << error->message;
    EXPECT_FALSE(panorama::read_api_key(outside, "anthropic", ORIGIN));
    g_list_free(objects);
    g_object_unref(collection);
    g_object_unref(service);
}

TEST(KeyStoreAbsent, NoServiceMeansNoKeyAndAnAccessFailure) {
    if (!in_mode("absent")) GTEST_SKIP() << "runs with an unreachable session bus";
    EXPECT_FALSE(panorama::read_api_key(outside, "openai", ORIGIN));
    auto stored = panorama::store_api_key(outside, "openai", "12345678", ORIGIN);
    ASSERT_FALSE(stored);
    EXPECT_TRUE(stored.error().starts_with("无法访问系统凭据库：")) << stored.error();
    Site site;
    auto removed = site.call("DELETE", "/api/ai/credential?providerId=openai");
    EXPECT_EQ(removed.status, 400);
    EXPECT_TRUE(removed.message().starts_with("无法访问系统凭据库：")) << removed.body;
}

} // namespace
