/*
 * Drives the tray menu and the application menu through FakeApp, which records what the real shell
 * would show or run. Setup hands the menu and its handler to the fake; the tests then choose
 * entries by id or emit "shortcuts-changed" and read back labels, task counts, dialogs, events and
 * exit codes. Work may move between threads, so the test thread plays the main loop until it has
 * finished, and only then checks results. The pending exit intent is state that outlives a single
 * quit, so it is reset before a quit that must start afresh.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/tray.h"
#include "floating/exit.h"
#include "screenshot/bridge.h"
#include "storage/storage.h"
#include "support/fake_app.h"
#include "support/failing_capture.h"
#include "surface_material/surface_material.h"

namespace {

using test_support::FakeApp;
using test_support::TempDir;

// Plays the main loop until every task the app started has ended.
void settle(FakeApp& app) {
    // wait_idle blocks, so it runs on a helper thread while this one keeps serving the main loop.
    // Waiting here directly would stall any task that needs the main thread to finish.
    std::atomic<bool> idle = false;
    std::thread waiter([&] {
        app.wait_idle();
        idle = true;
    });
    // An EXPECT, so that a timeout still reaches the join: destroying a joinable std::thread ends
    // the whole program.
    EXPECT_TRUE(app.pump_until([&] { return idle.load(); }));
    waiter.join();
}

// Builds one entry of the "shortcuts-changed" payload with all six fields. The label just repeats
// the action, as the menu texts expected below come from elsewhere.
shell::Json binding(const char* action, const char* shortcut, bool enabled, bool registered) {
    return {{"action", action}, {"label", action},          {"shortcut", shortcut},
            {"enabled", enabled}, {"registered", registered}, {"error", nullptr}};
}

struct Tray : ::testing::Test {
    void SetUp() override {
        ::unsetenv("QUOR_VAN_TEST_DATA_DIR");
        // No exit is under way when a test begins, so a quit chosen in it enters the flow at its
        // first step.
        floating::exit_pending(app) = floating::ExitIntent::none;
        ASSERT_TRUE(run::setup_tray(app).has_value());
    }
    std::string text(std::string_view id) const { return app.tray_text(id); }

    // Declared before app, whose constructor takes its path; members are destroyed in reverse
    // order, so the directory also outlives the app.
    TempDir dir;
    FakeApp app{dir.path()};
};

} // namespace

// The same table checks the pages' labels: menu and pages name a binding alike.
TEST(ShortcutLabel, NamesModifiersAndKeysAsTheDesktopAndThePagesDo) {
    // Each entry of the table is a pair: the stored shortcut, then the label expected for it. A
    // missing file makes parse throw, which fails the test.
    std::ifstream file(std::filesystem::path(QV_SOURCE_DIR) / "tests/app/shortcut_labels.json");
    auto cases = shell::Json::parse(file);
    // Without this an empty or cut-down table would pass, as the loop would have little or nothing
    // to compare.
    ASSERT_GT(cases.size(), 5u);
    for (const auto& c : cases)
        EXPECT_EQ(run::shortcut_label(c[0].get<std::string>()), c[1].get<std::string>()) << c[0];
}

TEST_F(Tray, HasTwelveEntriesInOrderAndATemplateIconThatOpensNoMenuOnLeftClick) {
    ASSERT_TRUE(app.tray);
    const auto& tray = *app.tray;
    EXPECT_EQ(tray.id, "quorvan-fesk-tray");
    EXPECT_EQ(tray.tooltip, "Nimbrett待办");
    EXPECT_TRUE(tray.icon_as_template);
    EXPECT_FALSE(tray.menu_on_left_click);

    std::vector<std::pair<std::string, std::string>> entries;
    for (const auto& item : tray.menu) {
        entries.emplace_back(item.id, item.text);
        // A shortcut is shown inside the text, four spaces after the name, so the accelerator
        // field stays empty.
        EXPECT_TRUE(item.accelerator.empty()) << item.id;
    }
    // Reading the bindings fails until the shortcut service exists: base texts.
    std::vector<std::pair<std::string, std::string>> expected{
        {"open-panorama", "打开管理中心"},   {"screenshot", "截屏"},          {"calendar", "日历"},
        {"toggle-launcher", "隐藏/显示悬浮球"}, {"new-project", "新建项目"},      {"project-list", "项目列表"},
        {"new-note", "新建笔记"},            {"note-list", "笔记列表"},        {"toggle-components", "显示/隐藏全部组件"},
        {"toggle-borders", "隐藏/显示边框"},   {"", ""},                        {"quit", "退出程序"},
    };
    EXPECT_EQ(entries, expected);

    ASSERT_EQ(tray.icon.width, 36u);
    ASSERT_EQ(tray.icon.height, 36u);
    // Four bytes for each pixel: 36 * 36 * 4 = 5184.
    ASSERT_EQ(tray.icon.rgba.size(), 36u * 36 * 4);
    std::size_t visible = 0;
    // Steps from pixel to pixel; the byte at offset 3 is the alpha, and fully transparent pixels
    // are skipped whatever their colour.
    for (std::size_t at = 0; at < tray.icon.rgba.size(); at += 4) {
        if (tray.icon.rgba[at + 3] == 0) continue;
        ++visible;
        // The OR of red, green and blue is 0 only when all three are 0. A template icon carries
        // its shape in the alpha alone.
        EXPECT_EQ(tray.icon.rgba[at] | tray.icon.rgba[at + 1] | tray.icon.rgba[at + 2], 0) << "pixel " << at / 4;
    }
    // Of 1296 pixels, 101 to 647 must be visible, which rules out both a nearly blank icon and a
    // filled square.
    EXPECT_GT(visible, 100u);
    EXPECT_LT(visible, 36u * 36 / 2);
}

// A binding counts only when it is enabled, registered and has a shortcut. In "first eligible
// wins" the disabled Control+B is passed over, Alt+KeyC is taken and shown as Alt+C, and the later
// Alt+KeyD is ignored.
TEST_F(Tray, ShortcutsChangedRelabelsFromTheFirstEligibleBindingOfEachAction) {
    struct Case {
        const char* name;
        shell::Json payload;
        const char* screenshot; // the label of the capture target
        const char* new_note;
    } cases[] = {
        {"default capture", shell::Json::array({binding("capture", "Control+A", true, true)}), "截屏    Ctrl+A", "新建笔记"},
        {"not registered", shell::Json::array({binding("capture", "Control+A", true, false)}), "截屏", "新建笔记"},
        {"disabled", shell::Json::array({binding("capture", "Control+A", false, true)}), "截屏", "新建笔记"},
        {"empty shortcut", shell::Json::array({binding("capture", "", true, true)}), "截屏", "新建笔记"},
        {"first eligible wins",
         shell::Json::array({binding("capture", "Control+B", false, true), binding("capture", "Alt+KeyC", true, true),
                             binding("capture", "Alt+KeyD", true, true), binding("new-note", "super+Digit1", true, true)}),
         "截屏    Alt+C", "新建笔记    Super+1"},
        {"no bindings", shell::Json::array(), "截屏", "新建笔记"},
    };
    // The cases share one tray, so each also shows that the label before it is replaced: the first
    // leaves Ctrl+A on the screenshot entry, and the second must bring back the bare name.
    for (const auto& c : cases) {
        // Emitted off the main thread: the texts still change there.
        std::atomic<bool> done = false;
        std::thread emitter([&] {
            app.emit("shortcuts-changed", c.payload);
            done = true;
        });
        // Keeps the main loop running until emit has returned on the other thread, so that label
        // changes handed to this thread can be carried out.
        EXPECT_TRUE(app.pump_until([&] { return done.load(); })) << c.name;
        // The emitter holds references to done and to the case, so it must end before either goes
        // out of scope.
        emitter.join();
        EXPECT_EQ(text("screenshot"), c.screenshot) << c.name;
        EXPECT_EQ(text("new-note"), c.new_note) << c.name;
        EXPECT_EQ(text("open-panorama"), "打开管理中心") << c.name;
        EXPECT_EQ(text("toggle-components"), "显示/隐藏全部组件") << c.name;
    }
}

TEST_F(Tray, APayloadThatIsNoListOfBindingsChangesNoLabel) {
    app.emit("shortcuts-changed", shell::Json::array({binding("widgets", "Control+Shift+KeyW", true, true)}));
    // Puts a shortcut on a label first. Were a bad payload taken for an empty list, this text
    // would fall back to its base, which the loop would notice.
    ASSERT_EQ(text("toggle-components"), "显示/隐藏全部组件    Ctrl+Shift+W");
    shell::Json bad_binding = binding("capture", "Control+A", true, true);
    // Correct but for one field: a string where a boolean belongs. Accepting it would put Ctrl+A
    // on the screenshot entry.
    bad_binding["enabled"] = "yes";
    // In turn: a string that merely looks like a list, an object, null, a list with a wrongly
    // typed field, and a list whose binding has only its action.
    for (const auto& payload : {shell::Json("[]"), shell::Json::object(), shell::Json(nullptr),
                                shell::Json::array({bad_binding}),
                                shell::Json::array({shell::Json::object({{"action", "capture"}})})}) {
        app.emit("shortcuts-changed", payload);
        EXPECT_EQ(text("toggle-components"), "显示/隐藏全部组件    Ctrl+Shift+W") << payload.dump();
        EXPECT_EQ(text("screenshot"), "截屏") << payload.dump();
    }
}

TEST_F(Tray, EachActionReachesItsCallOnItsThreadAndReportsItsFailure) {
    // The entries that open notes and projects write to the store, so it must exist before the
    // first one is chosen.
    ASSERT_TRUE(storage::initialize(app).has_value());
    // Realized as the real shell realizes every window it builds.
    app.on_create = [](test_support::FakeWindow& w) { w.xid = 1; };
    app.primary = shell::Monitor{.size = {1920, 1080}, .work_area_size = {1920, 1080}};
    // The capture bridge fails at once, as without a screen to read.
    test_support::fail_captures(app);
    // Stands in for the native material call and reports success each time, so the material lines
    // expected below can be written without a real window.
    app.manage(std::make_shared<surface_material::SurfaceState>([](void*, const char*) { return true; }));
    struct Case {
        const char* id;
        // How many tasks of each kind the entry starts, counted from the reset at the top of each
        // round.
        int tasks, blocking_tasks;
        const char* line; // the start of the one line written to standard error, or nothing
        const char* dialog_title;
        const char* dialog_message = "此功能尚未提供";
    } cases[] = {
        {"calendar", 1, 0, nullptr, nullptr},
        {"new-note", 0, 1, "Nimbrett待办组件材质：note-", nullptr},
        {"note-list", 1, 0, "Nimbrett待办原生材质：note-list active dark", nullptr},
        {"screenshot", 1, 1, nullptr, "截屏暂不可用", "截图超时，请重试。"},
        {"new-project", 0, 1, "Nimbrett待办组件材质：project-", nullptr},
        {"project-list", 1, 0, "Nimbrett待办原生材质：project-list active dark", nullptr},
        {"open-panorama", 0, 0, nullptr, nullptr},
        {"toggle-launcher", 1, 0, nullptr, nullptr},
        {"toggle-components", 0, 0, nullptr, nullptr},
        {"toggle-borders", 0, 0, nullptr, nullptr},
        {"no-such-item", 0, 0, nullptr, nullptr},
    };
    // All rounds use the same app, so windows and the border state carry over from one entry to
    // the next; only the counters and messages are cleared. The unknown id at the end must do
    // nothing at all.
    for (const auto& c : cases) {
        app.spawned = 0;
        app.spawned_blocking = 0;
        app.messages.clear();
        ::testing::internal::CaptureStderr();
        app.tray->on_menu_event({c.id});
        // Must come before the captured output is read, or a line written by a task still running
        // would be missed and the counts could be too low.
        settle(app);
        std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(app.spawned, c.tasks) << c.id;
        EXPECT_EQ(app.spawned_blocking, c.blocking_tasks) << c.id;
        // The right start, exactly one newline, and that newline at the end: together they mean
        // one complete line and nothing else.
        if (c.line) EXPECT_TRUE(err.starts_with(c.line) && std::ranges::count(err, '\n') == 1 && err.ends_with('\n')) << c.id << ": " << err;
        else EXPECT_EQ(err, "") << c.id;
        if (c.dialog_title) {
            ASSERT_EQ(app.messages.size(), 1u) << c.id;
            EXPECT_EQ(app.messages[0].title, c.dialog_title);
            EXPECT_EQ(app.messages[0].message, c.dialog_message);
            EXPECT_EQ(app.messages[0].kind, shell::MessageKind::info);
        } else {
            EXPECT_TRUE(app.messages.empty()) << c.id;
        }
    }
    // The orb opened, expanded, and the toggle hid it again.
    auto launcher = app.fake_window("vael-launcher");
    ASSERT_TRUE(launcher);
    EXPECT_EQ(launcher->options.url, "index.html?view=vael-launcher&expanded=1");
    EXPECT_FALSE(launcher->visible);
    // The borders started visible: one toggle hides them and says so.
    auto borders = app.events_named("component-borders-visible");
    // Exactly one event over the whole table, so no entry other than the border toggle may emit
    // it.
    ASSERT_EQ(borders.size(), 1u);
    EXPECT_EQ(borders[0].payload, false);
    EXPECT_TRUE(app.exit_codes.empty());
}

TEST(TrayActions, BordersThatCannotBeToggledAreReportedAndNothingIsEmitted) {
    // Unlike the fixture's app, this one gets no directory and no initialized storage, which makes
    // the toggle fail.
    FakeApp homeless;
    ASSERT_TRUE(run::setup_tray(homeless).has_value());
    ::testing::internal::CaptureStderr();
    // The table above expects no task for this entry, so its line is already written when the
    // handler returns and there is nothing to settle.
    homeless.tray->on_menu_event({"toggle-borders"});
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(err.starts_with("无法切换组件边框：")) << err;
    EXPECT_TRUE(homeless.events_named("component-borders-visible").empty());
}

TEST_F(Tray, QuitGoesThroughTheExitFlow) {
    // With a detail window open, quitting must not end the app at once: no exit code is recorded,
    // and the window is closed once the queued main-thread work has run.
    auto detail = app.add_window("vael-detail-calendar-1");
    app.tray->on_menu_event({"quit"});
    EXPECT_TRUE(app.exit_codes.empty());
    app.drain_main();
    EXPECT_TRUE(detail->closed);

    // The second half needs an app without detail windows and without an intent left from the
    // first quit; then the exit with code 0 follows within the handler call.
    app.remove_window("vael-detail-calendar-1");
    floating::exit_pending(app) = floating::ExitIntent::none;
    app.tray->on_menu_event({"quit"});
    EXPECT_EQ(app.exit_codes, std::vector<int>{0});
}

TEST(TraySetup, AFailingTrayEndsTheSetupWithItsText) {
    FakeApp app;
    // Makes the fake refuse the tray. The text must come back unchanged as the error of
    // setup_tray.
    app.create_tray_error = "托盘创建失败";
    auto built = run::setup_tray(app);
    ASSERT_FALSE(built);
    EXPECT_EQ(built.error(), "托盘创建失败");
}

TEST(ApplicationMenu, EndsTheFirstSubmenuWithTheToggleAndTheGuardedQuitInPlaceOfTheStandardQuit) {
    FakeApp app;
    ASSERT_TRUE(run::setup_application_menu(app).has_value());
    ASSERT_TRUE(app.application_menu);
    ASSERT_EQ(app.application_menu->size(), 1u);
    // std::get throws if the first entry is not a submenu, so the test fails here rather than
    // comparing the wrong thing.
    const auto& first = std::get<shell::Submenu>(app.application_menu->front());
    std::vector<shell::MenuItem> expected{
        shell::menu_separator(),
        {"fesk-toggle-launcher", "隐藏/显示悬浮球", ""},
        {"fesk-protected-quit", "退出Nimbrett待办", "CmdOrCtrl+Q"},
    };
    // Compares the complete list, so a standard quit left beside the protected one would fail the
    // test.
    EXPECT_EQ(first.items, expected);
    ASSERT_TRUE(app.application_menu_handler);

    floating::exit_pending(app) = floating::ExitIntent::none;
    ::testing::internal::CaptureStderr();
    app.application_menu_handler({"fesk-toggle-launcher"});
    // The toggle runs as a task, so its error line is there only after settling.
    settle(app);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(err.starts_with("无法切换悬浮球显示状态：")) << err;
    EXPECT_EQ(app.spawned, 1);
    // The standard quit's id must have no effect, even if it still arrives; only the protected
    // entry ends the app.
    app.application_menu_handler({"shell:quit"});
    EXPECT_TRUE(app.exit_codes.empty());
    app.application_menu_handler({"fesk-protected-quit"});
    EXPECT_EQ(app.exit_codes, std::vector<int>{0});
}

// The last case is the contrast: a submenu, though empty, does receive the two entries, and with
// nothing before them no separator is added.
TEST(ApplicationMenu, AMenuBarThatDoesNotStartWithASubmenuIsInstalledUnchangedWithItsHandler) {
    struct Case {
        const char* name;
        shell::MenuBar bar;
        shell::MenuBar installed;
    } cases[] = {
        {"first entry an item",
         {shell::MenuItem{"about", "About", ""}, shell::Submenu{"Edit", {}}},
         {shell::MenuItem{"about", "About", ""}, shell::Submenu{"Edit", {}}}},
        {"no entries", {}, {}},
        {"empty first submenu",
         {shell::Submenu{"App", {}}},
         {shell::Submenu{"App",
                         {{"fesk-toggle-launcher", "隐藏/显示悬浮球", ""},
                          {"fesk-protected-quit", "退出Nimbrett待办", "CmdOrCtrl+Q"}}}}},
    };
    for (const auto& c : cases) {
        // A fresh app for each case, so neither a menu nor a handler from the case before can
        // satisfy the checks.
        FakeApp app;
        app.default_bar = c.bar;
        ASSERT_TRUE(run::setup_application_menu(app).has_value()) << c.name;
        EXPECT_EQ(app.application_menu, c.installed) << c.name;
        // The handler is installed even when the bar gained no entries.
        EXPECT_TRUE(app.application_menu_handler) << c.name;
    }
}

TEST(ApplicationMenu, AnInstallFailureEndsTheSetupWithoutAHandler) {
    FakeApp app;
    // Makes the installation fail. The error text is passed on as it is, and no handler may remain
    // for a menu that was never installed.
    app.application_menu_error = "菜单无法安装";
    auto installed = run::setup_application_menu(app);
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error(), "菜单无法安装");
    EXPECT_FALSE(app.application_menu_handler);
}
