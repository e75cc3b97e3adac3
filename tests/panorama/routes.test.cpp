// The API routes and the site files through the real server.
#include <fstream>
#include <regex>

#include <gtest/gtest.h>
#include <sodium.h>

#include "client.h"
#include "fixture.h"
#include "floating/settings.h"
#include "surface_material/surface_material.h"

using namespace panorama_test;
using panorama::Json;

namespace {

Reply api(const std::string& method, const std::string& target, const Json& body = nullptr) {
    auto p = real_server_port();
    return send(p, method, target, page_headers(p), body.is_null() ? std::string() : body.dump());
}

TEST(Routes, NotFoundAndHead) {
    TestData data;
    for (auto [method, target] : std::vector<std::pair<std::string, std::string>>{
             {"GET", "/api/config/"}, {"POST", "/api/config"}, {"GET", "/api/Health"}, {"OPTIONS", "/api/health"},
             {"PATCH", "/api/ai/settings"}, {"GET", "/api/"}}) {
        auto reply = api(method, target);
        EXPECT_EQ(reply.status, 404) << method << " " << target;
        EXPECT_EQ(reply.message(), "未找到该本地接口") << method << " " << target;
    }
    auto head = api("HEAD", "/api/health");
    EXPECT_EQ(head.status, 404);
    EXPECT_TRUE(head.body.empty());
    auto health = api("GET", "/api/health");
    EXPECT_EQ(health.headers["content-type"], "application/json; charset=utf-8");
    EXPECT_EQ(health.headers["cache-control"], "no-store");
    EXPECT_EQ(health.body, R"({"ok":true,"service":"quorvan-vael"})");
}

TEST(Routes, SiteFiles) {
    TestData data;
    auto index = panorama::SiteAssets::get("index.html");
    ASSERT_TRUE(index);
    std::string page(reinterpret_cast<const char*>(index->content.data()), index->content.size());
    EXPECT_NE(page.find("<title>Nimbrett待办 · 管理中心</title>"), std::string::npos);
    EXPECT_NE(page.find("lang=\"zh-CN\""), std::string::npos);

    auto p = real_server_port();
    Headers plain = {{"Host", host_of(p)}};
    auto root = send(p, "GET", "/", plain);
    EXPECT_EQ(root.status, 200);
    EXPECT_EQ(root.headers["content-type"], "text/html");
    EXPECT_FALSE(root.has("cache-control"));
    EXPECT_EQ(root.body, page);

    for (auto& entry : panorama::SiteAssets::entries()) {
        std::string path(entry.path);
        auto reply = send(p, "GET", "/" + path, plain);
        std::string expected_type = path.ends_with(".js")    ? "text/javascript"
                                    : path.ends_with(".css") ? "text/css"
                                                             : "text/html";
        EXPECT_EQ(reply.headers["content-type"], expected_type) << path;
        EXPECT_EQ(reply.body.size(), entry.content.size()) << path;
        EXPECT_EQ(entry.last_modified, entry.created);
        ASSERT_TRUE(entry.created);
        std::array<std::uint8_t, 32> digest;
        crypto_hash_sha256(digest.data(), entry.content.data(), entry.content.size());
        EXPECT_EQ(digest, entry.sha256) << path;
        // A backslash counts as a slash.
        std::string backslashed = path;
        std::replace(backslashed.begin(), backslashed.end(), '/', '\\');
        EXPECT_TRUE(panorama::SiteAssets::get(backslashed));
    }
    for (const char* unlisted : {"/missing.png", "/api", "//", "/assets/"}) {
        auto reply = send(p, "GET", unlisted, plain);
        EXPECT_EQ(reply.status, 200) << unlisted;
        EXPECT_EQ(reply.headers["content-type"], "text/html") << unlisted;
        EXPECT_EQ(reply.body, page) << unlisted;
    }
    auto head = send(p, "HEAD", "/", plain);
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.headers["content-type"], "text/html");
    EXPECT_EQ(head.headers["content-length"], std::to_string(page.size()));
    EXPECT_TRUE(head.body.empty());
}

TEST(Routes, ReplaceConfiguration) {
    TestData data;
    auto config = api("GET", "/api/config").json();
    config["workspaceTitle"] = " 我的工作 ";
    auto saved = api("PUT", "/api/config", config);
    ASSERT_EQ(saved.status, 200) << saved.body;
    EXPECT_EQ(saved.json()["workspaceTitle"], "我的工作");
    EXPECT_NE(saved.json()["revision"], config["revision"]);
    EXPECT_EQ(api("GET", "/api/config").json(), saved.json());

    auto again = api("PUT", "/api/config", config);
    EXPECT_EQ(again.status, 409);
    EXPECT_EQ(again.json()["message"], "设置已更新，请重新读取后保存。");
    EXPECT_EQ(again.json()["currentConfig"], saved.json());

    config.erase("revision");
    EXPECT_EQ(api("PUT", "/api/config", config).status, 409);

    Json invalid = saved.json();
    invalid["modules"] = Json::array();
    auto refused = api("PUT", "/api/config", invalid);
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(refused.message(), "模块数量需介于 1 到 12 之间");

    auto p = real_server_port();
    auto bad_json = send(p, "PUT", "/api/config", page_headers(p), "{");
    EXPECT_EQ(bad_json.status, 400);
    EXPECT_EQ(bad_json.message(), "请求内容不是有效 JSON");
}

TEST(Routes, PatchConfiguration) {
    TestData data;
    auto config = api("GET", "/api/config").json();
    Json rename = {{"baseRevision", config["revision"]},
                   {"operations",
                    {{{"kind", "module-field"}, {"id", "module-1"}, {"field", "name"}, {"before", ""}, {"value", "学习"}}}}};
    auto saved = api("PATCH", "/api/config", rename);
    ASSERT_EQ(saved.status, 200) << saved.body;
    EXPECT_EQ(saved.json()["modules"][0]["name"], "学习");
    auto conflict = api("PATCH", "/api/config", rename);
    EXPECT_EQ(conflict.status, 409);
    EXPECT_EQ(conflict.json()["currentConfig"], saved.json());
    EXPECT_EQ(conflict.json()["conflicts"].size(), 1u);
    auto refused = api("PATCH", "/api/config", Json{{"operations", Json::array()}});
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(refused.message(), "缺少配置版本，请重新读取设置");
}

TEST(Routes, AiSettingsAndProviders) {
    TestData data;
    auto state = api("GET", "/api/ai/providers").json();
    EXPECT_EQ(state["configured"], false);
    EXPECT_EQ(state["providers"].size(), 7u);
    EXPECT_EQ(state["settings"]["providerId"], "openai");

    Json previous = api("GET", "/api/config").json()["ai"];
    Json change = {{"providerId", "custom"}, {"model", " llama "}, {"baseUrl", "http://localhost:11434/v1/"}, {"previous", previous}};
    auto no_base = api("PUT", "/api/ai/settings", change);
    EXPECT_EQ(no_base.status, 409);
    EXPECT_EQ(no_base.json()["message"], "AI 设置已在其他窗口更改，当前草稿已保留。");

    change["baseRevision"] = "an old revision is fine";
    auto saved = api("PUT", "/api/ai/settings", change);
    ASSERT_EQ(saved.status, 200) << saved.body;
    EXPECT_EQ(saved.json()["settings"],
              (Json{{"providerId", "custom"}, {"model", "llama"}, {"baseUrl", "http://localhost:11434/v1"}}));
    // `previous` no longer matches.
    EXPECT_EQ(api("PUT", "/api/ai/settings", change).status, 409);

    change["baseUrl"] = "http://example.com/v1";
    auto plain_http = api("PUT", "/api/ai/settings", change);
    EXPECT_EQ(plain_http.status, 400);
    EXPECT_EQ(plain_http.message(), "API 地址必须使用 HTTPS");
}

TEST(Routes, SnapshotCarriesTheLauncherReduceMotion) {
    TestData data;
    EXPECT_EQ(api("GET", "/api/snapshot").json()["uiPreferences"], (Json{{"reduceMotion", false}}));
    floating::LauncherSettings settings;
    settings.reduce_motion = true;
    ASSERT_TRUE(floating::write_settings(shared_app(), settings));
    auto full = api("GET", "/api/snapshot").json();
    EXPECT_EQ(full["uiPreferences"], (Json{{"reduceMotion", true}}));
    auto unchanged = api("GET", "/api/snapshot?since=" + full["revision"].get<std::string>()).json();
    EXPECT_EQ(unchanged["uiPreferences"], (Json{{"reduceMotion", true}}));

    std::ofstream(data.path() / "floating.json", std::ios::trunc) << "{\"side\": ";
    auto malformed = api("GET", "/api/snapshot");
    EXPECT_EQ(malformed.status, 400);
    EXPECT_TRUE(malformed.message().starts_with("悬浮入口配置格式错误：")) << malformed.body;
}

TEST(Routes, ConfiguredOnlyFromTheListOfStoredKeys) {
    TestData data;
    ASSERT_EQ(api("GET", "/api/config").status, 200);
    // A result made with a key that has since been removed proves nothing.
    std::ofstream(data.vael() / "ai-results.json")
        << R"({"analyses":{"p:2026":{"providerId":"openai"}},"classifications":{}})";
    EXPECT_EQ(api("GET", "/api/ai/providers").json()["configured"], false);
    auto config = api("GET", "/api/config").json();
    config["aiCredentialProviders"] = {"openai"};
    ASSERT_EQ(api("PUT", "/api/config", config).status, 200);
    EXPECT_EQ(api("GET", "/api/ai/providers").json()["configured"], true);
}

TEST(Routes, CredentialsInTestModeNeverReachTheKeyStore) {
    TestData data;
    auto store = api("PUT", "/api/ai/credential", Json{{"providerId", "openai"}, {"apiKey", "short"}});
    EXPECT_EQ(store.status, 400);
    EXPECT_EQ(store.message(), "隔离测试模式不保存系统凭据");
    auto remove = api("DELETE", "/api/ai/credential?providerId=openai");
    EXPECT_EQ(remove.status, 400);
    EXPECT_EQ(remove.message(), "隔离测试模式不修改系统凭据");
    EXPECT_FALSE(panorama::read_api_key(
        shared_app(), "openai", panorama::origin_of(panorama::providers()[0]["defaultBaseUrl"].get<std::string>())));
}

TEST(Routes, ClaimTransientSurface) {
    TestData data;
    shared_app().clear_events();
    auto claimed = api("POST", "/api/ui/claim-transient", Json{{"owner", "module-menu"}});
    EXPECT_EQ(claimed.json(), (Json{{"ok", true}}));
    auto events = shared_app().events_named("transient-surface-opened");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].payload, "module-menu");
    EXPECT_EQ(api("POST", "/api/ui/claim-transient", Json{{"owner", 3}}).message(), "菜单标识无效");
    EXPECT_EQ(api("POST", "/api/ui/claim-transient", Json{{"owner", std::string(201, 'o')}}).message(), "菜单标识无效");
}

TEST(Routes, CloseReplyChecksItsFieldsInOrderBeforeAnyWindowIsTouched) {
    TestData data;
    const std::pair<Json, const char*> cases[] = {
        {Json{{"requestId", "r"}, {"allowClose", true}}, "关闭窗口标识不正确"},
        {Json{{"windowLabel", 7}, {"requestId", 1}, {"allowClose", "yes"}}, "关闭窗口标识不正确"},
        {Json{{"windowLabel", "vael-management-home"}, {"allowClose", true}}, "关闭请求标识不正确"},
        {Json{{"windowLabel", "vael-management-home"}, {"requestId", "r"}, {"allowClose", "true"}}, "关闭回应格式不正确"},
        {Json{{"windowLabel", "vael-detail-note-x"}, {"requestId", "r"}, {"allowClose", true}}, "无效的管理窗口"},
    };
    for (const auto& [body, message] : cases) {
        auto reply = api("POST", "/api/management/close-reply", body);
        EXPECT_EQ(reply.status, 400) << body.dump();
        EXPECT_EQ(reply.message(), message) << body.dump();
    }
}

TEST(Routes, SurfaceMaterialOfTheActiveSource) {
    TestData data;
    auto state = std::make_shared<surface_material::SurfaceState>([](void*, const char*) { return true; });
    shared_app().manage(state);
    auto daily = api("GET", "/api/ui/surface-material");
    EXPECT_EQ(daily.status, 200);
    EXPECT_EQ(daily.headers["content-type"], "application/json; charset=utf-8");
    EXPECT_EQ(daily.body, R"({"componentId":"daily-default","glass":true,"light":false,"opacity":0.3,"revision":0})");

    (void)state->with([](surface_material::SurfaceRegistry& r) { return r.publish({"p", false, true, 0.6, 0}, true); });
    EXPECT_EQ(api("GET", "/api/ui/surface-material").body,
              R"({"componentId":"p","glass":false,"light":true,"opacity":0.6,"revision":1})");

    (void)state->with([](surface_material::SurfaceRegistry& r) { r.active = "gone"; });
    auto missing = api("GET", "/api/ui/surface-material");
    EXPECT_EQ(missing.status, 400);
    EXPECT_EQ(missing.message(), "没有找到组件：gone");
    EXPECT_EQ(api("POST", "/api/ui/surface-material").status, 404);
}

TEST(Start, AnswersTheBaseAddressOrTheConfigurationFailure) {
    test_support::FakeApp app;
    TestData data(app);
    std::filesystem::create_directories(data.vael());
    std::ofstream(data.vael() / "site-config.json") << R"({"modules":[]})";
    EXPECT_EQ(panorama::start(app).error(), "模块数量需介于 1 到 12 之间");

    std::filesystem::remove(data.vael() / "site-config.json");
    auto base = panorama::start(app);
    ASSERT_TRUE(base) << base.error();
    std::smatch port;
    ASSERT_TRUE(std::regex_match(*base, port, std::regex(R"(http://127\.0\.0\.1:(\d+)/)"))) << *base;
    auto p = static_cast<std::uint16_t>(std::stoi(port[1]));
    EXPECT_EQ(send(p, "GET", "/api/health", page_headers(p)).status, 200);
}

} // namespace
