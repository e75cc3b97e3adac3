// The workspace configuration: its default, validation, revision and the
// read and save cycles of site-config.json.
#include <set>

#include <sodium.h>

#include "context/build_settings.h"
#include "panorama/panorama.h"
#include "shell/app.h"
#include "support/utf8.h"
#include "support/try.h"

namespace panorama {
namespace {

// Both ends are included, for the keys of yearly goals and for focus years alike.
constexpr int FIRST_YEAR = 2026;
constexpr int LAST_YEAR = 2100;

std::expected<std::filesystem::path, std::string> config_path(const shell::App& app) {
    auto folder = TRY(data_dir(app));
    return folder / "site-config.json";
}

// Only the canonical decimal text of a year names a goal: "+2026" or "02026"
// would be stored where no reader (which formats the year) ever looks.
bool is_goal_year_key(const std::string& key) {
    // Length comes first: with exactly four digits, stoi below can neither throw nor overflow.
    // "2026" and "2100" pass; "2025" and "2101" fail on the range.
    if (key.size() != 4 || key[0] == '0') return false;
    for (char c : key)
        if (c < '0' || c > '9') return false;
    int year = std::stoi(key);
    return year >= FIRST_YEAR && year <= LAST_YEAR;
}

// Unsigned is tested first because is_number_integer is true for it as well, and a huge unsigned
// value read as int64 could turn negative. A float such as 2026.0 is refused.
bool is_integer_year(const Json& value) {
    if (value.is_number_unsigned()) {
        auto v = value.get<std::uint64_t>();
        return v >= FIRST_YEAR && v <= LAST_YEAR;
    }
    if (value.is_number_integer()) {
        auto v = value.get<std::int64_t>();
        return v >= FIRST_YEAR && v <= LAST_YEAR;
    }
    return false;
}

// Anything but a string becomes empty text, so a wrongly typed name is blanked rather than
// refused.
std::string trimmed_text(const Json& value) {
    if (!value.is_string()) return {};
    return std::string(support::utf8::trim(value.get_ref<const std::string&>()));
}

// n counts from 1, as the user sees the modules.
std::string numbered(std::size_t n, std::string_view what, int limit) {
    return "第 " + std::to_string(n) + " 个模块" + std::string(what) + "不能超过 " + std::to_string(limit) + " 个字";
}

// Two separate locks, so that writing results does not hold up work on the configuration.
struct WriteLocks {
    WriteLock config;
    WriteLock results;
};

} // namespace

WriteLock& config_write(const shell::App& app) { return app.module_state<WriteLocks>().config; }
WriteLock& results_write(const shell::App& app) { return app.module_state<WriteLocks>().results; }

std::string sha(const Json& value) {
    // Invalid UTF-8 can only come from database texts; it is hashed as its
    // replacement so the digest matches the answer the page receives.
    return sha_text(value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

// Gives 64 lowercase hex digits, two per byte with the high half first: the byte 0x3F becomes
// "3f".
std::string sha_text(std::string_view text) {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(text.data()), text.size());
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(64);
    for (unsigned char b : digest) {
        hex += digits[b >> 4];
        hex += digits[b & 0x0F];
    }
    return hex;
}

// Compares by value but keeps integers and floats apart: 1 equals 1 whether stored signed or
// unsigned, yet 1 and 1.0 differ. Arrays must agree in order, objects regardless of the order of
// their members.
bool json_equal(const Json& a, const Json& b) {
    if (a.is_number_integer() && b.is_number_integer()) {
        // Signs are settled first, so that both numbers can then be read in one type without
        // wrapping: -1 is never taken for the largest unsigned value.
        bool a_neg = !a.is_number_unsigned() && a.get<std::int64_t>() < 0;
        bool b_neg = !b.is_number_unsigned() && b.get<std::int64_t>() < 0;
        if (a_neg != b_neg) return false;
        if (a_neg) return a.get<std::int64_t>() == b.get<std::int64_t>();
        return a.get<std::uint64_t>() == b.get<std::uint64_t>();
    }
    if (a.is_number_float() && b.is_number_float()) return a.get<double>() == b.get<double>();
    if (a.is_number() || b.is_number()) return false;
    if (a.type() != b.type()) return false;
    if (a.is_array()) {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i)
            if (!json_equal(a[i], b[i])) return false;
        return true;
    }
    if (a.is_object()) {
        if (a.size() != b.size()) return false;
        // Sizes are already equal and keys are unique, so finding each key of a in b is enough; b
        // cannot hold an extra one.
        for (auto it = a.begin(); it != a.end(); ++it) {
            auto other = b.find(it.key());
            if (other == b.end() || !json_equal(*it, *other)) return false;
        }
        return true;
    }
    return a == b;
}

// Built once, as text, to stand in for the file in read_config_unlocked. It goes through
// validate_config like stored text, so a change here has to satisfy those rules.
const std::string& default_config_text() {
    static const std::string text = [] {
        std::string modules;
        for (int i = 0; i < 6; ++i) {
            if (i) modules += ",\n";
            // Ids count from 1 and order from 0: the modules run from "module-1" with order 0 to
            // "module-6" with order 5.
            modules += R"(    {"id":"module-)" + std::to_string(i + 1) +
                       R"(","name":"","description":"","contents":"","order":)" + std::to_string(i) +
                       R"(,"disabled":false,"goals":{},"focusYears":[]})";
        }
        // Dumped as a JSON string so that the address arrives quoted and escaped for the text it
        // is joined into.
        std::string base = Json(std::string(context::build::AI_BASE_OPENAI)).dump();
        return "{\n  \"workspaceTitle\": \"工作模块\",\n  \"modules\": [\n" + modules +
               "\n  ],\n  \"assignments\": {},\n  \"aiCredentialProviders\": [],\n"
               "  \"ai\": {\"providerId\":\"openai\",\"model\":\"gpt-5.6\",\"baseUrl\":" +
               base + "}\n}";
    }();
    return text;
}

// Works on its own copy and returns it normalised: texts trimmed, missing members filled in, the
// order renumbered. Members it does not know pass through untouched. The first broken rule ends it
// with an error, so no half-checked configuration gets out.
std::expected<Json, std::string> validate_config(Json value) {
    if (!value.is_object()) return std::unexpected(std::string("配置格式不正确"));

    // A missing or wrongly typed title falls back to the default, but a blank one is an error,
    // because it trims to length 0.
    std::string title = value.contains("workspaceTitle") && value["workspaceTitle"].is_string()
                            ? std::string(support::utf8::trim(value["workspaceTitle"].get_ref<const std::string&>()))
                            : std::string("工作模块");
    auto title_length = support::utf8::scalar_count(title);
    if (title_length < 1 || title_length > 30) return std::unexpected(std::string("页面标题需为 1–30 个字"));

    auto modules = value.find("modules");
    if (modules == value.end() || !modules->is_array()) return std::unexpected(std::string("配置格式不正确"));
    if (modules->empty() || modules->size() > 12) return std::unexpected(std::string("模块数量需介于 1 到 12 之间"));

    std::set<std::string> ids;
    std::size_t n = 0;
    for (auto& module : *modules) {
        ++n;
        if (!module.is_object()) return std::unexpected(std::string("模块配置格式不正确"));
        std::string id = module.contains("id") && module["id"].is_string() ? module["id"].get<std::string>() : "";
        // A missing, empty or non-string id is refused with the same message as a duplicate.
        if (id.empty() || !ids.insert(id).second) return std::unexpected(std::string("模块标识不能重复"));

        // An absent member reads as null, which trimmed_text turns into empty text; a module may
        // be left unnamed.
        std::string name = trimmed_text(module.value("name", Json()));
        std::string description = trimmed_text(module.value("description", Json()));
        std::string contents = trimmed_text(module.value("contents", Json()));
        if (support::utf8::scalar_count(name) > 20) return std::unexpected(numbered(n, "名称", 20));
        if (support::utf8::scalar_count(description) > 80) return std::unexpected(numbered(n, "定位", 80));
        if (support::utf8::scalar_count(contents) > 500) return std::unexpected(numbered(n, "包含内容", 500));
        module["name"] = std::move(name);
        module["description"] = std::move(description);
        module["contents"] = std::move(contents);
        // Position in the array is what counts, and any order sent in is overwritten: the third
        // module gets 2.
        module["order"] = n - 1;
        // Missing members are filled in before the type check, so that only a member present with
        // the wrong type fails it.
        if (!module.contains("disabled")) module["disabled"] = false;
        if (!module.contains("goals")) module["goals"] = Json::object();
        if (!module.contains("focusYears")) module["focusYears"] = Json::array();

        if (!module["disabled"].is_boolean() || !module["goals"].is_object() || !module["focusYears"].is_array())
            return std::unexpected(std::string("模块配置字段格式不正确"));
        for (auto& [year, goal] : module["goals"].items())
            if (!is_goal_year_key(year) || !goal.is_string() ||
                support::utf8::scalar_count(goal.get_ref<const std::string&>()) > 240)
                return std::unexpected(std::string("年度目标格式不正确"));
        for (auto& year : module["focusYears"])
            if (!is_integer_year(year)) return std::unexpected(std::string("年度重点格式不正确"));
    }

    value["workspaceTitle"] = std::move(title);

    if (!value.contains("assignments")) value["assignments"] = Json::object();
    if (!value["assignments"].is_object()) return std::unexpected(std::string("项目归属格式不正确"));

    // Drafts are optional and stay absent when not given, unlike assignments, which are filled in
    // with an empty object.
    if (auto drafts = value.find("analysisDrafts"); drafts != value.end()) {
        if (!drafts->is_object()) return std::unexpected(std::string("分析草稿格式不正确"));
        for (auto& [key, draft] : drafts->items())
            if ((key != "annual" && key != "review") || !draft.is_string() ||
                support::utf8::scalar_count(draft.get_ref<const std::string&>()) > 1200)
                return std::unexpected(std::string("分析草稿格式不正确"));
    }

    // Unknown or wrongly typed entries are dropped without an error. The set also removes
    // duplicates and sorts, so the same providers listed in another order are stored the same way.
    std::set<std::string> credentials;
    if (auto listed = value.find("aiCredentialProviders"); listed != value.end() && listed->is_array())
        for (auto& id : *listed)
            if (id.is_string() && is_provider_id(id.get_ref<const std::string&>()))
                credentials.insert(id.get<std::string>());
    value["aiCredentialProviders"] = Json(credentials);

    // A missing "ai" is checked as an empty object, which yields the default provider with its
    // model and address.
    auto ai = TRY(validate_ai(value.contains("ai") ? value["ai"] : Json::object()));
    value["ai"] = std::move(ai);
    return value;
}

// The old revision is removed before hashing, so the digest covers only the content and comes out
// the same whether or not the input carried one.
Json config_revision(Json config) {
    config.erase("revision");
    std::string revision = sha(config);
    config["revision"] = std::move(revision);
    return config;
}

// Takes no lock itself, for callers that already hold config_write's; read_config is the form that
// locks. What is read is validated again, so a file edited by hand meets the same rules as a save.
std::expected<Json, std::string> read_config_unlocked(const shell::App& app) {
    auto path = TRY(config_path(app));
    auto value = TRY(read_json_file(path, default_config_text()));
    auto valid = TRY(validate_config(std::move(value)));
    return config_revision(std::move(valid));
}

std::expected<Json, std::string> read_config(const shell::App& app) {
    auto guard = TRY(config_write(app).lock("配置读取锁不可用"));
    return read_config_unlocked(app);
}

// Like the read above it takes no lock, so a caller that reads, changes and saves must hold
// config_write's lock throughout, or another save could slip in between.
std::expected<Json, std::string> save_config_unlocked(const shell::App& app, Json config) {
    // Validated before the path is touched, so a refused configuration leaves the stored file as
    // it was.
    auto valid = TRY(validate_config(std::move(config)));
    // The revision is never stored; it is worked out again for the answer, from the same content
    // that was written.
    valid.erase("revision");
    auto path = TRY(config_path(app));
    TRY(write_atomic(path, valid));
    return config_revision(std::move(valid));
}

} // namespace panorama
