// Configuration patches: every operation carries the value its window saw
// before the change; the list applies only when all of them still match.
#include <algorithm>
#include <map>

#include "panorama/panorama.h"

namespace panorama {
namespace {

constexpr std::size_t MAX_OPERATIONS = 500;

std::string text_member(const Json& op, const char* name) {
    auto it = op.find(name);
    return it != op.end() && it->is_string() ? it->get<std::string>() : std::string();
}

const Json& member_or_null(const Json& object, const std::string& name) {
    static const Json null;
    if (!object.is_object()) return null;
    auto it = object.find(name);
    return it == object.end() ? null : *it;
}

Json* find_module(Json& modules, const std::string& id) {
    for (auto& m : modules)
        if (m.is_object() && m.contains("id") && m["id"].is_string() && m["id"].get_ref<const std::string&>() == id)
            return &m;
    return nullptr;
}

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

} // namespace

std::expected<Json, ConfigError> patch_config_value(const Json& current, const Json& body) {
    auto fail = [](const char* message) { return std::unexpected(ConfigError(std::string(message))); };
    if (!body.is_object() || !body.contains("baseRevision") || !body["baseRevision"].is_string())
        return fail("缺少配置版本，请重新读取设置");
    if (!body.contains("operations") || !body["operations"].is_array() || body["operations"].size() > MAX_OPERATIONS)
        return fail("设置修改格式不正确");
    if (!current.is_object() || !current.contains("modules") || !current["modules"].is_array())
        return fail("模块配置格式不正确");
    const Json& operations = body["operations"];
    Json base = current;
    Json& base_modules = base["modules"];

    // First pass: every `before` against the configuration as stored.
    Json conflicts = Json::array();
    for (const Json& op : operations) {
        if (!op.is_object()) return fail("不支持该设置修改");
        std::string kind = text_member(op, "kind");
        std::string id = text_member(op, "id");
        Json current_value;
        if (kind == "module-field" || kind == "module-goal" || kind == "module-focus") {
            Json* module = find_module(base_modules, id);
            if (!module) {
                conflicts.push_back(Json{{"kind", kind}, {"id", id}});
                continue;
            }
            if (kind == "module-field") {
                if (!is_module_field(op)) return fail("模块修改字段不正确");
                current_value = member_or_null(*module, op["field"].get_ref<const std::string&>());
            } else {
                auto year = operation_year(op);
                if (!year) return fail("年度格式不正确");
                if (kind == "module-goal")
                    current_value = member_or_null(member_or_null(*module, "goals"), std::to_string(*year));
                else
                    current_value = focus_holds(*module, *year);
            }
        } else if (kind == "module-order") {
            current_value = Json::array();
            for (auto& m : base_modules) {
                const Json& mid = member_or_null(m, "id");
                current_value.push_back(mid.is_string() ? mid : Json());
            }
        } else if (kind == "module-add" || kind == "module-remove") {
            Json* module = find_module(base_modules, id);
            current_value = module ? *module : Json();
        } else if (kind == "assignment") {
            current_value = member_or_null(member_or_null(base, "assignments"), id);
        } else if (kind == "workspace-title") {
            current_value = member_or_null(base, "workspaceTitle");
        } else if (kind == "direction-draft") {
            if (!is_draft_field(op)) return fail("分析草稿类型不正确");
            const Json& drafts = member_or_null(base, "analysisDrafts");
            auto stored = drafts.is_object() ? drafts.find(op["field"].get<std::string>()) : drafts.end();
            current_value = drafts.is_object() && stored != drafts.end() ? *stored : Json("");
        } else {
            return fail("不支持该设置修改");
        }
        if (!op.contains("before")) return fail("缺少修改前的值");
        if (!json_equal(current_value, op["before"])) conflicts.push_back(conflict_entry(op, kind, id));
    }
    if (!conflicts.empty())
        return std::unexpected(ConfigError(ConfigConflict{Json{
            {"message", "这些设置已在其他窗口更新，当前草稿已保留，请重新核对。"},
            {"currentConfig", current},
            {"conflicts", std::move(conflicts)},
        }}));

    // Second pass: the changes, on a copy.
    Json next = current;
    const Json* order = nullptr;
    for (const Json& op : operations) {
        std::string kind = text_member(op, "kind");
        std::string id = text_member(op, "id");
        Json value = op.contains("value") ? op["value"] : Json();
        Json& modules = next["modules"];
        if (kind == "workspace-title") {
            next["workspaceTitle"] = std::move(value);
        } else if (kind == "assignment") {
            if (!next.contains("assignments") || !next["assignments"].is_object()) return fail("归属配置格式不正确");
            if (value.is_null() || (value.is_string() && value.get_ref<const std::string&>().empty()))
                next["assignments"].erase(id);
            else
                next["assignments"][id] = std::move(value);
        } else if (kind == "direction-draft") {
            if (!next.contains("analysisDrafts") || !next["analysisDrafts"].is_object())
                next["analysisDrafts"] = Json::object();
            next["analysisDrafts"][op["field"].get<std::string>()] = std::move(value);
        } else if (kind == "module-add") {
            if (!value.is_object() || !value.contains("id") || !value["id"].is_string() ||
                value["id"].get_ref<const std::string&>() != id)
                return fail("模块标识不匹配");
            modules.push_back(std::move(value));
        } else if (kind == "module-remove") {
            Json remaining = Json::array();
            for (auto& m : modules) {
                const Json& mid = member_or_null(m, "id");
                if (!(mid.is_string() && mid.get_ref<const std::string&>() == id)) remaining.push_back(m);
            }
            modules = std::move(remaining);
            if (next.contains("assignments") && next["assignments"].is_object()) {
                Json& assignments = next["assignments"];
                for (auto it = assignments.begin(); it != assignments.end();) {
                    if (it->is_string() && it->get_ref<const std::string&>() == id)
                        it = assignments.erase(it);
                    else
                        ++it;
                }
            }
        } else if (kind == "module-field" || kind == "module-goal" || kind == "module-focus") {
            Json* module = find_module(modules, id);
            if (!module) return fail("未找到要修改的模块");
            if (kind == "module-field") {
                (*module)[op["field"].get<std::string>()] = std::move(value);
            } else if (kind == "module-goal") {
                if (!module->contains("goals") || !(*module)["goals"].is_object()) return fail("年度目标格式不正确");
                std::string key = std::to_string(*operation_year(op));
                if (value.is_null())
                    (*module)["goals"].erase(key);
                else
                    (*module)["goals"][key] = std::move(value);
            } else {
                if (!module->contains("focusYears") || !(*module)["focusYears"].is_array() || !value.is_boolean())
                    return fail("年度重点格式不正确");
                int year = *operation_year(op);
                Json years = Json::array();
                for (auto& y : (*module)["focusYears"])
                    if (!json_equal(y, Json(year))) years.push_back(y);
                if (value.get<bool>()) years.push_back(year);
                (*module)["focusYears"] = std::move(years);
            }
        } else if (kind == "module-order" && !order) {
            order = &op;
        }
    }

    if (order) {
        const Json& wanted = member_or_null(*order, "value");
        if (!wanted.is_array()) return fail("模块顺序格式不正确");
        Json& modules = next["modules"];
        std::map<std::string, std::size_t> position;
        bool consistent = wanted.size() == modules.size();
        for (std::size_t i = 0; consistent && i < wanted.size(); ++i) {
            consistent = wanted[i].is_string() && find_module(modules, wanted[i].get<std::string>()) &&
                         position.emplace(wanted[i].get<std::string>(), i).second;
        }
        if (!consistent) return fail("模块顺序与当前模块不一致");
        std::vector<Json> sorted(modules.begin(), modules.end());
        auto rank = [&](const Json& m) {
            const Json& mid = member_or_null(m, "id");
            auto it = mid.is_string() ? position.find(mid.get<std::string>()) : position.end();
            return it == position.end() ? position.size() : it->second;
        };
        std::stable_sort(sorted.begin(), sorted.end(), [&](const Json& a, const Json& b) { return rank(a) < rank(b); });
        modules = Json(sorted);
    }

    auto valid = validate_config(std::move(next));
    if (!valid) return std::unexpected(ConfigError(valid.error()));
    return config_revision(std::move(*valid));
}

} // namespace panorama
