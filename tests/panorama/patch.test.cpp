// Configuration patches: per-operation conflicts, all-or-nothing application.
#include <gtest/gtest.h>

#include "panorama/panorama.h"

using panorama::Json;

namespace {

Json current_config() {
    Json config = Json::parse(panorama::default_config_text());
    config["modules"][0]["name"] = "工作";
    config["modules"][0]["goals"] = {{"2026", "年度目标"}};
    config["modules"][0]["focusYears"] = {2030, 2027};
    config["assignments"] = {{"p1", "module-2"}, {"p2", "module-1"}};
    return panorama::config_revision(*panorama::validate_config(config));
}

Json body(Json operations) { return {{"baseRevision", "stale-is-fine"}, {"operations", std::move(operations)}}; }

Json op(std::string kind, std::string id, Json before, Json value, Json extra = Json::object()) {
    Json o{{"kind", kind}, {"id", id}, {"before", before}, {"value", value}};
    o.update(extra);
    return o;
}

std::string message_of(const std::expected<Json, panorama::ConfigError>& r) {
    if (r) return "passed";
    if (auto* m = std::get_if<std::string>(&r.error())) return *m;
    return "conflict";
}

Json conflict_of(const std::expected<Json, panorama::ConfigError>& r) {
    EXPECT_FALSE(r);
    if (r || !std::holds_alternative<panorama::ConfigConflict>(r.error())) return {};
    return std::get<panorama::ConfigConflict>(r.error()).body;
}

TEST(Patch, TwoWindowsOnDifferentModulesBothSucceed) {
    Json base = current_config();
    auto first = panorama::patch_config_value(
        base, body({op("module-field", "module-1", "工作", "学习", {{"field", "name"}})}));
    ASSERT_TRUE(first);
    auto second = panorama::patch_config_value(
        *first, body({op("module-field", "module-2", "", "生活", {{"field", "name"}})}));
    ASSERT_TRUE(second);
    EXPECT_EQ((*second)["modules"][0]["name"], "学习");
    EXPECT_EQ((*second)["modules"][1]["name"], "生活");
    EXPECT_NE((*second)["revision"], base["revision"]);
}

TEST(Patch, TheSameFieldConflictsWithTheCurrentConfiguration) {
    Json base = current_config();
    auto first = panorama::patch_config_value(
        base, body({op("module-field", "module-1", "工作", "学习", {{"field", "name"}})}));
    ASSERT_TRUE(first);
    auto late = panorama::patch_config_value(
        *first, body({op("module-field", "module-1", "工作", "运动", {{"field", "name"}})}));
    Json c = conflict_of(late);
    EXPECT_EQ(c["message"], "这些设置已在其他窗口更新，当前草稿已保留，请重新核对。");
    EXPECT_EQ(c["currentConfig"], *first);
    EXPECT_EQ(c["conflicts"],
              (Json::array({{{"kind", "module-field"}, {"id", "module-1"}, {"field", "name"}, {"year", nullptr}}})));
}

TEST(Patch, RemovedModules) {
    Json base = current_config();
    auto removed = panorama::patch_config_value(base, body({op("module-remove", "module-1", base["modules"][0], nullptr)}));
    ASSERT_TRUE(removed) << message_of(removed);
    EXPECT_EQ((*removed)["modules"].size(), 5u);
    EXPECT_EQ((*removed)["modules"][0]["order"], 0);
    EXPECT_EQ((*removed)["assignments"], (Json{{"p1", "module-2"}}));

    // Another window edits the module that is gone: only kind and id.
    Json c = conflict_of(panorama::patch_config_value(
        *removed, body({op("module-field", "module-1", "工作", "x", {{"field", "name"}})})));
    EXPECT_EQ(c["conflicts"], (Json::array({{{"kind", "module-field"}, {"id", "module-1"}}})));

    // Removed earlier in the same patch.
    EXPECT_EQ(message_of(panorama::patch_config_value(
                  base, body({op("module-remove", "module-1", base["modules"][0], nullptr),
                              op("module-field", "module-1", "工作", "x", {{"field", "name"}})}))),
              "未找到要修改的模块");

    // The last module cannot go.
    Json one = base;
    one["modules"] = Json::array({base["modules"][0]});
    one = panorama::config_revision(*panorama::validate_config(one));
    EXPECT_EQ(message_of(panorama::patch_config_value(one, body({op("module-remove", "module-1", one["modules"][0], nullptr)}))),
              "模块数量需介于 1 到 12 之间");
}

TEST(Patch, GoalsFocusAddAssignmentTitleAndDrafts) {
    Json base = current_config();
    auto r = panorama::patch_config_value(
        base, body({op("module-goal", "module-1", "年度目标", nullptr, {{"year", 2026}}),
                    op("module-focus", "module-1", true, true, {{"year", 2030}}),
                    op("module-add", "new", nullptr, {{"id", "new"}, {"name", " 新 "}}),
                    op("assignment", "p2", "module-1", ""),
                    op("direction-draft", "", "", "复盘方向", {{"field", "review"}})}));
    ASSERT_TRUE(r) << message_of(r);
    EXPECT_EQ((*r)["modules"][0]["goals"], Json::object());
    EXPECT_EQ((*r)["modules"][0]["focusYears"], (Json{2027, 2030}));
    EXPECT_EQ((*r)["modules"][6]["name"], "新");
    EXPECT_EQ((*r)["assignments"], (Json{{"p1", "module-2"}}));
    EXPECT_EQ((*r)["analysisDrafts"], (Json{{"review", "复盘方向"}}));

    // A goal another window set while this one saw none.
    Json c = conflict_of(panorama::patch_config_value(base, body({op("module-goal", "module-1", nullptr, "x", {{"year", 2026}})})));
    EXPECT_EQ(c["conflicts"][0]["year"], 2026);
    // A second window adding the same id.
    EXPECT_EQ(message_of(panorama::patch_config_value(*r, body({op("module-add", "new", nullptr, {{"id", "new"}})}))),
              "conflict");
    EXPECT_EQ(message_of(panorama::patch_config_value(base, body({op("module-add", "x", nullptr, {{"id", "y"}})}))),
              "模块标识不匹配");

    auto title = panorama::patch_config_value(base, body({op("workspace-title", "", "工作模块", nullptr)}));
    EXPECT_EQ((*title)["workspaceTitle"], "工作模块");
    EXPECT_EQ(message_of(panorama::patch_config_value(base, body({op("workspace-title", "", "工作模块", "  ")}))),
              "页面标题需为 1–30 个字");
}

TEST(Patch, ModuleOrder) {
    Json base = current_config();
    Json ids = Json::array();
    for (auto& m : base["modules"]) ids.push_back(m["id"]);
    Json wanted = {"new", "module-6", "module-5", "module-4", "module-3", "module-2", "module-1"};
    // Applied after the add of the same patch, whatever their order.
    auto r = panorama::patch_config_value(
        base, body({op("module-order", "", ids, wanted), op("module-add", "new", nullptr, {{"id", "new"}})}));
    ASSERT_TRUE(r) << message_of(r);
    EXPECT_EQ((*r)["modules"][0]["id"], "new");
    EXPECT_EQ((*r)["modules"][6]["id"], "module-1");
    EXPECT_EQ((*r)["modules"][6]["order"], 6);

    // Only the first order operation is applied; a later one is checked
    // against `before` and then ignored.
    auto first_only = panorama::patch_config_value(
        base, body({op("module-order", "", ids, wanted), op("module-add", "new", nullptr, {{"id", "new"}}),
                    op("module-order", "", ids, "ignored")}));
    ASSERT_TRUE(first_only) << message_of(first_only);
    EXPECT_EQ((*first_only)["modules"], (*r)["modules"]);

    Json missing = ids;
    missing.erase(missing.size() - 1);
    EXPECT_EQ(message_of(panorama::patch_config_value(base, body({op("module-order", "", ids, missing)}))),
              "模块顺序与当前模块不一致");
    EXPECT_EQ(message_of(panorama::patch_config_value(base, body({op("module-order", "", ids, "x")}))),
              "模块顺序格式不正确");
}

TEST(Patch, BeforeValuesCompareAsJsonValues) {
    struct Case {
        Json a, b;
        bool equal;
    };
    std::vector<Case> cases = {
        {Json::parse("2026"), Json(2026), true},
        {Json::parse("2026"), Json::parse("2026.0"), false},
        {Json::parse("-1"), Json::parse("18446744073709551615"), false},
        {Json::parse("0.5"), Json::parse("5e-1"), true},
        {Json::parse(R"({"a":1,"b":[1,"x"]})"), Json::parse(R"({"b":[1,"x"],"a":1})"), true},
        {Json::parse(R"({"a":1})"), Json::parse(R"({"a":1.0})"), false},
        {Json::parse("[1,2]"), Json::parse("[2,1]"), false},
        {Json::parse(R"({"a":null})"), Json::object(), false},
        {nullptr, Json(""), false},
        {Json(false), Json(0), false},
    };
    for (auto& c : cases) EXPECT_EQ(panorama::json_equal(c.a, c.b), c.equal) << c.a.dump() << " vs " << c.b.dump();

    // Assignment values are not validated, so a number can be stored; a
    // page that saw 2026.0 did not see it.
    Json base = current_config();
    base["assignments"]["p3"] = 2026;
    EXPECT_TRUE(conflict_of(panorama::patch_config_value(base, body({op("assignment", "p3", 2026.0, "module-1")})))
                    .contains("conflicts"));
    EXPECT_TRUE(panorama::patch_config_value(base, body({op("assignment", "p3", 2026, "module-1")})));
}

TEST(Patch, BodyAndOperationChecks) {
    Json base = current_config();
    struct Case {
        Json body;
        std::string message;
    };
    Json many = Json::array();
    for (int i = 0; i < 500; ++i) many.push_back(op("workspace-title", "", "工作模块", "工作模块"));
    Json too_many = many;
    too_many.push_back(many[0]);
    std::vector<Case> cases = {
        {{{"operations", Json::array()}}, "缺少配置版本，请重新读取设置"},
        {{{"baseRevision", "r"}}, "设置修改格式不正确"},
        {body(too_many), "设置修改格式不正确"},
        {body(many), "passed"},
        {body(Json::array()), "passed"},
        {body({op("nothing", "", nullptr, nullptr)}), "不支持该设置修改"},
        {body({op("module-field", "module-1", "", "", {{"field", "order"}})}), "模块修改字段不正确"},
        {body({op("module-goal", "module-1", nullptr, "", {{"year", 2101}})}), "年度格式不正确"},
        {body({op("module-focus", "module-1", false, true, {{"year", 2026.5}})}), "年度格式不正确"},
        {body({op("direction-draft", "", "", "", {{"field", "other"}})}), "分析草稿类型不正确"},
        {body({{{"kind", "workspace-title"}, {"value", "x"}}}), "缺少修改前的值"},
        {body({op("module-focus", "module-1", false, "yes", {{"year", 2026}})}), "年度重点格式不正确"},
    };
    for (auto& c : cases) EXPECT_EQ(message_of(panorama::patch_config_value(base, c.body)), c.message) << c.body.dump();

    // An empty patch keeps the revision.
    EXPECT_EQ((*panorama::patch_config_value(base, body(Json::array())))["revision"], base["revision"]);
}

} // namespace
