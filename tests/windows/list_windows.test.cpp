// The list windows, and showing or hiding every component window at once.
#include "windows_test.h"

namespace {

using windows_test::WindowsTest;

// Adds nothing to the shared fixture; it only gives these tests a suite name of their own.
class ListWindows : public WindowsTest {};

TEST_F(ListWindows, EachIsBuiltOnceVisibleWithItsPageAndDarkEffectsAndOnlyTheToDoListAnnouncesItsReturn) {
    struct Case {
        std::expected<void, std::string> (*open)(shell::App&);
        const char* label;
        const char* url;
        const char* title;
        // Events expected from the second opening, when the window already exists. The first
        // opening expects none for any of the three lists.
        size_t announces_again;
    } cases[] = {
        {&windows::open_todo_list, "todo-list", "index.html?view=todo-list", "待办列表", 1},
        {&windows::open_note_list, "note-list", "index.html?view=note-list", "笔记列表", 0},
        {&windows::open_project_list, "project-list", "index.html?view=project-list", "项目列表", 0},
    };
    for (const auto& c : cases) {
        app_.clear_events();
        ::testing::internal::CaptureStderr();
        ASSERT_TRUE(off_main([&] { return c.open(app_); })) << c.label;
        // Compares all of the captured output, so each opening must log exactly one line and any
        // extra message fails the case.
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Nimbrett待办原生材质：" + std::string(c.label) + " active dark\n");
        auto window = app_.fake_window(c.label);
        ASSERT_TRUE(window) << c.label;
        EXPECT_EQ(window->options.url, c.url);
        EXPECT_EQ(window->options.title, c.title);
        EXPECT_TRUE(window->options.visible && window->options.focused) << c.label;
        EXPECT_FALSE(window->desktop_state().keep_below || window->desktop_state().sticky) << "not pinned";
        EXPECT_TRUE(window->desktop_state().effects);
        EXPECT_EQ(announced(), 0u) << "a new list loads its rows itself";

        // Hidden by hand so that the second call meets an existing window that is out of sight,
        // and must bring it back rather than build another.
        window->visible = false;
        ASSERT_TRUE(off_main([&] { return c.open(app_); })) << c.label;
        EXPECT_EQ(std::ranges::count(labels(), std::string(c.label)), 1) << c.label;
        EXPECT_TRUE(window->focused);
        EXPECT_EQ(announced(), c.announces_again) << c.label;
    }
}

TEST_F(ListWindows, FailureTexts) {
    // Stays set for the whole test. The loop below is not affected, because there each window
    // exists before its list is opened and nothing has to be created.
    app_.create_window_error = "no display";
    EXPECT_EQ(windows::open_todo_list_on_main_thread(app_).error(), "无法打开待办列表：no display");
    EXPECT_EQ(windows::open_note_list_on_main_thread(app_).error(), "无法创建笔记列表窗口：no display");
    EXPECT_EQ(windows::open_project_list_on_main_thread(app_).error(), "无法创建项目列表窗口：no display");
    struct Case {
        const char* label;
        const char* operation;
        std::expected<void, std::string> (*open)(shell::App&);
        const char* text;
    } cases[] = {
        {"todo-list", "show", &windows::open_todo_list_on_main_thread, "e"},
        {"todo-list", "set_focus", &windows::open_todo_list_on_main_thread, "e"},
        {"note-list", "show", &windows::open_note_list_on_main_thread, "无法显示笔记列表：e"},
        {"note-list", "set_focus", &windows::open_note_list_on_main_thread, "无法聚焦笔记列表：e"},
        {"project-list", "show", &windows::open_project_list_on_main_thread, "无法显示项目列表：e"},
        {"project-list", "set_focus", &windows::open_project_list_on_main_thread, "无法聚焦项目列表：e"},
    };
    for (const auto& c : cases) {
        // Each label comes up twice: the first case adds the window and the second uses it again.
        auto window = app_.fake_window(c.label) ? app_.fake_window(c.label) : app_.add_window(c.label);
        window->failing = {{c.operation, "e"}};
        EXPECT_EQ(c.open(app_).error(), c.text) << c.label << " " << c.operation;
    }
}

TEST_F(ListWindows, ToggleHidesAllWhenOneIsVisibleShowsAllWithoutFocusOtherwiseAndLeavesOtherWindowsAlone) {
    // Leaves only a list and the launcher, neither of which counts as a component window.
    app_.remove_window("main");
    auto list = app_.add_window("note-list");
    auto launcher = app_.add_window("vael-launcher");
    // With no component window nothing is visible, so the toggle takes the showing branch and
    // answers true without touching the list.
    EXPECT_EQ(off_main([&] { return windows::toggle_all_component_windows(app_); }), true) << "none: shown, nothing changes";
    EXPECT_EQ(list->calls, std::vector<std::string>{});

    auto main = app_.add_window("main");
    auto note = app_.add_window("note-a"), todo = app_.add_window("todo-b");
    // Only the to-do window stays visible. One of three is enough for the toggle to hide them all
    // and answer false; the next call then finds none visible and shows all three.
    main->visible = note->visible = false;
    EXPECT_EQ(windows::toggle_all_component_windows(app_), false);
    EXPECT_FALSE(main->visible || note->visible || todo->visible);
    EXPECT_EQ(windows::toggle_all_component_windows(app_), true);
    EXPECT_TRUE(main->visible && note->visible && todo->visible);
    EXPECT_FALSE(main->focused || note->focused || todo->focused);
    EXPECT_TRUE(list->visible);
    // Covers all three toggles: the list was visible throughout and still received no call.
    EXPECT_EQ(list->calls, std::vector<std::string>{});
    EXPECT_EQ(launcher->calls, std::vector<std::string>{});
    EXPECT_EQ(announced(), 0u);
}

TEST_F(ListWindows, ToggleFailuresStopWhereTheyHappen) {
    auto note = app_.add_window("note-a"), todo = app_.add_window("todo-b");
    main_->visible = note->visible = todo->visible = false;
    // Makes even reading main's visibility fail. All states are read before anything is changed,
    // so this error leaves every window as it was.
    main_->fail_with = "gone";
    EXPECT_EQ(windows::toggle_all_component_windows(app_).error(), "无法读取组件显示状态：gone");
    EXPECT_EQ(note->calls, std::vector<std::string>{}) << "nothing changed";

    main_->fail_with.reset();
    main_->visible = true;
    // The note is already hidden, yet its failure is reported: once main is found visible, hide is
    // called on the others whatever their state.
    note->failing["hide"] = "busy";
    EXPECT_EQ(windows::toggle_all_component_windows(app_).error(), "无法隐藏组件 note-a：busy");
    EXPECT_FALSE(main_->visible) << "handled before the failure";
    EXPECT_EQ(todo->calls, std::vector<std::string>{}) << "untouched after it";

    note->visible = false;
    // Main was hidden by the call before, so nothing is visible now and the toggle takes the
    // showing branch, where the note fails again.
    note->failing = {{"show", "busy"}};
    EXPECT_EQ(windows::toggle_all_component_windows(app_).error(), "无法显示组件 note-a：busy");
}

} // namespace
