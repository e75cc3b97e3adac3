#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>

#include "floating/detail.h"
#include "floating/exit.h"
#include "floating/management.h"
#include "support/fake_app.h"
#include "surfaces.h"

using floating::Area;
using floating::Point;
using floating::ScreenAnchor;
using test_support::FakeApp;

namespace {

// The panel takes its height from the top of the work area only: 1080 high with a panel of 25
// gives a work area from y 25 that is 1055 high, while the full size stays 1080. The subtraction
// is unsigned, so top_panel must not exceed h.
shell::Monitor monitor(int x, int y, unsigned w, unsigned h, double scale = 1, int top_panel = 0) {
    return {{x, y}, {w, h}, {x, y + top_panel}, {w, h - unsigned(top_panel)}, scale};
}

struct Detail : floating_test::WithSurfaces {
    void SetUp() override {
        // Cleared before and after each test, because one test leaves a quit pending and
        // open_floating_detail turns requests away while an intent is set.
        floating::exit_pending(app) = floating::ExitIntent::none;
        screen = monitor(0, 0, 1920, 1080, 1, 25);
        app.monitors = {screen};
        app.primary = screen;
        // Realized at once, as the real shell realizes every window it builds.
        app.on_create = [](test_support::FakeWindow& w) { w.xid = 1; };
    }
    void TearDown() override {
        floating::exit_pending(app) = floating::ExitIntent::none;
    }
    // Labels of the windows still open, in the order the application lists them. A destroyed
    // window may stay in that list, so the closed flag decides.
    std::vector<std::string> labels() {
        std::vector<std::string> out;
        for (auto& w : app.windows())
            if (!app.fake_window(w->label())->closed) out.push_back(w->label());
        return out;
    }
    // Kept as a member so that a test can list it again next to a second monitor.
    shell::Monitor screen;
};

} // namespace

// The side depends on the anchor's middle against the area's middle. On the left half x is the
// anchor's right edge plus the gap, 100 + 40 + 12 = 152; on the right half it is 1800 - 12 - 440 =
// 1348. A middle of 940 + 20 = 960 is exactly half of 1920 and counts as right.
TEST(AdjacentPosition, OpensTowardsTheMiddleCentredOnTheAnchorAndStaysInTheArea) {
    const Area screen{0, 0, 1920, 1080};
    struct Case {
        const char* name;
        ScreenAnchor anchor;
        Area area;
        Point expected;
    } cases[] = {
        {"left half: to the right", {100, 500, 40, 40}, screen, {152, 230}},
        {"right half: to the left", {1800, 500, 40, 40}, screen, {1348, 230}},
        {"exactly in the middle: to the left", {940, 500, 40, 40}, screen, {488, 230}},
        {"bottom right corner: clamped up", {1900, 1060, 20, 20}, screen, {1448, 500}},
        {"top left corner: clamped down", {0, 0, 10, 10}, screen, {22, 0}},
        {"larger than the area: pinned to its left and top", {120, 60, 10, 10}, {100, 50, 300, 200}, {100, 50}},
    };
    // Vertically the popup is centred on the anchor, 500 + 20 - 290 = 230, then clamped: the
    // bottom corner gives 1060 + 10 - 290 = 780, cut to 1080 - 580 = 500. When the popup is larger
    // than the area the upper limit falls below the lower one, and the area's left and top must
    // win.
    for (const auto& c : cases)
        EXPECT_EQ(floating::adjacent_position(c.anchor, c.area, 440, 580, 12), c.expected) << c.name;
}

// Twenty hex digits are the first ten bytes of the SHA-256 digest. A missing id and an empty one
// give the same label, so both mean the same window.
TEST(DetailLabel, IsKindAndTheFirstTwentyHexDigitsOfTheIdsDigest) {
    EXPECT_EQ(floating::detail_label("settings", std::nullopt), "vael-detail-settings-e3b0c44298fc1c149afb");
    EXPECT_EQ(floating::detail_label("settings", std::string()), "vael-detail-settings-e3b0c44298fc1c149afb");
    EXPECT_EQ(floating::detail_label("project", std::string("abc")), "vael-detail-project-ba7816bf8f01cfea4141");
}

// Form encoding turns a space into + and therefore a real + into %2B; é becomes its two UTF-8
// bytes, * stays and ~ is escaped. Here, unlike in the label, a missing id differs from an empty
// one: the first leaves the parameter out, the second writes id= with nothing behind it.
TEST(DetailPage, IsAFormEncodedQueryInItsOrder) {
    EXPECT_EQ(floating::detail_page("project", std::string("a b&é/+*~"), "left"),
              "index.html?view=vael-detail&kind=project&entrySide=left&id=a+b%26%C3%A9%2F%2B*%7E");
    EXPECT_EQ(floating::detail_page("calendar", std::nullopt, "center"),
              "index.html?view=calendar&kind=calendar&entrySide=center");
    EXPECT_EQ(floating::detail_page("note", std::string(), "right"),
              "index.html?view=vael-detail&kind=note&entrySide=right&id=");
}

// Both notations are strict about their numbers: a missing field, a number in quotes, a boolean or
// an array that isn't exactly four long throws. Only extra fields of an object are ignored.
TEST(ScreenAnchor, ReadsAnObjectOrFourNumbersAndChecksItsValues) {
    auto read = [](const char* text) { return nlohmann::json::parse(text).get<ScreenAnchor>(); };
    auto a = read(R"({"x": 1, "y": 2.5, "width": 3, "height": 4, "extra": "ignored"})");
    EXPECT_EQ((std::array{a.x, a.y, a.width, a.height}), (std::array{1.0, 2.5, 3.0, 4.0}));
    auto b = read("[5, 6, 7, 8]");
    EXPECT_EQ((std::array{b.x, b.y, b.width, b.height}), (std::array{5.0, 6.0, 7.0, 8.0}));
    for (const char* bad : {R"({"x": 1, "y": 2, "width": 3})", R"({"x": "1", "y": 2, "width": 3, "height": 4})",
                            "[1, 2, 3]", "[1, 2, 3, 4, 5]", "[1, 2, 3, true]", "7", "null"})
        EXPECT_THROW(read(bad), std::exception) << bad;

    // Parsing doesn't judge the values, is_valid does: negative positions pass, as monitors can
    // lie left of or above the origin, and so do zero sizes. Negative sizes and non-finite numbers
    // fail.
    const double inf = std::numeric_limits<double>::infinity(), nan = std::nan("");
    EXPECT_TRUE(floating::is_valid({0, 0, 0, 0}));
    EXPECT_TRUE(floating::is_valid({-50, -50, 10, 10}));
    for (ScreenAnchor bad : std::vector<ScreenAnchor>{{0, 0, -1, 0}, {0, 0, 0, -1}, {inf, 0, 1, 1}, {0, nan, 1, 1},
                                                      {0, 0, inf, 1}})
        EXPECT_FALSE(floating::is_valid(bad));
}

// The side is the one nearest the anchor: a popup opened to the right of its anchor enters from
// the left. Without an anchor, or with one outside the monitor such as x 5000 on a 1920 wide
// screen, it is the centre.
TEST_F(Detail, EntrySideNamesTheSideThePopupEntersFrom) {
    EXPECT_EQ(floating::detail_entry_side(app, std::nullopt, 440, 580), "center");
    EXPECT_EQ(floating::detail_entry_side(app, ScreenAnchor{100, 500, 40, 40}, 440, 580), "left");
    EXPECT_EQ(floating::detail_entry_side(app, ScreenAnchor{1800, 500, 40, 40}, 440, 580), "right");
    EXPECT_EQ(floating::detail_entry_side(app, ScreenAnchor{5000, 500, 40, 40}, 440, 580), "center");
}

// The launcher sits on the second monitor while the primary is the first, so the result shows
// which of them is taken.
TEST_F(Detail, PlacementCentresWithoutAnAnchorOnTheLaunchersMonitor) {
    auto other = monitor(1920, 0, 1280, 1024);
    app.monitors = {screen, other};
    app.add_window("vael-launcher")->monitor = other;
    auto window = app.add_window("vael-detail-note-x");
    ASSERT_TRUE(floating::place_detail(app, std::nullopt, *window, 440, 580));
    EXPECT_EQ(window->size, (shell::PhysicalSize{440, 580}));
    // Centred on a 1280 by 1024 monitor: (1280 - 440) / 2 = 420 from its left edge at 1920, and
    // (1024 - 580) / 2 = 222 from the top.
    EXPECT_EQ(window->position, (shell::PhysicalPosition{1920 + 420, 222}));
    EXPECT_EQ(window->scripts.back(), "document.documentElement.style.setProperty('--detail-entry-x','0px');");
}

TEST_F(Detail, PlacementBesideAnAnchorKeepsTheGapInPhysicalPixelsAndClampsToTheWorkArea) {
    // Scale 2: a work area of 600 physical pixels is 300 points high.
    auto hidpi = monitor(0, 0, 3840, 600, 2);
    app.monitors = {hidpi};
    app.primary = hidpi;
    auto window = app.add_window("vael-detail-note-x");
    ASSERT_TRUE(floating::place_detail(app, ScreenAnchor{3700, 100, 40, 40}, *window, 440, 580));
    // The size is expected in points, so the wanted 580 is cut to the 300 that fit, whereas the
    // position below is in physical pixels.
    EXPECT_EQ(window->size, (shell::PhysicalSize{440, 300}));
    // The anchor's middle, 3720, is past 1920, so the popup goes left of it: 440 points are 880
    // pixels and the gap of 12 is 24. Its height fills the 600 pixels of the work area, which
    // leaves 0 as the only y.
    EXPECT_EQ(window->position, (shell::PhysicalPosition{3700 - 880 - 24, 0}));
    EXPECT_EQ(window->scripts.back(), "document.documentElement.style.setProperty('--detail-entry-x','8px');");

    // An anchor on no monitor still decides side and gap; the primary
    // monitor bounds it.
    ASSERT_TRUE(floating::place_detail(app, ScreenAnchor{-500, 100, 40, 40}, *window, 440, 580));
    // Left of the middle, so the popup would start at -500 + 40 + 24 = -436, and the clamp brings
    // it to 0. The entry offset changes its sign with the side.
    EXPECT_EQ(window->position, (shell::PhysicalPosition{0, 0}));
    EXPECT_EQ(window->scripts.back(), "document.documentElement.style.setProperty('--detail-entry-x','-8px');");

    app.monitors.clear();
    app.primary.reset();
    EXPECT_EQ(floating::place_detail(app, std::nullopt, *window, 440, 580).error(), "没有可用显示器");
}

// Kinds match exactly, including case and trailing spaces. A refused request must leave no window
// behind, which is why the list is checked after the errors.
TEST_F(Detail, RequestsAreCheckedBeforeTheMainThreadIsAsked) {
    for (const char* kind : {"Project", "projects", "", "calendar "})
        EXPECT_EQ(floating::open_floating_detail(app, kind, std::nullopt, std::nullopt).error(), "未知的浮层类型") << kind;
    EXPECT_EQ(floating::open_floating_detail(app, "note", std::nullopt, ScreenAnchor{0, 0, -1, 5}).error(),
              "详情定位坐标无效");
    EXPECT_TRUE(app.windows().empty());

    // With an exit pending a new window would be one more to wait for, so even a valid request is
    // refused.
    floating::exit_pending(app) = floating::ExitIntent::quit;
    EXPECT_EQ(floating::open_floating_detail(app, "note", std::string("n"), std::nullopt).error(),
              "正在关闭应用，请先完成或取消退出");
    EXPECT_TRUE(app.windows().empty());
}

// Label and registry entry depend on kind and id, not on the anchor, so the second call finds the
// first window and only places it anew. The anchors lie on opposite halves of the screen to make
// the two positions differ.
TEST_F(Detail, TheSameProjectTwiceIsOneWindowMovedNotRebuilt) {
    ASSERT_TRUE(floating::open_floating_detail(app, "project", std::string("p1"), ScreenAnchor{100, 500, 40, 40}));
    std::string label = floating::detail_label("project", std::string("p1"));
    auto window = app.fake_window(label);
    ASSERT_TRUE(window);
    EXPECT_EQ(window->options.url, "index.html?view=vael-detail&kind=project&entrySide=left&id=p1");
    EXPECT_EQ(window->options.title, "Nimbrett待办 · 详情");
    EXPECT_TRUE(window->options.always_on_top);
    EXPECT_TRUE(window->visible);
    EXPECT_TRUE(window->focused);
    EXPECT_TRUE(floating::management_close(app).registry.instances.contains(label));
    auto first = window->position;

    ASSERT_TRUE(floating::open_floating_detail(app, "project", std::string("p1"), ScreenAnchor{1800, 500, 40, 40}));
    EXPECT_EQ(app.windows().size(), 1u);
    EXPECT_EQ(app.fake_window(label), window);
    EXPECT_NE(window->position, first);
    // Each opening reports the state to the launcher, the reuse included, and the count stays 1
    // because there is still one window.
    auto states = app.events_named("floating-detail-state");
    ASSERT_EQ(states.size(), 2u);
    EXPECT_EQ(states[1].target, "vael-launcher");
    EXPECT_EQ(states[1].payload, (shell::Json{{"count", 1}, {"open", true}}));
}

// Only one project window may be open at a time, but other kinds are left alone.
TEST_F(Detail, AnotherProjectReplacesThePreviousOneAndANoteStays) {
    ASSERT_TRUE(floating::open_floating_detail(app, "note", std::string("n1"), std::nullopt));
    ASSERT_TRUE(floating::open_floating_detail(app, "project", std::string("a"), std::nullopt));
    auto a = app.fake_window(floating::detail_label("project", std::string("a")));
    ASSERT_TRUE(floating::open_floating_detail(app, "project", std::string("b"), std::nullopt));
    EXPECT_TRUE(a->closed);
    // Hidden first, destroyed once the new one shows.
    EXPECT_EQ(std::vector<std::string>(a->calls.end() - 2, a->calls.end()),
              (std::vector<std::string>{"hide", "destroy"}));
    EXPECT_EQ(labels(), (std::vector<std::string>{floating::detail_label("note", std::string("n1")),
                                                  floating::detail_label("project", std::string("b"))}));
}

// A project request takes a number when it is made, and one that is no longer the newest when the
// main thread reaches it does nothing.
TEST_F(Detail, OnlyTheNewestOfTwoWaitingProjectRequestsIsCarriedOut) {
    std::optional<std::expected<void, std::string>> first, second;
    std::atomic<int> answered = 0;
    // The counter may not start at zero, so the waits below are relative to it. Waiting for the
    // first count before starting the second thread fixes which request is the newer.
    auto start = floating::project_detail_requests(app).load();
    std::thread a([&] {
        first = floating::open_floating_detail(app, "project", std::string("a"), std::nullopt);
        ++answered;
    });
    while (floating::project_detail_requests(app).load() < start + 1) std::this_thread::yield();
    std::thread b([&] {
        second = floating::open_floating_detail(app, "project", std::string("b"), std::nullopt);
        ++answered;
    });
    // Both requests are counted before the main thread runs either.
    while (floating::project_detail_requests(app).load() < start + 2) std::this_thread::yield();
    // The loop has to be pumped before the joins, because both calls wait for the main thread to
    // answer them.
    EXPECT_TRUE(app.pump_until([&] { return answered == 2; }));
    a.join();
    b.join();
    ASSERT_TRUE(first && second);
    // The overtaken request reports success too, since being replaced by a newer one is no error
    // for its caller.
    EXPECT_TRUE(*first);
    EXPECT_TRUE(*second);
    EXPECT_EQ(labels(), std::vector<std::string>{floating::detail_label("project", std::string("b"))});
}

// The steps fail one after the other: sizing, floating, then creation itself. In the first two a
// window already exists and has to be closed again; the fake still finds it by its label
// afterwards.
TEST_F(Detail, AWindowWhoseSetUpFailsIsDestroyedAndAReusedOneKept) {
    app.on_create = [](test_support::FakeWindow& w) {
        w.xid = 7;
        w.failing["set_size"] = "no size";
    };
    EXPECT_EQ(floating::open_floating_detail(app, "search", std::nullopt, std::nullopt).error(), "no size");
    auto built = app.fake_window(floating::detail_label("search", std::nullopt));
    EXPECT_TRUE(built->closed);

    // A window that cannot float (no native window yet) ends too.
    app.on_create = nullptr;
    EXPECT_EQ(floating::open_floating_detail(app, "settings", std::nullopt, std::nullopt).error(), "原生浮层不可用");
    EXPECT_TRUE(app.fake_window(floating::detail_label("settings", std::nullopt))->closed);

    app.create_window_error = "no display";
    EXPECT_EQ(floating::open_floating_detail(app, "calendar", std::nullopt, std::nullopt).error(),
              "无法创建详情窗口：no display");
}

TEST_F(Detail, TheCalendarKindShowsTheCalendarPage) {
    ASSERT_TRUE(floating::open_floating_detail(app, "calendar", std::nullopt, std::nullopt));
    auto window = app.fake_window("vael-detail-calendar-e3b0c44298fc1c149afb");
    ASSERT_TRUE(window);
    EXPECT_EQ(window->options.url, "index.html?view=calendar&kind=calendar&entrySide=center");
    EXPECT_EQ(window->options.title, "Nimbrett待办 · 日历");
    ASSERT_TRUE(window->options.min_size);
    EXPECT_EQ(window->options.min_size->height, 460);
}

namespace {

// A popup that records what was done to it and fails where told.
struct Popup {
    bool shown = false;
    std::string fails; // the operation that fails
    bool destroyed = false;
    // A failing operation returns before the change is made, so the flags show only what really
    // took place. An empty name in fails lets each operation succeed.
    std::expected<void, std::string> act(const char* name, auto change) {
        if (fails == name) return std::unexpected(std::string(name) + " failed");
        change();
        return {};
    }
    std::expected<void, std::string> hide_popup() { return act("hide", [&] { shown = false; }); }
    std::expected<void, std::string> show_popup() { return act("show", [&] { shown = true; }); }
    std::expected<void, std::string> destroy_popup() { return act("destroy", [&] { destroyed = true; }); }
    std::expected<bool, std::string> visible() {
        if (fails == "visible") return std::unexpected(std::string("visible failed"));
        return shown;
    }
};

} // namespace

// Until the target shows, a failure undoes the hiding and destroys nothing: if second cannot be
// hidden, first is shown again. Once the target shows there is no way back, so a failed destroy of
// first is reported but second is still destroyed.
TEST(ShowSingleProject, RollsBackOnAFailureAndAttemptsEveryDestroy) {
    struct Case {
        const char* name;
        std::string target_fails, first_fails, second_fails;
        std::optional<std::string> error;
        bool target_shown, first_shown, first_destroyed, second_destroyed;
    } cases[] = {
        {"success", "", "", "", std::nullopt, true, false, true, true},
        {"target visibility unknown", "visible", "", "", "visible failed", false, true, false, false},
        {"second cannot be hidden", "", "", "hide", "hide failed", false, true, false, false},
        {"target cannot be shown", "show", "", "", "show failed", false, true, false, false},
        {"first cannot be destroyed", "", "destroy", "", "destroy failed", true, false, false, true},
    };
    for (const auto& c : cases) {
        // The old popups start visible and the target hidden, so first_shown being true after an
        // error means it was brought back or never hidden.
        Popup target{false, c.target_fails}, first{true, c.first_fails}, second{true, c.second_fails};
        auto result = floating::show_single_project(target, std::vector<Popup*>{&first, &second});
        EXPECT_EQ(result ? std::nullopt : std::optional(result.error()), c.error) << c.name;
        EXPECT_EQ(target.shown, c.target_shown) << c.name;
        EXPECT_EQ(first.shown, c.first_shown) << c.name;
        EXPECT_EQ(first.destroyed, c.first_destroyed) << c.name;
        EXPECT_EQ(second.destroyed, c.second_destroyed) << c.name;
    }
}
