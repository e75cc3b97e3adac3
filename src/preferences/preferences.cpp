#include "preferences/preferences.h"

#include <array>

#include "shell/app.h"
#include "storage/storage.h"
#include "support/try.h"
#include "windows/kinds.h"

namespace preferences {

namespace {

constexpr std::string_view SKIP_CLOSE_CONFIRMATION = "skip_close_confirmation";
constexpr std::string_view ONBOARDING_COMPLETE = "onboarding_complete";
constexpr std::string_view LAUNCHER_HIDDEN = "launcher_hidden";
constexpr std::array<std::string_view, 3> KEYS = {SKIP_CLOSE_CONFIRMATION, ONBOARDING_COMPLETE, LAUNCHER_HIDDEN};

template <class Json> void preferences_json(Json& j, const Preferences& p) {
    j = Json::object();
    j["skipCloseConfirmation"] = p.skip_close_confirmation;
    j["onboardingComplete"] = p.onboarding_complete;
    j["launcherHidden"] = p.launcher_hidden;
}

} // namespace

void to_json(nlohmann::json& j, const Preferences& p) { preferences_json(j, p); }
void to_json(nlohmann::ordered_json& j, const Preferences& p) { preferences_json(j, p); }

void from_json(const nlohmann::json& j, Preferences& p) {
    p.skip_close_confirmation = j.at("skipCloseConfirmation").get<bool>();
    p.onboarding_complete = j.at("onboardingComplete").get<bool>();
    p.launcher_hidden = j.at("launcherHidden").get<bool>();
}

std::expected<bool, std::string> read_flag(storage::sqlite::Database& db, std::string_view key) {
    auto query = TRY(db.prepare("SELECT value FROM app_settings WHERE key = ?1"));
    TRY(query.bind(1, key));
    auto row = TRY(query.step());
    return row && query.column_text(0) == "1";
}

std::expected<Preferences, std::string> get_preferences(shell::App& app) {
    auto db = TRY(storage::open_current_database(app));
    Preferences p;
    for (auto [key, field] : {std::pair{SKIP_CLOSE_CONFIRMATION, &p.skip_close_confirmation},
                              std::pair{ONBOARDING_COMPLETE, &p.onboarding_complete},
                              std::pair{LAUNCHER_HIDDEN, &p.launcher_hidden}}) {
        auto flag = TRY(read_flag(db, key));
        *field = flag;
    }
    return p;
}

std::expected<Preferences, std::string> set_preference(shell::App& app, const std::string& key, bool enabled) {
    bool known = false;
    for (auto k : KEYS) known = known || key == k;
    if (!known) return std::unexpected(std::string("未知设置"));
    {
        auto db = TRY(storage::open_current_database(app));
        auto upsert = db.prepare("INSERT INTO app_settings(key,value,updated_at) VALUES(?1,?2,CURRENT_TIMESTAMP) "
                                  "ON CONFLICT(key) DO UPDATE SET value=excluded.value, updated_at=CURRENT_TIMESTAMP");
        if (!upsert) return std::unexpected("设置未保存：" + upsert.error());
        if (auto bound = upsert->bind_all(key, std::string(enabled ? "1" : "0")); !bound)
            return std::unexpected("设置未保存：" + bound.error());
        if (auto ran = upsert->run(); !ran) return std::unexpected("设置未保存：" + ran.error());
    }
    // Read back on a new connection after the write is closed, so listeners
    // of the event always see what is stored.
    auto stored = TRY(get_preferences(app));
    app.emit("preferences-changed", shell::Payload(stored));
    return stored;
}

std::string transient_surface_script(std::string_view owner) {
    // ASCII-only output escapes U+2028/U+2029 and every other character a
    // script parser could trip on; invalid UTF-8 is replaced, never thrown.
    std::string literal =
        nlohmann::json(std::string(owner)).dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
    return "window.dispatchEvent(new CustomEvent('quorvan-transient-opened',{detail:" + literal + "}));";
}

std::expected<void, std::string> claim_transient_surface(shell::App& app, const std::string& owner) {
    if (owner.size() > OWNER_LIMIT) return std::unexpected(std::string("菜单标识无效"));
    app.emit("transient-surface-opened", nlohmann::json(owner));
    // Management-center pages have no command channel; they hear of claims
    // through a DOM event. Window work belongs to the main thread, and the
    // local server's claims arrive on its request threads.
    auto tell_management_pages = [&app, script = transient_surface_script(owner)] {
        for (const auto& window : app.windows())
            if (windows::is_management_window(window->label())) (void)window->eval(script);
    };
    if (app.is_main_thread())
        tell_management_pages();
    else
        app.post_to_main(std::move(tell_management_pages));
    return {};
}

} // namespace preferences
