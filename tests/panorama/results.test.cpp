// Cleaning model answers and the results file.
#include <fstream>

#include <gtest/gtest.h>

#include "fixture.h"
#include "storage/storage.h"
#include "support/atomic_file.h"

using namespace panorama_test;
using panorama::Json;

namespace {

const Json MODULES = Json::array({{{"id", "m1"}}, {{"id", "m2"}}});

std::expected<Json, std::string> clean(const char* section, const Json& answer) {
    return panorama::validate_ai_result(section, answer, MODULES);
}

std::string repeat(const std::string& piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
}

TEST(ValidateAiResult, Refusals) {
    struct Case {
        const char* section;
        Json answer;
        const char* message;
    };
    std::vector<Case> cases = {
        {"analyses", Json::array(), "模型返回格式不正确"},
        {"analyses", "text", "模型返回格式不正确"},
        {"classifications", {{"summary", "s"}}, "AI 未返回有效的reason，请重新分析"},
        {"analyses", {{"summary", " \n "}}, "AI 未返回有效的summary，请重新分析"},
        {"weekly", {{"summary", "s"}}, "未知的 AI 结果类型"},
        {"analyses", {{"summary", "s"}, {"risks", nullptr}}, "AI 返回的 risks 格式不正确，请重新分析"},
        {"annualAnalyses", {{"summary", "s"}, {"gaps", {"a", nullptr}}}, "AI 返回的 gaps 内容格式不正确"},
        {"classifications", {{"reason", "r"}, {"confidence", "0.9"}}, "AI 返回的信心度格式不正确"},
        {"classifications", {{"reason", "r"}, {"confidence", nullptr}}, "AI 返回的信心度格式不正确"},
    };
    for (auto& c : cases) EXPECT_EQ(clean(c.section, c.answer).error(), c.message) << c.answer;
}

TEST(ValidateAiResult, TextsAndLists) {
    Json list = Json::array();
    for (int i = 0; i < 9; ++i) list.push_back("第" + std::to_string(i) + "条");
    list.push_back(42); // past the eighth: never looked at
    auto cleaned = clean("periodReviews", {{"summary", " " + repeat("字", 3000) + " "},
                                           {"moduleResults", list},
                                           {"deviations", {repeat("偏", 2000), " ", "", "b", "c", " d ", "e", "f"}},
                                           {"extra", {{"kept", true}}}});
    ASSERT_TRUE(cleaned) << cleaned.error();
    EXPECT_EQ((*cleaned)["summary"], repeat("字", 2500));
    EXPECT_EQ((*cleaned)["moduleResults"].size(), 8u);
    EXPECT_EQ((*cleaned)["deviations"], (Json{repeat("偏", 1800), "b", "c", "d", "e", "f"}));
    EXPECT_EQ((*cleaned)["focusAlignment"], Json::array());
    EXPECT_EQ((*cleaned)["extra"], (Json{{"kept", true}}));
}

TEST(ValidateAiResult, Classification) {
    struct Case {
        Json answer;
        Json module_id, alternative, confidence;
        bool needs_review;
    };
    std::vector<Case> cases = {
        {{{"moduleId", "m1"}, {"confidence", 0.65}, {"needsReview", false}}, "m1", nullptr, 0.65, false},
        {{{"moduleId", "m1"}, {"confidence", 0.64}, {"needsReview", false}}, "m1", nullptr, 0.64, true},
        {{{"moduleId", "elsewhere"}, {"confidence", 0.9}, {"needsReview", false}}, nullptr, nullptr, 0.9, true},
        {{{"moduleId", "m1"}, {"confidence", 1.7}, {"needsReview", false}}, "m1", nullptr, 1, false},
        {{{"moduleId", "m1"}, {"confidence", -0.3}, {"needsReview", false}}, "m1", nullptr, 0, true},
        {{{"moduleId", "m1"}, {"needsReview", false}}, "m1", nullptr, 0, true},
        {{{"moduleId", "m1"}, {"confidence", 0.9}, {"needsReview", "false"}}, "m1", nullptr, 0.9, true},
        {{{"moduleId", "m1"}, {"alternativeModuleId", "m1"}, {"confidence", 0.9}}, "m1", nullptr, 0.9, true},
        {{{"moduleId", "x"}, {"alternativeModuleId", "m2"}, {"confidence", 0.9}}, nullptr, "m2", 0.9, true},
    };
    for (auto& c : cases) {
        Json answer = c.answer;
        answer["reason"] = "理由";
        answer["summary"] = "也留下";
        auto cleaned = clean("classifications", answer);
        ASSERT_TRUE(cleaned) << cleaned.error();
        EXPECT_EQ((*cleaned)["moduleId"], c.module_id) << answer;
        EXPECT_EQ((*cleaned)["alternativeModuleId"], c.alternative) << answer;
        EXPECT_EQ((*cleaned)["confidence"], c.confidence) << answer;
        EXPECT_EQ((*cleaned)["needsReview"], c.needs_review) << answer;
        EXPECT_EQ((*cleaned)["evidence"], Json::array());
        EXPECT_EQ((*cleaned)["summary"], "也留下");
    }
}

struct Results {
    test_support::FakeApp app;
    TestData data{app};
    std::filesystem::path file = data.vael() / "ai-results.json";
    void write(const std::string& text) {
        std::filesystem::create_directories(data.vael());
        std::ofstream(file, std::ios::trunc) << text;
    }
    std::string text() { return *support::read_file(file); }
};

TEST(ResultsStore, MissingFileAndMissingSections) {
    Results r;
    auto empty = panorama::get_launcher_ai_results(r.app);
    ASSERT_TRUE(empty) << empty.error();
    EXPECT_EQ(*empty, Json::parse(panorama::RESULTS_DEFAULT_TEXT));
    EXPECT_EQ(r.text(), std::string(panorama::RESULTS_DEFAULT_TEXT) + "\n");

    r.write(R"({"classifications":{},"note":"kept","analyses":{"old:2026":{"summary":"旧"}}})");
    EXPECT_EQ((*panorama::read_results_checked(r.app))["periodReviews"], Json::object());
    EXPECT_FALSE(r.text().contains("periodReviews")); // reading writes nothing

    ASSERT_TRUE(panorama::save_result(r.app, "analyses", "p:2026", {{"summary", "新"}}));
    ASSERT_TRUE(panorama::save_result(r.app, "analyses", "p:2026", {{"summary", "更新"}}));
    auto saved = Json::parse(r.text());
    EXPECT_EQ(saved["note"], "kept");
    EXPECT_EQ(saved["analyses"], (Json{{"old:2026", {{"summary", "旧"}}}, {"p:2026", {{"summary", "更新"}}}}));
    EXPECT_EQ(saved["annualAnalyses"], Json::object());
}

TEST(ResultsStore, DamagedFilesBlockReadingAndSavingAndStayUntouched) {
    Results r;
    const std::string damaged = R"({"analyses":[],"classifications":{}})";
    r.write(damaged);
    const char* message = "已保存的 analyses 分类格式不正确，原文件未改动";
    EXPECT_EQ(panorama::get_launcher_ai_results(r.app).error(), message);
    EXPECT_EQ(panorama::save_result(r.app, "classifications", "p:2026", Json::object()).error(), message);
    EXPECT_EQ(r.text(), damaged);

    // The results route answers with the damage repaired in the answer only.
    auto answered = panorama::results_with_freshness(r.app);
    ASSERT_TRUE(answered) << answered.error();
    EXPECT_EQ((*answered)["analyses"], Json::object());
    EXPECT_EQ((*answered)["formatIssueCount"], 1);
    EXPECT_EQ(r.text(), damaged);

    r.write("[]");
    EXPECT_EQ(panorama::results_with_freshness(r.app).error(), "已保存的分析结果格式不正确，原文件未改动");
    EXPECT_EQ(panorama::get_launcher_ai_results(r.app).error(), "已保存的分析结果格式不正确，原文件未改动");
}

TEST(ResultsStore, FreshnessOfRecordsThatCannotBeRebuilt) {
    Results r;
    r.write(R"({"classifications":{"gone:2026":{"projectId":"gone","year":2026,"inputHash":"x"}},
                "analyses":{"nohash:2026":{"projectId":"nohash"}},
                "annualAnalyses":{"2026:0":{"year":2026,"inputHash":"x"}},
                "periodReviews":{"bad":3}})");
    auto answered = panorama::results_with_freshness(r.app);
    ASSERT_TRUE(answered) << answered.error();
    EXPECT_EQ((*answered)["freshness"], (Json{{"classifications", {{"gone:2026", true}}},
                                              {"analyses", {{"nohash:2026", true}}},
                                              {"annualAnalyses", {{"2026:0", true}}},
                                              {"periodReviews", {{"bad", true}}}}));
}

// Freshness follows the configuration, the projects and the stored hash on
// every call, also back to a state seen before.
TEST(ResultsStore, FreshnessFollowsEveryChangeBetweenCalls) {
    Results r;
    ASSERT_TRUE(storage::ensure_current_database(r.app));
    auto db = storage::open_current_database(r.app);
    ASSERT_TRUE(db->exec("INSERT INTO components (id, kind, title, display_order) VALUES ('p1', 'project', '项目', 0)"));
    auto config = *panorama::read_config(r.app);
    config.erase("revision");
    const auto config_file = r.data.vael() / "site-config.json";
    auto write_config = [&](const Json& assignments) {
        config["assignments"] = assignments;
        std::ofstream(config_file, std::ios::trunc) << config.dump();
    };
    auto current_hash = [&] {
        auto input = panorama::project_ai_input(*panorama::read_config(r.app), *panorama::read_snapshot(r.app), "p1",
                                                2026);
        return panorama::sha(*input);
    };
    auto write_record = [&](const std::string& hash) {
        r.write(Json{{"analyses", {{"p1:2026", {{"projectId", "p1"}, {"year", 2026}, {"inputHash", hash}}}}},
                     {"classifications", {{"p1:2026", {{"projectId", "p1"}, {"year", 2026}, {"inputHash", hash}}}}}}
                    .dump());
    };
    auto stale = [&] {
        auto answered = panorama::results_with_freshness(r.app);
        EXPECT_TRUE(answered) << answered.error();
        auto flags = (*answered)["freshness"];
        EXPECT_EQ(flags["analyses"]["p1:2026"], flags["classifications"]["p1:2026"]);
        return flags["analyses"]["p1:2026"].get<bool>();
    };

    write_config(Json::object());
    const auto first = current_hash();
    write_record(first);
    EXPECT_FALSE(stale());
    write_record("0");
    EXPECT_TRUE(stale());
    write_record(first);
    EXPECT_FALSE(stale());

    write_config({{"p1", "other"}});
    EXPECT_TRUE(stale());
    write_config(Json::object());
    EXPECT_FALSE(stale());

    ASSERT_TRUE(db->exec("UPDATE components SET title = '改名' WHERE id = 'p1'"));
    EXPECT_TRUE(stale());
    write_record(current_hash());
    EXPECT_FALSE(stale());
}

TEST(ResultsStore, NoSaveWhileAnUpdateInstalls) {
    Results r;
    storage::update_installing(r.app) = true;
    auto refused = panorama::save_result(r.app, "analyses", "p:2026", Json::object());
    storage::update_installing(r.app) = false;
    EXPECT_EQ(refused.error(), "正在安装更新，请稍候。");
    EXPECT_FALSE(std::filesystem::exists(r.file));
}

} // namespace
