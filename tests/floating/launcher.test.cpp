// The launcher window against the fake shell: building, placing, snapping,
// the end of a drag, visibility and its stored preference, the appearance
// relay and the welcome.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "floating/launcher.h"
#include "preferences/preferences.h"
#include "storage/storage.h"
#include "support/fake_app.h"
#include "surface_material/surface_material.h"

using floating::LauncherSettings;
using test_support::FakeApp;
using test_support::FakeWindow;
using test_support::TempDir;

namespace {

// The work area equals the full bounds here; the placement test overrides it where the difference
// matters.
shell::Monitor monitor(std::int32_t x, std::int32_t y, std::uint32_t w, std::uint32_t h, double scale = 1) {
    shell::Monitor m;
    m.position = {x, y};
    m.size = {w, h};
    m.work_area_position = {x, y};
    m.work_area_size = {w, h};
    m.scale_factor = scale;
    return m;
}

// Gives each test its own data folder, a fake shell with one 1920x1080 monitor, and a surface
// state whose callback records its arguments. With default settings the 420x520 launcher then
// lands at (1500, 280), which tests below compare against.
struct Launcher : ::testing::Test {
    void SetUp() override {
        app.set_test_data_dir(dir.path());
        ASSERT_TRUE(storage::initialize(app));
        // Realized at once, as the real shell realizes every window it builds.
        app.on_create = [](FakeWindow& w) { w.xid = 7; };
        app.primary = monitor(0, 0, 1920, 1080);
        app.monitors = {*app.primary};
        // The window handle arrives as a pointer and is kept as an integer, so it can be compared
        // with the xid of 7 that on_create assigns.
        app.manage(std::make_shared<surface_material::SurfaceState>([this](void* window, const char* document) {
            glass.emplace_back(reinterpret_cast<std::uintptr_t>(window), document);
            return true;
        }));
    }
    // Looks the window up by label on each call, so it is null before the launcher is built. Keep
    // the result in a local to follow one window across steps.
    std::shared_ptr<FakeWindow> launcher() { return app.fake_window(floating::LAUNCHER_LABEL); }
    bool hidden_preference() { return preferences::get_preferences(app)->launcher_hidden; }
    std::filesystem::path settings_file() const { return dir.path() / "floating.json"; }

    // Declared before app, so it is destroyed after the app that uses its path.
    TempDir dir;
    FakeApp app;
    std::vector<std::pair<std::uintptr_t, std::string>> glass; // what the native glass was handed
};

} // namespace

TEST(LauncherPlacement, DocksAtTheSideWithTheOrbAtItsHeightInsideTheWorkArea) {
    auto settings = [](const char* side, std::optional<double> anchor) {
        LauncherSettings s;
        s.side = side;
        s.anchor_y = anchor;
        return s;
    };
    // Keeps the full monitor at 4000x4000 while the work area differs, so a position worked out
    // from the full bounds would fail: the first case would give x = 4000 - 420 = 3580 instead of
    // 1500.
    auto work_area = [](std::int32_t x, std::int32_t y, std::uint32_t w, std::uint32_t h, double scale) {
        shell::Monitor m = monitor(0, 0, 4000, 4000, scale);
        m.work_area_position = {x, y};
        m.work_area_size = {w, h};
        return m;
    };
    // The anchor is a fraction of the work area's height that locates the orb's centre, 260
    // logical pixels below the box's top; a missing anchor counts as 0.5. In the first case y is
    // 25 + 0.5 * 1080 - 260 = 305. The box is also kept inside the work area: at scale 2 it is
    // 840x1040, so anchor 1.0 gives 2160 - 520 = 1640, lowered to 2160 - 1040 = 1120, plus 50 =
    // 1170.
    struct Case {
        LauncherSettings settings;
        shell::Monitor monitor;
        shell::PhysicalPosition at;
    } cases[] = {
        {settings("right", std::nullopt), work_area(0, 25, 1920, 1080, 1), {1500, 305}},
        {settings("left", 0.0), work_area(0, 50, 3840, 2160, 2), {0, 50}},
        {settings("left", 1.0), work_area(0, 0, 1920, 1080, 1), {0, 560}},
        {settings("right", 1.0), work_area(0, 50, 3840, 2160, 2), {3000, 1170}},
        // A work area lower than the box pins the box's top to it.
        {settings("right", 0.9), work_area(100, 40, 800, 300, 1), {480, 40}},
        // Halves go away from zero.
        {settings("left", 0.5), work_area(-1920, 0, 1920, 1081, 1), {-1920, 281}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(floating::launcher_position(c.settings, c.monitor), c.at)
            << c.settings.side << " " << c.settings.anchor_y.value_or(-1);
    }
}

TEST_F(Launcher, IsBuiltHiddenFloatingClickThroughAndPlacedBeforeItShows) {
    // Starting from a stored choice of hidden shows that showing the launcher also clears that
    // choice. The events are cleared next, so the single preferences-changed counted at the end
    // comes from show_launcher.
    ASSERT_TRUE(preferences::set_preference(app, "launcher_hidden", true));
    app.clear_events();
    auto shown = floating::show_launcher(app, false);
    ASSERT_TRUE(shown) << shown.error();

    auto w = launcher();
    ASSERT_TRUE(w);
    EXPECT_EQ(w->options.url, "index.html?view=vael-launcher&expanded=0");
    EXPECT_EQ(w->options.title, "Nimbrett待办 · 悬浮入口");
    EXPECT_EQ(w->options.width, 420);
    EXPECT_EQ(w->options.height, 520);
    EXPECT_FALSE(w->options.visible);
    EXPECT_FALSE(w->options.decorations);
    EXPECT_TRUE(w->options.transparent);
    EXPECT_FALSE(w->options.resizable);
    EXPECT_TRUE(w->options.initialization_script.starts_with("window.__feskSurfaceMaterial=")) << w->options.initialization_script;
    ASSERT_EQ(glass.size(), 1u);
    EXPECT_EQ(glass[0].first, 7u);
    EXPECT_NE(glass[0].second.find("\"kind\":\"launcher\""), std::string::npos) << glass[0].second;
    EXPECT_EQ(w->desktop_state(), (shell::DesktopState{.keep_above = true, .sticky = true, .skip_taskbar = true,
                                                       .pointer_motion = true, .utility = true}));
    EXPECT_TRUE(w->ignore_cursor);
    // From the default right side and missing anchor: x = 1920 - 420, y = 0.5 * 1080 - 260.
    EXPECT_EQ(w->position, (shell::PhysicalPosition{1500, 280}));
    EXPECT_TRUE(w->visible);
    EXPECT_FALSE(w->focused);
    // Compares places in the recorded call list. If set_position were absent, find would return
    // the end, which is not less than the other iterator, so the check would fail then too.
    auto placed = std::ranges::find(w->calls, "set_position");
    EXPECT_LT(placed, std::ranges::find(w->calls, "show"));

    EXPECT_FALSE(hidden_preference());
    ASSERT_EQ(app.events_named("preferences-changed").size(), 1u);
    // A new window gets no reveal event, since its URL already carries the expanded flag.
    EXPECT_TRUE(app.events_named(floating::LAUNCHER_REVEAL_EVENT).empty());
}

TEST_F(Launcher, ExpandedBuildAsksForTheOpenFanAndTakesFocus) {
    ASSERT_TRUE(floating::show_launcher(app, true));
    EXPECT_EQ(launcher()->options.url, "index.html?view=vael-launcher&expanded=1");
    EXPECT_TRUE(launcher()->focused);
}

TEST_F(Launcher, AMalformedSettingsFileStillOpensTheOrbWithTheDefaults) {
    // The temporary stream closes at the end of the statement, so the text is on disk before
    // show_launcher reads it.
    std::ofstream(settings_file()) << R"({"side": "top"})";
    ::testing::internal::CaptureStderr();
    auto shown = floating::show_launcher(app, false);
    std::string err = ::testing::internal::GetCapturedStderr();
    // A settings error goes to stderr instead of being returned, and placement continues with the
    // defaults.
    ASSERT_TRUE(shown) << shown.error();
    EXPECT_EQ(err, "悬浮入口按默认设置打开：停靠方向仅支持 left 或 right\n");
    EXPECT_EQ(launcher()->position, (shell::PhysicalPosition{1500, 280}));
}

TEST_F(Launcher, AnExistingWindowIsShownWhereItIsAndHearsTheReveal) {
    ASSERT_TRUE(floating::show_launcher(app, false));
    auto w = launcher();
    ASSERT_TRUE(w->hide());
    // The moved position and the left-docked settings written next would both give way to a new
    // position if the existing window were placed again.
    w->position = {33, 44};
    LauncherSettings left;
    left.side = "left";
    ASSERT_TRUE(floating::write_settings(app, left));
    // Drops the calls of the build and the hide, so the exact list below also proves that
    // set_position was not called.
    w->calls.clear();

    ASSERT_TRUE(floating::show_launcher(app, true));
    EXPECT_TRUE(w->visible);
    EXPECT_TRUE(w->focused);
    EXPECT_EQ(w->position, (shell::PhysicalPosition{33, 44}));
    EXPECT_EQ(w->calls, (std::vector<std::string>{"show", "set_focus"}));
    auto reveals = app.events_named(floating::LAUNCHER_REVEAL_EVENT);
    ASSERT_EQ(reveals.size(), 1u);
    EXPECT_EQ(reveals[0].text, R"({"expanded":true})");
}

TEST_F(Launcher, AFailedStepAfterTheBuildLeavesTheWindowForTheNextShow) {
    app.on_create = [](FakeWindow&) {}; // never realized: no native window
    auto shown = floating::show_launcher(app, false);
    ASSERT_FALSE(shown);
    EXPECT_EQ(shown.error(), "原生浮层不可用");
    ASSERT_TRUE(launcher());
    EXPECT_FALSE(launcher()->visible);

    // The window of the failed attempt still exists, so this call takes the path for an existing
    // window: it succeeds without a native window and emits a reveal.
    ASSERT_TRUE(floating::show_launcher(app, false));
    EXPECT_TRUE(launcher()->visible);
    EXPECT_EQ(app.events_named(floating::LAUNCHER_REVEAL_EVENT).size(), 1u);

    app.create_window_error = "no display";
    // Removed before the next call, since an existing launcher would be shown without creating a
    // window and the prepared error would not appear.
    app.remove_window(std::string(floating::LAUNCHER_LABEL));
    EXPECT_EQ(floating::show_launcher(app, false).error(), "无法创建悬浮入口：no display");
}

TEST_F(Launcher, ACloseRequestHidesItAndKeepsThePreference) {
    ASSERT_TRUE(floating::show_launcher(app, false));
    // The close becomes a hide: the window object remains and the stored choice is untouched. The
    // two now disagree, which the toggle below relies on.
    EXPECT_FALSE(launcher()->request_close());
    EXPECT_FALSE(launcher()->visible);
    EXPECT_FALSE(hidden_preference());

    // The stored choice decides the toggle: the orb was not hidden by the
    // user, so the toggle hides it (again).
    auto toggled = floating::toggle_launcher_visibility(app);
    ASSERT_TRUE(toggled) << toggled.error();
    // The returned value is the new visibility, so false here goes with a stored launcher_hidden
    // of true.
    EXPECT_FALSE(*toggled);
    EXPECT_TRUE(hidden_preference());
    EXPECT_FALSE(launcher()->visible);

    toggled = floating::toggle_launcher_visibility(app);
    ASSERT_TRUE(toggled) << toggled.error();
    EXPECT_TRUE(*toggled);
    EXPECT_TRUE(launcher()->visible);
    EXPECT_FALSE(hidden_preference());
}

TEST_F(Launcher, HidingTellsThePageFirstAndWorksWithoutAWindow) {
    // Without a window, hiding just stores the choice: nothing is built, and there is no page to
    // hear the hidden event.
    auto hidden = floating::set_launcher_visible(app, false);
    ASSERT_TRUE(hidden) << hidden.error();
    EXPECT_FALSE(*hidden);
    EXPECT_TRUE(hidden_preference());
    EXPECT_FALSE(launcher());
    EXPECT_TRUE(app.events_named(floating::LAUNCHER_HIDDEN_EVENT).empty());

    ASSERT_TRUE(floating::set_launcher_visible(app, true));
    ASSERT_TRUE(launcher());
    app.clear_events();
    ASSERT_TRUE(floating::set_launcher_visible(app, false));
    // The choice is stored first; the page hears of the hide before the
    // window goes.
    auto events = app.events();
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events[0].event, "preferences-changed");
    EXPECT_EQ(events[1].event, floating::LAUNCHER_HIDDEN_EVENT);
    EXPECT_EQ(events[1].text, "null");
    EXPECT_FALSE(launcher()->visible);
}

TEST_F(Launcher, ShowsAndHidesAtTheSameMomentLeaveTheWindowAsTheStoredChoice) {
    ASSERT_TRUE(floating::show_launcher(app, false));
    // Commands run on workers and hop here for the window; each round starts
    // two at once, in either order.
    auto at_once = [&](auto first, auto second) {
        // The threads use these counters by reference, so both must be joined before at_once
        // returns.
        std::atomic<int> ready = 0, done = 0;
        auto run = [&](auto call) {
            // call is copied because run's parameter is gone once run returns, while the thread
            // may still be starting.
            return std::thread([&, call] {
                ++ready;
                while (ready < 2) std::this_thread::yield();
                auto answered = call();
                EXPECT_TRUE(answered) << answered.error();
                ++done;
            });
        };
        std::thread a = run(first), b = run(second);
        // This thread has to serve the window work the commands send to it. Joining before pumping
        // would block it while they wait for it.
        EXPECT_TRUE(app.pump_until([&] { return done == 2; }));
        a.join();
        b.join();
    };
    auto show = [this] { return floating::set_launcher_visible(app, true); };
    auto hide = [this] { return floating::set_launcher_visible(app, false); };
    auto toggle = [this] { return floating::toggle_launcher_visibility(app); };
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        bool hidden_before = hidden_preference();
        if (round % 3 == 2) {
            at_once(toggle, toggle);
            // If both toggles read the same old choice, both would store its opposite and the
            // preference would end up flipped. Handled one after the other, they restore it.
            EXPECT_EQ(hidden_preference(), hidden_before) << "two toggles are two";
        } else if (round % 3 == 1) {
            at_once(hide, show);
        } else {
            at_once(show, hide);
        }
        // Either command may finish last; the window just has to agree with the choice that was
        // stored.
        EXPECT_EQ(launcher()->visible, !hidden_preference());
    }
}

TEST_F(Launcher, SnapsToTheNearerEdgeOfTheMonitorUnderTheOrbAndStoresIt) {
    // The right-docked orb's centre is 380 right of the box's left edge and
    // 260 below its top.
    struct Case {
        // For x = 580 the orb's centre is at 960, exactly half of 1920, and goes right; 579 gives
        // 959 and goes left. In the last row the centre is (2780, 864), left of the second
        // monitor's centre line at 2880, with anchor 864 / 1080 = 0.8. The window lands at 560
        // instead of 604 because 1080 - 520 is the lowest top that fits.
        std::int32_t x, y;
        const char* side;
        double anchor;
        shell::PhysicalPosition placed;
    } cases[] = {
        {580, 280, "right", 0.5, {1500, 280}}, // exactly on the centre line
        {579, 280, "left", 0.5, {0, 280}},
        {-300, -400, "left", 0.0, {0, 0}},     // above and left of the screen: the current monitor
        {2400, 604, "left", 0.8, {1920, 560}}, // on the second monitor
    };
    app.monitors.push_back(monitor(1920, 0, 1920, 1080));
    ASSERT_TRUE(floating::show_launcher(app, false));
    auto w = launcher();
    // Serves the third row, whose orb centre (80, -140) lies on neither listed monitor.
    w->monitor = app.monitors[0];
    for (const auto& c : cases) {
        // Returns the side to right before each case. A left side stored by the preceding case
        // would change where the orb sits in the box, and with it the centre used for snapping.
        ASSERT_TRUE(floating::write_settings(app, LauncherSettings{}));
        w->position = {c.x, c.y};
        app.clear_events();
        auto side = floating::snap_launcher_to_edge(app);
        ASSERT_TRUE(side) << side.error();
        EXPECT_EQ(*side, c.side) << c.x;
        auto stored = floating::read_settings(app);
        EXPECT_EQ(stored->side, c.side) << c.x;
        EXPECT_DOUBLE_EQ(stored->anchor_y.value_or(-1), c.anchor) << c.x;
        EXPECT_EQ(w->position, c.placed) << c.x;
        auto changed = app.events_named(floating::LAUNCHER_SETTINGS_CHANGED_EVENT);
        ASSERT_EQ(changed.size(), 1u);
        EXPECT_EQ(changed[0].text, shell::Payload(*stored).dump());
    }
}

TEST_F(Launcher, ASnapWithoutWindowOrMonitorChangesNothing) {
    EXPECT_EQ(floating::snap_launcher_to_edge(app).error(), "悬浮入口未打开");
    ASSERT_TRUE(floating::show_launcher(app, false));
    launcher()->position = {-3000, 0};
    // The primary monitor stays set, so the error below shows that snapping does not fall back to
    // it.
    app.monitors.clear();
    EXPECT_EQ(floating::snap_launcher_to_edge(app).error(), "没有可用显示器");
    EXPECT_FALSE(std::filesystem::exists(settings_file()));
    EXPECT_EQ(launcher()->position, (shell::PhysicalPosition{-3000, 0}));
}

TEST_F(Launcher, TheDragEndsWhenTheButtonIsUpOrGivesUpAfterTwoMinutes) {
    ASSERT_TRUE(floating::show_launcher(app, false));
    auto w = launcher();
    w->monitor = app.monitors[0];

    // Time is simulated: a sleep just advances now, so the two-minute limit passes without real
    // waiting.
    std::chrono::steady_clock::time_point now{};
    int polls = 0;
    // release_after is how many polls report the button as still held; the next one reports it
    // released. It is copied into the callback, which outlives this call, while now and polls stay
    // shared with the test.
    auto wait_until = [&](int release_after) {
        return floating::DragWait{
            [&] { return now; },
            [&](std::chrono::milliseconds d) { now += d; },
            [&, release_after]() -> std::expected<bool, std::string> { return ++polls <= release_after; },
        };
    };
    auto waited = [&] { return now - std::chrono::steady_clock::time_point{}; };

    w->position = {100, 100};
    auto held = floating::finish_launcher_drag_with(app, wait_until(1'000'000));
    ASSERT_FALSE(held);
    EXPECT_EQ(held.error(), "拖动尚未结束，请松开鼠标后重试");
    EXPECT_GT(waited(), floating::DRAG_TIME_LIMIT);
    // The limit is noticed between polls, so the wait may overrun it, here by less than two
    // intervals.
    EXPECT_LT(waited(), floating::DRAG_TIME_LIMIT + 2 * floating::DRAG_POLL);
    EXPECT_FALSE(std::filesystem::exists(settings_file()));
    EXPECT_EQ(w->position, (shell::PhysicalPosition{100, 100}));

    // The clock and the poll count are shared with the run above. Without the reset the count
    // would already exceed 3 and the first poll would report a release.
    now = {};
    polls = 0;
    auto released = floating::finish_launcher_drag_with(app, wait_until(3));
    ASSERT_TRUE(released) << released.error();
    // The orb's centre is at 100 + 380 = 480, left of the centre line at 960.
    EXPECT_EQ(*released, "left");
    // Three polls find the button held, each followed by one sleep; the fourth sees the release
    // and adds no wait.
    EXPECT_EQ(polls, 4);
    EXPECT_EQ(waited(), 3 * floating::DRAG_POLL);
    EXPECT_EQ(floating::read_settings(app)->side, "left");

    // A failing button query ends the wait, and its own error is what the caller gets.
    floating::DragWait broken{[&] { return now; }, [](auto) {},
                              []() -> std::expected<bool, std::string> { return std::unexpected(std::string("no X")); }};
    EXPECT_EQ(floating::finish_launcher_drag_with(app, broken).error(), "no X");
}

TEST_F(Launcher, TheAppearanceRelayReachesOnlyManagementPages) {
    // Set up before the windows exist, so the relay has to find its targets when an event is
    // emitted.
    floating::init_motion_bridge(app);
    auto management = app.add_window("vael-management-home");
    auto detail = app.add_window("vael-detail-project-1");
    app.emit("launcher-settings-changed", shell::Payload::parse(R"({"opacity":0.5,"side":"left"})"));
    app.emit("launcher-appearance-preview", shell::Payload::parse(R"({"sessionId":"s","revision":2,"appearance":null})"));
    ASSERT_EQ(management->scripts.size(), 2u);
    EXPECT_EQ(management->scripts[0],
              R"(window.dispatchEvent(new CustomEvent('fesk-saved-appearance',{detail:{"opacity":0.5,"side":"left"}}));)");
    // The keys come out in alphabetical order, not in that of the parsed text, where sessionId
    // came first.
    EXPECT_EQ(management->scripts[1], "window.dispatchEvent(new CustomEvent('fesk-preview-appearance',"
                                      R"({detail:{"appearance":null,"revision":2,"sessionId":"s"}}));)");
    EXPECT_TRUE(detail->scripts.empty());
}

TEST_F(Launcher, TheWelcomeBringsTheHiddenOrbBackBeforeItAsksForTheDialog) {
    // Stores the hidden choice without building a window, so show_welcome has to build one. That
    // is why no reveal is among the two events below.
    ASSERT_TRUE(floating::set_launcher_visible(app, false));
    app.clear_events();
    auto welcomed = floating::show_welcome(app);
    ASSERT_TRUE(welcomed) << welcomed.error();
    EXPECT_TRUE(launcher()->visible);
    auto events = app.events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].event, "preferences-changed");
    EXPECT_EQ(events[0].payload["launcherHidden"], false);
    EXPECT_EQ(events[1].event, floating::WELCOME_REOPEN_EVENT);
    EXPECT_EQ(events[1].target, "");

    app.create_window_error = "no display";
    app.remove_window(std::string(floating::LAUNCHER_LABEL));
    app.clear_events();
    // When the launcher cannot be shown, its error is returned and the dialog is not asked for.
    EXPECT_EQ(floating::show_welcome(app).error(), "无法创建悬浮入口：no display");
    EXPECT_TRUE(app.events_named(floating::WELCOME_REOPEN_EVENT).empty());
}
