// AI answers cleaned against their section's schema, and the results file
// ai-results.json: guarded reading, storing and the freshness of each record.
#include <algorithm>
#include <cstdint>
#include <span>

#include "panorama/panorama.h"
#include "storage/storage.h"
#include "support/try.h"
#include "support/utf8.h"

namespace panorama {
namespace {

constexpr std::size_t TEXT_LIMIT = 2500;
constexpr std::size_t ITEM_LIMIT = 1800;
constexpr std::size_t LIST_LENGTH = 8;
constexpr double REVIEW_BELOW = 0.65;

struct Schema {
    std::string_view section;
    const char* text_field;
    std::span<const char* const> lists;
};

constexpr const char* CLASSIFICATION_LISTS[] = {"evidence"};
constexpr const char* ANALYSIS_LISTS[] = {"processSuggestions", "goalAdjustments",    "moduleImprovements",
                                          "risks",              "missingInformation", "nextActions"};
constexpr const char* ANNUAL_LISTS[] = {"goalProgress", "projectAlignment", "gaps", "risks", "adjustments",
                                        "nextActions"};
constexpr const char* REVIEW_LISTS[] = {"moduleResults", "focusAlignment", "deviations", "nextDirections",
                                        "missingInformation"};
constexpr Schema SCHEMAS[] = {
    {"classifications", "reason", CLASSIFICATION_LISTS},
    {"analyses", "summary", ANALYSIS_LISTS},
    {"annualAnalyses", "summary", ANNUAL_LISTS},
    {"periodReviews", "summary", REVIEW_LISTS},
};

std::string cut(std::string_view text, std::size_t limit) {
    return std::string(support::utf8::head(support::utf8::trim(text), limit));
}

bool offered(const Json& modules, const Json& id) {
    if (!id.is_string()) return false;
    for (auto& module : modules)
        if (module.is_object() && module.contains("id") && module["id"] == id) return true;
    return false;
}

const Json& member(const Json& value, const char* name) {
    static const Json null;
    auto it = value.find(name);
    return it == value.end() ? null : *it;
}

std::int64_t stored_year(const Json& record) {
    const Json& year = member(record, "year");
    if (year.is_number_integer() && !(year.is_number_unsigned() && year.get<std::uint64_t>() > INT64_MAX))
        return year.get<std::int64_t>();
    return 0;
}

// The input a stored record was made from, built again from current data.
std::expected<Json, std::string> input_of(std::string_view section, const Json& record, const Json& config,
                                          const Json& snapshot) {
    if (section == "classifications" || section == "analyses") {
        const Json& id = member(record, "projectId");
        return project_ai_input(config, snapshot, id.is_string() ? id.get_ref<const std::string&>() : "",
                                stored_year(record));
    }
    if (section == "annualAnalyses") return annual_ai_input(config, snapshot, stored_year(record));
    const Json& stats = member(record, "stats");
    Json request = {{"periodType", member(record, "periodType")}, {"periodKey", member(record, "periodKey")},
                    {"startAt", stats.is_object() ? member(stats, "startAt") : Json(nullptr)},
                    {"endAt", stats.is_object() ? member(stats, "endAt") : Json(nullptr)}};
    return period_review_input(config, snapshot, request);
}

} // namespace

std::expected<Json, std::string> validate_ai_result(std::string_view section, const Json& answer, const Json& modules) {
    if (!answer.is_object()) return std::unexpected(std::string("模型返回格式不正确"));
    Json cleaned = answer;
    const char* text_field = section == "classifications" ? "reason" : "summary";
    const Json& text = member(answer, text_field);
    if (!text.is_string() || support::utf8::trim(text.get_ref<const std::string&>()).empty())
        return std::unexpected("AI 未返回有效的" + std::string(text_field) + "，请重新分析");
    cleaned[text_field] = cut(text.get_ref<const std::string&>(), TEXT_LIMIT);

    const Schema* schema = nullptr;
    for (auto& s : SCHEMAS)
        if (s.section == section) schema = &s;
    if (!schema) return std::unexpected(std::string("未知的 AI 结果类型"));

    for (const char* field : schema->lists) {
        auto it = answer.find(field);
        Json list = Json::array();
        if (it != answer.end()) {
            if (!it->is_array()) return std::unexpected("AI 返回的 " + std::string(field) + " 格式不正确，请重新分析");
            for (std::size_t i = 0; i < it->size() && i < LIST_LENGTH; ++i) {
                const Json& item = (*it)[i];
                if (!item.is_string()) return std::unexpected("AI 返回的 " + std::string(field) + " 内容格式不正确");
                std::string kept = cut(item.get_ref<const std::string&>(), ITEM_LIMIT);
                if (!kept.empty()) list.push_back(std::move(kept));
            }
        }
        cleaned[field] = std::move(list);
    }

    if (section == "classifications") {
        Json module_id = offered(modules, member(answer, "moduleId")) ? member(answer, "moduleId") : Json(nullptr);
        const Json& alternative = member(answer, "alternativeModuleId");
        cleaned["alternativeModuleId"] =
            offered(modules, alternative) && alternative != module_id ? alternative : Json(nullptr);
        const Json& given = member(answer, "confidence");
        double confidence = 0;
        if (given.is_number())
            confidence = std::clamp(given.get<double>(), 0.0, 1.0);
        else if (answer.contains("confidence"))
            return std::unexpected(std::string("AI 返回的信心度格式不正确"));
        // Integers stay integers: 1.7 is stored as 1, not 1.0.
        cleaned["confidence"] = confidence == 0.0 || confidence == 1.0 ? Json(static_cast<int>(confidence))
                                                                         : Json(confidence);
        cleaned["needsReview"] = !(member(answer, "needsReview") == Json(false) && !module_id.is_null() &&
                                   confidence >= REVIEW_BELOW);
        cleaned["moduleId"] = std::move(module_id);
    }
    return cleaned;
}

std::expected<Json, std::string> read_results_checked(const shell::App& app) {
    auto path = TRY(results_path(app));
    auto value = TRY(read_json_file(path, RESULTS_DEFAULT_TEXT));
    if (!value.is_object()) return std::unexpected(std::string("已保存的分析结果格式不正确，原文件未改动"));
    for (const char* section : RESULT_SECTIONS) {
        auto it = value.find(section);
        if (it == value.end())
            value[section] = Json::object();
        else if (!it->is_object())
            return std::unexpected("已保存的 " + std::string(section) + " 分类格式不正确，原文件未改动");
    }
    return value;
}

std::expected<Json, std::string> save_result(const shell::App& app, std::string_view section, const std::string& key,
                                             Json record) {
    // The installer replaces the data folder; a result written now could be
    // lost with the old folder or land in the new one half-made.
    if (storage::update_installing(app).load()) return std::unexpected(std::string("正在安装更新，请稍候。"));
    auto guard = TRY(results_write(app).lock("分析结果写入锁不可用"));
    auto results = TRY(read_results_checked(app));
    results[std::string(section)][key] = record;
    auto path = TRY(results_path(app));
    TRY(write_atomic(path, results));
    return record;
}

std::expected<Json, std::string> results_with_freshness(const shell::App& app) {
    Json results;
    {
        auto guard = TRY(results_write(app).lock("分析结果读取锁不可用"));
        auto path = TRY(results_path(app));
        results = TRY(read_json_file(path, RESULTS_DEFAULT_TEXT));
        if (!results.is_object()) return std::unexpected(std::string("已保存的分析结果格式不正确，原文件未改动"));
    }
    std::uint64_t issues = 0;
    for (const char* section : RESULT_SECTIONS) {
        auto it = results.find(section);
        if (it != results.end() && !it->is_object()) ++issues;
        if (it == results.end() || !it->is_object()) results[section] = Json::object();
    }
    results["formatIssueCount"] = issues;

    auto config = TRY(read_config(app));
    auto snapshot = TRY(read_snapshot(app));

    Json freshness = Json::object();
    for (const char* section : RESULT_SECTIONS) {
        Json flags = Json::object();
        for (auto& [key, record] : results[section].items()) {
            auto input = input_of(section, record, config, snapshot);
            const Json& hash = record.is_object() ? member(record, "inputHash") : Json();
            flags[key] = !input || !hash.is_string() || hash.get_ref<const std::string&>() != sha(*input);
        }
        freshness[section] = std::move(flags);
    }
    results["freshness"] = std::move(freshness);
    return results;
}

} // namespace panorama
