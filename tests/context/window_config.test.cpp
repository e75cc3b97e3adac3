#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "context/window_config.h"

using context::LogicalSize;

TEST(WindowConfig, MainIsAHiddenUndecoratedTransparentWidgetOnEveryWorkspace) {
    const auto& main = context::main_window_config();
    EXPECT_EQ(main.label, "main");
    EXPECT_EQ(main.url, "index.html");
    EXPECT_EQ(main.title, "Nimbrett待办");
    EXPECT_EQ(main.inner_size, (LogicalSize{360, 420}));
    EXPECT_EQ(main.min_inner_size, (LogicalSize{320, 72}));
    EXPECT_FALSE(main.max_inner_size);
    EXPECT_FALSE(main.position);
    EXPECT_FALSE(main.center);
    EXPECT_FALSE(main.prevent_overflow);

    EXPECT_TRUE(main.create_at_start);
    EXPECT_FALSE(main.visible);
    EXPECT_TRUE(main.focused);
    EXPECT_TRUE(main.focusable);

    EXPECT_TRUE(main.resizable);
    EXPECT_FALSE(main.maximizable);
    EXPECT_TRUE(main.minimizable);
    EXPECT_TRUE(main.closable);
    EXPECT_FALSE(main.fullscreen);
    EXPECT_FALSE(main.maximized);

    EXPECT_TRUE(main.transparent);
    EXPECT_FALSE(main.decorations);
    EXPECT_FALSE(main.shadow);
    EXPECT_FALSE(main.always_on_bottom);
    EXPECT_FALSE(main.always_on_top);
    EXPECT_TRUE(main.visible_on_all_workspaces);
    EXPECT_TRUE(main.skip_taskbar);
    EXPECT_FALSE(main.content_protected);
    EXPECT_TRUE(main.accept_first_mouse);
    EXPECT_TRUE(main.drag_drop_enabled);

    EXPECT_FALSE(main.zoom_hotkeys_enabled);
    EXPECT_FALSE(main.incognito);
    EXPECT_FALSE(main.javascript_disabled);
    EXPECT_TRUE(main.allow_link_preview);
    EXPECT_FALSE(main.theme);
    EXPECT_FALSE(main.parent);
    EXPECT_FALSE(main.user_agent);
    EXPECT_FALSE(main.background_color);
    EXPECT_FALSE(main.devtools);
    EXPECT_FALSE(main.background_throttling);
    EXPECT_FALSE(main.data_directory);
    EXPECT_FALSE(main.proxy_url);
}

TEST(WindowConfig, StoredGeometryBecomesAnIntegerInsideTheWindowRange) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double value;
        int expected;
    };
    const Case cases[] = {
        {0.0, 0},
        {-0.0, 0},
        {nan, 0},
        {-nan, 0},
        {inf, context::WINDOW_INT_MAX},
        {-inf, context::WINDOW_INT_MIN},
        {1e300, 32767},
        {-1e300, -32768},
        {std::numeric_limits<double>::max(), 32767},
        {2147483648.0, 32767},  // one past INT_MAX: a plain cast would be undefined
        {-2147483649.0, -32768},
        {32767.4, 32767},
        {32767.6, 32767},
        {-32768.6, -32768},
        {-120.4, -120},
        {-120.5, -121},
        {10.5, 11},
        {10.49, 10},
        {359.999, 360},
        {std::numeric_limits<double>::denorm_min(), 0},
        {1680.0, 1680},
    };
    for (const auto& c : cases)
        EXPECT_EQ(context::clamp_to_window_int(c.value), c.expected) << c.value;
}
