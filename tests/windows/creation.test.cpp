// Creating components: the stored spot beside the caller, the busy flags, and
// no row left behind when the spot or the window fails.
#include "windows_test.h"

namespace {

using windows_test::WindowsTest;

constexpr shell::Monitor SCREEN{{0, 0}, {1920, 1080}, {0, 0}, {1920, 1080}, 1};

// `main` stands at x = 100 and is 380 wide, so a component placed to its right lands at 100 + 380
// = 480. Tests that expect 480 rest on these numbers.
class Creation : public WindowsTest {
protected:
    Creation() {
        app_.primary = SCREEN;
        place(*main_, 100, 100);
    }
    static void place(test_support::FakeWindow& w, int x, int y) {
        w.position = {x, y};
        w.size = {380, 360};
        w.monitor = SCREEN;
    }
    std::string count(const std::string& kind) {
        return scalar("SELECT COUNT(*) FROM components WHERE kind = '" + kind + "'");
    }
};

// The anchor is the calling note, not `main`: 900 + 380 = 1280, with the top edge kept at 200. The
// spot must agree in three places, namely the answer, the stored row and the options the window
// was built with.
TEST_F(Creation, ANoteFromAWidgetGoesRightOfItAndTheSpotIsStoredAndAnswered) {
    auto caller = app_.add_window("note-caller");
    place(*caller, 900, 200);
    auto made = off_main([&] { return windows::create_note(app_, "note-caller"); });
    ASSERT_TRUE(made) << made.error();
    EXPECT_EQ(made->position_x, 1280);
    EXPECT_EQ(made->position_y, 200);
    EXPECT_EQ(data::get_component(app_, made->id)->position_x, 1280);
    auto window = app_.fake_window("note-" + made->id);
    ASSERT_TRUE(window);
    EXPECT_EQ(window->options.url, "index.html?componentId=" + made->id + "&new=1");
    EXPECT_EQ(window->options.position->x, 1280);
    EXPECT_EQ(window->options.position->y, 200);
    EXPECT_EQ(announced(), 1u);
    EXPECT_FALSE(windows::creations_in_progress(app_).note.load()) << "released after the job";
}

TEST_F(Creation, EachEntryPlacesItsKindBesideItsAnchor) {
    struct Case {
        const char* name;
        // Each creation is wrapped in a function so that it runs inside the loop. Called while the
        // table is being filled, all three would exist before the first check.
        std::function<std::expected<data::ComponentRecord, std::string>()> create;
        const char* label_prefix;
    } cases[] = {
        // The tray has no calling window: `main` anchors.
        {"tray note", [&] { return windows::create_note_from_anchor(app_, std::nullopt); }, "note-"},
        {"tray project", [&] { return windows::create_project_from_anchor(app_, std::nullopt); }, "project-"},
        {"page to-do list", [&] { return off_main([&] { return windows::create_todo(app_, "main"); }); }, "todo-"},
    };
    for (const auto& c : cases) {
        auto made = c.create();
        ASSERT_TRUE(made) << c.name << ": " << made.error();
        auto window = app_.fake_window(c.label_prefix + made->id);
        ASSERT_TRUE(window) << c.name;
        // The fake keeps the new window at the origin, so the three land in
        // the same spot beside `main`.
        EXPECT_EQ(made->position_x, 480) << c.name;
        EXPECT_EQ(made->position_y, 100) << c.name;
        EXPECT_EQ(data::get_component(app_, made->id)->position_y, 100) << c.name;
        // Removing the window lets each entry start with `main` as the sole window on the screen.
        app_.remove_window(window->label());
    }
}

TEST_F(Creation, ANewWidgetIsPlacedBuiltAndStoredAtTheHeightItsPageKeeps) {
    // 360 high, the spot right of main would still fit; at 380, what the
    // page raises an unfolded widget to, it runs 10 below the work area.
    place(*main_, 100, 710);
    // Stored once, by the insert: no later write of the size can fail.
    exec("CREATE TRIGGER no_resize BEFORE UPDATE OF height, expanded_height ON components "
         "BEGIN SELECT RAISE(ABORT, 'resized'); END;");
    auto made = windows::create_project_from_anchor(app_, std::nullopt);
    ASSERT_TRUE(made) << made.error();
    EXPECT_EQ(made->position_x, 480);
    // From y = 710 a height of 380 would end at 1090, past the screen's 1080, so the spot moves up
    // by 10. With the anchor's 360 it would end at 1070 and y would stay 710, which is how this
    // number shows the height that was used.
    EXPECT_EQ(made->position_y, 700);
    auto stored = data::get_component(app_, made->id);
    EXPECT_EQ(stored->height, 380);
    EXPECT_EQ(stored->expanded_height, 380);
    EXPECT_EQ(made->height, 380);
    EXPECT_EQ(app_.fake_window("project-" + made->id)->options.height, 380);
}

// A missing anchor is not an error. Both the row and the window options leave the position empty,
// where a made-up 0, 0 would pin the component to the corner.
TEST_F(Creation, WithoutAnAnchorTheComponentHasNoSpotAndTheShellPlacesIt) {
    app_.remove_window("main");
    auto made = windows::create_note_from_anchor(app_, std::nullopt);
    ASSERT_TRUE(made) << made.error();
    EXPECT_EQ(made->position_x, std::nullopt);
    EXPECT_FALSE(app_.fake_window("note-" + made->id)->options.position);
}

TEST_F(Creation, AFailingSpotStatementLeavesNoRow) {
    // The trigger fires on an update, so the insert goes through and the later write of the spot
    // fails. The new row has to be gone again afterwards, and the message raised in SQLite ends
    // the text the caller gets.
    exec("CREATE TRIGGER refuse_spot BEFORE UPDATE OF position_x ON components BEGIN SELECT RAISE(ABORT, 'disk full'); END;");
    EXPECT_EQ(windows::create_note_from_anchor(app_, std::nullopt).error(), "无法保存新笔记位置：disk full");
    EXPECT_EQ(windows::create_project_from_anchor(app_, std::nullopt).error(), "无法保存新项目位置：disk full");
    EXPECT_EQ(off_main([&] { return windows::create_todo(app_, "main"); }).error(), "无法保存待办位置：disk full");
    EXPECT_EQ(count("note"), "0");
    EXPECT_EQ(count("project"), "0");
    EXPECT_EQ(count("daily"), "1") << "only the built-in list";
    // The spot is stored before the window is built, so a failure there must leave no window
    // behind either.
    EXPECT_EQ(labels(), std::vector<std::string>{"main"});
}

// The row exists before its window does, so a refused window means deleting the row again. The
// count of "daily" stays at 1 because the built-in list is a row of that kind.
TEST_F(Creation, AWindowThatCannotBeBuiltLeavesNoRowAndALeftoverRowIsReported) {
    app_.create_window_error = "no display";
    EXPECT_EQ(windows::create_project_from_anchor(app_, std::nullopt).error(), "无法创建项目窗口：no display");
    EXPECT_EQ(off_main([&] { return windows::create_todo(app_, "main"); }).error(), "无法创建项目窗口：no display");
    EXPECT_EQ(count("project"), "0");
    EXPECT_EQ(count("daily"), "1");

    // Now the clean-up fails too. The caller still gets the first cause, the refused window, while
    // the failed delete goes to stderr, and the row stays. The busy flag must be released on this
    // path as well, or no further note could be made.
    exec("CREATE TRIGGER refuse_delete BEFORE DELETE ON components BEGIN SELECT RAISE(ABORT, 'locked'); END;");
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(windows::create_note_from_anchor(app_, std::nullopt).error(), "无法创建笔记窗口：no display");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "新组件的窗口未能打开，其记录也未能删除：locked\n");
    EXPECT_EQ(count("note"), "1");
    EXPECT_FALSE(windows::creations_in_progress(app_).note.load());
}

TEST_F(Creation, AMainLoopThatIsGoneLeavesNoRowFromAPageCreation) {
    app_.stop_main_loop();
    const std::function<std::expected<data::ComponentRecord, std::string>()> creations[] = {
        [&] { return windows::create_note(app_, "main"); },
        [&] { return windows::create_project(app_, "main"); },
        [&] { return windows::create_todo(app_, "main"); },
    };
    for (const auto& create : creations) {
        // The result is carried out of the thread in an optional, and the join comes before it is
        // read, so the two threads never touch it at once.
        std::optional<std::expected<data::ComponentRecord, std::string>> made;
        std::thread([&] { made = create(); }).join();
        EXPECT_EQ(made->error(), "无法切换到系统主线程：主循环已停止运行");
    }
    EXPECT_EQ(count("note"), "0");
    EXPECT_EQ(count("project"), "0");
    EXPECT_EQ(count("daily"), "1");
    // The flag has to be cleared even when the job never reached the main loop.
    EXPECT_FALSE(windows::creations_in_progress(app_).note.load());
}

// The test raises a flag by hand to stand for a creation still running. A refused call must leave
// that flag alone, because clearing it would let a second creation in beside the first.
TEST_F(Creation, ACreationUnderWayRefusesItsKindOnly) {
    struct Case {
        std::atomic<bool>* flag;
        std::function<std::expected<data::ComponentRecord, std::string>()> create;
        const char* busy;
    } cases[] = {
        {&windows::creations_in_progress(app_).note, [&] { return off_main([&] { return windows::create_note(app_, "main"); }); },
         "正在创建笔记，请稍候"},
        {&windows::creations_in_progress(app_).project, [&] { return windows::create_project_from_anchor(app_, "main"); },
         "正在创建项目，请稍候"},
        {&windows::creations_in_progress(app_).todo, [&] { return off_main([&] { return windows::create_todo(app_, "main"); }); },
         "正在创建待办，请稍候"},
    };
    for (const auto& c : cases) {
        c.flag->store(true);
        EXPECT_EQ(c.create().error(), c.busy);
        EXPECT_TRUE(c.flag->load()) << "the flag stays its owner's";
        // Another kind goes ahead at the same moment.
        auto other = c.flag == &windows::creations_in_progress(app_).note ? windows::create_project_from_anchor(app_, "main")
                                                                  : windows::create_note_from_anchor(app_, "main");
        EXPECT_TRUE(other) << c.busy;
        c.flag->store(false);
    }
    EXPECT_EQ(count("note"), "2") << "no refused row";
    EXPECT_EQ(count("project"), "1");
    EXPECT_EQ(count("daily"), "1");
}

} // namespace
