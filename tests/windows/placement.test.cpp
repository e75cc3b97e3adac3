#include <gtest/gtest.h>

#include <vector>

#include "support/fake_app.h"
#include "windows/placement.h"

namespace {

using windows::Rect;
using Point = std::pair<double, double>;

struct Choice {
    const char* name;
    Rect bounds;
    std::vector<Rect> rects;
    Point preferred;
    double width, height;
    Point expected;
};

TEST(ChooseProjectPosition, PicksTheNearestFreeCandidateElseTheLeastCoveringOne) {
    const Rect screen{0, 0, 1920, 1040};
    const Choice cases[] = {
        {"room on the right: touching the anchor's right edge", screen, {{100, 100, 380, 360}}, {480, 100}, 380, 360,
         {480, 100}},
        {"anchor at the right edge: clamped spot overlaps it, the one below is free", screen,
         {{1540, 100, 380, 360}}, {1920, 100}, 380, 360, {1540, 460}},
        {"preferred point off the work area is clamped into it", screen, {}, {2500, -80}, 380, 360, {1540, 0}},
        {"no rectangles and no anchor: the work area's corner", {100, 50, 1820, 990}, {}, {100, 50}, 380, 360,
         {100, 50}},
        // Below, above and right of the blocker lie at one distance; the
        // candidate order (x first, then y, as offered) settles it.
        {"ties keep the candidate order", {0, 0, 1000, 1000}, {{450, 450, 100, 100}}, {500, 500}, 100, 100,
         {500, 550}},
        // B's right edge (480.3) is within 0.5 of A's (480), and C's left
        // offer (480.4) too: both are dropped. Had 480.3 been kept,
        // (480.3, 150) would be free and nearer.
        {"values within 0.5 of an earlier one add no candidate", {0, 0, 1000, 1000},
         {{0, 0, 480, 100}, {0, 100, 480.3, 100}, {490.4, 0, 509.6, 1000}}, {1000, 150}, 10, 10, {480, 200}},
        // Every x candidate is the left edge and none fits; (0, 360) and
        // (0, 640) cover nothing, and the nearer one wins.
        {"work area narrower than the window: least overlap decides, bounds ignored", {0, 0, 300, 1000},
         {{0, 0, 300, 360}}, {300, 0}, 380, 360, {0, 360}},
        {"full work area: the candidate that covers the others least", {0, 0, 760, 720},
         {{0, 0, 380, 360}, {380, 0, 380, 360}, {0, 360, 380, 360}, {380, 360, 380, 300}}, {380, 0}, 380, 360,
         {380, 360}},
        {"no rounding of fractional coordinates", {0, 12.5, 960, 527.5}, {{10.25, 20.75, 190, 180}},
         {200.25, 20.75}, 380, 360, {200.25, 20.75}},
    };
    for (const Choice& c : cases) {
        Point got = windows::choose_project_position(c.bounds, c.rects, c.preferred, c.width, c.height);
        EXPECT_EQ(got, c.expected) << c.name;
    }
}

shell::Monitor monitor(std::int32_t x, std::int32_t y, std::uint32_t w, std::uint32_t h, std::int32_t top_panel,
                       double scale) {
    return {{x, y}, {w, h}, {x, y + top_panel}, {w, h - static_cast<std::uint32_t>(top_panel)}, scale};
}

// `main` on a 1920×1080 monitor (physical pixels at `scale`) with a 40-point
// top panel, a hidden note right of it, a list window and a broken window
// that must not count, and a project on the monitor to the right.
struct Desk {
    test_support::FakeApp app;
    double scale;

    explicit Desk(double s) : scale(s) {
        shell::Monitor left = monitor(0, 0, px(1920), px(1080), px(40), s);
        auto place = [&](const std::string& label, double x, double y, double w, double h, bool visible) {
            auto window = app.add_window(label);
            window->position = {static_cast<std::int32_t>(px(x)), static_cast<std::int32_t>(px(y))};
            window->size = {static_cast<std::uint32_t>(px(w)), static_cast<std::uint32_t>(px(h))};
            window->scale = s;
            window->visible = visible;
            window->monitor = left;
            return window;
        };
        place("main", 100, 100, 380, 360, true);
        place("note-hidden", 480, 100, 380, 360, false);
        place("todo-list", 480, 460, 380, 360, true);
        place("project-elsewhere", 2000, 100, 380, 360, true)->monitor = monitor(px(1920), 0, px(1920), px(1080), 0, s);
        place("todo-broken", 480, 460, 380, 360, true)->fail_with = "window gone";
        app.primary = left;
    }
    double px(double logical) const { return logical * scale; }
};

TEST(ComponentPosition, GathersTheAnchorTheWorkAreaAndEveryComponentWindowOnIt) {
    for (double scale : {1.0, 2.0}) {
        SCOPED_TRACE(scale);
        Desk desk(scale);
        // Right of main is the hidden note; below main touches main and the
        // note; the list window over that spot does not count.
        EXPECT_EQ(windows::component_position(desk.app, std::nullopt, 380, 360), Point(480, 460));
        // A label that names no window: main still decides scale and
        // monitor, and the first component window stands in as anchor.
        EXPECT_EQ(windows::component_position(desk.app, "note-gone", 380, 360), Point(480, 460));
        // A list window is any window: the new one goes right of it.
        EXPECT_EQ(windows::component_position(desk.app, "todo-list", 380, 360), Point(860, 460));
    }
}

TEST(ComponentPosition, FallsBackToThePrimaryMonitorAndAnswersNothingWithoutAnchorOrMonitor) {
    Desk desk(1);
    auto main = desk.app.fake_window("main");
    main->monitor = std::nullopt;
    desk.app.primary = monitor(0, 0, 1000, 800, 30, 1);
    // On the primary monitor's smaller work area (0, 30, 1000, 770) no spot
    // is free: its bottom-right corner covers the note least.
    EXPECT_EQ(windows::component_position(desk.app, std::nullopt, 380, 360), Point(620, 440));

    desk.app.primary = std::nullopt;
    EXPECT_EQ(windows::component_position(desk.app, std::nullopt, 380, 360), std::nullopt);

    main->monitor = monitor(0, 0, 1920, 1080, 0, 1);
    main->fail_with = "no scale";
    EXPECT_EQ(windows::component_position(desk.app, std::nullopt, 380, 360), std::nullopt);

    desk.app.remove_window("main");
    EXPECT_EQ(windows::component_position(desk.app, "note-gone", 380, 360), std::nullopt);
}

TEST(ComponentPosition, WithoutAnyComponentWindowOnTheWorkAreaTakesItsCorner) {
    test_support::FakeApp app;
    auto main = app.add_window("main");
    main->position = {-2000, -2000};
    main->size = {380, 360};
    app.primary = monitor(0, 0, 1920, 1080, 40, 1);
    // From the tray, with the only component window off every monitor.
    EXPECT_EQ(windows::component_position(app, std::nullopt, 380, 360), Point(0, 40));
}


TEST(ComponentPosition, AHeldSpotAndTheShownLauncherAreTakenButNeverAnchor) {
    Desk desk(1);
    // The first creation holds the spot below main; the second, whose
    // window comes before the first one's, goes elsewhere.
    auto first = windows::hold_component_position(desk.app, std::nullopt, 380, 360);
    ASSERT_TRUE(first);
    EXPECT_EQ(std::pair(first->x, first->y), Point(480, 460));
    auto second = windows::hold_component_position(desk.app, std::nullopt, 380, 360);
    ASSERT_TRUE(second);
    EXPECT_EQ(std::pair(second->x, second->y), Point(860, 100));
    first->hold.release();
    EXPECT_EQ(windows::component_position(desk.app, std::nullopt, 380, 360), Point(480, 460)) << "released";
    second.reset();
    EXPECT_EQ(windows::component_position(desk.app, "todo-list", 380, 360), Point(860, 460)) << "released with it";

    // Just shown, a window still reads where it was before the window
    // manager placed it: its spot stays held while the window is there.
    auto third = windows::hold_component_position(desk.app, std::nullopt, 380, 360);
    ASSERT_TRUE(third);
    desk.app.add_window("note-new");
    third->hold.window_shown("note-new");
    third.reset();
    EXPECT_EQ(windows::component_position(desk.app, std::nullopt, 380, 360), Point(860, 100));
    desk.app.remove_window("note-new");
    EXPECT_EQ(windows::component_position(desk.app, std::nullopt, 380, 360), Point(480, 460)) << "its window gone";

    // The launcher's box at the right edge, as the welcome asks from it: the
    // spot right of it is off the screen, and the clamped one lies under it.
    auto launcher = desk.app.add_window("vael-launcher");
    launcher->position = {1500, 280};
    launcher->size = {420, 520};
    launcher->monitor = *desk.app.primary;
    launcher->visible = true;
    EXPECT_EQ(windows::component_position(desk.app, "vael-launcher", 380, 360), Point(1120, 280));
    launcher->visible = false;
    EXPECT_EQ(windows::component_position(desk.app, "vael-launcher", 380, 360), Point(1540, 280))
        << "a launcher put away is not in the way";
}

} // namespace
