#include "app_update/handshake.h"

#include <chrono>
#include <thread>
#include <vector>

#include "app_update/install.h"
#include "app_update/status.h"
#include "app_update/transition.h"
#include "floating/exit.h"
#include "support/try.h"
#include "support/uuid.h"
#include "windows/main_thread.h"

namespace app_update {

namespace {

using Done = std::expected<void, std::string>;

std::unexpected<std::string> refuse(std::string_view text) { return std::unexpected(std::string(text)); }

std::expected<std::vector<std::string>, std::string> widget_labels(shell::App& app) {
    return windows::run_on_main_thread(app, [&app]() -> std::expected<std::vector<std::string>, std::string> {
        std::vector<std::string> labels;
        for (const auto& window : app.windows())
            if (widget(window->label())) labels.push_back(window->label());
        return labels;
    });
}

// One look at the answers. Ends the handshake with its result, or with
// nothing when it has to wait on. The look and the change it leads to are
// one step for a pause from the exit coordination.
std::optional<Done> look_at_answers(shell::App& app, UpdateState& state,
                                    std::chrono::steady_clock::time_point sent_at) {
    struct Seen {
        bool preparing = false;
        std::optional<std::string> refusal;
        bool all_saved = true;
    };
    std::unique_lock transition(transition_lock(app));
    auto seen = state.with(STATE_UNAVAILABLE, [](Inner& inner) {
        Seen out;
        out.preparing = inner.status.phase == Phase::preparing;
        for (const auto& [label, answer] : inner.guards) {
            if (answer && !*answer) {
                out.refusal = answer->error();
                break;
            }
            if (!answer) out.all_saved = false;
        }
        return out;
    });
    if (!seen) return refuse(seen.error());
    if (!seen->preparing) return Done{};
    // Stops the handshake: the update falls back with `status_text`, the
    // widgets are let go, and the caller is answered `answer`.
    auto stop = [&](std::string_view status_text, std::string answer) -> Done {
        fail(app, status_text);
        transition.unlock();
        release_guards(app);
        return std::unexpected(std::move(answer));
    };
    if (seen->refusal) return stop("内容尚未保存，更新已停止：" + *seen->refusal, *seen->refusal);
    if (seen->all_saved) {
        if (auto published = publish(app, change::AllSaved{}); !published) return refuse(published.error());
        transition.unlock();
        floating::request_application_exit(app, floating::ExitIntent::install);
        return Done{};
    }
    if (std::chrono::steady_clock::now() - sent_at > std::chrono::milliseconds(save_timing(app).timeout_ms.load()))
        return stop("组件保存未完成，当前版本未改变，请稍后重试。", "等待组件保存超时");
    return std::nullopt;
}

} // namespace

SaveTiming& save_timing(const shell::App& app) { return app.module_state<SaveTiming>(); }

Done app_update_install(shell::App& app, std::string_view caller) {
    TRY(require_settings_caller(caller));
    auto state = app.try_state<UpdateState>();
    if (!state) return refuse(STATE_UNAVAILABLE);
    bool held = TRY(state->with(STATE_UNAVAILABLE, [](Inner& inner) { return inner.package != nullptr; }));
    if (!held) return refuse(NO_PACKAGE);
    TRY(begin(app, Phase::preparing, "正在保存组件内容…"));

    std::string ticket = support::new_uuid();
    // The window list is the main thread's; when it cannot be read no widget
    // can be asked, which stops the handshake like a failed request.
    auto labels = widget_labels(app);
    if (!labels) {
        fail(app, labels.error());
        release_guards(app);
        return refuse("无法请求组件保存，更新已停止");
    }
    TRY(publish(app, change::SaveRequest{ticket, *labels}));
    // Delivery to a window is fire and forget in this shell: a window that
    // went away meanwhile simply never answers and runs into the time-out.
    for (const auto& label : *labels) app.emit_to(label, "app-update-prepare", shell::Payload(ticket));
    auto sent_at = std::chrono::steady_clock::now();

    for (;;) {
        if (auto ended = look_at_answers(app, *state, sent_at)) return *ended;
        std::this_thread::sleep_for(std::chrono::milliseconds(save_timing(app).poll_ms.load()));
    }
}

Done app_update_guard_reply(shell::App& app, std::string_view caller, const std::string& ticket,
                            const std::optional<std::string>& error) {
    auto state = app.try_state<UpdateState>();
    if (!state) return refuse(STATE_UNAVAILABLE);
    auto stored = TRY(state->with(STATE_UNAVAILABLE, [&](Inner& inner) -> Done {
        if (ticket != inner.ticket || inner.status.phase != Phase::preparing) return refuse("更新保存请求已过期");
        auto entry = inner.guards.find(std::string(caller));
        if (entry == inner.guards.end()) return refuse("此窗口没有更新保存请求");
        if (error) entry->second = std::expected<void, std::string>(std::unexpected(*error));
        else entry->second = std::expected<void, std::string>();
        return {};
    }));
    return stored;
}

void cancel_prepared(shell::App& app) {
    auto state = app.try_state<UpdateState>();
    if (!state) return;
    std::unique_lock transition(transition_lock(app));
    auto prepared = state->with(STATE_UNAVAILABLE, [](Inner& inner) {
        return inner.status.phase == Phase::preparing || inner.status.phase == Phase::awaiting_save;
    });
    if (!prepared || !*prepared) return;
    fail(app, PAUSED_TEXT);
    transition.unlock();
    release_guards(app);
}

void release_guards(shell::App& app) { app.emit("app-update-resume", shell::Payload(nullptr)); }

void register_exit_continuation(const shell::App& app) {
    floating::register_update_continuation(app, floating::UpdateContinuation{
                                                    .install_after_close = install_after_close,
                                                    .cancel_prepared = cancel_prepared,
                                                });
}

} // namespace app_update
