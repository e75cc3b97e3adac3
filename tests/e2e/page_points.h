// Where page elements sit on the screen, for tests that press them with
// real pointer events: the screen point of an element a script expression
// answers in a window's page, once it has come to rest, and the launcher's
// quick control panel opened by a right press on the orb.
#pragma once

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../support/page_hook.h"
#include "desktop.h"

namespace e2e {

struct Point {
    int x, y;
};

// The screen point of the element `element` (a script expression) answers,
// at its horizontal centre and at `height_at` of its height, once it is laid
// out with a width. The window's scale counts the text scale's page zoom,
// which devicePixelRatio leaves out.
inline Point point_of(test_support::PageHook& hook, const std::string& label, const std::string& element,
                      double height_at = 0.5) {
    auto value = hook.wait_for(label, "const e = " + element + ";"
                                      "if (!e) return null;"
                                      "const r = e.getBoundingClientRect();"
                                      "if (!r.width) return null;"
                                      "const p = await window.__QV_SHELL__.invoke('plugin:window|inner_position',"
                                      " {label: window.__QV_SHELL__.label});"
                                      "const s = await window.__QV_SHELL__.invoke('plugin:window|scale_factor',"
                                      " {label: window.__QV_SHELL__.label});"
                                      "return {x: Math.round(p.x + (r.left + r.width / 2) * s),"
                                      " y: Math.round(p.y + (r.top + r.height * " + std::to_string(height_at) +
                                      ") * s)};");
    EXPECT_TRUE(value) << element << ": " << value.error();
    return value ? Point{(*value)["x"].get<int>(), (*value)["y"].get<int>()} : Point{0, 0};
}

// The same once the element stays put: toolbars and panels move in after
// they show.
inline Point resting_point(test_support::PageHook& hook, const std::string& label, const std::string& element,
                           double height_at = 0.5) {
    Point p = point_of(hook, label, element, height_at);
    for (int i = 0; i < 20; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        Point q = point_of(hook, label, element, height_at);
        if (q.x == p.x && q.y == p.y) break;
        p = q;
    }
    return p;
}

// A button of the capture editor's toolbar, by its text.
inline std::string toolbar_button(const std::string& text) {
    return "[...document.querySelectorAll('.screenshot-toolbar button')].find((b) => b.textContent === " +
           nlohmann::json(text).dump() + ")";
}

// The label of a window of ours whose label begins with `prefix`, once
// there is one; "" when none came within `limit`.
inline std::string window_labelled(test_support::PageHook& hook, const std::string& prefix,
                                   std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::string label;
    eventually([&] {
        for (const auto& l : hook.labels().value_or(std::vector<std::string>{}))
            if (l.starts_with(prefix)) label = l;
        return !label.empty();
    }, limit);
    return label;
}

// Opens a detail window of `kind` beside a point, as the launcher does, from
// the main page; its label once `page_ready` holds in it.
inline std::string open_detail(test_support::PageHook& hook, const std::string& kind, const std::string& page_ready) {
    auto opened = hook.eval("main", "await window.__QV_SHELL__.invoke('open_floating_detail', {kind: '" + kind +
                                        "', anchor: {x: 300, y: 300, width: 40, height: 40}}); return true;");
    EXPECT_TRUE(opened) << opened.error();
    std::string label = window_labelled(hook, "vael-detail-" + kind + "-");
    EXPECT_FALSE(label.empty()) << "no " << kind << " window";
    EXPECT_TRUE(hook.wait_for(label, page_ready)) << label;
    return label;
}

inline constexpr const char* LAUNCHER = "vael-launcher";

// The orb while none of its transitions runs. Two equal readings a moment
// apart are not enough: a page short of frames holds its slide-in where it
// is, and the transition of the first style the page gets may begin only
// after a reading that saw the orb at its end.
inline constexpr const char* ORB_STILL =
    "const root = document.querySelector('.vael-launcher');"
    "const orb = document.querySelector('.vael-orb');"
    "const r = orb?.getBoundingClientRect();"
    "return root && !root.classList.contains('is-hidden') && r && r.width > 0 && r.right <= innerWidth &&"
    " orb.getAnimations().length === 0;";

// Waits until the launcher shows its orb at rest inside its window.
inline bool launcher_at_rest(test_support::PageHook& hook) {
    return hook.wait_for(LAUNCHER, ORB_STILL, std::chrono::seconds(30)).has_value();
}

// Opens the quick control panel with a right press on the orb, as a user
// does, until its 截屏 entry shows. The orb takes the pointer once the
// window's input region has it; a press that came in late may have opened
// the panel meanwhile, and a second one would close it again. Each attempt
// aims where the orb is then, once it is still.
inline bool open_control_panel(test_support::PageHook& hook) {
    const std::string shown = "return [...document.querySelectorAll('button')].some((b) => "
                              "b.textContent === '截屏' && b.getBoundingClientRect().width > 0);";
    for (int attempt = 0; attempt < 15; ++attempt) {
        if (!hook.wait_for(LAUNCHER, ORB_STILL, std::chrono::seconds(5))) continue;
        Point orb = point_of(hook, LAUNCHER, "document.querySelector('.vael-orb')");
        xdotool({"mousemove", std::to_string(orb.x + attempt % 2), std::to_string(orb.y)});
        if (!hook.wait_for(LAUNCHER, "return document.querySelector('.vael-orb').matches(':hover');",
                           std::chrono::seconds(2)))
            continue;
        if (hook.eval(LAUNCHER, shown).value_or(false) == true) return true;
        xdotool({"click", "3"});
        if (hook.wait_for(LAUNCHER, shown, std::chrono::seconds(3))) return true;
    }
    return hook.eval(LAUNCHER, shown).value_or(false) == true;
}

} // namespace e2e
