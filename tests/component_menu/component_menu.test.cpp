/*
 * Drives the component context menu against a fake app and checks its window, the events its pages
 * receive and the phase it is left in. A menu goes from Requested on open to Shown or Focused on
 * ready, and to Idle once it is finished, loses the focus, times out or fails. A token ties these
 * steps together, so calls for a replaced menu can be told from current ones. The Menu fixture has
 * the window built in advance and supplies two widgets as owners. Time moves through
 * advance_clock(), after which drain_main() runs the work queued for the main thread.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <thread>

#include "app/command_table.h"
#include "component_menu/component_menu.h"
#include "support/fake_app.h"
#include "surface_material/surface_material.h"

namespace {

using namespace std::chrono_literals;
using component_menu::MenuAction;
using component_menu::MenuPhase;
using test_support::FakeApp;
using test_support::FakeWindow;

// The label of the one menu window. Passed as the caller, it makes a call come from the menu's own
// page.
constexpr const char* MENU = "component-context-menu";
// What the owner's page is told when something fails. The real cause goes to stderr or back to the
// caller instead.
constexpr const char* RETRY = "右键菜单暂时无法打开，请再试一次。";

// The one monitor of the desktop, in physical pixels; none: no monitor.
void set_monitor(FakeApp& app, std::optional<component_menu::Area> area) {
    // Cleared first, so that passing no area leaves the app without a monitor. The work area is
    // made equal to the whole monitor.
    app.primary.reset();
    if (area)
        app.primary = shell::Monitor{{int(area->x), int(area->y)},
                                     {unsigned(area->width), unsigned(area->height)},
                                     {int(area->x), int(area->y)},
                                     {unsigned(area->width), unsigned(area->height)}};
}

// Reduces answers of different types to one, so that a single table can hold calls to several
// commands. A success becomes nullopt, which equals no expected text.
template <class T> std::optional<std::string> error_of(const std::expected<T, std::string>& answer) {
    if (answer) return std::nullopt;
    return answer.error();
}

// The glass registry with materials already published for the windows of
// these tests, so that no store is needed.
std::shared_ptr<surface_material::SurfaceState> glass_state(surface_material::NativeEntry native) {
    auto state = std::make_shared<surface_material::SurfaceState>(std::move(native));
    (void)state->with([](surface_material::SurfaceRegistry& r) {
        // The single letters are what follows the dash in the widgets' labels: opening for
        // "note-b" is expected to bind the material "b".
        for (const char* id : {"daily-default", "a", "b", "p"}) (void)r.publish({id, true, false, 0.3, 0}, false);
    });
    return state;
}

// Shared by the tests that need a menu window already built. Tests of a failing prewarm or of the
// command table make their own FakeApp instead.
struct Menu : ::testing::Test {
    void SetUp() override {
        // The monitor, the glass and the window ids have to be in place before init(), because the
        // menu window is bound to its glass as it is built, and a window without a native id gets
        // none.
        set_monitor(app, component_menu::Area{0, 0, 1920, 1080});
        // Records every native glass call and answers with a member, so that a test can make the
        // glass fail later on.
        app.manage(glass_state([this](void* window, const char* document) {
            glass.emplace_back(reinterpret_cast<std::uintptr_t>(window), document);
            return glass_answer;
        }));
        app.on_create = [](FakeWindow& w) { w.xid = 1; };
        component_menu::init(app);
        // Runs what init() left for the main thread; the menu window is looked for only after
        // that.
        app.drain_main();
        ASSERT_NE(menu(), nullptr);
        owner = widget("todo-a", {300, 200});
        other = widget("note-b", {900, 100});
    }

    // A pinned widget, as the windows module leaves it.
    std::shared_ptr<FakeWindow> widget(const std::string& label, shell::PhysicalPosition at) {
        auto w = app.add_window(label);
        // The window count grows with every widget, so the ids differ from each other and from the
        // menu's 1.
        w->xid = 10 + app.windows().size();
        w->position = at;
        w->visible = w->on_bottom = w->sticky = w->skip_taskbar = true;
        return w;
    }
    // Looked up on every use and not kept, since a test may destroy the window and have it built
    // again. Null while there is none.
    std::shared_ptr<FakeWindow> menu() { return app.fake_window(MENU); }

    // Opens with a dark look and neither shortcut nor settings flag. Tests that care about those
    // call the command itself.
    std::expected<bool, std::string> open(const std::string& caller, const std::string& token, double x = 20,
                                          double y = 30) {
        return component_menu::open_component_context_menu(app, caller, token, x, y, false, std::nullopt,
                                                           std::nullopt);
    }
    // The answer has two layers: an error, or a bool that tells whether the token was current.
    // ASSERT_TRUE(ready(...)) checks just the first; comparing with true or false checks both.
    std::expected<bool, std::string> ready(const std::string& token) {
        return component_menu::component_menu_ready(app, MENU, token);
    }
    shell::Result finish(const std::string& caller, const std::string& token,
                         std::optional<MenuAction> action = std::nullopt,
                         std::optional<std::string> error = std::nullopt) {
        return component_menu::finish_component_menu(app, caller, token, action, error);
    }
    // Reads the state directly and not through a command, so no caller check stands in the way.
    MenuPhase phase() {
        return app.try_state<component_menu::ComponentMenuState>()
            ->with([](component_menu::ActiveMenu& m) { return m.phase; })
            .value();
    }
    // The results as their owners' pages receive them.
    std::vector<std::string> results() {
        // Target and payload are joined, so one comparison checks both who was told and what. The
        // events pile up until clear_events().
        std::vector<std::string> out;
        for (auto& e : app.events_named("component-menu-result")) out.push_back(e.target + " " + e.text);
        return out;
    }

    FakeApp app;
    std::shared_ptr<FakeWindow> owner, other;
    std::vector<std::pair<std::uintptr_t, std::string>> glass; // window, document
    // What the native glass call answers; false stands for a window that cannot get its material.
    bool glass_answer = true;
};

TEST_F(Menu, OpeningPlacesTheHiddenWindowAtTheClickAndTellsOnlyTheMenuPage) {
    // Shown beforehand, so that the check below proves that opening hides the window until its
    // page is ready.
    menu()->visible = true;
    ASSERT_EQ(component_menu::open_component_context_menu(app, "todo-a", "t1", 20, 30, true, "⌃⇧A", false), true);

    EXPECT_FALSE(menu()->visible);
    // The owner's corner plus the click, less 8 on both axes: (312, 222) here.
    EXPECT_EQ(menu()->position, (shell::PhysicalPosition{300 + 20 - 8, 200 + 30 - 8}));
    EXPECT_EQ(menu()->size, (shell::PhysicalSize{424, 460}));
    // Above the owner, on its workspaces, never below everything; no
    // transient of a sticky owner, which a window manager could take off the
    // other workspaces with it.
    EXPECT_EQ(menu()->parent, "");
    EXPECT_EQ(menu()->desktop_state(), (shell::DesktopState{false, true, true, true}));

    auto requests = app.events_named("component-menu-request");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target, MENU);
    EXPECT_EQ(requests[0].text,
              R"({"token":"t1","owner":"todo-a","light":true,"captureShortcut":"⌃⇧A","settingsEnabled":false})");
    // Opening goes no further than this; showing waits for the page to call ready.
    EXPECT_EQ(phase(), MenuPhase::Requested);
    auto current = component_menu::current_component_menu(app, MENU);
    // The first test is for an error, the second for a menu being active at all.
    ASSERT_TRUE(current && *current);
    EXPECT_EQ((*current)->owner, "todo-a");
    // No menu was open before, so there is none to report as dismissed.
    EXPECT_TRUE(results().empty());
}

// The counterpart of the sticky owner above: here the parent is set, and the menu stays on that
// workspace as its owner does.
TEST_F(Menu, OnlyAnOwnerOnOneWorkspaceHasTheMenuAsItsTransient) {
    owner->sticky = false;
    ASSERT_TRUE(open("todo-a", "t1"));
    EXPECT_EQ(menu()->parent, "todo-a");
    EXPECT_FALSE(menu()->desktop_state().sticky);
}

TEST_F(Menu, TheMenuMirrorsTheGlassOfTheOwnerItOpensFor) {
    auto state = app.try_state<surface_material::SurfaceState>();
    // Takes the active source and the menu's binding in one visit to the registry, so the pair
    // belongs together.
    auto seen = [&] {
        return state->with([](surface_material::SurfaceRegistry& r) { return std::pair{r.active, r.bindings.at(MENU)}; })
            .value();
    };
    EXPECT_EQ(seen(), std::pair(std::optional<std::string>(), surface_material::Binding{std::nullopt, "menu"}))
        << "bound when built, following the active source";
    // Forgets the calls made while the window was built; the one counted below comes from opening.
    glass.clear();
    ASSERT_TRUE(open("note-b", "t1"));
    EXPECT_EQ(seen(), std::pair(std::optional<std::string>("b"), surface_material::Binding{"b", "menu"}));
    ASSERT_EQ(glass.size(), 1u);
    // The 1 is the id that SetUp gave the menu window, so the glass went to the menu and not to
    // its owner.
    EXPECT_EQ(glass[0], std::pair(std::uintptr_t(1), std::string(R"({"glass":true,"kind":"menu","light":false,"regions":null})")));
}

TEST_F(Menu, OptionalArgumentsDefaultToNoShortcutAndSettingsOffered) {
    ASSERT_TRUE(open("todo-a", "t1"));
    EXPECT_EQ(app.events_named("component-menu-request").at(0).text,
              R"({"token":"t1","owner":"todo-a","light":false,"captureShortcut":"","settingsEnabled":true})");
}

TEST_F(Menu, ANewOpenEndsThePreviousMenuAndMovesTheWindowToTheNewOwner) {
    ASSERT_TRUE(open("todo-a", "t1"));
    ASSERT_TRUE(ready("t1"));
    ASSERT_TRUE(open("note-b", "t2"));

    // The dismissal goes to the owner of the menu that ended, not to the widget that opened the
    // new one.
    EXPECT_EQ(results(), std::vector<std::string>{R"(todo-a {"token":"t1","action":"dismiss"})"});
    EXPECT_EQ(menu()->parent, "");
    // The first menu had been shown. The window is hidden again until the page is ready for "t2".
    EXPECT_FALSE(menu()->visible);
    EXPECT_EQ(phase(), MenuPhase::Requested);

    // The second right click on the same widget ends its own first menu; a
    // late finish of that menu changes nothing.
    ASSERT_TRUE(open("note-b", "t3"));
    EXPECT_EQ(results().back(), R"(note-b {"token":"t2","action":"dismiss"})");
    // A stale token is no error: the call succeeds, sends nothing and leaves "t3" current, as the
    // next two checks show.
    ASSERT_TRUE(finish("note-b", "t2", MenuAction::quit));
    EXPECT_EQ(results().size(), 2u);
    EXPECT_EQ(component_menu::current_component_menu(app, MENU).value()->token, "t3");
}

TEST_F(Menu, ReadyShowsAndFocusesTheCurrentMenuOnceAndIgnoresStaleTokens) {
    ASSERT_TRUE(open("todo-a", "t1"));
    // Answered with false and not with an error, and the window stays hidden.
    EXPECT_EQ(ready("t0"), false);
    EXPECT_FALSE(menu()->visible);

    EXPECT_EQ(ready("t1"), true);
    EXPECT_TRUE(menu()->visible);
    EXPECT_EQ(std::ranges::count(menu()->calls, "set_focus"), 1);
    // The fake hands the focus over at once.
    EXPECT_EQ(phase(), MenuPhase::Focused);

    // A repeated ready for the current token still answers true but must not ask for the focus a
    // second time.
    EXPECT_EQ(ready("t1"), true);
    EXPECT_EQ(std::ranges::count(menu()->calls, "set_focus"), 1);
}

TEST_F(Menu, OnlyAMenuThatHadTheFocusEndsWhenItLosesIt) {
    // The desktop keeps the focus elsewhere: the menu is shown, not focused.
    menu()->takes_focus = false;
    ASSERT_TRUE(open("todo-a", "t1"));
    ASSERT_TRUE(ready("t1"));
    EXPECT_EQ(phase(), MenuPhase::Shown);
    // A loss reported before the menu ever had the focus must not close it, or a desktop that
    // withholds the focus would end every menu at once.
    menu()->change_focus(false);
    EXPECT_EQ(phase(), MenuPhase::Shown);
    EXPECT_TRUE(results().empty());

    menu()->change_focus(true);
    EXPECT_EQ(phase(), MenuPhase::Focused);
    // From Focused the same event ends the menu.
    menu()->change_focus(false);
    EXPECT_EQ(phase(), MenuPhase::Idle);
    EXPECT_EQ(results(), std::vector<std::string>{R"(todo-a {"token":"t1","action":"dismiss"})"});
    EXPECT_FALSE(menu()->visible);
    EXPECT_EQ(menu()->parent, "");
    // The focus has gone somewhere else by then, and the dismissal must not pull it back to the
    // owner.
    EXPECT_FALSE(owner->focused);
}

// Either the menu page or the owner may finish. A cancel still gives the owner the focus; a
// dismissal, which is also what a missing action means, does not. An action reported with an error
// focuses the owner but asks for no keys, as no new window is to come.
TEST_F(Menu, FinishingSendsTheActionToTheOwnerAndGivesItTheFocusUnlessDismissed) {
    struct Case {
        const char* caller;
        std::optional<MenuAction> action;
        std::optional<std::string> error;
        const char* result;
        bool owner_focused;
        bool keys_asked; // held for the new window from the owner's focus on
    } cases[] = {
        {MENU, std::nullopt, std::nullopt, R"({"token":"t","action":"dismiss"})", false, false},
        {MENU, MenuAction::dismiss, std::nullopt, R"({"token":"t","action":"dismiss"})", false, false},
        {MENU, MenuAction::cancel, std::nullopt, R"({"token":"t","action":"cancel"})", true, false},
        {"todo-a", MenuAction::storage_default, std::nullopt, R"({"token":"t","action":"storage-default"})", true, false},
        // Until the new window has the keyboard, the owner takes the keys
        // and the shell holds them for that window.
        {MENU, MenuAction::create_note, std::nullopt, R"({"token":"t","action":"create-note"})", true, true},
        {MENU, MenuAction::note_list, std::nullopt, R"({"token":"t","action":"note-list"})", true, false},
        // The page's own text never reaches the owner.
        {MENU, MenuAction::create_note, "TypeError: x is undefined",
         R"({"token":"t","action":"create-note","error":"右键菜单暂时无法打开，请再试一次。"})", true, false},
    };
    for (const auto& c : cases) {
        app.clear_events();
        // A previous row may have left the owner focused, which would hide a missing focus here.
        owner->focused = false;
        // The requests add up over the rows, so only the difference belongs to this one.
        std::size_t asked_before = app.window_requests().size();
        ASSERT_TRUE(open("todo-a", "t"));
        ASSERT_TRUE(ready("t"));
        ASSERT_TRUE(finish(c.caller, "t", c.action, c.error)) << c.result;
        EXPECT_EQ(results(), std::vector<std::string>{std::string("todo-a ") + c.result});
        EXPECT_EQ(owner->focused, c.owner_focused) << c.result;
        EXPECT_EQ(app.window_requests().size() - asked_before, c.keys_asked ? 1u : 0u) << c.result;
        EXPECT_FALSE(menu()->visible);
        EXPECT_EQ(menu()->parent, "");
        EXPECT_EQ(phase(), MenuPhase::Idle);
        // An answer without an error that holds no menu: the request is gone along with the menu.
        EXPECT_EQ(component_menu::current_component_menu(app, MENU).value(), std::nullopt);
    }
}

TEST_F(Menu, CallersAreCheckedBeforeAnythingChanges) {
    struct Case {
        // The calls are stored and not made yet: they run in the loop below, once "t1" is open.
        const char* what;
        std::function<std::optional<std::string>()> call;
        const char* text;
    } cases[] = {
        {"open from a list window", [&] { return error_of(open("todo-list", "x")); },
         "此窗口不能打开组件菜单"},
        {"open from the launcher", [&] { return error_of(open("vael-launcher", "x")); },
         "此窗口不能打开组件菜单"},
        {"open at NaN", [&] { return error_of(open("todo-a", "x", std::nan(""), 0)); },
         "此窗口不能打开组件菜单"},
        {"open at infinity",
         [&] { return error_of(open("todo-a", "x", 0, std::numeric_limits<double>::infinity())); },
         "此窗口不能打开组件菜单"},
        {"ready from the owner",
         [&] { return error_of(component_menu::component_menu_ready(app, "todo-a", "t1")); },
         "此窗口不能显示组件菜单"},
        {"request read by the owner",
         [&] { return error_of(component_menu::current_component_menu(app, "todo-a")); },
         "此窗口不能读取菜单请求"},
        {"finish from a third widget", [&] { return error_of(finish("note-b", "t1", MenuAction::quit)); },
         "此窗口不能关闭其他组件的菜单"},
    };
    // Needed for the last row: finishing is refused to a stranger just while a menu is active, as
    // the end of the test shows.
    ASSERT_TRUE(open("todo-a", "t1"));
    app.clear_events();
    for (const auto& c : cases) {
        // A call that wrongly succeeds gives nullopt, which differs from the text and so fails
        // here too.
        EXPECT_EQ(c.call(), c.text) << c.what;
    }
    // None of the refused calls may have told a page anything or moved the menu on.
    EXPECT_TRUE(app.events().empty());
    EXPECT_EQ(phase(), MenuPhase::Requested);

    // `main` is a component window too; with no menu active anyone may finish.
    ASSERT_TRUE(finish(MENU, "t1"));
    EXPECT_TRUE(finish("note-b", "whatever", MenuAction::quit));
    // Just the menu's own finish has sent a result; the one from "note-b" succeeded without
    // sending any.
    EXPECT_EQ(results().size(), 1u);
}

TEST_F(Menu, AMenuNotReadyWithinFiveSecondsEndsWithTheTimeOutText) {
    ASSERT_TRUE(open("todo-a", "slow"));
    testing::internal::CaptureStderr();
    // One millisecond short of the limit, then exactly on it: 4999 + 1 = 5000.
    app.advance_clock(4999ms);
    app.drain_main();
    EXPECT_EQ(phase(), MenuPhase::Requested);
    app.advance_clock(1ms);
    app.drain_main();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[component-menu] display readiness timed out: slow\n");
    EXPECT_EQ(results(), std::vector<std::string>{
                             R"(todo-a {"token":"slow","action":"dismiss","error":"右键菜单加载超时，请再试一次。"})"});
    // The time-out has ended the menu, so a page that becomes ready late finds its token stale and
    // shows nothing.
    EXPECT_EQ(ready("slow"), false);

    // Shown in time, or replaced: the time-out leaves it alone.
    ASSERT_TRUE(open("todo-a", "quick"));
    ASSERT_TRUE(ready("quick"));
    app.advance_clock(5s);
    app.drain_main();
    EXPECT_EQ(phase(), MenuPhase::Focused);
    ASSERT_TRUE(open("note-b", "replaced"));
    // "replaced" is opened one second before "last". Four seconds after that, the first has
    // reached its five while the second has one to go, so a time-out that ignored the token would
    // end the wrong menu.
    app.advance_clock(1s);
    ASSERT_TRUE(open("note-b", "last"));
    // Drops the dismissals caused by the replacements, which are not what is checked here.
    app.clear_events();
    app.advance_clock(4s);
    app.drain_main();
    EXPECT_TRUE(results().empty());
    EXPECT_EQ(phase(), MenuPhase::Requested);
}

// Tests the placing alone, without a window. Each axis is held between the monitor's origin and
// its far edge less the menu's size.
TEST_F(Menu, TheWindowStaysInsideTheOwnersMonitor) {
    // The second row hits both far edges: 1920 - 424 = 1496 and 1080 - 460 = 620. The fourth is on
    // a monitor that does not start at zero: x stops at 1920 + 1280 - 424 = 2776, and y is raised
    // from -300 to -200. The last shows that fractions are kept: 0.25 stays.
    struct Case {
        component_menu::Area monitor;
        double x, y, width, height;
        std::pair<double, double> origin;
    } cases[] = {
        {{0, 0, 1920, 1080}, 100, 200, 424, 460, {100, 200}},
        {{0, 0, 1920, 1080}, 1800, 900, 424, 460, {1496, 620}},
        {{0, 0, 1920, 1080}, -50, -10, 424, 460, {0, 0}},
        {{1920, -200, 1280, 1024}, 3150, -300, 424, 460, {2776, -200}},
        {{1920, -200, 1280, 1024}, 2000, 900, 424, 460, {2000, 364}},
        // A menu that fills the monitor sits at its origin.
        {{10, 20, 300, 400}, 200, 300, 300, 400, {10, 20}},
        {{0, 0, 1920, 1080}, 1496.5, 0.25, 424, 460, {1496, 0.25}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(component_menu::menu_position(c.monitor, c.x, c.y, c.width, c.height), c.origin)
            << c.x << "," << c.y;
}

TEST_F(Menu, OnASmallMonitorTheMenuShrinksToItAndOnAScaledOwnerUsesTheOwnersScale) {
    set_monitor(app, component_menu::Area{0, 0, 400, 300});
    // The usual 424 by 460 exceeds 400 by 300 both ways, so the menu takes the monitor's size.
    // Filling it, it can only sit at the origin, although the click was near the far corner.
    ASSERT_TRUE(open("todo-a", "small", 390, 290));
    EXPECT_EQ(menu()->size, (shell::PhysicalSize{400, 300}));
    EXPECT_EQ(menu()->position, (shell::PhysicalPosition{0, 0}));

    // The owner's own monitor comes before the primary one, whole (a panel's
    // work area does not count), in physical pixels divided by the owner's
    // scale.
    owner->monitor = shell::Monitor{{3840, 0}, {3840, 2160}, {3840, 0}, {3840, 2100}, 2};
    // At scale 2 the monitor starts at 1920 and is 1920 wide, and the owner sits at (2000, 500).
    // The click asks for x = 2000 + 1900 - 8 = 3892, which is held at 3416; y = 502 fits and
    // stays.
    owner->scale = 2;
    owner->position = {4000, 1000};
    ASSERT_TRUE(open("todo-a", "scaled", 1900, 10));
    EXPECT_EQ(menu()->size, (shell::PhysicalSize{424, 460}));
    EXPECT_EQ(menu()->position, (shell::PhysicalPosition{1920 + 1920 - 424, 500 + 10 - 8}));
}

// Every row breaks one thing and expects the same outcome: the real cause on stderr and in the
// answer, an idle menu and no request sent to the menu page. A missing monitor fails before the
// request is stored, so in that row no owner is told.
TEST_F(Menu, AFailureWhileOpeningIsReportedAndTheOwnerToldOnceTheRequestIsStored) {
    struct Case {
        const char* what;
        std::function<void()> arrange;
        const char* text;
        bool owner_told;
    } cases[] = {
        {"no monitor", [&] { set_monitor(app, std::nullopt); }, "没有可用的显示器", false},
        {"menu not realized", [&] { menu()->xid.reset(); }, "菜单原生窗口不可用", true},
        {"owner not realized", [&] { owner->xid.reset(); }, "组件原生窗口不可用", true},
        {"menu refuses", [&] { menu()->fail_with = "window gone"; }, "window gone", true},
        {"no glass for the menu", [&] { glass_answer = false; }, "无法准备关联界面材质", true},
    };
    for (const auto& c : cases) {
        // Undoes whatever the rows before have broken, so that arrange() leaves exactly one thing
        // wrong.
        set_monitor(app, component_menu::Area{0, 0, 1920, 1080});
        glass_answer = true;
        menu()->xid = 1;
        menu()->fail_with.reset();
        owner->xid = 11;
        app.clear_events();
        c.arrange();
        testing::internal::CaptureStderr();
        auto answer = open("todo-a", "t");
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  std::string("[component-menu] initialization failed: ") + c.text + "\n")
            << c.what;
        ASSERT_FALSE(answer) << c.what;
        EXPECT_EQ(answer.error(), c.text);
        // The owner's page gets the general retry text, while the caller's answer above carries
        // the cause itself.
        EXPECT_EQ(results(), c.owner_told ? std::vector<std::string>{std::string("todo-a ") +
                                                                     R"({"token":"t","action":"dismiss","error":")" +
                                                                     RETRY + "\"}"}
                                          : std::vector<std::string>{})
            << c.what;
        EXPECT_EQ(phase(), MenuPhase::Idle) << c.what;
        EXPECT_TRUE(app.events_named("component-menu-request").empty()) << c.what;
    }
}

TEST_F(Menu, AWindowThatDoesNotShowEndsTheMenuWithTheRetryText) {
    ASSERT_TRUE(open("todo-a", "t"));
    // Set after opening, so that opening succeeds and the failure comes from showing the window.
    menu()->fail_with = "cannot map";
    testing::internal::CaptureStderr();
    auto answer = ready("t");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[component-menu] show failed: cannot map\n");
    // The command's caller gets the cause, the owner the retry text.
    EXPECT_EQ(answer, std::unexpected(std::string("cannot map")));
    EXPECT_EQ(results().back(), std::string("todo-a ") + R"({"token":"t","action":"dismiss","error":")" + RETRY + "\"}");
    EXPECT_EQ(phase(), MenuPhase::Idle);
}

TEST_F(Menu, ADestroyedMenuWindowEndsTheMenuAndTheNextOpenBuildsItAgain) {
    ASSERT_TRUE(open("todo-a", "t"));
    app.destroy_window(MENU);
    // A window destroyed from outside counts as a plain dismissal, without an error text.
    EXPECT_EQ(results(), std::vector<std::string>{R"(todo-a {"token":"t","action":"dismiss"})"});

    // Without the hook the next window is created without a native id, which is what makes the
    // following open fail.
    app.on_create = {};
    auto answer = open("todo-a", "again");
    // Built anew, it is not realized in the fake: it gets no native glass.
    EXPECT_EQ(answer, std::unexpected(std::string("无法准备关联界面材质")));
    ASSERT_NE(menu(), nullptr);
    // The failed open has left its window behind. Given an id by hand, it serves the next open.
    menu()->xid = 2;
    EXPECT_TRUE(open("todo-a", "third"));
    // One listener per window: the old one went with the old window.
    app.destroy_window(MENU);
    // Exactly one: a listener added twice to the rebuilt window could report this dismissal twice.
    EXPECT_EQ(std::ranges::count(results(), std::string(R"(todo-a {"token":"third","action":"dismiss"})")), 1);
}

// Without the fixture, because its SetUp() requires the prewarm to succeed. A failure there is
// logged and nothing more; opening then builds the window itself.
TEST(MenuPrewarm, AFailedPrewarmIsOneLineAndTheFirstOpenBuildsTheWindow) {
    FakeApp app;
    app.manage(glass_state([](void*, const char*) { return true; }));
    set_monitor(app, component_menu::Area{0, 0, 1920, 1080});
    // Has to be set before init(), whose work for the main thread creates the window.
    app.create_window_error = "no display";
    testing::internal::CaptureStderr();
    component_menu::init(app);
    app.drain_main();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[component-menu] prewarm failed: no display\n");
    EXPECT_EQ(app.get_window(MENU), nullptr);

    app.create_window_error.reset();
    // The label leads to the material "p", one of those that glass_state() has published.
    app.add_window("project-p")->xid = 5;
    auto answer = component_menu::open_component_context_menu(app, "project-p", "t", 0, 0, false, {}, {});
    ASSERT_NE(app.get_window(MENU), nullptr);
    // The open fails further down, but the window exists by then, so the options it was created
    // with can be read.
    const auto& options = app.fake_window(MENU)->options;
    EXPECT_EQ(options.url, "index.html?view=component-menu");
    EXPECT_EQ(options.title, "Nimbrett待办组件菜单");
    EXPECT_FALSE(options.visible);
    EXPECT_FALSE(options.focused);
    EXPECT_TRUE(options.bridge);
    // Not realized in the fake, the new window has no native glass: binding
    // it to the glass surfaces fails, and with it the build.
    EXPECT_EQ(answer, std::unexpected(std::string("无法准备关联界面材质")));
}

TEST_F(Menu, ABrokenStateAnswersItsTextAndTheTimeOutAndFocusEventsDoNothing) {
    ASSERT_TRUE(open("todo-a", "t"));
    ASSERT_TRUE(ready("t"));
    auto state = app.try_state<component_menu::ComponentMenuState>();
    // An exception thrown inside with() reaches the caller and leaves the state unusable from then
    // on, which is the condition the rest of the test needs.
    EXPECT_THROW((void)state->with([](component_menu::ActiveMenu&) { throw std::runtime_error("holder aborted"); }),
                 std::runtime_error);
    app.clear_events();

    EXPECT_EQ(open("note-b", "u"), std::unexpected(std::string("菜单状态暂不可用")));
    EXPECT_EQ(ready("t"), std::unexpected(std::string("菜单状态暂不可用")));
    EXPECT_EQ(finish(MENU, "t"), std::unexpected(std::string("菜单状态暂不可用")));
    EXPECT_EQ(component_menu::current_component_menu(app, MENU), std::unexpected(std::string("菜单状态暂不可用")));
    // The menu had the focus, so with a working state this loss would dismiss it and send a
    // result.
    menu()->change_focus(false);
    // Well past the five seconds, so the time-out of "t" comes due as well.
    app.advance_clock(10s);
    app.drain_main();
    EXPECT_TRUE(app.events().empty());
}

TEST(MenuCommands, TheActionIsReadFromItsKebabTextAndAnUnknownOneIsRefused) {
    FakeApp app;
    component_menu::init(app);
    app.drain_main();
    const run::Command* row = run::command_table().find("finish_component_menu");
    ASSERT_NE(row, nullptr);
    // Goes through the command table with JSON arguments, so that the reading of the action's text
    // is tested and not just the function behind it.
    auto call = [&](shell::Json args) {
        return row->call(app, shell::Invoke{"finish_component_menu", std::move(args), MENU, shell::Responder({})});
    };
    // No menu is open, so finishing succeeds for any token; the outcome depends on the arguments
    // being readable.
    EXPECT_TRUE(call({{"token", "t"}, {"action", "toggle-launcher"}}));
    // An explicit null is accepted as no action.
    EXPECT_TRUE(call({{"token", "t"}, {"action", nullptr}}));
    // An underscore for the dash, a capital letter and an empty text are all refused, so the
    // spelling has to match exactly.
    for (const char* bad : {"toggle_launcher", "Dismiss", ""}) {
        auto answer = call({{"token", "t"}, {"action", bad}});
        ASSERT_FALSE(answer) << bad;
        // The error has to name the argument at fault.
        EXPECT_NE(answer.error().find("action"), std::string::npos) << answer.error();
    }
}

} // namespace
