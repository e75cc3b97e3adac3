// AI runs: a request body becomes one stored result. Each run reads the
// configuration and the snapshot once, builds its input document (the same
// compact text is the prompt's input and the digest's), asks the provider,
// cleans the answer and stores it with the members that tie it to its input.
#include <exception>
#include <new>

#include "panorama/panorama.h"
#include "support/try.h"
#include "support/utf8.h"

namespace panorama {
namespace {

// Shared by the project and annual runs, which both refuse a bad year before reading anything.
constexpr std::string_view BAD_YEAR = "请选择有效的分析年度";

// The fixed parts of one request. user_prompt joins the two direction parts, the direction and the
// input; system goes to the provider separately. The views point at string literals, so they stay
// valid for the whole program.
struct Prompt {
    std::string_view system;
    std::string_view before_direction; // empty when the section takes no direction
    std::string_view after_direction;
    std::uint64_t max_tokens;
};

// The JSON shape in the text is what the model is told to return, and validate_ai_result then
// receives that answer, so a change to one needs a look at the other.
constexpr Prompt CLASSIFICATION = {
    "你是Nimbrett待办的项目归类助手。只根据输入判断，不得补造事实。只返回 JSON。", "",
    R"(判断项目归属。返回 {"moduleId":"模块ID或null","alternativeModuleId":null,"confidence":0到1,"reason":"理由","evidence":[],"needsReview":false}。输入：)",
    1200};
constexpr Prompt ANALYSIS = {
    "你是Nimbrett待办的个人项目分析助手。不得虚构事实，建议具体可执行。只返回 JSON。", "",
    R"(返回 {"summary":"概括","processSuggestions":[],"goalAdjustments":[],"moduleImprovements":[],"risks":[],"missingInformation":[],"nextActions":[]}。输入：)",
    2800};
// after_direction starts with a space to separate it from the sentence before it, whether or not a
// direction was given.
constexpr Prompt ANNUAL = {
    "你是Nimbrett待办年度重点分析助手。只能使用输入事实，建议具体可执行，只返回 JSON。", "分析年度重点。",
    R"( 返回 {"summary":"概括","goalProgress":[],"projectAlignment":[],"gaps":[],"risks":[],"adjustments":[],"nextActions":[]}。输入：)",
    3200};
constexpr Prompt REVIEW = {
    "你是Nimbrett待办的周期复盘助手。只能使用输入事实，分析模块完成、年度重点匹配、偏离和下周期方向。不得虚构，只返回 JSON。",
    "对该周期工作进行复盘。",
    R"( 返回 {"summary":"周期总结","moduleResults":[],"focusAlignment":[],"deviations":[],"nextDirections":[],"missingInformation":[]}。输入：)",
    3200};

const Json& member(const Json& value, const char* name) {
    static const Json null;
    if (!value.is_object()) return null;
    auto it = value.find(name);
    return it == value.end() ? null : *it;
}

// A JSON integer from 2026 to 2100; a text or a fraction is no year.
std::optional<std::int64_t> analysis_year(const Json& body) {
    const Json& year = member(body, "year");
    // Both "2026" and 2026.0 stop here, since neither is stored as an integer.
    if (!year.is_number_integer()) return std::nullopt;
    // Tested before the signed read, where a huge value would wrap: 18446744073709551615 would
    // come out as -1.
    if (year.is_number_unsigned() && year.get<std::uint64_t>() > 2100) return std::nullopt;
    auto value = year.get<std::int64_t>();
    if (value < 2026 || value > 2100) return std::nullopt;
    return value;
}

// The direction is optional, so a missing, blank or non-text one is simply empty and not an error.
std::string direction_of(const Json& body) {
    const Json& direction = member(body, "direction");
    return direction.is_string() ? std::string(support::utf8::trim(direction.get_ref<const std::string&>())) : std::string();
}

// With ANNUAL and the direction "质量" the text reads "分析年度重点。侧重方向：质量。 返回 {…}。输入：" followed by the
// input. An empty direction drops the middle sentence whole, label included.
std::string user_prompt(const Prompt& prompt, const std::string& direction, const std::string& input_text) {
    std::string text(prompt.before_direction);
    if (!direction.empty()) text += "侧重方向：" + direction + "。";
    text += prompt.after_direction;
    return text + input_text;
}

// Carries the slot out of ask together with the answer, so both live in the calling run and the
// slot is given up when that run returns.
struct Asked {
    AiSlot slot; // held until the record is stored
    Json cleaned;
};

// The provider call and the cleaning of its answer, in a slot that the
// caller keeps until it has stored the record.
std::expected<Asked, std::string> ask(const shell::App& app, const Json& config, const Prompt& prompt, std::string_view section,
                                      const std::string& user, const Json& modules) {
    // Taken before the call, so a refused slot means the provider is not contacted. On a later
    // failure in this function the slot is released on return.
    auto slot = TRY(AiSlot::take(app));
    auto answer = TRY(call_ai(app, slot, member(config, "ai"), prompt.system, user, prompt.max_tokens));
    auto cleaned = TRY(validate_ai_result(section, answer, modules));
    // The runs add members to this value by name, which throws on an array or a text.
    if (!cleaned.is_object()) return std::unexpected(std::string("模型返回格式不正确"));
    return Asked{std::move(slot), std::move(cleaned)};
}

// Called after the model's answer has been cleaned, so these members overwrite anything the model
// returned under the same names. input_hash must come from the very text that was sent.
void stamp(Json& record, const Json& config, const std::string& input_hash) {
    record["inputHash"] = input_hash;
    record["providerId"] = member(member(config, "ai"), "providerId");
    record["model"] = member(member(config, "ai"), "model");
    record["createdAt"] = rfc3339_now();
}

// The text that sha() hashes.
std::string compact(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

} // namespace

// Serves both project sections; any section other than "classifications" gets the analysis prompt.
std::expected<Json, std::string> run_project_ai(const shell::App& app, const Json& body, std::string_view section) {
    auto year = analysis_year(body);
    if (!year) return std::unexpected(std::string(BAD_YEAR));
    auto snapshot = TRY(read_snapshot(app));
    auto config = TRY(read_config(app));
    Json modules = module_context(config, *year);
    const Json& id = member(body, "projectId");
    // An id that is missing or no text is passed on as empty, and project_ai_input decides what
    // that means.
    std::string project_id = id.is_string() ? id.get<std::string>() : std::string();
    auto input = TRY(project_ai_input(config, snapshot, project_id, *year));

    // Serialized once and used for both the prompt and the hash, so the stored inputHash describes
    // exactly what the model saw.
    std::string input_text = compact(input);
    const Prompt& prompt = section == "classifications" ? CLASSIFICATION : ANALYSIS;
    auto asked = TRY(ask(app, config, prompt, section, user_prompt(prompt, {}, input_text), modules));
    Json& record = asked.cleaned;
    record["projectId"] = project_id;
    record["year"] = *year;
    stamp(record, config, sha_text(input_text));
    // The key is project and year, such as "p1:2026", without the hash: a second run for the same
    // pair uses the same key even when the input has changed.
    return save_result(app, section, project_id + ":" + std::to_string(*year), std::move(record));
}

std::expected<Json, std::string> run_annual_ai(const shell::App& app, const Json& body) {
    auto year = analysis_year(body);
    if (!year) return std::unexpected(std::string(BAD_YEAR));
    auto config = TRY(read_config(app));
    auto snapshot = TRY(read_snapshot(app));
    auto input = TRY(annual_ai_input(config, snapshot, *year));
    // Collected from the input, not from the answer, so the record names the modules that were
    // really sent.
    Json focus_ids = Json::array();
    for (auto& module : input["focusModules"]) focus_ids.push_back(module["id"]);

    // The direction goes into the prompt but not into input_text, so it does not affect the hash
    // or the key. Two runs on the same input with different directions share a key.
    std::string direction = direction_of(body);
    std::string input_text = compact(input);
    auto asked = TRY(ask(app, config, ANNUAL, "annualAnalyses", user_prompt(ANNUAL, direction, input_text),
                         input["focusModules"]));
    std::string hash = sha_text(input_text);
    // The year and the first 16 characters of the hash, so changed input gets a key of its own.
    std::string key = std::to_string(*year) + ":" + hash.substr(0, 16);
    Json& record = asked.cleaned;
    record["analysisKey"] = key;
    record["year"] = *year;
    record["focusModuleIds"] = std::move(focus_ids);
    // Only whether a direction was given is kept, not its text.
    record["directed"] = !direction.empty();
    stamp(record, config, hash);
    return save_result(app, "annualAnalyses", key, std::move(record));
}

// Has no year check of its own: the body goes whole to period_review_input, whose error ends the
// run before a slot is taken.
std::expected<Json, std::string> run_period_review_ai(const shell::App& app, const Json& body) {
    auto config = TRY(read_config(app));
    auto snapshot = TRY(read_snapshot(app));
    auto input = TRY(period_review_input(config, snapshot, body));

    std::string direction = direction_of(body);
    std::string input_text = compact(input);
    auto asked =
        TRY(ask(app, config, REVIEW, "periodReviews", user_prompt(REVIEW, direction, input_text), input["modules"]));
    std::string hash = sha_text(input_text);
    // These two refer into input, which must stay alive and unchanged until the record is saved.
    // get_ref throws if the member is not a text, so period_review_input has to supply both as
    // texts.
    const auto& type = input["periodType"].get_ref<const std::string&>();
    const auto& period = input["periodKey"].get_ref<const std::string&>();
    std::string key = type + ":" + period + ":" + hash.substr(0, 16);
    Json& record = asked.cleaned;
    record["reviewKey"] = key;
    record["periodType"] = type;
    record["periodKey"] = period;
    // Copied from the input, so the figures in the record are the ones computed here and not the
    // model's.
    record["stats"] = input["stats"];
    record["directed"] = !direction.empty();
    stamp(record, config, hash);
    return save_result(app, "periodReviews", key, std::move(record));
}

// The directory is resolved only for its error, which is returned before any results are read.
std::expected<Json, std::string> get_launcher_ai_results(const shell::App& app) {
    TRY(data_dir(app));
    return read_results_checked(app);
}

// Runs the same analysis as the HTTP route from direct arguments, and turns exceptions into
// messages so that these do not reach the caller. The year still passes through analysis_year, so
// 2500 is refused there.
std::expected<Json, std::string> analyze_launcher_project(const shell::App& app, const std::string& project_id,
                                                          std::int64_t year) {
    try {
        return run_project_ai(app, Json{{"projectId", project_id}, {"year", year}}, "analyses");
    } catch (const std::bad_alloc&) {
        // This handler has to come first: bad_alloc derives from std::exception, and the general
        // one would otherwise take it.
        return std::unexpected(std::string("分析任务中断：内存不足"));
    } catch (const std::exception&) {
        return std::unexpected(std::string("分析任务中断：处理时出现意外错误"));
    }
}

} // namespace panorama
