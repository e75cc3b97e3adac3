// AI answers cleaned against their section's schema, and the results file
// ai-results.json: guarded reading, storing and the freshness of each record.
#include <algorithm>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <unordered_map>

#include "panorama/panorama.h"
#include "storage/storage.h"
#include "support/try.h"
#include "support/utf8.h"

namespace panorama {
namespace {

// Cleans a model's answer until it fits its section, stores records and tells which stored ones
// are out of date. validate_ai_result works on the answer alone, and save_result puts a record
// into the results file under the write lock. results_with_freshness builds the input of each
// stored record again from the current configuration and snapshot and compares its digest with the
// record's `inputHash`. InputDigests keeps these digests for the whole process, so the inputs are
// built again only when a revision has changed or a record brings a new key.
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

// Trimming comes first, so leading blanks do not use up the limit.
std::string cut(std::string_view text, std::size_t limit) {
    return std::string(support::utf8::head(support::utf8::trim(text), limit));
}

// Guards against ids the model made up: only a text equal to the id of an offered module counts.
bool offered(const Json& modules, const Json& id) {
    if (!id.is_string()) return false;
    for (auto& module : modules)
        if (module.is_object() && module.contains("id") && module["id"] == id) return true;
    return false;
}

// find gives end() for a value that is not an object, so a damaged record reads as null members
// instead of failing.
const Json& member(const Json& value, const char* name) {
    static const Json null;
    auto it = value.find(name);
    return it == value.end() ? null : *it;
}

// A year that is missing, not an integer or too large for a signed 64-bit integer becomes 0.
std::int64_t stored_year(const Json& record) {
    const Json& year = member(record, "year");
    if (year.is_number_integer() && !(year.is_number_unsigned() && year.get<std::uint64_t>() > INT64_MAX))
        return year.get<std::int64_t>();
    return 0;
}

// What the input of a stored record is built from besides the configuration
// and the snapshot: the section's kind and the record's own fields.
struct InputArguments {
    // A view, so it must refer to text that outlives the arguments; the caller passes the literals
    // of RESULT_SECTIONS.
    std::string_view section;
    std::string project_id;
    std::int64_t year = 0;
    // Null except for period reviews.
    Json request;
};

InputArguments arguments_of(std::string_view section, const Json& record) {
    if (section == "classifications" || section == "analyses") {
        const Json& id = member(record, "projectId");
        return {section, id.is_string() ? id.get<std::string>() : "", stored_year(record), nullptr};
    }
    if (section == "annualAnalyses") return {section, "", stored_year(record), nullptr};
    // A period review keeps its type and key on the record itself but its bounds inside `stats`.
    const Json& stats = member(record, "stats");
    return {section, "", 0,
            Json{{"periodType", member(record, "periodType")}, {"periodKey", member(record, "periodKey")},
                 {"startAt", stats.is_object() ? member(stats, "startAt") : Json(nullptr)},
                 {"endAt", stats.is_object() ? member(stats, "endAt") : Json(nullptr)}}};
}

// Records with the same arguments share one input: both project sections
// build the same document.
std::string key_of(const InputArguments& a) {
    // For project p1 in 2026 the key is "project", "2026" and "p1" joined by line feeds. The id is
    // free text and comes last, so it cannot be mistaken for another part.
    if (a.section == "classifications" || a.section == "analyses")
        return "project\n" + std::to_string(a.year) + "\n" + a.project_id;
    if (a.section == "annualAnalyses") return "annual\n" + std::to_string(a.year);
    return "period\n" + a.request.dump();
}

// The input a stored record was made from, built again from current data.
std::expected<Json, std::string> input_of(const InputArguments& a, const Json& config, const Json& snapshot) {
    if (a.section == "classifications" || a.section == "analyses")
        return project_ai_input(config, snapshot, a.project_id, a.year);
    if (a.section == "annualAnalyses") return annual_ai_input(config, snapshot, a.year);
    return period_review_input(config, snapshot, a.request);
}

// The digests of the inputs built so far, none for an input that cannot be
// built. An input is a function of the configuration and the snapshot's
// projects alone, so the digests hold while both revisions stand; either
// moving starts over.
class InputDigests {
public:
    using Digest = std::optional<std::string>;

    // The digests known for `keys` under the two revisions; none when any is
    // missing.
    std::optional<std::vector<Digest>> find(const std::string& config_revision, const std::string& snapshot_revision,
                                            const std::vector<std::string>& keys) {
        // All or nothing: one unknown key makes the caller build the whole set again. An entry
        // without a digest still counts as known, since it records that the input could not be
        // built.
        std::lock_guard lock(mutex_);
        if (config_revision != config_revision_ || snapshot_revision != snapshot_revision_) return std::nullopt;
        std::vector<Digest> out;
        out.reserve(keys.size());
        for (auto& key : keys) {
            auto it = digests_.find(key);
            if (it == digests_.end()) return std::nullopt;
            out.push_back(it->second);
        }
        return out;
    }
    void remember(const std::string& config_revision, const std::string& snapshot_revision,
                  const std::vector<std::string>& keys, const std::vector<Digest>& digests) {
        // `digests[i]` belongs to `keys[i]`, so both lists must have the same length. Under
        // unchanged revisions the new entries join the old ones; otherwise the old ones are
        // dropped first, so the map never mixes two states.
        std::lock_guard lock(mutex_);
        if (config_revision != config_revision_ || snapshot_revision != snapshot_revision_) {
            digests_.clear();
            config_revision_ = config_revision;
            snapshot_revision_ = snapshot_revision;
        }
        for (std::size_t i = 0; i < keys.size(); ++i) digests_.insert_or_assign(keys[i], digests[i]);
    }

private:
    // Guards the two revisions and the map together, since the digests mean something only under
    // these revisions.
    std::mutex mutex_;
    std::string config_revision_;
    std::string snapshot_revision_;
    std::unordered_map<std::string, Digest> digests_;
};

InputDigests& input_digests() {
    static auto* digests = new InputDigests; // request threads may still use it at exit
    return *digests;
}

} // namespace

// Refuses an answer of the wrong shape but repairs what is merely too long, missing or unknown:
// texts and lists are cut, absent lists become empty and unknown module ids become null. Members
// the section does not name are kept as they came.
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
            // Blank items are dropped but still count towards the eight: ten items with two blanks
            // among the first eight leave six. Items past the eighth are not looked at, not even
            // for their type.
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
        // The alternative must be an offered module other than the chosen one, or it becomes null.
        cleaned["alternativeModuleId"] =
            offered(modules, alternative) && alternative != module_id ? alternative : Json(nullptr);
        // A missing confidence counts as 0, but one that is present and not a number, null
        // included, refuses the answer. Numbers are clamped, so -0.3 becomes 0.
        const Json& given = member(answer, "confidence");
        double confidence = 0;
        if (given.is_number())
            confidence = std::clamp(given.get<double>(), 0.0, 1.0);
        else if (answer.contains("confidence"))
            return std::unexpected(std::string("AI 返回的信心度格式不正确"));
        // Integers stay integers: 1.7 is stored as 1, not 1.0.
        cleaned["confidence"] = confidence == 0.0 || confidence == 1.0 ? Json(static_cast<int>(confidence))
                                                                         : Json(confidence);
        // Review is waived only when the model wrote a literal false, named an offered module and
        // reached 0.65. With 0.64, or without the member, the result is true.
        cleaned["needsReview"] = !(member(answer, "needsReview") == Json(false) && !module_id.is_null() &&
                                   confidence >= REVIEW_BELOW);
        // Moved last because the two assignments above still read it.
        cleaned["moduleId"] = std::move(module_id);
    }
    return cleaned;
}

// Strict where results_with_freshness is lenient: a missing section is filled in, but a damaged
// one is an error. save_result depends on that, as it would otherwise write over content it could
// not read.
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
    // Held from the read to the write; without it two saves could start from the same file and the
    // later one would drop the other's record.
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
        // The lock covers the file read alone and is released at the end of the block, before
        // read_config takes the configuration's lock, so the two are not held together here.
        auto guard = TRY(results_write(app).lock("分析结果读取锁不可用"));
        auto path = TRY(results_path(app));
        results = TRY(read_json_file(path, RESULTS_DEFAULT_TEXT));
        if (!results.is_object()) return std::unexpected(std::string("已保存的分析结果格式不正确，原文件未改动"));
    }
    std::uint64_t issues = 0;
    for (const char* section : RESULT_SECTIONS) {
        auto it = results.find(section);
        // A section of the wrong type adds one to the count; an absent one is simply empty.
        if (it != results.end() && !it->is_object()) ++issues;
        if (it == results.end() || !it->is_object()) results[section] = Json::object();
    }
    results["formatIssueCount"] = issues;

    auto config = TRY(read_config(app));
    const std::string& config_revision = config["revision"].get_ref<const std::string&>();
    auto snapshot_revision = TRY(read_snapshot_text(app)).revision;

    std::vector<InputArguments> arguments;
    std::vector<std::string> keys;
    for (const char* section : RESULT_SECTIONS)
        for (auto& [key, record] : results[section].items()) {
            // `arguments` and `keys` get one entry per record, in the order of the sections and of
            // their sorted members. The last loop walks the same way and matches by position, so
            // `results` must not gain or lose records in between.
            arguments.push_back(arguments_of(section, record));
            keys.push_back(key_of(arguments.back()));
        }
    auto digests = input_digests().find(config_revision, snapshot_revision, keys);
    if (!digests) {
        auto snapshot = TRY(read_snapshot(app));
        digests.emplace();
        std::unordered_map<std::string, InputDigests::Digest> built;
        for (std::size_t i = 0; i < keys.size(); ++i) {
            // A classification and an analysis of the same project and year share a key, so their
            // input is built and hashed once. An input that cannot be built leaves the entry
            // without a digest.
            auto [it, fresh] = built.try_emplace(keys[i]);
            if (fresh)
                if (auto input = input_of(arguments[i], config, snapshot)) it->second = sha(*input);
            digests->push_back(it->second);
        }
        // The digests are stored under the revision of the snapshot they were built from. The
        // database may have changed since `snapshot_revision` was read, and the older revision
        // would then label newer digests.
        input_digests().remember(config_revision, snapshot["revision"].get_ref<const std::string&>(), keys, *digests);
    }

    Json freshness = Json::object();
    std::size_t i = 0;
    for (const char* section : RESULT_SECTIONS) {
        Json flags = Json::object();
        for (auto& [key, record] : results[section].items()) {
            const InputDigests::Digest& digest = (*digests)[i++];
            const Json& hash = record.is_object() ? member(record, "inputHash") : Json();
            // True means out of date: the input can no longer be built, the record has no text
            // hash, or the digests differ.
            flags[key] = !digest || !hash.is_string() || hash.get_ref<const std::string&>() != *digest;
        }
        freshness[section] = std::move(flags);
    }
    results["freshness"] = std::move(freshness);
    return results;
}

} // namespace panorama
