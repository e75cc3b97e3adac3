// Component windows built from their records, pinned to the desktop layer,
// given their material and restored at start.
#include "windows_test.h"

namespace {

using windows_test::WindowsTest;
using test_support::FakeWindow;

class ComponentWindows : public WindowsTest {};

TEST(ComponentWindowLabels, OnlyMainAndThePrefixedLabelsButTheListWindowsAreComponents) {
    struct Case {
        const char* label;
        bool component;
    } cases[] = {
        {"main", true},          {"todo-list", false},     {"note-list", false}, {"project-list", false},
        {"todo-list2", true},    {"project-", true},       {"note-abc", true},   {"mainwindow", false},
        {"vael-launcher", false}, {"component-context-menu", false}, {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(windows::is_component_window(c.label), c.component) << c.label;
}

// Each row changes columns of a fresh note and reads what the window was asked for. Unset sizes
// become 380 by 380, and a stored 100 by 200 is raised to 320 by 280. A folded note opens 74 high
// whatever height is stored, here 500. A position counts when both coordinates are set: x = 10
// with a null y gives none.
TEST_F(ComponentWindows, GeometryAndTitleComeFromTheRecord) {
    struct Case {
        const char* assignments;
        double width, height;
        std::optional<std::pair<double, double>> position;
        bool resizable;
    } cases[] = {
        {"width = NULL, height = NULL", 380, 380, std::nullopt, true},
        {"collapsed = 1, height = 500", 380, 74, std::nullopt, true},
        {"collapsed = 0, height = 200, width = 100", 320, 280, std::nullopt, true},
        {"width = 512.5, height = 300.5, position_x = 10, position_y = -20.5", 512.5, 300.5, std::pair{10.0, -20.5}, true},
        {"position_x = 10, position_y = NULL", 380, 380, std::nullopt, true},
        {"locked = 1, title = '周报'", 380, 380, std::nullopt, false},
    };
    for (const auto& c : cases) {
        auto record = make("note", c.assignments);
        ASSERT_TRUE(windows::spawn_note_window(app_, record, false)) << c.assignments;
        auto window = app_.fake_window("note-" + record.id);
        ASSERT_TRUE(window) << c.assignments;
        const auto& o = window->options;
        // Exact comparison of doubles is fine here, since 512.5 and 300.5 have exact binary forms
        // and should arrive unrounded.
        EXPECT_EQ(o.width, c.width) << c.assignments;
        EXPECT_EQ(o.height, c.height) << c.assignments;
        // Presence is compared on its own first, because the block below is skipped when either
        // side is empty and would then hide a missing position.
        EXPECT_EQ(o.position.has_value(), c.position.has_value()) << c.assignments;
        if (o.position && c.position) {
            EXPECT_EQ(std::pair(o.position->x, o.position->y), *c.position) << c.assignments;
        }
        EXPECT_EQ(o.resizable, c.resizable) << c.assignments;
        EXPECT_EQ(o.title, record.title);
        // The window's own minimum lies below the smallest unfolded size of 320 by 280. Its height
        // of 72 has to stay under the folded 74, or a folded window could not take its size.
        EXPECT_EQ(o.min_size->width, 300);
        EXPECT_EQ(o.min_size->height, 72);
    }
}

// The third argument of the spawn calls marks a new component. It ends up as new=1 in the address
// and decides whether the window takes the focus, so restored windows do not steal it.
TEST_F(ComponentWindows, AWindowIsBuiltHiddenPinnedThenShownAndAnnouncedOnceAndOnlyANewOneIsFocused) {
    auto note = make("note"), todo = make("daily"), project = make("project");
    ASSERT_TRUE(windows::spawn_note_window(app_, note, true));
    ASSERT_TRUE(windows::spawn_project_window(app_, todo, false));
    ASSERT_TRUE(windows::spawn_project_window(app_, project, false));
    EXPECT_EQ(labels(), (std::vector<std::string>{"main", "note-" + note.id, "todo-" + todo.id, "project-" + project.id}));
    EXPECT_EQ(app_.fake_window("note-" + note.id)->options.url, "index.html?componentId=" + note.id + "&new=1");
    EXPECT_EQ(app_.fake_window("todo-" + todo.id)->options.url, "index.html?componentId=" + todo.id + "&new=0");
    for (const auto& label : {"note-" + note.id, "todo-" + todo.id, "project-" + project.id}) {
        auto w = app_.fake_window(label);
        // The new one was just asked for; the others are restored.
        bool is_new = label == "note-" + note.id;
        EXPECT_FALSE(w->options.visible) << "built hidden";
        EXPECT_FALSE(w->options.decorations);
        EXPECT_TRUE(w->options.transparent);
        EXPECT_TRUE(w->options.bridge);
        EXPECT_TRUE(w->visible);
        EXPECT_EQ(w->focused, is_new) << label;
        EXPECT_EQ(w->desktop_state(), (shell::DesktopState{.keep_below = true, .sticky = true, .skip_taskbar = true,
                                                           .pointer_motion = true}));
        // Pinned before it is shown, never seen at the ordinary level.
        auto pinned = std::ranges::find(w->calls, "set_always_on_bottom");
        // The last awaited call differs: a new window is looked up by its focus, a restored one by
        // its show. A call that never happened yields end(), so a missing pin fails the comparison
        // below, while a missing show or focus is caught by the checks on visible and focused
        // above.
        auto shown = std::ranges::find(w->calls, is_new ? "set_focus" : "show");
        EXPECT_LT(pinned, shown) << label;
    }
    EXPECT_EQ(announced(), 3u);
}

// Spawning is repeatable: when the label is already taken, the window is brought forward and
// nothing is built or announced. It takes the focus even though the call passes false for new.
TEST_F(ComponentWindows, AnExistingWindowIsOnlyShownAndFocused) {
    auto note = make("note");
    auto existing = app_.add_window("note-" + note.id);
    ASSERT_TRUE(windows::spawn_note_window(app_, note, false));
    EXPECT_EQ(existing->calls, (std::vector<std::string>{"show", "set_focus"}));
    EXPECT_EQ(announced(), 0u);

    auto daily = *data::get_component(app_, "daily-default");
    ASSERT_TRUE(windows::spawn_project_window(app_, daily, false));
    EXPECT_EQ(main_->calls, (std::vector<std::string>{"show", "set_focus"}));
    // Once `main` is gone the same call has to answer an error. Building a replacement here would
    // give the built-in list a second kind of window.
    app_.remove_window("main");
    EXPECT_EQ(windows::spawn_project_window(app_, daily, false).error(), "默认待办窗口不存在");
    EXPECT_EQ(labels(), (std::vector<std::string>{"note-" + note.id})) << "no second main";
}

TEST_F(ComponentWindows, FailuresAnswerTheirTextAndLeaveNoHalfBuiltWindowOpen) {
    auto note = make("note"), todo = make("daily");
    struct Case {
        const char* name;
        bool note;
        std::function<void()> arrange;
        std::string text;
        bool closed; // the new window was asked to close
    } cases[] = {
        {"build refused, note", true, [&] { app_.create_window_error = "no display"; }, "无法创建笔记窗口：no display", false},
        {"build refused, to-do list", false, [&] { app_.create_window_error = "no display"; }, "无法创建项目窗口：no display", false},
        {"no X11 window", true, [&] { app_.on_create = nullptr; }, "原生窗口指针为空", true},
        {"hint refused", false,
         [&] { app_.on_create = [](FakeWindow& w) { realize(w); w.failing["set_skip_taskbar"] = "gone"; }; },
         "无法读取原生窗口：gone", true},
        {"show refused", true, [&] { app_.on_create = [](FakeWindow& w) { realize(w); w.failing["show"] = "unmapped"; }; },
         "unmapped", true},
    };
    // Each round starts from a working setup, and only then does arrange() break one thing.
    // Windows of the round before must go first, or the spawn would find the label taken and just
    // show that window instead of building one.
    for (const auto& c : cases) {
        app_.create_window_error.reset();
        app_.on_create = realize;
        for (auto& label : labels())
            if (label != "main") app_.remove_window(label);
        // Announcements are counted from the recorded events, so leftovers from an earlier round
        // would spoil the zero expected below.
        app_.clear_events();
        c.arrange();
        auto spawned = c.note ? windows::spawn_note_window(app_, note, false) : windows::spawn_project_window(app_, todo, false);
        ASSERT_FALSE(spawned) << c.name;
        EXPECT_EQ(spawned.error(), c.text) << c.name;
        auto window = app_.fake_window(c.note ? "note-" + note.id : "todo-" + todo.id);
        // When creation itself is refused there is no window to look up. The null pointer then
        // counts as not closed, which is what the first two rows expect.
        EXPECT_EQ(window && window->closed, c.closed) << c.name;
        EXPECT_EQ(announced(), 0u) << c.name;
    }

    // A window that already exists fails with other texts: the step that failed, showing or
    // focusing, is named before the cause. The record is made by hand, as the label "project-x"
    // needs just its kind and id.
    auto existing = app_.add_window("project-x");
    data::ComponentRecord project{.id = "x", .kind = "project"};
    existing->failing["show"] = "busy";
    EXPECT_EQ(windows::spawn_project_window(app_, project, false).error(), "无法显示项目窗口：busy");
    // Assigning the whole map drops the failure of "show", so the call gets past it and reaches
    // the focus step.
    existing->failing = {{"set_focus", "busy"}};
    EXPECT_EQ(windows::spawn_project_window(app_, project, false).error(), "无法聚焦项目窗口：busy");
}

// The first row's colour gives "light". A trailing space, a number in place of text, or an array
// in place of the object all end in "dark" without an exception, so odd stored settings cannot
// stop a window from opening.
TEST_F(ComponentWindows, MaterialLinesAndAnswers) {
    struct Case {
        nlohmann::json appearance;
        const char* line;
    } cases[] = {
        {{{"backgroundColor", "#FAF7F1"}}, "Nimbrett待办组件材质：main clear light\n"},
        {{{"backgroundColor", "#faf7f1 "}}, "Nimbrett待办组件材质：main clear dark\n"},
        {{{"materialMode", "Transparent"}, {"backgroundColor", 7}}, "Nimbrett待办组件材质：main clear dark\n"},
        {nlohmann::json::array({"#faf7f1"}), "Nimbrett待办组件材质：main clear dark\n"},
    };
    for (const auto& c : cases) {
        ::testing::internal::CaptureStderr();
        // A fake window has no toplevel behind it: never a pretended success.
        EXPECT_FALSE(windows::prepare_component_material(*main_, c.appearance));
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.line) << c.appearance;
    }

    auto list = app_.add_window("todo-list");
    ::testing::internal::CaptureStderr();
    // The answer tells whether the effect is on now, not whether the call worked. Clearing
    // therefore answers false just as a refusal does, and the two differ in the line written: a
    // refusal logs its cause in place of the new state.
    EXPECT_TRUE(windows::apply_material(*list, true, false, false));
    EXPECT_TRUE(list->desktop_state().effects);
    EXPECT_FALSE(windows::apply_material(*list, false, true, false));
    list->failing["set_effects"] = "refused";
    EXPECT_FALSE(windows::apply_material(*list, true, false, false));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Nimbrett待办原生材质：todo-list active dark\n"
              "Nimbrett待办原生材质：todo-list clear light\n"
              "Nimbrett待办原生材质降级：todo-list refused\n");
}

TEST_F(ComponentWindows, WidgetMaterialIsOnlyForComponentWindowsAndNeverPretendsGlass) {
    app_.add_window("todo-list");
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(off_main([&] { return windows::set_widget_material(app_, "todo-list", true, std::nullopt); }).error(),
              "此窗口不支持组件材质");
    // Turning the glass off succeeds and answers false. Turning it on must answer an error when it
    // cannot be applied, so the caller does not store a setting that is not in effect.
    EXPECT_EQ(off_main([&] { return windows::set_widget_material(app_, "main", false, true); }), false);
    EXPECT_EQ(off_main([&] { return windows::set_widget_material(app_, "main", true, std::nullopt); }).error(),
              "无法应用组件毛玻璃，原材质设置已保留");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Nimbrett待办组件材质：main clear light\nNimbrett待办组件材质：main clear dark\n");
}

// Closed components are skipped and the others are opened by display_order. The second note gets
// no native window, so the third is not tried, yet the to-do lists, restored by a call of their
// own, still open.
TEST_F(ComponentWindows, RestoreBuildsOpenComponentsInOrderAndStopsAKindAtItsFirstFailure) {
    auto project = make("project");
    make("project", "closed_at = CURRENT_TIMESTAMP");
    auto note1 = make("note", "display_order = 0"), note2 = make("note", "display_order = 1"),
         note3 = make("note", "display_order = 2");
    auto todo1 = make("daily", "display_order = 5"), todo2 = make("daily", "display_order = 6");
    make("daily", "closed_at = CURRENT_TIMESTAMP");

    app_.on_create = [&](FakeWindow& w) {
        if (w.label() != "note-" + note2.id) realize(w);
    };
    ASSERT_TRUE(windows::spawn_open_projects(app_));
    EXPECT_EQ(windows::spawn_open_notes(app_).error(), "原生窗口指针为空");
    ASSERT_TRUE(windows::spawn_open_todos(app_));
    // The label of the failed note is still listed because the fake window records the request to
    // close without leaving the list. The third note's label is absent, which shows that the run
    // stopped.
    EXPECT_EQ(labels(), (std::vector<std::string>{"main", "project-" + project.id, "note-" + note1.id,
                                                  "note-" + note2.id, "todo-" + todo1.id, "todo-" + todo2.id}));
    EXPECT_TRUE(app_.fake_window("note-" + note2.id)->closed);
    EXPECT_FALSE(app_.fake_window("note-" + note1.id)->closed) << "windows already built stay";
    EXPECT_EQ(main_->calls, std::vector<std::string>{}) << "daily-default builds nothing";
    EXPECT_EQ(app_.fake_window("todo-" + todo1.id)->options.url, "index.html?componentId=" + todo1.id + "&new=0");
}

} // namespace
