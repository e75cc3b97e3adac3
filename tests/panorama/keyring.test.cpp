// The key store against a real Secret Service: the test runs itself again
// inside a private D-Bus session with an unlocked keyring of its own, so the
// user's keyring is never touched.
#include <cstdlib>
#include <fstream>
#include <spawn.h>
#include <sys/wait.h>

#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include "client.h"
#include "fixture.h"

extern char** environ;

using namespace panorama_test;
using panorama::Json;

namespace {

constexpr const char* MODE = "QV_PANORAMA_KEYRING";

bool in_mode(const char* mode) {
    const char* value = std::getenv(MODE);
    return value && std::string(value) == mode;
}

int run(std::vector<std::string> args, const std::vector<std::string>& env) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_text = env;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        bool replaced = false;
        for (auto& mine : env)
            replaced = replaced || entry.starts_with(mine.substr(0, mine.find('=') + 1));
        if (!replaced) env_text.push_back(entry);
    }
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string self() { return std::filesystem::read_symlink("/proc/self/exe").string(); }

TEST(KeyStore, AgainstARealSecretService) {
    if (std::getenv(MODE)) GTEST_SKIP() << "inside the private session";
    test_support::TempDir home;
    std::vector<std::string> env = {"HOME=" + home.path().string(), "XDG_DATA_HOME=" + (home.path() / "data").string(),
                                    "XDG_RUNTIME_DIR=" + home.path().string(), std::string(MODE) + "=session"};
    int rc = run({"dbus-run-session", "--", "sh", "-c",
                  "echo -n test | gnome-keyring-daemon --unlock --components=secrets >/dev/null && "
                  "exec \"$0\" --gtest_filter='KeyStoreSession.*'",
                  self()},
                 env);
    EXPECT_EQ(rc, 0);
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
    std::uint16_t port = *panorama::serve([this](panorama::Request& r) { return panorama::handle_request(app, r); });

    Reply call(const std::string& method, const std::string& target, const Json& body = nullptr) {
        return send(port, method, target, page_headers(port), body.is_null() ? std::string() : body.dump());
    }
    Json listed() { return call("GET", "/api/config").json()["aiCredentialProviders"]; }
};

// An application handle outside test mode, for the key store steps alone.
const test_support::FakeApp outside;

TEST(KeyStoreSession, StoreReadRemove) {
    if (!in_mode("session")) GTEST_SKIP() << "runs inside its private D-Bus session";
    ASSERT_FALSE(panorama::read_api_key(outside, "openai"));
    ASSERT_TRUE(panorama::store_api_key(outside, "openai", "sk-first-key"));
    EXPECT_EQ(panorama::read_api_key(outside, "openai"), "sk-first-key");
    ASSERT_TRUE(panorama::store_api_key(outside, "openai", "sk-second-key"));
    EXPECT_EQ(panorama::read_api_key(outside, "openai"), "sk-second-key");
    EXPECT_FALSE(panorama::read_api_key(outside, "qwen"));
    ASSERT_TRUE(panorama::remove_api_key(outside, "openai"));
    EXPECT_FALSE(panorama::read_api_key(outside, "openai"));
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
    EXPECT_FALSE(panorama::read_api_key(site.app, "nobody"));

    std::string thousand(1000, 'k');
    for (int i = 0; i < 2; ++i) {
        auto stored = site.call("PUT", "/api/ai/credential", Json{{"providerId", "qwen"}, {"apiKey", thousand}});
        ASSERT_EQ(stored.status, 200) << stored.body;
        EXPECT_EQ(stored.json(), (Json{{"ok", true}, {"configured", true}}));
    }
    EXPECT_EQ(site.listed(), (Json{"qwen"}));
    EXPECT_EQ(panorama::read_api_key(site.app, "qwen"), thousand);

    auto removed = site.call("DELETE", "/api/ai/credential?providerId=qwen");
    EXPECT_EQ(removed.json(), (Json{{"ok", true}, {"configured", false}}));
    EXPECT_EQ(site.listed(), Json::array());
    EXPECT_FALSE(panorama::read_api_key(site.app, "qwen"));
    // No key stored: still answers and keeps the list clean.
    EXPECT_EQ(site.call("DELETE", "/api/ai/credential?providerId=qwen").status, 200);

    // A configuration that cannot be saved takes the new key away again.
    std::ofstream(site.dir.path() / "vael" / "site-config.json", std::ios::trunc) << "{";
    auto failed = site.call("PUT", "/api/ai/credential", Json{{"providerId", "deepseek"}, {"apiKey", "12345678"}});
    EXPECT_EQ(failed.status, 400);
    EXPECT_TRUE(failed.message().starts_with("本地配置格式不正确：")) << failed.body;
    EXPECT_FALSE(panorama::read_api_key(site.app, "deepseek"));
}

TEST(KeyStoreSession, ALockedCollectionReadsAsNoKey) {
    if (!in_mode("session")) GTEST_SKIP() << "runs inside its private D-Bus session";
    ASSERT_TRUE(panorama::store_api_key(outside, "anthropic", "sk-ant-key"));
    ASSERT_EQ(panorama::read_api_key(outside, "anthropic"), "sk-ant-key");
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
    ASSERT_TRUE(service);
    SecretCollection* collection =
        secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
    ASSERT_TRUE(collection) << (error ? error->message : "");
    GList* objects = g_list_append(nullptr, collection);
    secret_service_lock_sync(service, objects, nullptr, nullptr, &error);
    ASSERT_FALSE(error) << error->message;
    EXPECT_FALSE(panorama::read_api_key(outside, "anthropic"));
    g_list_free(objects);
    g_object_unref(collection);
    g_object_unref(service);
}

TEST(KeyStoreAbsent, NoServiceMeansNoKeyAndAnAccessFailure) {
    if (!in_mode("absent")) GTEST_SKIP() << "runs with an unreachable session bus";
    EXPECT_FALSE(panorama::read_api_key(outside, "openai"));
    auto stored = panorama::store_api_key(outside, "openai", "12345678");
    ASSERT_FALSE(stored);
    EXPECT_TRUE(stored.error().starts_with("无法访问系统凭据库：")) << stored.error();
    Site site;
    auto removed = site.call("DELETE", "/api/ai/credential?providerId=openai");
    EXPECT_EQ(removed.status, 400);
    EXPECT_TRUE(removed.message().starts_with("无法访问系统凭据库：")) << removed.body;
}

} // namespace
