// The bindings: start-up, grabbing, reading and changing one.
#include <algorithm>
#include <iostream>

#include "screenshot/screenshot.h"
#include "shortcuts/shortcuts.h"
#include "storage/storage.h"
#include "support/try.h"

namespace shortcuts {

namespace {

constexpr std::string_view UNKNOWN_ACTION = "未知快捷键操作";

// Shared by both JSON types; with the ordered one the members keep the order written here. The
// error member is present even without an error, as null.
template <class Json> void binding_json(Json& j, const Binding& b) {
    j = Json::object();
    j["action"] = b.action;
    j["label"] = b.label;
    j["shortcut"] = b.shortcut;
    j["enabled"] = b.enabled;
    j["registered"] = b.registered;
    j["error"] = b.error ? Json(*b.error) : Json(nullptr);
}

// The whole binding is written, but init takes back only the shortcut and the enabled flag; the
// registered flag and the error describe one run.
std::string stored_text(const std::vector<Binding>& bindings) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const Binding& b : bindings) list.push_back(b);
    return list.dump();
}

// The stored list, or nothing when there is none or it cannot be read.
std::optional<std::vector<Binding>> read_stored(shell::App& app) {
    auto db = storage::open_current_database(app);
    if (!db) return std::nullopt;
    auto query = db->prepare("SELECT value FROM app_settings WHERE key='shortcuts'");
    if (!query) return std::nullopt;
    auto row = query->step();
    // Two layers: the step itself may fail, or it may succeed without finding a row. Both count as
    // nothing stored.
    if (!row || !*row) return std::nullopt;
    try {
        auto value = nlohmann::json::parse(query->column_text(0));
        if (!value.is_array()) return std::nullopt;
        // All or nothing: one entry with a missing or wrongly typed member throws, and the whole
        // list is then treated as absent.
        return value.get<std::vector<Binding>>();
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

std::expected<void, std::string> store(shell::App& app, const std::vector<Binding>& bindings) {
    auto db = TRY(storage::open_current_database(app));
    // The list lives in a single row, so each save replaces all bindings together.
    auto statement = db.prepare("INSERT INTO app_settings(key,value,updated_at) VALUES('shortcuts',?1,CURRENT_TIMESTAMP) "
                                "ON CONFLICT(key) DO UPDATE SET value=excluded.value, updated_at=CURRENT_TIMESTAMP");
    if (!statement) return std::unexpected(statement.error());
    TRY(statement->bind_all(stored_text(bindings)));
    return statement->run();
}

// Test mode grabs nothing unless the test asks for it: a test run must not
// take the combinations of the desktop it runs on.
bool may_grab_at_start(shell::App& app) {
    if (!app.test_mode()) return true;
    const auto& args = app.arguments();
    return std::ranges::find(args, std::string("--test-shortcuts")) != args.end();
}

// Empty and unparsable texts both give nothing, so callers treat such a binding as holding no
// keys.
std::optional<Combination> parsed(const std::string& text) {
    if (text.empty()) return std::nullopt;
    auto combination = parse(text);
    return combination ? std::optional(*combination) : std::nullopt;
}

} // namespace

void to_json(nlohmann::json& j, const Binding& b) { binding_json(j, b); }
void to_json(nlohmann::ordered_json& j, const Binding& b) { binding_json(j, b); }

// The first four members are required, and at() throws when one is missing. The last two may be
// absent and then mean not registered and no error.
void from_json(const nlohmann::json& j, Binding& b) {
    b.action = j.at("action").get<std::string>();
    b.label = j.at("label").get<std::string>();
    b.shortcut = j.at("shortcut").get<std::string>();
    b.enabled = j.at("enabled").get<bool>();
    b.registered = j.contains("registered") ? j.at("registered").get<bool>() : false;
    b.error = j.contains("error") && !j.at("error").is_null() ? std::optional(j.at("error").get<std::string>())
                                                               : std::nullopt;
}

// This list fixes which actions exist, their order and their labels. "capture" must stay first,
// because init applies the older capture setting to front().
std::vector<Binding> defaults() {
    // Control+A alone would take select-all from every application on this
    // desktop, so the capture shortcut adds Alt.
    return {
        {"capture", "截屏", "Control+Alt+A", true, false, std::nullopt},
        {"launcher", "唤出悬浮入口", "", false, false, std::nullopt},
        {"new-note", "新建笔记", "", false, false, std::nullopt},
        {"widgets", "显示 / 隐藏组件", "", false, false, std::nullopt},
    };
}

// Rebuilds the registered flag and the error of every binding and grabs the enabled ones. It
// releases nothing, so it has to start with no grabs held: init calls it on a fresh service, and
// resume calls it after recording released everything. One failure does not stop the rest. Without
// a service, enabled bindings stay unregistered.
void activate(shell::HotkeyService* service, std::vector<Binding>& bindings) {
    for (Binding& b : bindings) {
        b.registered = false;
        b.error.reset();
        if (!b.enabled) continue;
        auto combination = parse(b.shortcut);
        if (!combination) {
            b.error = combination.error();
            continue;
        }
        if (!service) continue;
        if (auto grabbed = service->grab(*combination, {b.action, b.label}); grabbed) b.registered = true;
        else b.error = "快捷键可能被占用：" + grabbed.error();
    }
}

void init(shell::App& app) {
    auto state = std::make_shared<Shortcuts>();
    // Managed before the bindings are filled in, so the state can already be looked up by the
    // hotkey callback below.
    app.manage(state);

    std::vector<Binding> bindings = defaults();
    if (auto stored = read_stored(app)) {
        for (Binding& b : bindings) {
            // Walks the defaults, not the stored list: a stored action that no longer exists is
            // dropped, and a new one keeps its default.
            auto found = std::ranges::find(*stored, b.action, &Binding::action);
            if (found == stored->end()) continue;
            b.shortcut = found->shortcut;
            b.enabled = found->enabled;
        }
    } else {
        bindings.front().enabled = screenshot::legacy_shortcut_enabled(app);
    }

    // The callback holds `app` by reference, so `app` must outlive the service.
    auto service = app.start_hotkeys([&app](const Combination& combination, bool pressed) {
        on_hotkey(app, combination, pressed);
    });
    std::string service_error;
    if (!service) {
        service_error = "快捷键服务暂不可用：" + service.error();
        for (Binding& b : bindings) b.error = service_error;
    } else if (may_grab_at_start(app)) {
        // Works on the local list without the mutex; presses find these bindings only once they
        // are published under the lock below.
        activate(service->get(), bindings);
    }
    std::lock_guard lock(state->mutex);
    if (service) state->service = std::move(*service);
    else state->service_error = std::move(service_error);
    state->runtime.bindings = std::move(bindings);
}

// Hands out a copy made under the lock, or an empty list when the state is not managed yet.
std::expected<std::vector<Binding>, std::string> get_shortcuts(shell::App& app) {
    auto state = app.try_state<Shortcuts>();
    if (!state) return std::vector<Binding>{};
    std::lock_guard lock(state->mutex);
    return state->runtime.bindings;
}

// Changes one binding in an order that can be undone: check everything, grab the new keys, release
// the old ones, save, and only then publish. A failed step takes back the earlier ones, and the
// runtime list stays as it was until the save has succeeded.
std::expected<std::vector<Binding>, std::string> set_shortcut(shell::App& app, std::string_view action,
                                                              std::string_view shortcut, bool enabled) {
    auto state = app.try_state<Shortcuts>();
    if (!state) return std::unexpected(std::string(UNKNOWN_ACTION));
    std::vector<Binding> changed;
    {
        std::lock_guard lock(state->mutex);
        Runtime& runtime = state->runtime;
        // While a window records, all grabs are released; a grab made now would be taken again
        // when resume activates the list.
        if (runtime.recording_owner) return std::unexpected(std::string("请先结束快捷键录入"));
        auto binding = std::ranges::find(runtime.bindings, action, &Binding::action);
        if (binding == runtime.bindings.end()) return std::unexpected(std::string(UNKNOWN_ACTION));

        std::optional<Combination> next;
        if (shortcut.empty()) {
            if (enabled) return std::unexpected(std::string("请先录入快捷键"));
        } else {
            // Parsed even when the binding is being disabled, so an invalid text is never stored.
            next = TRY(parse(shortcut));
        }
        if (enabled) {
            for (const Binding& other : runtime.bindings) {
                if (other.action == binding->action || !other.enabled) continue;
                // Compares combinations, not texts: "Ctrl+Alt+A" clashes with "alt+control+a".
                // Disabled bindings reserve nothing. `next` has a value here, since enabling with
                // an empty shortcut was refused above.
                if (auto theirs = parsed(other.shortcut); theirs && theirs == next)
                    return std::unexpected("该快捷键已用于“" + other.label + "”");
            }
        }
        std::optional<Combination> old = parsed(binding->shortcut);
        // Also true for unchanged keys that are not registered, so enabling the same shortcut
        // again retries a grab that failed earlier. Unchanged and registered keys need no grab.
        bool real_change = !(old == next && binding->registered);

        // The service is needed for every grab and release; without one
        // (it could not start) a change that needs it fails with its text.
        shell::HotkeyService* service = state->service.get();
        auto no_service = [&] { return std::unexpected(state->service_error); };
        bool grabbed_new = false, released_old = false;
        if (enabled && real_change) {
            if (!service) return no_service();
            // Grabbed before the old keys are released: if this fails, the old shortcut still
            // works and nothing needs undoing.
            if (auto grabbed = service->grab(*next, {binding->action, binding->label}); !grabbed)
                return std::unexpected("该快捷键无法启用，可能已被其他应用占用：" + grabbed.error());
            grabbed_new = true;
        }
        // The old keys go when they are replaced or the binding is disabled, and only if they were
        // really held.
        if (binding->registered && (real_change || !enabled) && old) {
            if (!service) return no_service();
            if (auto released = service->release(*old); !released) {
                if (grabbed_new) (void)service->release(*next);
                return std::unexpected("原快捷键暂时无法释放：" + released.error());
            }
            released_old = true;
        }

        changed = runtime.bindings;
        // `binding` points into the runtime list, so its index is used to find the same entry in
        // the copy.
        Binding& b = changed[binding - runtime.bindings.begin()];
        b.shortcut = next ? canonical(*next) : std::string();
        b.enabled = enabled;
        // True to fact when enabled: the keys were either grabbed just now or already held
        // unchanged.
        b.registered = enabled;
        b.error.reset();
        // On failure the grabs are turned back to match the untouched runtime list. The results of
        // that undoing are dropped, and the caller gets the save's error.
        if (auto stored = store(app, changed); !stored) {
            if (grabbed_new) (void)service->release(*next);
            if (released_old) (void)service->grab(*old, {b.action, b.label});
            return std::unexpected("快捷键未保存：" + stored.error());
        }
        runtime.bindings = changed;
    }
    // Emitted outside the lock, because a listener that calls get_shortcuts would otherwise block
    // on the mutex held here.
    app.emit(CHANGED_EVENT, shell::Payload(changed));
    return changed;
}

std::expected<screenshot::ScreenshotSettings, std::string> capture_settings(shell::App& app) {
    auto bindings = TRY(get_shortcuts(app));
    auto capture = std::ranges::find(bindings, std::string_view("capture"), &Binding::action);
    if (capture == bindings.end()) return std::unexpected(std::string("截屏快捷键未初始化"));
    return screenshot::ScreenshotSettings{capture->enabled, capture->shortcut, capture->registered, capture->error};
}

std::expected<screenshot::ScreenshotSettings, std::string> screenshot_settings(shell::App& app) {
    return capture_settings(app);
}

// Passes the present shortcut back in, so only the flag is meant to change, though the text may be
// rewritten in canonical form ("Control+Alt+A" becomes "control+alt+KeyA"). Enabling with no
// shortcut recorded fails in set_shortcut. The settings are read again afterwards to return the
// result.
std::expected<screenshot::ScreenshotSettings, std::string> screenshot_set_enabled(shell::App& app, bool enabled) {
    auto current = TRY(capture_settings(app));
    TRY(set_shortcut(app, "capture", current.shortcut, enabled));
    return capture_settings(app);
}

} // namespace shortcuts
