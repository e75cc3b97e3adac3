/*
 * Opens the floating detail windows and places them beside a screen anchor or in the middle of a
 * monitor. open_floating_detail checks the request and passes it to the main thread, where the
 * window is found by its label or built hidden, then placed, shown and focused. The label is
 * derived from kind and id, so asking for the same detail again reuses its window. Project details
 * also take a number from a counter shared through the application, and a request that is no
 * longer the newest does nothing. Anchors and monitor areas are in physical pixels, while the
 * design sizes are logical and need the monitor's scale factor.
 */
#include "floating/detail.h"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <limits>
#include <stdexcept>

#include "floating/exit.h"
#include "floating/launcher.h"
#include "floating/management.h"
#include "support/try.h"
#include "surface_material/surface_material.h"
#include "windows/kinds.h"
#include "windows/main_thread.h"
#include "windows/windows.h"

namespace floating {

namespace {

// Holds the number of the newest project request; the first request gets 1.
struct ProjectDetailRequests {
    std::atomic<std::uint64_t> count{0};
};

using Done = std::expected<void, std::string>;

// The design size every detail page is laid out for.
constexpr double DETAIL_WIDTH = 440;
constexpr double DETAIL_HEIGHT = 580;
// Logical like the design size: at a scale factor of 1.5 the page takes 660 by 870 physical pixels
// and the gap 18.
constexpr double GAP = 12;

constexpr std::array<std::string_view, 7> KINDS = {"project", "note",     "analyze", "analysis",
                                                   "search",  "settings", "calendar"};
// Must match what detail_label builds for the kind "project", or open_on_main_thread would not
// find the other project windows.
constexpr std::string_view PROJECT_PREFIX = "vael-detail-project-";

// The smaller of the two; a bound that is not a number leaves the value.
double bounded(double value, double bound) { return std::isnan(bound) ? value : std::min(value, bound); }

// To the nearest whole pixel, halves away from zero, saturating; not a
// number is 0.
double whole_pixel(double value) {
    // Tested first because clamp lets a NaN through: its comparisons are all false.
    if (std::isnan(value)) return 0;
    return std::clamp(std::round(value), double(std::numeric_limits<std::int32_t>::min()),
                      double(std::numeric_limits<std::int32_t>::max()));
}

// A coordinate as the whole pixel that holds it.
std::int32_t pixel_of(double value) {
    if (std::isnan(value)) return 0;
    // Floor rather than a plain cast, which cuts towards zero: -0.5 belongs to pixel -1, perhaps
    // on another monitor, not to pixel 0. The clamp comes before the conversion because converting
    // a double outside the integer's range is undefined.
    return std::int32_t(std::clamp(std::floor(value), double(std::numeric_limits<std::int32_t>::min()),
                                   double(std::numeric_limits<std::int32_t>::max())));
}

// The monitor whose rectangle holds the anchor's centre (GDK's own lookup
// answers the nearest one instead).
std::expected<std::optional<shell::Monitor>, std::string> monitor_at_centre(shell::App& app,
                                                                             const ScreenAnchor& anchor) {
    return app.monitor_at({pixel_of(anchor.x + anchor.width * 0.5), pixel_of(anchor.y + anchor.height * 0.5)});
}

Area work_area(const shell::Monitor& monitor) {
    return {double(monitor.work_area_position.x), double(monitor.work_area_position.y),
            double(monitor.work_area_size.width), double(monitor.work_area_size.height)};
}

// May be null when neither window exists; place_detail then goes on to the primary monitor.
std::shared_ptr<shell::Window> reference_window(shell::App& app) {
    if (auto launcher = app.get_window("vael-launcher")) return launcher;
    return app.get_window("main");
}

std::string sha256_hex(std::string_view bytes) {
    std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
    crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    // Two digits per byte and one place for the terminating zero that sodium_bin2hex writes; the
    // returned string leaves that zero out.
    std::array<char, crypto_hash_sha256_BYTES * 2 + 1> hex{};
    sodium_bin2hex(hex.data(), hex.size(), digest.data(), digest.size());
    return std::string(hex.data(), crypto_hash_sha256_BYTES * 2);
}

// The shell's window as show_single_project sees it.
struct WindowPopup {
    // Shared ownership keeps the window object alive while the switch works on it.
    std::shared_ptr<shell::Window> window;
    Done hide_popup() { return window->hide(); }
    Done show_popup() { return window->show(); }
    Done destroy_popup() { return window->destroy(); }
    std::expected<bool, std::string> visible() { return window->is_visible(); }
};

// Builds the hidden window of a detail kind, floating and tracked. Any
// failure after the window exists destroys it again: a window left alive
// but untracked would keep a later exit waiting.
std::expected<std::shared_ptr<shell::Window>, std::string> build_detail(shell::App& app, const std::string& label,
                                                                        const std::string& kind,
                                                                        const std::optional<std::string>& id,
                                                                        const std::optional<ScreenAnchor>& anchor) {
    // Worked out before the window exists, because the side is part of the page address the window
    // is created with.
    auto side = detail_entry_side(app, anchor, DETAIL_WIDTH, DETAIL_HEIGHT);
    auto window_kind = kind == "calendar" ? windows::WindowKind::calendar_detail : windows::WindowKind::detail;
    auto options = windows::window_options(window_kind, label, detail_page(kind, id, side));
    options.initialization_script = TRY(surface_material::initialization_script(app, std::nullopt));
    auto made = app.create_window(std::move(options));
    if (!made) return std::unexpected("无法创建详情窗口：" + made.error());
    std::shared_ptr<shell::Window> window = *made;
    // Gathers the steps that can fail into one result, so that a failure in either reaches the
    // single place that destroys the window.
    auto set_up = [&]() -> Done {
        TRY(configure_floating(*window));
        return surface_material::register_window(app, *window, std::nullopt, "panel");
    };
    if (auto ready = set_up(); !ready) {
        (void)window->destroy();
        return std::unexpected(ready.error());
    }
    track_detail(app, *window);
    return window;
}

// Runs the whole opening on the main thread. Both conditions are tested here and not when the
// request was made, since a newer request or an exit may have come in between.
Done open_on_main_thread(shell::App& app, const std::string& kind, const std::optional<std::string>& id,
                         const std::optional<ScreenAnchor>& anchor, std::optional<std::uint64_t> project_request) {
    // With requests 4 and 5 waiting, the counter already reads 5 when 4 runs, so 4 ends as a
    // success without touching a window.
    if (project_request && project_detail_requests(app).load() != *project_request) return {};
    if (exit_pending(app).load() != ExitIntent::none) return std::unexpected(std::string("正在关闭应用，请先完成或取消退出"));

    std::string label = detail_label(kind, id);
    std::shared_ptr<shell::Window> target = app.get_window(label);
    // Remembers whether this call made the window: the cleanup below may destroy only such a
    // window, not one that was open before.
    bool built = !target;
    if (built) target = TRY(build_detail(app, label, kind, id, anchor));

    if (auto placed = place_detail(app, anchor, *target, DETAIL_WIDTH, DETAIL_HEIGHT); !placed) {
        if (built) (void)target->destroy();
        return placed;
    }

    if (!project_request) {
        TRY(target->show());
    } else {
        WindowPopup popup{target};
        std::vector<WindowPopup> others;
        for (auto& window : app.windows())
            if (window->label().starts_with(PROJECT_PREFIX) && window->label() != label) others.push_back({window});
        // The pointers are taken only once `others` is complete, because a growing vector moves
        // its elements and would leave earlier pointers dangling.
        std::vector<WindowPopup*> pointers;
        for (auto& other : others) pointers.push_back(&other);
        if (auto switched = show_single_project(popup, pointers); !switched) {
            if (built) {
                // A new window goes only when it is known to be hidden; if it is visible, or its
                // visibility cannot be read, it stays.
                if (auto visible = target->is_visible(); visible && !*visible) (void)target->destroy();
            }
            // Sent on failure too, since the switch may have changed some windows before it
            // failed.
            emit_detail_state(app);
            return std::unexpected("无法切换项目详情：" + switched.error());
        }
    }
    TRY(target->set_focus());
    emit_detail_state(app);
    return {};
}

} // namespace

// Accepts an object with x, y, width and height, or an array in that order: [10, 20, 30, 40] is an
// anchor at 10, 20 of size 30 by 40. Anything else throws. Negative sizes pass here and are left
// to is_valid.
void from_json(const nlohmann::json& j, ScreenAnchor& anchor) {
    auto number = [](const nlohmann::json& value, const char* name) {
        if (!value.is_number()) throw std::invalid_argument(std::string("锚点字段 ") + name + " 应为数字");
        return value.get<double>();
    };
    if (j.is_array()) {
        if (j.size() != 4) throw std::invalid_argument("锚点数组应有 4 个数字");
        anchor = {number(j[0], "x"), number(j[1], "y"), number(j[2], "width"), number(j[3], "height")};
        return;
    }
    if (!j.is_object()) throw std::invalid_argument("锚点应为对象或 4 个数字的数组");
    auto member = [&](const char* name) {
        auto it = j.find(name);
        if (it == j.end()) throw std::invalid_argument(std::string("锚点缺少字段 ") + name);
        return number(*it, name);
    };
    anchor = {member("x"), member("y"), member("width"), member("height")};
}

// A size of zero is allowed, so a single point can be an anchor.
bool is_valid(const ScreenAnchor& a) {
    return std::isfinite(a.x) && std::isfinite(a.y) && std::isfinite(a.width) && std::isfinite(a.height) &&
           a.width >= 0 && a.height >= 0;
}

// Puts the window on the side of the anchor with more room, judged by which half of the area holds
// the anchor's centre. In an area of 1920 by 1040 at 0, 0, an anchor at 100, 500 of size 200 by 40
// has its centre at 200, left of 960, so a window of 440 by 580 with gap 12 goes to x = 312 and y
// = 520 - 290 = 230. With the anchor at x = 1700 it goes to 1700 - 440 - 12 = 1248.
Point adjacent_position(const ScreenAnchor& anchor, const Area& area, double width, double height, double gap) {
    double x = anchor.x + anchor.width / 2 < area.x + area.width / 2 ? anchor.x + anchor.width + gap
                                                                      : anchor.x - width - gap;
    double y = anchor.y + anchor.height / 2 - height / 2;
    // The upper bound is raised to at least the lower one, as clamp is undefined with crossed
    // bounds. A window larger than the area thus starts at its left or top edge. Near an edge the
    // shift may cover part of the anchor.
    x = std::clamp(x, area.x, std::max(area.x, area.x + area.width - width));
    y = std::clamp(y, area.y, std::max(area.y, area.y + area.height - height));
    return {x, y};
}

// Repeats the placement to tell the page which side its anchor is on: "left" means that the window
// lies to the right of the anchor. Size limits and gap must stay the same as in place_detail, or
// the page would be told another side than the one used.
std::string_view detail_entry_side(shell::App& app, const std::optional<ScreenAnchor>& anchor, double width,
                                   double height) {
    if (!anchor) return "center";
    auto monitor = monitor_at_centre(app, *anchor);
    if (!monitor || !*monitor) return "center";
    Area area = work_area(**monitor);
    double s = (*monitor)->scale_factor;
    // Scaled first, then limited: at factor 2 the height 580 becomes 1160, which a work area 1040
    // high cuts to 1040.
    double pw = bounded(width * s, area.width), ph = bounded(height * s, area.height);
    double x = adjacent_position(*anchor, area, pw, ph, GAP * s).x;
    return x + pw / 2 > anchor->x + anchor->width / 2 ? "left" : "right";
}

// Chooses the monitor in steps: the one under the anchor, then that of the reference window, then
// the primary one. An invalid anchor counts as none, so the window is centred.
Done place_detail(shell::App& app, const std::optional<ScreenAnchor>& anchor, shell::Window& window, double width,
                  double height) {
    bool anchored = anchor && is_valid(*anchor);
    std::optional<shell::Monitor> monitor;
    if (anchored) monitor = TRY(monitor_at_centre(app, *anchor));
    if (!monitor) {
        if (auto reference = reference_window(app))
            if (auto current = reference->current_monitor(); current) monitor = *current;
    }
    auto primary = TRY(app.primary_monitor());
    if (!monitor) monitor = primary;
    if (!monitor) return std::unexpected(std::string("没有可用显示器"));

    Area area = work_area(*monitor);
    double s = monitor->scale_factor;
    // The area is divided by the scale factor because the window size is set in logical units:
    // 1040 physical pixels at factor 2 leave 520, so a height of 580 becomes 520.
    double w = bounded(width, area.width / s), h = bounded(height, area.height / s);
    TRY(window.set_size(shell::Size{false, w, h}));

    double x = 0, y = 0;
    int offset = 0;
    if (anchored) {
        Point at = adjacent_position(*anchor, area, w * s, h * s, GAP * s);
        x = at.x;
        y = at.y;
        // Negative when the window lies right of the anchor, positive when left, and 0 when
        // centred; it is the same comparison as in detail_entry_side.
        offset = x + w * s / 2 > anchor->x + anchor->width / 2 ? -8 : 8;
    } else {
        x = (area.width - s * w) / 2 + area.x;
        y = (area.height - s * h) / 2 + area.y;
    }
    (void)window.eval("document.documentElement.style.setProperty('--detail-entry-x','" + std::to_string(offset) +
                      "px');");
    // Unlike the size above, the position is given in physical pixels, so the coordinates are not
    // divided by the scale factor.
    return window.set_position(shell::Position{true, whole_pixel(x), whole_pixel(y)});
}

void track_detail(shell::App& app, shell::Window& window) {
    register_guarded(app, window);
    if (window.label() != "task-detail-active") return;
    // Showing or focusing lifts a window out of the desktop layer; the task
    // detail window belongs there with the widgets.
    window.on_focus_changed([&app](bool focused) {
        if (!focused) return;
        // Looked up again by label at each focus, so the handler neither keeps the window alive
        // nor uses one that is gone.
        if (auto self = app.get_window("task-detail-active")) (void)windows::configure_component_window(*self);
    });
}

bool is_detail_kind(std::string_view kind) { return std::ranges::find(KINDS, kind) != KINDS.end(); }

// Equal kind and id give the same label, which is how an open window is found again. Hashing turns
// an id of any length or characters into 20 hexadecimal digits. An absent id and an empty one
// share a label.
std::string detail_label(std::string_view kind, const std::optional<std::string>& id) {
    return "vael-detail-" + std::string(kind) + "-" + sha256_hex(id ? *id : std::string()).substr(0, 20);
}

// Encodes as an HTML form does: a space becomes a plus sign, and bytes outside the unreserved set
// become % and two digits, so "a b&c" gives "a+b%26c".
std::string form_encode(const std::vector<std::pair<std::string_view, std::string_view>>& pairs) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string out;
    auto put = [&](std::string_view text) {
        // Unsigned, because a byte of 128 or more could be negative as a plain char and index HEX
        // out of range. Text is encoded byte by byte: the UTF-8 "é" gives %C3%A9.
        for (unsigned char c : text) {
            bool alnum = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
            if (alnum || c == '*' || c == '-' || c == '.' || c == '_') out += char(c);
            else if (c == ' ') out += '+';
            else {
                out += '%';
                out += HEX[c >> 4];
                out += HEX[c & 15];
            }
        }
    };
    for (const auto& [key, value] : pairs) {
        if (!out.empty()) out += '&';
        put(key);
        out += '=';
        put(value);
    }
    return out;
}

std::string detail_page(std::string_view kind, const std::optional<std::string>& id, std::string_view entry_side) {
    std::vector<std::pair<std::string_view, std::string_view>> query{
        {"view", kind == "calendar" ? "calendar" : "vael-detail"}, {"kind", kind}, {"entrySide", entry_side}};
    // Without an id the parameter is left out altogether, while an empty id is still written as
    // "id=".
    if (id) query.emplace_back("id", *id);
    return "index.html?" + form_encode(query);
}

std::atomic<std::uint64_t>& project_detail_requests(const shell::App& app) {
    return app.module_state<ProjectDetailRequests>().count;
}

Done open_floating_detail(shell::App& app, const std::string& kind, const std::optional<std::string>& id,
                          const std::optional<ScreenAnchor>& anchor) {
    if (!is_detail_kind(kind)) return std::unexpected(std::string("未知的浮层类型"));
    if (anchor && !is_valid(*anchor)) return std::unexpected(std::string("详情定位坐标无效"));
    std::optional<std::uint64_t> project_request;
    // fetch_add answers the earlier value, so adding 1 gives this request's own number. It is
    // drawn after the checks, so that a rejected request does not displace a valid one still
    // waiting.
    if (kind == "project") project_request = project_detail_requests(app).fetch_add(1) + 1;
    // The arguments are captured by value, so the task does not depend on the caller's references;
    // only the application is held by reference and must outlive it.
    return windows::run_on_main_thread(
        app, [&app, kind, id, anchor, project_request] { return open_on_main_thread(app, kind, id, anchor, project_request); });
}

} // namespace floating
