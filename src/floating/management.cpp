/*
 * Opens one window per section of the management center and holds its close until the page has
 * answered. An open request is checked, hops to the main thread, and there shows the window that
 * already has the label or builds, tracks and places a new one. A close request puts a ticket into
 * the shared, locked registry, and a script hands the ticket's id to the page. The answer returns
 * through complete_management_close, which must match the ticket before the window is destroyed. A
 * refusal, or a failure to ask or to destroy, also abandons a pending exit.
 */
#include "floating/management.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "floating/detail.h"
#include "floating/exit.h"
#include "panorama/panorama.h"
#include "panorama/url.h"
#include "support/try.h"
#include "support/uuid.h"
#include "surface_material/surface_material.h"
#include "windows/kinds.h"
#include "windows/main_thread.h"

namespace floating {

namespace {

using Done = std::expected<void, std::string>;

constexpr std::array<std::string_view, 6> SECTIONS = {"home",     "review",      "library",
                                                      "settings", "ai-settings", "annual-focus"};
// Three steps must agree on this prefix: building a label, finding the windows to cascade from,
// and refusing close answers for other kinds of window.
constexpr std::string_view MANAGEMENT_PREFIX = "vael-management-";

void write_line(const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); }

// The page's handshake function, or, in a page that has not installed it
// yet, consent at once. The reply goes to the page's own origin and carries
// the launch secret like every other request of the site.
std::string close_script(const std::string& label, const std::string& request_id) {
    // The JSON library quotes and escapes both values, so the dumped text can stand in the script
    // as an object literal. The secret is read from the page when the script runs and is not part
    // of this text.
    nlohmann::ordered_json request;
    request["requestId"] = request_id;
    request["windowLabel"] = label;
    return "(() => { const request = " + request.dump() +
           "; if (typeof window.__quorvanManagementClose === 'function') { window.__quorvanManagementClose(request); } "
           "else { fetch('/api/management/close-reply', {method:'POST',headers:{'content-type':'application/json',"
           "'" +
           std::string(panorama::SECRET_HEADER) +
           "':String(window.__quorvanPanoramaSecret)},body:JSON.stringify({...request,allowClose:true})})"
           ".catch(() => undefined); } })()";
}

// Main thread: the window's close is held whatever follows.
void ask_page_to_close(shell::App& app, const std::shared_ptr<shell::Window>& window, const std::string& instance) {
    const std::string& label = window->label();
    auto& closing = management_close(app);
    std::string request_id;
    {
        // The guard ends with this block, so the lock is free before eval runs and before the
        // failure path below takes it again. With a broken lock there is no ticket and the page is
        // not asked, so a waiting exit is given up.
        auto guard = closing.lock.lock(MANAGEMENT_LOCK_BROKEN);
        if (!guard) {
            abandon_pending_exit(app);
            write_line(guard.error());
            return;
        }
        request_id = closing.registry.begin(label, instance, window);
    }
    // When eval fails no answer can be expected, so the ticket is dropped and the next close
    // starts with a fresh id.
    if (auto asked = window->eval(close_script(label, request_id)); !asked) {
        if (auto guard = closing.lock.lock(MANAGEMENT_LOCK_BROKEN)) closing.registry.remove_request(label, instance);
        abandon_pending_exit(app);
        write_line("无法请求关闭管理窗口：" + asked.error());
    }
}

std::expected<std::string, std::string> management_url(shell::App& app, const std::string& section) {
    auto state = app.try_state<panorama::PanoramaState>();
    if (!state) return std::unexpected(std::string("全景本地服务尚未启动"));
    // The address may not bring a query of its own, because the section is appended behind a
    // literal question mark.
    auto base = panorama::url::parse(state->base_address);
    if (!base || base->query) return std::unexpected("全景本地服务地址无效：" + state->base_address);
    return state->base_address + "?" + form_encode({{"panel", section}, {"native", "mac"}});
}

// The launch secret as the site reads it, before any of its scripts run.
std::string secret_script() {
    return "window.__quorvanPanoramaSecret = " + nlohmann::json(std::string(panorama::launch_secret())).dump() + ";";
}

// One title bar down and to the right, in logical pixels.
constexpr double CASCADE_STEP = 32;

// Main thread. A new management window is built centred, where an earlier
// one may already show: it then moves down and to the right by steps until
// it covers none of them at its top left corner, back to the work area's
// corner when a step would leave it.
Done place_clear_of_others(shell::App& app, shell::Window& window) {
    std::vector<shell::PhysicalPosition> taken;
    std::optional<shell::Monitor> monitor;
    for (const auto& other : app.windows()) {
        if (other.get() == &window || !other->label().starts_with(MANAGEMENT_PREFIX)) continue;
        if (!other->is_visible().value_or(false)) continue;
        if (auto at = other->outer_position()) taken.push_back(*at);
        if (auto shown = other->current_monitor(); !monitor && shown && *shown) monitor = **shown;
    }
    // With no visible management window to avoid, or no monitor to measure on, the window stays
    // where it was created.
    if (taken.empty() || !monitor) return {};
    auto size = TRY(window.outer_size());
    const auto& origin = monitor->work_area_position;
    const auto& area = monitor->work_area_size;
    // Positions and sizes here are physical pixels, so the step is 32 at a scale factor of 1 and
    // 64 at 2.
    auto step = static_cast<std::int32_t>(std::lround(CASCADE_STEP * monitor->scale_factor));
    // The centred corner is computed, not asked of the window: 1200 x 800 in a work area of 1920 x
    // 1080 at 0,0 gives 360,140. The signed casts keep a window wider than the area from wrapping
    // round; a width of 2000 gives -40.
    std::int32_t x = origin.x + (static_cast<std::int32_t>(area.width) - static_cast<std::int32_t>(size.width)) / 2;
    std::int32_t y = origin.y + (static_cast<std::int32_t>(area.height) - static_cast<std::int32_t>(size.height)) / 2;
    // Two corners count as the same when they differ by less than half a step on both axes, so by
    // under 16 pixels for a step of 32.
    auto covers = [&](std::int32_t at_x, std::int32_t at_y) {
        return std::ranges::any_of(taken, [&](const shell::PhysicalPosition& p) {
            return std::abs(p.x - at_x) < step / 2 && std::abs(p.y - at_y) < step / 2;
        });
    };
    if (!covers(x, y)) return {};
    // With one window at 360,140 the first step gives 392,172, which is free. The count limits the
    // loop to one step more than there are taken corners, so it ends even if every step lands on a
    // covered one.
    for (std::size_t i = 0; i <= taken.size() && covers(x, y); ++i) {
        x += step;
        y += step;
        if (x + static_cast<std::int32_t>(size.width) > origin.x + static_cast<std::int32_t>(area.width) ||
            y + static_cast<std::int32_t>(size.height) > origin.y + static_cast<std::int32_t>(area.height)) {
            x = origin.x + step;
            y = origin.y + step;
        }
    }
    return window.set_position(shell::Position{true, double(x), double(y)});
}

// Main thread. Detail windows float above ordinary windows; a management
// window the user works in comes above them, and goes back among the
// ordinary windows once the focus leaves it.
void float_while_focused(shell::App& app, shell::Window& window) {
    // The handler keeps the label and looks the window up at each focus change, so it does nothing
    // once no window has that label.
    window.on_focus_changed([&app, label = window.label()](bool focused) {
        if (auto self = app.get_window(label)) (void)self->set_always_on_top(focused);
    });
}

Done open_on_main_thread(shell::App& app, const std::string& section) {
    if (exit_pending(app).load() != ExitIntent::none) return std::unexpected(std::string("应用正在关闭，请稍后重试"));
    std::string url = TRY(management_url(app, section));
    std::string label = std::string(MANAGEMENT_PREFIX) + section;
    // One label per section means one window per section: a second request only shows and focuses
    // the first window. The url is worked out before this lookup, so a local service that is not
    // running fails the call even then.
    std::shared_ptr<shell::Window> window = app.get_window(label);
    if (!window) {
        auto options = windows::window_options(windows::WindowKind::management, label, url);
        options.initialization_script = secret_script() + TRY(surface_material::initialization_script(app, std::nullopt));
        auto made = app.create_window(std::move(options));
        if (!made) return std::unexpected("无法创建项目管理窗口：" + made.error());
        window = *made;
        // Tracked first: a window whose glass cannot be registered stays
        // hidden, and an exit still asks it to close.
        track_management(app, window);
        float_while_focused(app, *window);
        TRY(surface_material::register_window(app, *window, std::nullopt, "management"));
        TRY(place_clear_of_others(app, *window));
    }
    TRY(window->show());
    return window->set_focus();
}

Done complete_on_main_thread(shell::App& app, const std::string& label, const std::string& request_id,
                             bool allow_close) {
    // Moved out of the ticket, the window outlives the erased entry and can be destroyed after the
    // block. The destroyed handler from register_guarded takes this same lock, so destroy must not
    // be called while the guard is held.
    std::shared_ptr<shell::Window> window;
    {
        auto& closing = management_close(app);
        auto guard = TRY(closing.lock.lock(MANAGEMENT_LOCK_BROKEN));
        auto& requests = closing.registry.requests;
        auto ticket = requests.find(label);
        // An answer sent twice, or one whose ticket a newer window has replaced, finds no match
        // here and changes nothing.
        if (ticket == requests.end() || ticket->second.request_id != request_id)
            return std::unexpected(std::string("关闭请求已过期，请重试"));
        window = std::move(ticket->second.window);
        // Either answer uses up the ticket, so after a refusal the next close asks again under a
        // new id.
        requests.erase(ticket);
    }
    if (!allow_close) {
        abandon_pending_exit(app);
        return {};
    }
    if (auto destroyed = window->destroy(); !destroyed) {
        abandon_pending_exit(app);
        return std::unexpected("无法关闭管理窗口：" + destroyed.error());
    }
    emit_detail_state(app);
    return {};
}

} // namespace

void ManagementCloseRequests::register_instance(const std::string& label, const std::string& instance) {
    instances[label] = instance;
}

std::string ManagementCloseRequests::begin(const std::string& label, const std::string& instance,
                                           std::shared_ptr<shell::Window> window) {
    // A repeated close of the same window gets the id already handed out, so an answer to the
    // first question still counts. A ticket left by an older window of this label is replaced
    // below, and its id stops matching.
    if (auto it = requests.find(label); it != requests.end() && it->second.instance_id == instance)
        return it->second.request_id;
    ManagementCloseTicket& ticket = requests[label];
    ticket = ManagementCloseTicket{std::move(window), support::new_uuid(), instance};
    return ticket.request_id;
}

void ManagementCloseRequests::remove_request(std::string_view label, std::string_view instance) {
    if (auto it = requests.find(label); it != requests.end() && it->second.instance_id == instance)
        requests.erase(it);
}

bool ManagementCloseRequests::remove_instance(std::string_view label, std::string_view instance) {
    // Each half checks the instance for itself. If window A is destroyed after B has taken the
    // label, B's ticket and entry both stay and the answer is false.
    remove_request(label, instance);
    auto it = instances.find(label);
    if (it == instances.end() || it->second != instance) return false;
    instances.erase(it);
    return true;
}

ManagementClose& management_close(const shell::App& app) { return app.module_state<ManagementClose>(); }

std::string new_instance_id() { return support::new_uuid(); }

std::string register_guarded(shell::App& app, shell::Window& window) {
    std::string label = window.label();
    std::string instance = new_instance_id();
    auto& closing = management_close(app);
    if (auto guard = closing.lock.lock(MANAGEMENT_LOCK_BROKEN)) closing.registry.register_instance(label, instance);
    window.on_destroyed([&app, label, instance] {
        auto& closing = management_close(app);
        // Stays empty when the lock is broken, which is then handled like an entry that was not
        // removed.
        std::optional<bool> removed;
        if (auto guard = closing.lock.lock(MANAGEMENT_LOCK_BROKEN))
            removed = closing.registry.remove_instance(label, instance);
        // When a newer window holds the label now, it must still be counted.
        if (removed.value_or(false)) emit_detail_state(app, label);
        else emit_detail_state(app);
    });
    return instance;
}

bool is_management_section(std::string_view section) {
    return std::ranges::find(SECTIONS, section) != SECTIONS.end();
}

void track_management(shell::App& app, const std::shared_ptr<shell::Window>& window) {
    std::string instance = register_guarded(app, *window);
    // The window keeps this handler, so a shared pointer captured in it would keep the window
    // alive through itself; the weak one does not.
    window->on_close_requested([&app, weak = std::weak_ptr(window), instance] {
        if (auto self = weak.lock()) ask_page_to_close(app, self, instance);
        // Holds the close on every path, even when asking failed. The window goes later, through
        // destroy in complete_on_main_thread.
        return true;
    });
}

Done open_panorama(shell::App& app) { return open_panorama_management(app, std::string("home")); }

Done open_panorama_management(shell::App& app, const std::optional<std::string>& section) {
    std::string chosen = section.value_or("home");
    if (!is_management_section(chosen)) return std::unexpected(std::string("未知的全景管理入口"));
    return windows::run_on_main_thread(app, [&app, chosen] { return open_on_main_thread(app, chosen); });
}

Done complete_management_close(shell::App& app, const std::string& window_label, const std::string& request_id,
                               bool allow_close) {
    // Detail windows are in the same registry but have no close tickets, so their labels are
    // turned away before the hop to the main thread.
    if (!window_label.starts_with(MANAGEMENT_PREFIX)) return std::unexpected(std::string("无效的管理窗口"));
    return windows::run_on_main_thread(app, [&app, window_label, request_id, allow_close] {
        return complete_on_main_thread(app, window_label, request_id, allow_close);
    });
}

} // namespace floating
