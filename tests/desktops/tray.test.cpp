// Our tray icon as the real panels draw it (scripts/with-desktop: XFCE and
// KDE Plasma; GNOME Shell has no tray): its most distinct pixels against
// the panel's background beside it, read from the screen, must reach the
// contrast of non-text graphics, 3 : 1 — on the panel the desktop starts
// with (light on both) and on the dark one, switched in the running session
// as a user switches it. XFCE draws a symbolic icon in its theme's colour;
// Plasma draws it as we sent it. Prints one line a panel,
// "tray <desktop> <light|dark> panel: …".
#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "../e2e/desktop.h"
#include "../shell_gtk/child.h"
#include "panel_pixels.h"
#include "support/fake_app.h"

namespace {

using namespace std::chrono_literals;
using desktop_pixels::Box;
using desktop_pixels::Screen;
using e2e::eventually;
using shell_test::capture;
using shell_test::Child;

// Relative luminance of an sRGB colour.
double luminance(std::uint32_t rgb) {
    auto linear = [](std::uint32_t channel) {
        double c = channel / 255.0;
        return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(rgb >> 16 & 0xff) + 0.7152 * linear(rgb >> 8 & 0xff) + 0.0722 * linear(rgb & 0xff);
}

double contrast(std::uint32_t a, std::uint32_t b) {
    double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

struct Reading {
    std::uint32_t panel, icon;
    double contrast;
};

std::string hex(std::uint32_t rgb) {
    char text[8];
    std::snprintf(text, sizeof text, "#%06x", rgb);
    return text;
}

// The panel's background: the median by luminance of the pixels on the
// icon's rows 5 to 16 px either side of it, past its halo, so that a
// neighbouring item's strokes do not count. The icon: the sheet's bounds
// and its halo, its sixth most distinct pixel, so that a stray antialiased
// one does not count either.
std::optional<Reading> read_icon(const Screen& screen, const Box& icon) {
    constexpr int HALO = 3;
    std::vector<std::uint32_t> beside;
    for (int y = icon.top; y <= icon.bottom; ++y)
        for (int d = HALO + 2; d <= 16; ++d)
            for (int x : {icon.left - d, icon.right + d})
                if (x >= 0 && x < screen.width) beside.push_back(screen.at(x, y));
    if (beside.empty()) return std::nullopt;
    auto middle = beside.begin() + std::ptrdiff_t(beside.size() / 2);
    std::ranges::nth_element(beside, middle, {}, luminance);
    std::uint32_t panel = *middle;

    std::vector<std::pair<double, std::uint32_t>> drawn;
    for (int y = std::max(0, icon.top - HALO); y <= std::min(screen.height - 1, icon.bottom + HALO); ++y)
        for (int x = std::max(0, icon.left - HALO); x <= std::min(screen.width - 1, icon.right + HALO); ++x)
            drawn.emplace_back(contrast(screen.at(x, y), panel), screen.at(x, y));
    constexpr std::size_t RANK = 6;
    if (drawn.size() < RANK) return std::nullopt;
    std::ranges::nth_element(drawn, drawn.begin() + (RANK - 1), std::greater{});
    return Reading{panel, drawn[RANK - 1].second, drawn[RANK - 1].first};
}

bool light(const Reading& r) { return luminance(r.panel) > 0.18; }

// Switches the panel to a dark or a light theme in the running session.
void switch_panel_theme(const std::string& desktop, bool dark) {
    if (desktop == "kde") {
        capture({"/usr/bin/plasma-apply-desktoptheme", dark ? "breeze-dark" : "breeze-light"});
        return;
    }
    // The session's GTK theme, Xfce, has no GTK 3 styles, so the panel's
    // dark mode has no dark variant to take: GTK's own Adwaita has one.
    capture({"/usr/bin/xfconf-query", "-c", "xsettings", "-p", "/Net/ThemeName", "-s", "Adwaita"});
    capture({"/usr/bin/xfconf-query", "-c", "xfce4-panel", "-p", "/panels/dark-mode", "-n", "-t", "bool", "-s",
             dark ? "true" : "false"});
}

TEST(TrayOnThePanel, IconReadsOnTheStartingPanelThemeAndTheOther) {
    const char* set = std::getenv("QV_DESKTOP");
    std::string desktop = set ? set : "?";
    if (desktop.starts_with("gnome"))
        GTEST_SKIP() << "GNOME Shell without the appindicator extension has no tray to show the icon in";

    test_support::TempDir data;
    Child app({QV_APP_EXECUTABLE}, {{"QUOR_VAN_TEST_DATA_DIR", data.path().string()}});
    struct Quit {
        Child& app;
        ~Quit() {
            app.signal(SIGTERM);
            EXPECT_EQ(app.wait_exit(20s), 0) << app.error_text();
        }
    } quit{app};
    std::optional<Box> icon;
    eventually(
        [&] {
            auto screen = desktop_pixels::root_pixels();
            return screen && (icon = desktop_pixels::tray_icon(*screen)).has_value();
        },
        30s);
    ASSERT_TRUE(icon) << "the panel did not draw the tray icon\n" << app.error_text();
    // The panel may still be settling its items' places.
    std::this_thread::sleep_for(1s);

    auto reading = [&]() -> std::optional<Reading> {
        auto screen = desktop_pixels::root_pixels();
        return screen ? read_icon(*screen, *icon) : std::nullopt;
    };
    auto report = [&](const Reading& r) {
        const char* theme = light(r) ? "light" : "dark";
        std::cout << "tray " << desktop << " " << theme << " panel: icon " << hex(r.icon) << " on " << hex(r.panel)
                  << ", contrast " << std::round(r.contrast * 100) / 100 << " : 1" << std::endl;
        return std::string(theme);
    };

    std::optional<Reading> first = reading();
    ASSERT_TRUE(first);
    std::string first_theme = report(*first);
    EXPECT_GE(first->contrast, 3.0) << "on the " << first_theme << " panel";

    switch_panel_theme(desktop, light(*first));
    // The panel repaints its background first, its items as they follow.
    std::optional<Reading> second;
    bool switched = eventually(
        [&] { return (second = reading()) && contrast(second->panel, first->panel) >= 1.5; }, 20s);
    ASSERT_TRUE(switched) << "the panel kept its " << first_theme << " theme: background "
                          << (second ? hex(second->panel) : "unread");
    eventually([&] { return (second = reading()) && second->contrast >= 3.0; }, 5s);
    ASSERT_TRUE(second);
    std::string second_theme = report(*second);
    EXPECT_NE(second_theme, first_theme);
    EXPECT_GE(second->contrast, 3.0) << "on the " << second_theme << " panel";
}

} // namespace
