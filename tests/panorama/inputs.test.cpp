// The AI input documents and the period statistics, built from values.
#include <gtest/gtest.h>

#include "panorama/panorama.h"

using panorama::Json;

namespace {

Json config_with(Json modules, Json assignments = Json::object()) {
    return Json{{"modules", std::move(modules)}, {"assignments", std::move(assignments)}};
}

Json project(const std::string& id, Json closed_at = nullptr, Json created_at = nullptr, Json tasks = Json::array()) {
    return Json{{"id", id},          {"title", id},          {"startDate", nullptr}, {"dueDate", nullptr},
                {"closedAt", closed_at}, {"createdAt", created_at}, {"updatedAt", nullptr}, {"tasks", tasks}};
}

TEST(Inputs, ModuleContextsAndTheAnnualInput) {
    Json config = config_with(Json::array({
                                  {{"id", "a"}, {"name", "A"}, {"goals", {{"2026", "目标"}}}, {"focusYears", {2026}}},
                                  {{"id", "b"}, {"disabled", true}, {"focusYears", {2026}}},
                                  {{"id", "c"}, {"disabled", "true"}, {"focusYears", {"2026", 2026.0}}},
                              }),
                              {{"p1", "a"}, {"p2", "b"}, {"p3", "nowhere"}});
    auto modules = panorama::module_context(config, 2026);
    ASSERT_EQ(modules.size(), 2u);
    EXPECT_EQ(modules[0]["annualGoal"], "目标");
    EXPECT_EQ(modules[0]["annualFocus"], true);
    EXPECT_EQ(modules[1]["id"], "c");
    EXPECT_EQ(modules[1]["annualFocus"], false);
    EXPECT_EQ(panorama::module_context(config, 2027)[0]["annualGoal"], nullptr);

    Json snapshot = {{"projects", {project("p1", nullptr, nullptr, {{{"content", "x"}, {"completedAt", "any"}}}),
                                   project("p2"), project("p3")}}};
    auto annual = panorama::annual_ai_input(config, snapshot, 2026);
    ASSERT_TRUE(annual);
    ASSERT_EQ((*annual)["projects"].size(), 1u);
    EXPECT_EQ((*annual)["projects"][0]["moduleId"], "a");
    EXPECT_EQ((*annual)["projects"][0]["tasks"][0],
              (Json{{"content", "x"}, {"description", nullptr}, {"notes", nullptr}, {"completed", true}}));
    EXPECT_EQ(panorama::annual_ai_input(config, snapshot, 2027).error(), "当前年度还没有设置重点模块");

    auto input = panorama::project_ai_input(config, snapshot, "p3", 2026);
    ASSERT_TRUE(input);
    EXPECT_EQ((*input)["assignedModuleId"], "nowhere");
    EXPECT_FALSE((*input)["project"].contains("createdAt"));
    EXPECT_EQ(panorama::sha(*input), panorama::sha(*panorama::project_ai_input(config, snapshot, "p3", 2026)));
    EXPECT_EQ(panorama::project_ai_input(config, snapshot, "", 2026).error(), "未找到该项目");
}

Json period(const char* type, const char* key, const char* start = "2026-03-01T00:00:00Z",
            const char* end = "2026-04-01T00:00:00Z") {
    return Json{{"periodType", type}, {"periodKey", key}, {"startAt", start}, {"endAt", end}};
}

TEST(PeriodReview, RequestChecks) {
    Json config = config_with(Json::array({{{"id", "a"}}}));
    Json snapshot = {{"projects", Json::array()}};
    struct Case {
        Json request;
        const char* message;
    };
    std::vector<Case> cases = {
        {period("week", "2026-03"), "不支持的复盘周期"},
        {period("month", ""), "复盘周期标识无效"},
        {period("month", "2026-03-aaaaaaaaaaaaa"), "复盘周期标识无效"}, // 21 bytes
        {period("month", "2025-12"), "请选择有效的复盘年度"},
        {period("month", "202"), "请选择有效的复盘年度"},
        {period("month", "2026-03", "2026-03-01"), "复盘开始时间无效"},
        {period("month", "2026-03", "2026-03-01T00:00:00Z", "yesterday"), "复盘结束时间无效"},
        {period("month", "2026-03", "2026-03-01T08:00:00+08:00", "2026-03-01T00:00:00Z"), "复盘周期无效"},
    };
    for (auto& c : cases)
        EXPECT_EQ(panorama::period_review_input(config, snapshot, c.request).error(), c.message) << c.request;
}

TEST(PeriodReview, Statistics) {
    Json config = config_with(Json::array({{{"id", "a"}, {"name", "甲"}, {"focusYears", {2026}}},
                                           {{"id", "b"}, {"name", "乙"}},
                                           {{"id", "off"}, {"disabled", true}}}),
                              {{"p1", "a"}, {"p2", "b"}, {"p3", "off"}, {"p5", "a"}});
    Json snapshot = {{"projects",
                      {project("p1", "2026-03-01T00:00:00.000Z", "2026-03-01 00:00:00",
                               {{{"completedAt", "2026-03-05T10:00:00.000Z"}}, {{"completedAt", nullptr}}}),
                       project("p2", "2026-03-31T23:59:59.999Z"), project("p3", "2026-03-10T00:00:00.000Z"),
                       project("p4", "2026-03-11T00:00:00.000Z"), project("p5", "2026-04-01T00:00:00.000Z"),
                       project("p6", nullptr, "2026-02-28 23:59:59",
                               {{{"completedAt", "2026-03-20T00:00:00.000Z"}}})}}};
    auto input = panorama::period_review_input(config, snapshot, period("month", "2026-03", "2026-02-28T16:00:00.000Z",
                                                                        "2026-04-01T00:00:00Z"));
    ASSERT_TRUE(input) << input.error();
    const Json& stats = (*input)["stats"];
    EXPECT_EQ(stats["startAt"], "2026-02-28T16:00:00+00:00");
    EXPECT_EQ(stats["completedProjectIds"], (Json{"p1", "p2", "p3", "p4"}));
    EXPECT_EQ(stats["completedCount"], 4);
    EXPECT_EQ(stats["createdCount"], 2);
    EXPECT_EQ(stats["completedTaskCount"], 2);
    EXPECT_EQ(stats["unclassifiedCount"], 2);
    EXPECT_EQ(stats["focusCompletedCount"], 1);
    EXPECT_EQ(stats["focusAlignmentRate"], 25);
    EXPECT_EQ(stats["moduleCounts"], (Json{{{"moduleId", "a"}, {"moduleName", "甲"}, {"count", 1}},
                                           {{"moduleId", "b"}, {"moduleName", "乙"}, {"count", 1}},
                                           {{"moduleId", nullptr}, {"moduleName", "待归类"}, {"count", 2}}}));
    EXPECT_EQ((*input)["completedProjects"][2]["moduleId"], "off");

    auto quiet = panorama::period_review_input(config, snapshot, period("year", "2026", "2027-01-01T00:00:00Z",
                                                                        "2027-02-01T00:00:00Z"));
    EXPECT_EQ((*quiet)["stats"]["focusAlignmentRate"], nullptr);
    EXPECT_EQ((*quiet)["stats"]["moduleCounts"].size(), 2u);
}

TEST(PeriodReview, AlignmentRateRounding) {
    Json config = config_with(Json::array({{{"id", "f"}, {"focusYears", {2026}}}}));
    auto rate = [&](int focus, int total) {
        Json projects = Json::array();
        Json assignments = Json::object();
        for (int i = 0; i < total; ++i) {
            projects.push_back(project("p" + std::to_string(i), "2026-03-02T00:00:00Z"));
            if (i < focus) assignments["p" + std::to_string(i)] = "f";
        }
        Json c = config;
        c["assignments"] = assignments;
        return (*panorama::period_review_input(c, {{"projects", projects}}, period("month", "2026-03")))["stats"]
            ["focusAlignmentRate"];
    };
    EXPECT_EQ(rate(1, 3), 33);
    EXPECT_EQ(rate(2, 3), 67);
    EXPECT_EQ(rate(1, 8), 13);
}

} // namespace
