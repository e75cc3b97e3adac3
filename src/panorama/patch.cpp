// Configuration patches: every operation carries the value its window saw
// before the change; the list applies only when all of them still match.
#include <algorithm>
#include <map>

#include "panorama/panorama.h"

namespace panorama {
namespace {

// Turns a list of small edits into a new workspace configuration, or into a list of the edits that
// no longer fit. patch_config_value goes over the list twice: the first pass asks the `seen`
// function of each operation's kind for the stored value and compares it with `before`, the second
// hands the new values to the `apply` functions, which all change one copy. The first pass has to
// finish first, because the apply functions rely on the field and year checks made there. A
// refusal at any step discards the copy, so a patch takes effect whole or not at all.
constexpr std::size_t MAX_OPERATIONS = 500;

std::string text_member(const Json& op, const char* name) {
    auto it = op.find(name);
    return it != op.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The reference points into `object` or to one shared null, so it is good only while `object`
// lives unchanged. A missing member and a stored null read the same.
const Json& member_or_null(const Json& object, const std::string& name) {
    static const Json null;
    if (!object.is_object()) return null;
    auto it = object.find(name);
    return it == object.end() ? null : *it;
}

// The module with this id in a modules array, mutable or not.
template <class J> J* find_module(J& modules, const std::string& id) {
    // The first match wins. The pointer leads into the array itself, so the apply functions write
    // through it; adding or removing modules makes it invalid.
    for (auto& m : modules) {
        const Json& mid = member_or_null(m, "id");
        if (mid.is_string() && mid.get_ref<const std::string&>() == id) return &m;
    }
    return nullptr;
}

// Gives a year only for a JSON integer from 2026 to 2100: 2025, 2101, 2026.0 and the text "2026"
// give none. The library parses non-negative integers as unsigned and negative ones as signed, so
// each is compared in its own type and narrowed to int only after the range check.
std::optional<int> operation_year(const Json& op) {
    auto it = op.find("year");
    if (it == op.end() || !it->is_number_integer()) return std::nullopt;
    if (it->is_number_unsigned()) {
        auto v = it->get<std::uint64_t>();
        if (v < 2026 || v > 2100) return std::nullopt;
        return static_cast<int>(v);
    }
    auto v = it->get<std::int64_t>();
    if (v < 2026 || v > 2100) return std::nullopt;
    return static_cast<int>(v);
}

// The module members a patch may overwrite. Goals and focus years have operations of their own,
// and the id stays fixed because assignments refer to it. Passing this check also proves that
// `field` is present, which op["field"] on a const object needs.
bool is_module_field(const Json& op) {
    auto it = op.find("field");
    if (it == op.end() || !it->is_string()) return false;
    auto& f = it->get_ref<const std::string&>();
    return f == "name" || f == "description" || f == "contents" || f == "disabled";
}

bool is_draft_field(const Json& op) {
    auto it = op.find("field");
    return it != op.end() && it->is_string() &&
           (it->get_ref<const std::string&>() == "annual" || it->get_ref<const std::string&>() == "review");
}

// A missing or malformed list counts as not in focus, so `before` must then be false, not null.
bool focus_holds(const Json& module, int year) {
    auto it = module.find("focusYears");
    if (it == module.end() || !it->is_array()) return false;
    return std::any_of(it->begin(), it->end(), [&](const Json& v) { return json_equal(v, Json(year)); });
}

Json conflict_entry(const Json& op, const std::string& kind, const std::string& id) {
    return Json{{"kind", kind},
                {"id", id},
                {"field", member_or_null(op, "field")},
                {"year", member_or_null(op, "year")}};
}

// ---------------------------------------------------------- operation kinds ---
//
// Each kind reads the value it replaces from the stored configuration (none
// when the module it names is gone, a conflict without field or year) and
// applies its change to the copy being built. The texts are the refusals.

using Seen = std::expected<std::optional<Json>, std::string>;
using Applied = std::expected<void, std::string>;

// Seen has three outcomes: an error refuses the whole patch, an empty optional reports a conflict,
// and a value is compared with `before`. A JSON null passed here is a value, not an empty
// optional.
Seen saw(const Json& value) { return std::optional<Json>(value); }
Seen module_gone() { return std::optional<Json>(); }

const Json& modules_of(const Json& config) { return config.at("modules"); }

Seen seen_module_field(const Json& config, const Json& op, const std::string& id) {
    const Json* module = find_module(modules_of(config), id);
    // The module is looked up before the field is checked, so an edit of a removed module is a
    // conflict even when its field is wrong.
    if (!module) return module_gone();
    if (!is_module_field(op)) return std::unexpected(std::string("模块修改字段不正确"));
    return saw(member_or_null(*module, op["field"].get_ref<const std::string&>()));
}

// `field` is read unchecked because seen_module_field accepted it. The module can still be
// missing: a module-remove earlier in the same list takes it out of the copy while the stored
// configuration has it.
Applied apply_module_field(Json& next, const Json& op, const std::string& id, Json value) {
    Json* module = find_module(next["modules"], id);
    if (!module) return std::unexpected(std::string("未找到要修改的模块"));
    (*module)[op["field"].get<std::string>()] = std::move(value);
    return {};
}

Seen seen_module_goal(const Json& config, const Json& op, const std::string& id) {
    const Json* module = find_module(modules_of(config), id);
    if (!module) return module_gone();
    auto year = operation_year(op);
    if (!year) return std::unexpected(std::string("年度格式不正确"));
    return saw(member_or_null(member_or_null(*module, "goals"), std::to_string(*year)));
}

Applied apply_module_goal(Json& next, const Json& op, const std::string& id, Json value) {
    Json* module = find_module(next["modules"], id);
    if (!module) return std::unexpected(std::string("未找到要修改的模块"));
    if (!module->contains("goals") || !(*module)["goals"].is_object()) return std::unexpected(std::string("年度目标格式不正确"));
    // The year is dereferenced unchecked because seen_module_goal refused operations without a
    // valid one. Goals are keyed by the year as text, so 2026 becomes "2026".
    std::string key = std::to_string(*operation_year(op));
    if (value.is_null())
        (*module)["goals"].erase(key);
    else
        (*module)["goals"][key] = std::move(value);
    return {};
}

Seen seen_module_focus(const Json& config, const Json& op, const std::string& id) {
    const Json* module = find_module(modules_of(config), id);
    if (!module) return module_gone();
    auto year = operation_year(op);
    if (!year) return std::unexpected(std::string("年度格式不正确"));
    return saw(focus_holds(*module, *year));
}

Applied apply_module_focus(Json& next, const Json& op, const std::string& id, Json value) {
    Json* module = find_module(next["modules"], id);
    if (!module) return std::unexpected(std::string("未找到要修改的模块"));
    if (!module->contains("focusYears") || !(*module)["focusYears"].is_array() || !value.is_boolean())
        return std::unexpected(std::string("年度重点格式不正确"));
    int year = *operation_year(op);
    // The year is first left out and then appended when wanted, so it is not added twice:
    // switching 2026 on in [2026, 2027] gives [2027, 2026], switching it off gives [2027].
    Json years = Json::array();
    for (auto& y : (*module)["focusYears"])
        if (!json_equal(y, Json(year))) years.push_back(y);
    if (value.get<bool>()) years.push_back(year);
    (*module)["focusYears"] = std::move(years);
    return {};
}

Seen seen_module_order(const Json& config, const Json&, const std::string&) {
    // A module without a text id is listed as null, so the list keeps one entry for each module.
    Json ids = Json::array();
    for (auto& m : modules_of(config)) {
        const Json& mid = member_or_null(m, "id");
        ids.push_back(mid.is_string() ? mid : Json());
    }
    return saw(ids);
}

// Accepts only a full reordering: the same length, every id found and none twice. For modules a,
// b, c the list [c, a, b] gives the ranks c 0, a 1, b 2, while [a, a, b] fails at the second
// emplace. `value` must name the modules as they stand after the patch's own adds and removes,
// although `before` names the stored ones.
Applied apply_module_order(Json& next, const Json&, const std::string&, Json wanted) {
    if (!wanted.is_array()) return std::unexpected(std::string("模块顺序格式不正确"));
    Json& modules = next["modules"];
    std::map<std::string, std::size_t> position;
    bool consistent = wanted.size() == modules.size();
    for (std::size_t i = 0; consistent && i < wanted.size(); ++i) {
        consistent = wanted[i].is_string() && find_module(modules, wanted[i].get<std::string>()) &&
                     position.emplace(wanted[i].get<std::string>(), i).second;
    }
    if (!consistent) return std::unexpected(std::string("模块顺序与当前模块不一致"));
    std::vector<Json> sorted(modules.begin(), modules.end());
    // The check above leaves no module without a rank: n distinct ids that each match one of n
    // modules cover them all.
    auto rank = [&](const Json& m) {
        const Json& mid = member_or_null(m, "id");
        auto it = mid.is_string() ? position.find(mid.get<std::string>()) : position.end();
        return it == position.end() ? position.size() : it->second;
    };
    std::stable_sort(sorted.begin(), sorted.end(), [&](const Json& a, const Json& b) { return rank(a) < rank(b); });
    modules = Json(sorted);
    return {};
}

// Serves both adding and removing, so an absent module reads as null instead of as gone. An add
// therefore needs a null `before` and conflicts when the id is already stored; a removal needs the
// whole module as stored, so a change to any of its members blocks it.
Seen seen_module(const Json& config, const Json&, const std::string& id) {
    const Json* module = find_module(modules_of(config), id);
    return saw(module ? *module : Json());
}

Applied apply_module_add(Json& next, const Json&, const std::string& id, Json value) {
    // seen_module compared the operation's own id, so a value carrying another id would enter the
    // list without that comparison.
    if (!value.is_object() || !value.contains("id") || !value["id"].is_string() ||
        value["id"].get_ref<const std::string&>() != id)
        return std::unexpected(std::string("模块标识不匹配"));
    next["modules"].push_back(std::move(value));
    return {};
}

// Removes the module and every assignment to it.
Applied apply_module_remove(Json& next, const Json&, const std::string& id, Json) {
    Json remaining = Json::array();
    for (auto& m : next["modules"]) {
        const Json& mid = member_or_null(m, "id");
        if (!(mid.is_string() && mid.get_ref<const std::string&>() == id)) remaining.push_back(m);
    }
    next["modules"] = std::move(remaining);
    if (next.contains("assignments") && next["assignments"].is_object()) {
        Json& assignments = next["assignments"];
        // erase returns the element after the removed one, so the iterator is advanced only when
        // nothing was erased.
        for (auto it = assignments.begin(); it != assignments.end();) {
            if (it->is_string() && it->get_ref<const std::string&>() == id)
                it = assignments.erase(it);
            else
                ++it;
        }
    }
    return {};
}

// `id` is the key of the assignment here; the module's id is the value stored under it.
Seen seen_assignment(const Json& config, const Json&, const std::string& id) {
    return saw(member_or_null(member_or_null(config, "assignments"), id));
}

// An empty or null value removes the assignment.
Applied apply_assignment(Json& next, const Json&, const std::string& id, Json value) {
    if (!next.contains("assignments") || !next["assignments"].is_object())
        return std::unexpected(std::string("归属配置格式不正确"));
    if (value.is_null() || (value.is_string() && value.get_ref<const std::string&>().empty()))
        next["assignments"].erase(id);
    else
        next["assignments"][id] = std::move(value);
    return {};
}

Seen seen_workspace_title(const Json& config, const Json&, const std::string&) {
    return saw(member_or_null(config, "workspaceTitle"));
}

Applied apply_workspace_title(Json& next, const Json&, const std::string&, Json value) {
    next["workspaceTitle"] = std::move(value);
    return {};
}

// A draft never written reads as the empty text.
Seen seen_direction_draft(const Json& config, const Json& op, const std::string&) {
    if (!is_draft_field(op)) return std::unexpected(std::string("分析草稿类型不正确"));
    const Json& drafts = member_or_null(config, "analysisDrafts");
    auto stored = drafts.is_object() ? drafts.find(op["field"].get<std::string>()) : drafts.end();
    return saw(drafts.is_object() && stored != drafts.end() ? *stored : Json(""));
}

Applied apply_direction_draft(Json& next, const Json& op, const std::string&, Json value) {
    // The section is created on the first write, unlike goals and assignments, whose absence is
    // refused.
    if (!next.contains("analysisDrafts") || !next["analysisDrafts"].is_object()) next["analysisDrafts"] = Json::object();
    next["analysisDrafts"][op["field"].get<std::string>()] = std::move(value);
    return {};
}

struct OperationKind {
    Seen (*seen)(const Json& config, const Json& op, const std::string& id);
    Applied (*apply)(Json& next, const Json& op, const std::string& id, Json value);
};

// A kind not listed here, including the empty text of a missing `kind`, is refused in the first
// pass.
const std::map<std::string, OperationKind, std::less<>> OPERATION_KINDS = {
    {"module-field", {seen_module_field, apply_module_field}},
    {"module-goal", {seen_module_goal, apply_module_goal}},
    {"module-focus", {seen_module_focus, apply_module_focus}},
    {"module-order", {seen_module_order, apply_module_order}},
    {"module-add", {seen_module, apply_module_add}},
    {"module-remove", {seen_module, apply_module_remove}},
    {"assignment", {seen_assignment, apply_assignment}},
    {"workspace-title", {seen_workspace_title, apply_workspace_title}},
    {"direction-draft", {seen_direction_draft, apply_direction_draft}},
};

} // namespace

// `baseRevision` must be present as a text but is not compared here. The `before` values decide,
// so a patch made on an older revision still applies when the values it touches are unchanged.
std::expected<Json, ConfigError> patch_config_value(const Json& current, const Json& body) {
    auto fail = [](std::string message) { return std::unexpected(ConfigError(std::move(message))); };
    if (!body.is_object() || !body.contains("baseRevision") || !body["baseRevision"].is_string())
        return fail("缺少配置版本，请重新读取设置");
    if (!body.contains("operations") || !body["operations"].is_array() || body["operations"].size() > MAX_OPERATIONS)
        return fail("设置修改格式不正确");
    if (!current.is_object() || !current.contains("modules") || !current["modules"].is_array())
        return fail("模块配置格式不正确");
    const Json& operations = body["operations"];

    // First pass: every `before` against the configuration as stored.
    Json conflicts = Json::array();
    // Each operation is compared with `current`, not with the effect of earlier ones: two edits of
    // the title must both carry the stored title, and the later value wins. A conflict lets the
    // loop go on so that all are reported; a malformed operation ends it with a plain message
    // instead.
    for (const Json& op : operations) {
        if (!op.is_object()) return fail("不支持该设置修改");
        std::string kind = text_member(op, "kind");
        std::string id = text_member(op, "id");
        auto operation = OPERATION_KINDS.find(kind);
        if (operation == OPERATION_KINDS.end()) return fail("不支持该设置修改");
        auto seen = operation->second.seen(current, op, id);
        if (!seen) return fail(std::move(seen.error()));
        if (!*seen) {
            conflicts.push_back(Json{{"kind", kind}, {"id", id}});
            continue;
        }
        if (!op.contains("before")) return fail("缺少修改前的值");
        if (!json_equal(**seen, op["before"])) conflicts.push_back(conflict_entry(op, kind, id));
    }
    if (!conflicts.empty())
        return std::unexpected(ConfigError(ConfigConflict{Json{
            {"message", "这些设置已在其他窗口更新，当前草稿已保留，请重新核对。"},
            {"currentConfig", current},
            {"conflicts", std::move(conflicts)},
        }}));

    // Second pass: the changes, on a copy. A new order applies last, after
    // the modules it orders were added and removed; only the first counts.
    Json next = current;
    const Json* order = nullptr;
    for (const Json& op : operations) {
        std::string kind = text_member(op, "kind");
        if (kind == "module-order") {
            if (!order) order = &op;
            continue;
        }
        // A missing `value` becomes null, which removes a goal or an assignment and is refused for
        // a focus year.
        Json value = op.contains("value") ? op["value"] : Json();
        auto applied = OPERATION_KINDS.find(kind)->second.apply(next, op, text_member(op, "id"), std::move(value));
        if (!applied) return fail(std::move(applied.error()));
    }
    if (order) {
        auto applied = apply_module_order(next, *order, "", member_or_null(*order, "value"));
        if (!applied) return fail(std::move(applied.error()));
    }

    // Only the end result is validated, so the steps between may break a rule that a later
    // operation restores. The revision comes last because it is a hash of the validated content.
    auto valid = validate_config(std::move(next));
    if (!valid) return std::unexpected(ConfigError(valid.error()));
    return config_revision(std::move(*valid));
}

} // namespace panorama
