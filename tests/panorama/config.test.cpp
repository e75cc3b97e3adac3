// The workspace configuration: its default, validation, revision, files and
// locks.
#include <algorithm>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "fixture.h"
#include "support/atomic_file.h"
#include "support/folder_sync_fault.h"

using namespace panorama_test;
using panorama::Json;

namespace {


std::string read_text(const std::filesystem::path& path) { return *support::read_file(path); }

TEST(DefaultConfig, Is906BytesAndCreatedByTheFirstRead) {
    EXPECT_EQ(panorama::default_config_text().size(), 906u);
    test_support::FakeApp app;
    TestData data(app);
    auto config = panorama::read_config(app);
    ASSERT_TRUE(config) << config.error();
    EXPECT_EQ(read_text(data.vael() / "site-config.json"), panorama::default_config_text() + "\n");
    EXPECT_EQ((*config)["modules"].size(), 6u);
    EXPECT_EQ((*config)["ai"], (Json{{"providerId", "openai"}, {"model", "gpt-5.6"}, {"baseUrl", "https://api.openai.com/v1"}}));
    EXPECT_EQ((*config)["revision"].get<std::string>().size(), 64u);
    EXPECT_FALSE(config->contains("analysisDrafts"));

    // The first save writes the pretty, sorted form; the revision stays.
    auto saved = panorama::save_config_unlocked(app, *config);
    ASSERT_TRUE(saved);
    EXPECT_EQ((*saved)["revision"], (*config)["revision"]);
    Json stored = *config;
    stored.erase("revision");
    EXPECT_EQ(read_text(data.vael() / "site-config.json"), stored.dump(2) + "\n");
}

struct ValidationCase {
    const char* name;
    std::function<void(Json&)> change;
    std::string error; // empty: passes
};

TEST(ValidateConfig, Table) {
    auto module = [](Json& c, int i) -> Json& { return c["modules"][i]; };
    std::string zh30, zh31;
    for (int i = 0; i < 30; ++i) zh30 += "字";
    zh31 = zh30 + "字";
    std::vector<ValidationCase> cases = {
        {"not an object", [](Json& c) { c = Json::array(); }, "配置格式不正确"},
        {"title missing", [](Json& c) { c.erase("workspaceTitle"); }, ""},
        {"title of spaces", [](Json& c) { c["workspaceTitle"] = "   "; }, "页面标题需为 1–30 个字"},
        {"title of 30 Chinese characters", [&](Json& c) { c["workspaceTitle"] = zh30; }, ""},
        {"title of 31 Chinese characters", [&](Json& c) { c["workspaceTitle"] = zh31; }, "页面标题需为 1–30 个字"},
        {"modules missing", [](Json& c) { c.erase("modules"); }, "配置格式不正确"},
        {"no modules", [](Json& c) { c["modules"] = Json::array(); }, "模块数量需介于 1 到 12 之间"},
        {"13 modules",
         [](Json& c) {
             for (int i = 7; i <= 13; ++i) c["modules"].push_back({{"id", "m" + std::to_string(i)}});
         },
         "模块数量需介于 1 到 12 之间"},
        {"module not an object", [](Json& c) { c["modules"][1] = 3; }, "模块配置格式不正确"},
        {"empty id", [&](Json& c) { module(c, 1)["id"] = ""; }, "模块标识不能重复"},
        {"repeated id", [&](Json& c) { module(c, 1)["id"] = "module-1"; }, "模块标识不能重复"},
        {"numeric id", [&](Json& c) { module(c, 1)["id"] = 2; }, "模块标识不能重复"},
        {"21-character name in the third module",
         [&](Json& c) { module(c, 2)["name"] = std::string(21, 'n'); }, "第 3 个模块名称不能超过 20 个字"},
        {"20-character name with spaces", [&](Json& c) { module(c, 2)["name"] = "  " + std::string(20, 'n') + " "; }, ""},
        {"81-character description", [&](Json& c) { module(c, 0)["description"] = std::string(81, 'd'); },
         "第 1 个模块定位不能超过 80 个字"},
        {"501-character contents", [&](Json& c) { module(c, 5)["contents"] = std::string(501, 'c'); },
         "第 6 个模块包含内容不能超过 500 个字"},
        {"disabled null", [&](Json& c) { module(c, 0)["disabled"] = nullptr; }, "模块配置字段格式不正确"},
        {"goals a list", [&](Json& c) { module(c, 0)["goals"] = Json::array(); }, "模块配置字段格式不正确"},
        {"goal year 2101", [&](Json& c) { module(c, 0)["goals"]["2101"] = "x"; }, "年度目标格式不正确"},
        {"goal value a number", [&](Json& c) { module(c, 0)["goals"]["2026"] = 1; }, "年度目标格式不正确"},
        {"goal 2026 empty", [&](Json& c) { module(c, 0)["goals"]["2026"] = ""; }, ""},
        {"goal key with plus sign", [&](Json& c) { module(c, 0)["goals"]["+2026"] = "x"; }, "年度目标格式不正确"},
        {"goal key with leading zero", [&](Json& c) { module(c, 0)["goals"]["02026"] = "x"; }, "年度目标格式不正确"},
        {"goal of 241 characters", [&](Json& c) { module(c, 0)["goals"]["2030"] = std::string(241, 'g'); },
         "年度目标格式不正确"},
        {"focus year 2026.0", [&](Json& c) { module(c, 0)["focusYears"] = Json::parse("[2026.0]"); }, "年度重点格式不正确"},
        {"focus year 2025", [&](Json& c) { module(c, 0)["focusYears"] = {2025}; }, "年度重点格式不正确"},
        {"focus year twice", [&](Json& c) { module(c, 0)["focusYears"] = {2030, 2030}; }, ""},
        {"assignments a list", [](Json& c) { c["assignments"] = Json::array(); }, "项目归属格式不正确"},
        {"empty annual draft", [](Json& c) { c["analysisDrafts"] = {{"annual", ""}}; }, ""},
        {"unknown draft", [](Json& c) { c["analysisDrafts"] = {{"other", ""}}; }, "分析草稿格式不正确"},
        {"review draft null", [](Json& c) { c["analysisDrafts"] = {{"review", nullptr}}; }, "分析草稿格式不正确"},
        {"draft of 1201 characters", [](Json& c) { c["analysisDrafts"] = {{"review", std::string(1201, 'r')}}; },
         "分析草稿格式不正确"},
        {"ai invalid", [](Json& c) { c["ai"] = {{"providerId", "OpenAI"}}; }, "不支持该 AI 服务商"},
    };
    for (auto& c : cases) {
        Json config = Json::parse(panorama::default_config_text());
        c.change(config);
        auto result = panorama::validate_config(config);
        if (c.error.empty())
            EXPECT_TRUE(result) << c.name << ": " << (result ? "" : result.error());
        else
            EXPECT_EQ(result ? std::string("passed") : result.error(), c.error) << c.name;
    }
}

TEST(ValidateConfig, Normalises) {
    Json config = Json::parse(panorama::default_config_text());
    config["workspaceTitle"] = nullptr;
    config["modules"][0] = {{"id", "a"}, {"name", " 名称 "}, {"order", 7}, {"extra", {1, 2}}};
    config["modules"][1].erase("disabled");
    config["aiCredentialProviders"] = {"qwen", "openai", "qwen", "nobody", 3};
    config["revision"] = "stale";
    config["custom"] = {{"kept", true}};
    config.erase("ai");
    auto valid = panorama::validate_config(config);
    ASSERT_TRUE(valid) << valid.error();
    auto& first = (*valid)["modules"][0];
    EXPECT_EQ((*valid)["workspaceTitle"], "工作模块");
    EXPECT_EQ(first["name"], "名称");
    EXPECT_EQ(first["order"], 0);
    EXPECT_EQ(first["disabled"], false);
    EXPECT_EQ(first["goals"], Json::object());
    EXPECT_EQ(first["focusYears"], Json::array());
    EXPECT_EQ(first["extra"], (Json{1, 2}));
    EXPECT_EQ((*valid)["modules"][1]["disabled"], false);
    EXPECT_EQ((*valid)["aiCredentialProviders"], (Json{"openai", "qwen"}));
    EXPECT_EQ((*valid)["custom"], (Json{{"kept", true}}));
    EXPECT_EQ((*valid)["ai"]["providerId"], "openai");
    EXPECT_EQ((*valid)["revision"], "stale"); // untouched by validation
    // Idempotent.
    EXPECT_EQ(*panorama::validate_config(*valid), *valid);
}

TEST(Sha, CanonicalText) {
    // The hash of the two-character text [].
    EXPECT_EQ(panorama::sha(Json::array()), "4f53cda18c2baa0c0354bb5f9a3ecbe5ed12ab4d8e11ba873c2f11161202b945");
    EXPECT_EQ(Json::parse(R"({"b":1,"a":[1.0,"/\u00e9\u0001\n"]})").dump(),
              "{\"a\":[1.0,\"/\xC3\xA9\\u0001\\n\"],\"b\":1}");
    EXPECT_EQ(panorama::sha(Json::parse(R"({"b":1,"a":2})")), panorama::sha(Json::parse(R"({ "a" : 2 ,"b":1 })")));
    EXPECT_NE(panorama::sha(Json::parse("2026")), panorama::sha(Json::parse("2026.0")));
}

TEST(Revision, StableUnderMemberOrderAndWhiteSpace) {
    test_support::FakeApp app;
    TestData data(app);
    auto first = panorama::read_config(app);
    ASSERT_TRUE(first);
    EXPECT_EQ((*panorama::read_config(app))["revision"], (*first)["revision"]);

    // The same content, reordered and re-spaced by hand.
    Json stored = *first;
    stored.erase("revision");
    std::string reordered = "{\n\n \"ai\" :" + stored["ai"].dump(4) + ",\"workspaceTitle\":\"工作模块\",\t\"modules\":" +
                            stored["modules"].dump(1) + ", \"assignments\":{}, \"aiCredentialProviders\":[ ] }";
    std::ofstream(data.vael() / "site-config.json") << reordered;
    EXPECT_EQ((*panorama::read_config(app))["revision"], (*first)["revision"]);

    // A stored revision member is ignored.
    stored["revision"] = "0000";
    std::ofstream(data.vael() / "site-config.json", std::ios::trunc) << stored.dump();
    EXPECT_EQ((*panorama::read_config(app))["revision"], (*first)["revision"]);

    stored["modules"][0]["name"] = "变化";
    std::ofstream(data.vael() / "site-config.json", std::ios::trunc) << stored.dump();
    EXPECT_NE((*panorama::read_config(app))["revision"], (*first)["revision"]);
}

TEST(JsonFiles, DamagedFilesAreNeverReplaced) {
    test_support::FakeApp app;
    TestData data(app);
    auto path = data.vael() / "site-config.json";
    std::filesystem::create_directories(data.vael());
    for (std::string text : {"", "{\"modules\": ["}) {
        std::ofstream(path, std::ios::trunc) << text;
        auto read = panorama::read_config(app);
        ASSERT_FALSE(read);
        EXPECT_TRUE(read.error().starts_with("本地配置格式不正确：")) << read.error();
        EXPECT_NE(read.error().find("第 1 行第"), std::string::npos) << read.error();
        EXPECT_EQ(read_text(path), text);
    }
    // Not UTF-8: a read failure, not a format one.
    std::ofstream(path, std::ios::trunc) << "{\"workspaceTitle\":\"\xFF\"}";
    auto binary = panorama::read_config(app);
    ASSERT_FALSE(binary);
    EXPECT_TRUE(binary.error().starts_with("无法读取本地配置：")) << binary.error();
    EXPECT_EQ(read_text(path), "{\"workspaceTitle\":\"\xFF\"}");

    std::filesystem::remove(path);
    std::filesystem::create_directory(path);
    auto folder = panorama::read_config(app);
    ASSERT_FALSE(folder);
    EXPECT_TRUE(folder.error().starts_with("无法初始化本地配置：")) << folder.error();
}

TEST(JsonFiles, FolderComesBackAndLeftoverTemporaryIsReplaced) {
    test_support::FakeApp app;
    TestData data(app);
    ASSERT_TRUE(panorama::read_config(app));
    std::filesystem::remove_all(data.vael());
    auto again = panorama::read_config(app);
    ASSERT_TRUE(again);
    EXPECT_EQ(read_text(data.vael() / "site-config.json"), panorama::default_config_text() + "\n");

    // A file at the earlier fixed temporary name is not ours: left alone.
    std::ofstream(data.vael() / "site-config.json.tmp") << "half";
    ASSERT_TRUE(panorama::read_config(app));
    ASSERT_TRUE(panorama::save_config_unlocked(app, *again));
    EXPECT_EQ(read_text(data.vael() / "site-config.json.tmp"), "half");
}

TEST(JsonFiles, WriteAtomicFailuresLeaveTheTarget) {
    test_support::TempDir dir;
    auto target = dir.path() / "site-config.json";
    ASSERT_TRUE(panorama::write_atomic(target, Json{{"b", Json::array()}, {"a", Json::object()}}));
    EXPECT_EQ(read_text(target), "{\n  \"a\": {},\n  \"b\": []\n}\n");

    // The write fails: the target stays.
    test_support::fail_next_replacement_write();
    auto blocked = panorama::write_atomic(target, Json::object());
    ASSERT_FALSE(blocked);
    EXPECT_TRUE(blocked.error().starts_with("无法写入本地数据：")) << blocked.error();
    EXPECT_EQ(read_text(target), "{\n  \"a\": {},\n  \"b\": []\n}\n");

    // The rename fails: no temporary file is left.
    auto folder_target = dir.path() / "ai-results.json";
    std::filesystem::create_directories(folder_target / "inside");
    auto refused = panorama::write_atomic(folder_target, Json::object());
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().starts_with("无法保存本地数据：")) << refused.error();
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()), 2);
}

TEST(JsonFiles, AFolderThatCannotBeFlushedAfterTheRenameStillSaves) {
    test_support::TempDir dir;
    auto target = dir.path() / "site-config.json";
    testing::internal::CaptureStderr();
    {
        test_support::FolderSyncFault fault;
        // Created from the default text, then replaced.
        auto created = panorama::read_json_file(target, "{}");
        EXPECT_TRUE(created) << created.error();
        auto written = panorama::write_atomic(target, Json{{"a", 1}});
        EXPECT_TRUE(written) << written.error();
    }
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(read_text(target), "{\n  \"a\": 1\n}\n");
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 2) << err;
}

TEST(JsonFiles, OutsideTestModeTheFolderIsInTheApplicationFolder) {
    test_support::TempDir dir;
    test_support::FakeApp app(dir.path());
    auto folder = panorama::data_dir(app);
    ASSERT_TRUE(folder);
    EXPECT_EQ(*folder, dir.path() / "vael");
    test_support::FakeApp homeless;
    EXPECT_EQ(panorama::data_dir(homeless).error(), "无法确定应用数据目录：找不到主目录（HOME 未设置）");
}

TEST(WriteLockDeathTest, AHolderThatThrowsBreaksTheLockForGood) {
    EXPECT_EXIT(
        {
            test_support::FakeApp app;
            try {
                auto guard = panorama::config_write(app).lock("配置写入锁不可用");
                if (guard) throw std::runtime_error("boom");
            } catch (const std::runtime_error&) {
            }
            auto write = panorama::config_write(app).lock("配置写入锁不可用");
            auto read = panorama::config_write(app).lock("配置读取锁不可用");
            bool ok = !write && write.error() == "配置写入锁不可用" && !read && read.error() == "配置读取锁不可用" &&
                      panorama::results_write(app).lock("x").has_value();
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(WriteLock, TwoUpdatesNeverInterleave) {
    test_support::FakeApp app;
    TestData data(app);
    ASSERT_TRUE(panorama::read_config(app));
    // Each thread adds one module under the lock; no update may be lost.
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            auto guard = panorama::config_write(app).lock("配置写入锁不可用");
            auto current = panorama::read_config_unlocked(app);
            (*current)["modules"].push_back({{"id", "t" + std::to_string(t)}});
            ASSERT_TRUE(panorama::save_config_unlocked(app, *current));
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ((*panorama::read_config(app))["modules"].size(), 10u);
}

} // namespace
