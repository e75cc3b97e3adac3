#include "floating/launcher.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>

#include "bridges/pointer/pointer_buttons.h"
#include "preferences/preferences.h"
#include "support/try.h"
#include "surface_material/surface_material.h"
#include "windows/kinds.h"
#include "windows/main_thread.h"

namespace floating {

namespace {

constexpr double ORB_CENTRE_Y = 260;
constexpr double ORB_MARGIN = 12;

// Nearest integer, halves away from zero, saturated to 32 bits; NaN is 0.
std::int32_t nearest(double v) {
    if (std::isnan(v)) return 0;
    double r = std::round(v);
    if (r <= std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
    if (r >= std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(r);
}

// The orb's centre from the box's left edge, in logical pixels.
double orb_offset_x(const LauncherSettings& s) {
    return s.side == "left" ? s.orb_size / 2 + ORB_MARGIN : LAUNCHER_WIDTH - ORB_MARGIN - s.orb_size / 2;
}

std::expected<void, std::string> build_launcher(shell::App& app, bool expanded) {
    auto settings = read_settings(app);
    if (!settings) {
        // A broken file must not take the orb away: the page reports the
        // error, and a save from the settings view replaces the file.
        std::fprintf(stderr, "悬浮入口按默认设置打开：%s\n", settings.error().c_str());
        settings = LauncherSettings{};
    }
    auto script = TRY(surface_material::initialization_script(app, std::nullopt));
    shell::WindowOptions options = windows::window_options(
        windows::WindowKind::launcher, std::string(LAUNCHER_LABEL),
        std::string("index.html?view=vael-launcher&expanded=") + (expanded ? "1" : "0"));
    options.initialization_script = std::move(script);
    auto built = app.create_window(std::move(options));
    if (!built) return std::unexpected("无法创建悬浮入口：" + built.error());
    shell::Window& window = **built;
    TRY(configure_floating(window));
    TRY(surface_material::register_window(app, window, std::nullopt, "launcher"));
    TRY(place_launcher(app, window, *settings));
    // A new text scale grows the box from its top-left corner: dock it again
    // so the orb stays at its edge and height.
    window.on_scale_changed([&app, &window] {
        auto now = read_settings(app);
        if (auto placed = place_launcher(app, window, now ? *now : LauncherSettings{}); !placed)
            std::fprintf(stderr, "悬浮入口未能按新的缩放停靠：%s\n", placed.error().c_str());
    });
    TRY(window.set_ignore_cursor_events(true));
    window.on_close_requested([&window] {
        (void)window.hide();
        return true;
    });
    TRY(window.show());
    if (expanded) TRY(window.set_focus());
    return {};
}

// Shows and hides asked for at the same moment: each call reads and writes
// the stored choice under `deciding`, one call after the other, and notes
// what it decided in `shown`. Its window step, one main-thread hop later,
// carries out the newest decision rather than its own, so whatever order the
// hops run in, the last one leaves the window as the choice was last stored.
// No window work runs under the lock, and nothing waits for the main thread
// while holding it.
struct LauncherChoice {
    std::mutex deciding;
    std::atomic<bool> shown{true};
};

LauncherChoice& launcher_choice(shell::App& app) { return app.module_state<LauncherChoice>(); }

std::expected<void, std::string> clear_hidden_preference(shell::App& app) {
    auto stored = TRY(preferences::get_preferences(app));
    if (stored.launcher_hidden) TRY(preferences::set_preference(app, "launcher_hidden", false));
    return {};
}

// Stores the choice and makes it the newest decision. Under `deciding`.
std::expected<void, std::string> decide(shell::App& app, LauncherChoice& choice, bool visible) {
    if (visible) TRY(clear_hidden_preference(app));
    else TRY(preferences::set_preference(app, "launcher_hidden", true));
    choice.shown.store(visible);
    return {};
}

// Main thread. show_launcher without the preference.
std::expected<void, std::string> show_launcher_window(shell::App& app, bool expanded) {
    auto window = app.get_window(LAUNCHER_LABEL);
    if (!window) return build_launcher(app, expanded);
    TRY(window->show());
    if (expanded) TRY(window->set_focus());
    app.emit(LAUNCHER_REVEAL_EVENT, shell::Payload{{"expanded", expanded}});
    return {};
}

std::expected<void, std::string> hide_launcher_window(shell::App& app) {
    if (auto window = app.get_window(LAUNCHER_LABEL)) {
        app.emit(LAUNCHER_HIDDEN_EVENT, nullptr);
        TRY(window->hide());
    }
    return {};
}

// Main thread. The window step of a show or hide: the newest decision.
std::expected<void, std::string> carry_out_newest(shell::App& app) {
    return launcher_choice(app).shown.load() ? show_launcher_window(app, false) : hide_launcher_window(app);
}

std::expected<bool, std::string> show_or_hide(shell::App& app, std::optional<bool> visible) {
    LauncherChoice& choice = launcher_choice(app);
    bool decided = false;
    {
        std::lock_guard lock(choice.deciding);
        // A toggle follows the stored choice, not whether the window shows.
        if (visible) decided = *visible;
        else decided = TRY(preferences::get_preferences(app)).launcher_hidden;
        TRY(decide(app, choice, decided));
    }
    TRY(windows::run_on_main_thread(app, [&app] { return carry_out_newest(app); }));
    return decided;
}

} // namespace

std::expected<void, std::string> show_launcher(shell::App& app, bool expanded) {
    {
        // A show or hide in flight may still be storing its choice; this one
        // comes after it, and a later one's window step follows this.
        LauncherChoice& choice = launcher_choice(app);
        std::lock_guard lock(choice.deciding);
        TRY(decide(app, choice, true));
    }
    return show_launcher_window(app, expanded);
}

std::expected<void, std::string> configure_floating(shell::Window& window) {
    if (!window.x11_window()) return std::unexpected(std::string("原生浮层不可用"));
    TRY(window.set_always_on_top(true));
    TRY(window.set_visible_on_all_workspaces(true));
    TRY(window.set_skip_taskbar(true));
    TRY(window.set_utility(true));
    return window.set_pointer_motion_events(true);
}

shell::PhysicalPosition launcher_position(const LauncherSettings& settings, const shell::Monitor& monitor) {
    double s = monitor.scale_factor;
    double wx = monitor.work_area_position.x, wy = monitor.work_area_position.y;
    double ww = monitor.work_area_size.width, wh = monitor.work_area_size.height;
    double x = settings.side == "left" ? wx : wx + ww - LAUNCHER_WIDTH * s;
    double lowest = wy;
    double highest = std::max(wy + wh - LAUNCHER_HEIGHT * s, wy);
    double y = std::clamp(settings.anchor_y.value_or(0.5) * wh + wy - ORB_CENTRE_Y * s, lowest, highest);
    return {nearest(x), nearest(y)};
}

std::expected<void, std::string> place_launcher_on_monitor(shell::Window& window, const LauncherSettings& settings,
                                                           const shell::Monitor& monitor) {
    auto at = launcher_position(settings, monitor);
    return window.set_position(shell::Position{true, double(at.x), double(at.y)});
}

std::expected<void, std::string> place_launcher(shell::App& app, shell::Window& window,
                                                const LauncherSettings& settings) {
    auto current = TRY(window.current_monitor());
    auto primary = TRY(app.primary_monitor());
    auto monitor = current ? current : primary;
    if (!monitor) return std::unexpected(std::string("没有可用显示器"));
    return place_launcher_on_monitor(window, settings, *monitor);
}

std::expected<bool, std::string> toggle_launcher_visibility(shell::App& app) {
    return show_or_hide(app, std::nullopt);
}

std::expected<bool, std::string> set_launcher_visible(shell::App& app, bool visible) {
    return show_or_hide(app, visible);
}

std::expected<std::string, std::string> snap_launcher_to_edge(shell::App& app) {
    return windows::run_on_main_thread(app, [&app]() -> std::expected<std::string, std::string> {
        auto window = app.get_window(LAUNCHER_LABEL);
        if (!window) return std::unexpected(std::string("悬浮入口未打开"));
        auto at = TRY(window->outer_position());
        double s = TRY(window->scale_factor());
        auto settings = TRY(read_settings(app));
        // The side of the last placement: the drag moved the whole box.
        double ox = at.x + s * orb_offset_x(settings);
        double oy = at.y + s * ORB_CENTRE_Y;
        auto under = TRY(app.monitor_at({nearest(ox), nearest(oy)}));
        auto current = TRY(window->current_monitor());
        auto monitor = under ? under : current;
        if (!monitor) return std::unexpected(std::string("没有可用显示器"));
        double wx = monitor->work_area_position.x, wy = monitor->work_area_position.y;
        double ww = monitor->work_area_size.width, wh = monitor->work_area_size.height;
        settings.side = wx + ww / 2 > ox ? "left" : "right";
        settings.anchor_y = std::clamp((oy - wy) / wh, 0.0, 1.0);
        TRY(place_launcher_on_monitor(*window, settings, *monitor));
        TRY(write_settings(app, settings));
        app.emit(LAUNCHER_SETTINGS_CHANGED_EVENT, shell::Payload(settings));
        return settings.side;
    });
}

std::expected<void, std::string> wait_for_drag_end(const DragWait& wait) {
    auto start = wait.now();
    for (;;) {
        if (!TRY(wait.left_button_down())) return {};
        if (wait.now() - start > DRAG_TIME_LIMIT) return std::unexpected(std::string("拖动尚未结束，请松开鼠标后重试"));
        wait.sleep(DRAG_POLL);
    }
}

std::expected<std::string, std::string> finish_launcher_drag_with(shell::App& app, const DragWait& wait) {
    TRY(wait_for_drag_end(wait));
    return snap_launcher_to_edge(app);
}

std::expected<std::string, std::string> finish_launcher_drag(shell::App& app) {
    auto buttons = bridges::PointerButtons::open();
    if (!buttons) return std::unexpected(buttons.error());
    DragWait wait{
        [] { return std::chrono::steady_clock::now(); },
        [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); },
        [&buttons] { return buttons->left_down(); },
    };
    return finish_launcher_drag_with(app, wait);
}

void init_motion_bridge(shell::App& app) {
    auto relay = [&app](std::string_view dom_event) {
        return [&app, dom_event](const shell::Json& payload) {
            std::string script = "window.dispatchEvent(new CustomEvent('" + std::string(dom_event) +
                                 "',{detail:" + payload.dump(-1, ' ', false, shell::Json::error_handler_t::replace) + "}));";
            for (auto& window : app.windows())
                if (windows::is_management_window(window->label())) (void)window->eval(script);
        };
    };
    app.listen(std::string(LAUNCHER_SETTINGS_CHANGED_EVENT), relay("fesk-saved-appearance"));
    app.listen(std::string(LAUNCHER_APPEARANCE_PREVIEW_EVENT), relay("fesk-preview-appearance"));
}

std::expected<void, std::string> show_welcome(shell::App& app) {
    return windows::run_on_main_thread(app, [&app]() -> std::expected<void, std::string> {
        TRY(show_launcher(app, false));
        if (!app.get_window(LAUNCHER_LABEL)) return {};
        app.emit(WELCOME_REOPEN_EVENT, nullptr);
        return {};
    });
}

} // namespace floating
