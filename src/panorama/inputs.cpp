// The AI input documents: pure functions of the workspace configuration, the
// project snapshot and their arguments, so that a stored result's input can
// be built again later and its digest compared.
#include <charconv>
#include <cmath>
#include <ctime>
#include <unordered_map>
#include <unordered_set>

#include "panorama/panorama.h"
#include "panorama/instant.h"

namespace panorama {
namespace {

// Returns a reference into value, or to one shared null when value is not an object or lacks the
// name, so lookups can be chained without checks in between. The reference is good only as long as
// value lives, so a temporary must not be passed in and the result kept.
const Json& member(const Json& value, const char* name) {
    static const Json null;
    if (!value.is_object()) return null;
    auto it = value.find(name);
    return it == value.end() ? null : *it;
}

// Points into value; null stands both for a missing member and for one that is not a text, so
// callers need a single test.
const std::string* text_member(const Json& value, const char* name) {
    const Json& m = member(value, name);
    return m.is_string() ? &m.get_ref<const std::string&>() : nullptr;
}

// The module assigned to a project: assignments[id] when both are texts.
const std::string* assigned_module(const Json& config, const Json& project) {
    // Needs a text id on the project, because assignments is an object keyed by that id.
    const std::string* id = text_member(project, "id");
    if (!id) return nullptr;
    const Json& assignments = member(config, "assignments");
    if (!assignments.is_object()) return nullptr;
    auto it = assignments.find(*id);
    return it != assignments.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

// Unlike assigned_module, this hands on whatever is stored under the project's id, text or not,
// and gives null when the id or the entry is missing.
Json assignment_copy(const Json& config, const Json& project) {
    const std::string* id = text_member(project, "id");
    const Json& assignments = member(config, "assignments");
    if (!id || !assignments.is_object()) return nullptr;
    auto it = assignments.find(*id);
    return it == assignments.end() ? Json(nullptr) : *it;
}

// The completion time itself is left out: completed is true for any completedAt that is present
// and not null, without checking that it is a readable time.
Json task_context(const Json& task) {
    return Json{{"content", member(task, "content")},
                {"description", member(task, "description")},
                {"notes", member(task, "notes")},
                {"completed", !member(task, "completedAt").is_null()}};
}

// The two forms cannot be confused, since RFC 3339 needs a T at position 10 and the database form
// a space there. Anything that is neither yields nullopt.
std::optional<Instant> instant_of(const Json& value) {
    if (!value.is_string()) return std::nullopt;
    const auto& text = value.get_ref<const std::string&>();
    if (auto parsed = parse_rfc3339(text)) return parsed;
    return parse_database_time(text);
}

} // namespace

// Absent members come out as null instead of being dropped, so the keys are the same for every
// project. A missing or malformed task list becomes an empty array.
Json project_context(const Json& project) {
    Json tasks = Json::array();
    if (const Json& list = member(project, "tasks"); list.is_array())
        for (auto& task : list) tasks.push_back(task_context(task));
    return Json{{"id", member(project, "id")},
                {"title", member(project, "title")},
                {"startDate", member(project, "startDate")},
                {"dueDate", member(project, "dueDate")},
                {"closedAt", member(project, "closedAt")},
                {"updatedAt", member(project, "updatedAt")},
                {"tasks", std::move(tasks)}};
}

Json module_context(const Json& config, std::int64_t year) {
    Json contexts = Json::array();
    const Json& modules = member(config, "modules");
    if (!modules.is_array()) return contexts;
    // The year is looked up in two shapes: goals is keyed by text, so 2026 is found under "2026",
    // while focusYears has to hold the integer 2026.
    std::string goal_key = std::to_string(year);
    Json year_value = year;
    for (auto& module : modules) {
        // Only a literal true disables a module; a missing flag, null or 1 leaves it in.
        if (member(module, "disabled") == Json(true)) continue;
        const Json& goals = member(module, "goals");
        Json goal = goals.is_object() && goals.contains(goal_key) ? goals[goal_key] : Json(nullptr);
        bool focus = false;
        if (const Json& years = member(module, "focusYears"); years.is_array())
            for (auto& y : years) focus = focus || (y.is_number_integer() && json_equal(y, year_value));
        contexts.push_back(Json{{"id", member(module, "id")},
                                {"name", member(module, "name")},
                                {"description", member(module, "description")},
                                {"contents", member(module, "contents")},
                                {"annualGoal", std::move(goal)},
                                {"annualFocus", focus}});
    }
    return contexts;
}

// The first project whose text id matches wins. The year affects only the goal and focus flag of
// the modules, not which project is found.
std::expected<Json, std::string> project_ai_input(const Json& config, const Json& snapshot,
                                                  std::string_view project_id, std::int64_t year) {
    const Json& projects = member(snapshot, "projects");
    if (projects.is_array())
        for (auto& project : projects)
            if (const std::string* id = text_member(project, "id"); id && *id == project_id)
                return Json{{"project", project_context(project)},
                            {"modules", module_context(config, year)},
                            {"assignedModuleId", assignment_copy(config, project)},
                            {"year", year}};
    return std::unexpected(std::string("未找到该项目"));
}

std::expected<Json, std::string> annual_ai_input(const Json& config, const Json& snapshot, std::int64_t year) {
    Json focus_modules = Json::array();
    std::unordered_set<std::string> focus_ids;
    // module_context returns a fresh array that lives until the loop ends, so its elements may be
    // moved from.
    for (auto& module : module_context(config, year)) {
        if (!module["annualFocus"].get<bool>()) continue;
        // Has to come before the move below, which empties module. A focus module without a text
        // id is still listed, but no project can be matched to it.
        if (module["id"].is_string()) focus_ids.insert(module["id"].get<std::string>());
        focus_modules.push_back(std::move(module));
    }
    if (focus_modules.empty()) return std::unexpected(std::string("当前年度还没有设置重点模块"));

    Json projects = Json::array();
    if (const Json& list = member(snapshot, "projects"); list.is_array())
        for (auto& project : list) {
            const std::string* module_id = assigned_module(config, project);
            // Projects without a text assignment, or assigned to a module outside the focus set,
            // are left out.
            if (!module_id || !focus_ids.contains(*module_id)) continue;
            Json context = project_context(project);
            context["moduleId"] = *module_id;
            projects.push_back(std::move(context));
        }
    return Json{{"year", year}, {"focusModules", std::move(focus_modules)}, {"projects", std::move(projects)}};
}

// Checks the request in full before looking at the snapshot, then gathers the counts in one pass
// over the projects and lays them out beside the modules and completed projects.
std::expected<Json, std::string> period_review_input(const Json& config, const Json& snapshot, const Json& request) {
    const std::string* type = text_member(request, "periodType");
    if (!type || (*type != "year" && *type != "quarter" && *type != "month"))
        return std::unexpected(std::string("不支持的复盘周期"));
    const std::string* key = text_member(request, "periodKey");
    if (!key || key->empty() || key->size() > 20) return std::unexpected(std::string("复盘周期标识无效"));
    int year = 0;
    // The size test comes first so that four characters exist to read. from_chars alone would
    // accept "-202", hence the digit test on the first one. "2026-Q1" gives 2026; what follows the
    // year is passed on as it is.
    if (key->size() < 4 || std::from_chars(key->data(), key->data() + 4, year).ptr != key->data() + 4 ||
        !std::isdigit(static_cast<unsigned char>((*key)[0])) || year < 2026 || year > 2100)
        return std::unexpected(std::string("请选择有效的复盘年度"));
    const std::string* start_text = text_member(request, "startAt");
    auto start = start_text ? parse_rfc3339(*start_text) : std::nullopt;
    if (!start) return std::unexpected(std::string("复盘开始时间无效"));
    const std::string* end_text = text_member(request, "endAt");
    auto end = end_text ? parse_rfc3339(*end_text) : std::nullopt;
    if (!end) return std::unexpected(std::string("复盘结束时间无效"));
    // Start must lie strictly before end, so an empty period is refused too.
    if (!(*start < *end)) return std::unexpected(std::string("复盘周期无效"));

    Json modules = module_context(config, year);
    // module_context has already dropped disabled modules, so enabled holds just the usable ids,
    // and focus is a subset of it.
    std::unordered_set<std::string> enabled;
    std::unordered_set<std::string> focus;
    for (auto& module : modules) {
        if (!module["id"].is_string()) continue;
        enabled.insert(module["id"].get<std::string>());
        if (module["annualFocus"].get<bool>()) focus.insert(module["id"].get<std::string>());
    }

    const Json& projects = member(snapshot, "projects");
    if (!projects.is_array()) return std::unexpected(std::string("无法读取项目快照"));
    // The start belongs to the period and the end does not, so a project closed exactly at a
    // boundary counts in the later of two adjoining periods and never in both. Missing or
    // unreadable times are outside.
    auto in_period = [&](const Json& value) {
        auto at = instant_of(value);
        return at && !(*at < *start) && *at < *end;
    };

    std::unordered_map<std::string, std::int64_t> counts;
    std::int64_t completed = 0, created = 0, completed_tasks = 0, unclassified = 0, focus_completed = 0;
    Json completed_ids = Json::array();
    Json completed_projects = Json::array();
    for (auto& project : projects) {
        // Creations and finished tasks are counted before the closedAt test skips the project, so
        // projects that are still open contribute to them.
        if (in_period(member(project, "createdAt"))) ++created;
        if (const Json& tasks = member(project, "tasks"); tasks.is_array())
            for (auto& task : tasks)
                if (in_period(member(task, "completedAt"))) ++completed_tasks;
        if (!in_period(member(project, "closedAt"))) continue;
        ++completed;
        const std::string* module_id = assigned_module(config, project);
        // A project assigned to a disabled or unknown module counts as unclassified, just like one
        // with no assignment.
        if (module_id && enabled.contains(*module_id)) {
            ++counts[*module_id];
            if (focus.contains(*module_id)) ++focus_completed;
        } else {
            ++unclassified;
        }
        // Projects without a text id are still counted, so this list can be shorter than
        // completedCount.
        if (const std::string* id = text_member(project, "id")) completed_ids.push_back(*id);
        Json context = project_context(project);
        // Keeps the raw assignment, so moduleId may name a module that the counts treated as
        // unclassified.
        context["moduleId"] = assignment_copy(config, project);
        completed_projects.push_back(std::move(context));
    }

    // Modules with no completed project get a row with 0, in the order of the configuration.
    Json module_counts = Json::array();
    for (auto& module : modules) {
        if (!module["id"].is_string()) continue;
        const auto& id = module["id"].get_ref<const std::string&>();
        auto count = counts.find(id);
        module_counts.push_back(
            Json{{"moduleId", id}, {"moduleName", module["name"]}, {"count", count == counts.end() ? 0 : count->second}});
    }
    // This extra row, with a null id, appears only when something is unclassified.
    if (unclassified > 0)
        module_counts.push_back(Json{{"moduleId", nullptr}, {"moduleName", "待归类"}, {"count", unclassified}});

    // Stays null when nothing was completed, which avoids dividing by zero and keeps "no data"
    // apart from 0. Unclassified projects are part of the divisor: 2 focus projects out of 3
    // completed give 66.67, stored as 67.
    Json rate = nullptr;
    if (completed > 0)
        rate = static_cast<std::int64_t>(std::round(static_cast<double>(focus_completed) / completed * 100.0));

    // The bounds are written back in UTC, so a start of 2026-01-01T00:00:00+08:00 appears as
    // 2025-12-31T16:00:00+00:00, while the year used for goals and focus still comes from
    // periodKey.
    Json stats = {{"periodType", *type},
                  {"periodKey", *key},
                  {"startAt", format_rfc3339(*start)},
                  {"endAt", format_rfc3339(*end)},
                  {"completedCount", completed},
                  {"createdCount", created},
                  {"completedTaskCount", completed_tasks},
                  {"unclassifiedCount", unclassified},
                  {"focusCompletedCount", focus_completed},
                  {"focusAlignmentRate", std::move(rate)},
                  {"moduleCounts", std::move(module_counts)},
                  {"completedProjectIds", std::move(completed_ids)}};
    return Json{{"periodType", *type},
                {"periodKey", *key},
                {"stats", std::move(stats)},
                {"modules", std::move(modules)},
                {"completedProjects", std::move(completed_projects)}};
}

} // namespace panorama
