// Opening components again, putting them away and deleting them: what the
// store keeps, which windows change and what is announced.
#include <chrono>
#include <filesystem>

#include "floating/exit.h"
#include "floating/management.h"
#include "panorama/panorama.h"
#include "surface_material/surface_material.h"
#include "windows_test.h"

namespace {

using windows_test::WindowsTest;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Reads the store with SQL of its own, so each check sees the row itself and not what a window
// command reports about it.
class Lifecycle : public WindowsTest {
protected:
    // A component is open while closed_at is NULL, which comes back here as the text "<null>"; any
    // other text means it was put away. An open row and a closed one are told apart only by
    // comparing with that text.
    std::string closed_at(const std::string& id) { return scalar("SELECT closed_at FROM components WHERE id = '" + id + "'"); }
    // Gives the count as text, so a deleted component reads "0".
    std::string rows(const std::string& id) { return scalar("SELECT COUNT(*) FROM components WHERE id = '" + id + "'"); }
    // An attachment row of a new task of `component` with its file.
    fs::path attach(const std::string& component, const std::string& attachment_id) {
        // The task has to come first, because the attachment row below carries its id.
        auto task = data::create_task(app_, component, "task", std::nullopt);
        std::string relative = "截图附件/" + attachment_id + ".png";
        // The byte_size of 4 matches the file written below: one byte for \x89 and three for PNG.
        // Row and file share the relative path, which is how a deletion can get from one to the
        // other.
        exec("INSERT INTO screenshot_attachments (id, component_id, task_id, relative_path, file_name, width, height, "
             "byte_size) VALUES ('" + attachment_id + "', '" + component + "', '" + task->id + "', '" + relative +
             "', 'x.png', 1, 1, 4)");
        write_text(data_dir() / relative, "\x89PNG");
        return data_dir() / relative;
    }
};

TEST_F(Lifecycle, OpeningBuildsOrShowsTheWindowAndAnnouncesAsEachCommandSays) {
    // The first three start closed, so the "<null>" checks after the loop prove that opening
    // cleared closed_at. The fourth is already open.
    auto note = make("note", "closed_at = CURRENT_TIMESTAMP"), project = make("project", "closed_at = CURRENT_TIMESTAMP"),
         todo = make("daily", "closed_at = CURRENT_TIMESTAMP"), shown_todo = make("daily");
    // Added by hand so that open_todo finds a window under this label and takes the path that
    // shows it instead of building one.
    auto existing = app_.add_window("todo-" + shown_todo.id);
    struct Case {
        const char* name;
        // The cases share one app and run in order: "open_note again" expects 0 events only
        // because the case before it built the window.
        std::function<std::expected<void, std::string>()> open;
        std::string label;
        size_t events; // a creation announces once, open_todo once more
    } cases[] = {
        {"open_note", [&] { return windows::open_note(app_, note.id); }, "note-" + note.id, 1},
        {"open_note again", [&] { return windows::open_note(app_, note.id); }, "note-" + note.id, 0},
        {"reopen_project", [&] { return windows::reopen_project(app_, project.id); }, "project-" + project.id, 1},
        {"open_todo builds", [&] { return windows::open_todo(app_, todo.id); }, "todo-" + todo.id, 2},
        {"open_todo existing", [&] { return windows::open_todo(app_, shown_todo.id); }, "todo-" + shown_todo.id, 1},
        {"open_todo built-in", [&] { return windows::open_todo(app_, "daily-default"); }, "main", 1},
    };
    for (const auto& c : cases) {
        // Counts are per case. Building a to-do window gives 2 events, one for the creation and
        // one from open_todo, while showing an existing one gives only the second.
        app_.clear_events();
        auto opened = off_main(c.open);
        ASSERT_TRUE(opened) << c.name << ": " << opened.error();
        auto window = app_.fake_window(c.label);
        ASSERT_TRUE(window) << c.name;
        EXPECT_TRUE(window->visible) << c.name;
        EXPECT_EQ(announced(), c.events) << c.name;
    }
    for (const auto& id : {note.id, project.id, todo.id}) EXPECT_EQ(closed_at(id), "<null>");
    EXPECT_EQ(app_.fake_window("note-" + note.id)->options.url, "index.html?componentId=" + note.id + "&new=0");
    // The whole call list is compared, so a further operation on the existing window, or focusing
    // before showing, would fail here.
    EXPECT_EQ(existing->calls, (std::vector<std::string>{"show", "set_focus"}));
    EXPECT_TRUE(main_->focused);
}

TEST_F(Lifecycle, TheWindowManagersCloseOnlyHidesAWidgetAndItsOwnPuttingAwayEndsIt) {
    auto note = make("note", "closed_at = CURRENT_TIMESTAMP");
    ASSERT_TRUE(off_main([&] { return windows::open_note(app_, note.id); }));
    auto window = app_.fake_window("note-" + note.id);
    ASSERT_TRUE(window);
    // False means the close request was turned down: the window is hidden but still exists, and
    // the note stays open in the store.
    EXPECT_FALSE(window->request_close()) << "Alt+F4 ended the window";
    EXPECT_FALSE(window->visible);
    EXPECT_EQ(closed_at(note.id), "<null>");
    // Hidden like the others, so showing all brings it back.
    main_->visible = false;
    // With main and the note both hidden, the toggle finds nothing visible, shows all and answers
    // true. Had main stayed visible, it would have hidden everything and answered false.
    EXPECT_EQ(off_main([&] { return windows::toggle_all_component_windows(app_); }), true);
    EXPECT_TRUE(window->visible);

    // Archiving ends the window even though the same window refuses an ordinary close request, so
    // it must not depend on that request being accepted.
    ASSERT_TRUE(windows::archive_note(app_, note.id));
    EXPECT_TRUE(window->closed);
}

TEST_F(Lifecycle, OpeningFailuresChangeNoWindow) {
    auto todo = make("daily", "closed_at = CURRENT_TIMESTAMP");
    // Without main the built-in list has no window to show, which gives the first error. It also
    // lets the final check expect no windows at all.
    app_.remove_window("main");
    EXPECT_EQ(off_main([&] { return windows::open_todo(app_, "daily-default"); }).error(), "默认待办窗口不存在");
    EXPECT_EQ(off_main([&] { return windows::open_todo(app_, "no-such"); }).error(), "待办不存在，或为默认待办");
    EXPECT_EQ(off_main([&] { return windows::open_note(app_, "no-such"); }).error(), "没有找到组件：no-such");
    app_.create_window_error = "no display";
    EXPECT_EQ(off_main([&] { return windows::open_todo(app_, todo.id); }).error(), "无法创建项目窗口：no display");
    // closed_at is cleared before the window is built, and a failed build does not set it again.
    EXPECT_EQ(closed_at(todo.id), "<null>") << "stays open in the store and gets its window at the next start";
    EXPECT_TRUE(app_.windows().empty());
    // A failed opening announces nothing, even for the to-do list whose row did change.
    EXPECT_EQ(announced(), 0u);
}

TEST_F(Lifecycle, PuttingAwayChangesTheStoreThenClosesTheWindow) {
    // The note called bare never gets a window: putting it away must still succeed, change the
    // store and announce once.
    auto note = make("note"), project = make("project"), todo = make("daily"), bare = make("note");
    // The put-away commands find a window by its label, the kind's prefix followed by the
    // component id, so windows added by hand under these labels are enough.
    for (auto label : {"note-" + note.id, "project-" + project.id, "todo-" + todo.id}) app_.add_window(label);
    struct Case {
        const char* name;
        std::function<std::expected<void, std::string>()> put_away;
        std::string id, label;
    } cases[] = {
        {"archive_note", [&] { return windows::archive_note(app_, note.id); }, note.id, "note-" + note.id},
        {"close_project", [&] { return windows::close_project(app_, project.id); }, project.id, "project-" + project.id},
        {"archive_todo", [&] { return windows::archive_todo(app_, todo.id); }, todo.id, "todo-" + todo.id},
        {"archive_note without a window", [&] { return windows::archive_note(app_, bare.id); }, bare.id, ""},
    };
    for (const auto& c : cases) {
        app_.clear_events();
        ASSERT_TRUE(c.put_away()) << c.name;
        EXPECT_NE(closed_at(c.id), "<null>") << c.name;
        if (!c.label.empty()) {
            EXPECT_TRUE(app_.fake_window(c.label)->closed) << c.name;
        }
        EXPECT_EQ(announced(), 1u) << c.name;
    }

    // A project's store change does not look for the row.
    app_.clear_events();
    EXPECT_TRUE(windows::close_project(app_, "no-such"));
    EXPECT_EQ(announced(), 1u);
}

TEST_F(Lifecycle, PuttingAwayFailuresAndTheirTexts) {
    auto note = make("note"), project = make("project"), todo = make("daily");
    // Putting away ends a window through destroy, so refusing that operation makes the window step
    // fail after the store step has succeeded.
    for (auto label : {"note-" + note.id, "project-" + project.id, "todo-" + todo.id})
        app_.add_window(label)->failing["destroy"] = "refused";
    app_.clear_events();
    struct Case {
        std::function<std::expected<void, std::string>()> put_away;
        // An empty archived_id marks a case that is turned down before any row changes, so there
        // is no closed_at to look at.
        std::string text, archived_id;
    } cases[] = {
        {[&] { return windows::archive_note(app_, note.id); }, "笔记已收起，但窗口关闭失败：refused", note.id},
        {[&] { return windows::close_project(app_, project.id); }, "项目已关闭，但窗口关闭失败：refused", project.id},
        {[&] { return windows::archive_todo(app_, todo.id); }, "refused", todo.id},
        {[&] { return windows::archive_note(app_, "no-such"); }, "笔记不存在", ""},
        {[&] { return windows::archive_todo(app_, "daily-default"); }, "待办不存在，或为默认待办", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.put_away().error(), c.text);
        if (!c.archived_id.empty()) {
            // The store change is kept when the window refuses to go: the caller gets an error,
            // yet the component is already put away.
            EXPECT_NE(closed_at(c.archived_id), "<null>") << c.text;
        }
    }
    // Refusing to archive "daily-default" must leave the main window, where that list is shown,
    // without a single call.
    EXPECT_EQ(main_->calls, std::vector<std::string>{});
    EXPECT_EQ(announced(), 0u);
}

TEST_F(Lifecycle, DeletingANoteRemovesTheRowBeforeItsWindow) {
    auto note = make("note"), kept = make("note");
    auto window = app_.add_window("note-" + note.id), kept_window = app_.add_window("note-" + kept.id);
    // The note is still open here. Unlike a to-do list, a note can be deleted without being
    // archived first.
    ASSERT_TRUE(windows::delete_note(app_, note.id));
    EXPECT_EQ(rows(note.id), "0");
    EXPECT_TRUE(window->closed);
    EXPECT_EQ(announced(), 1u);

    app_.clear_events();
    EXPECT_EQ(windows::delete_note(app_, note.id).error(), "笔记不存在");
    // From here on the store refuses every deletion of a component, so the next delete_note fails
    // at its first step, before it reaches the window.
    exec("CREATE TRIGGER refuse BEFORE DELETE ON components BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    auto refused = windows::delete_note(app_, kept.id);
    ASSERT_FALSE(refused);
    // Only the end of the text is checked, since the trigger's message may come with a prefix from
    // the database layer.
    EXPECT_TRUE(refused.error().ends_with("refused")) << refused.error();
    EXPECT_FALSE(kept_window->closed) << "a note that stays keeps its window";
    EXPECT_EQ(announced(), 0u);
}

TEST_F(Lifecycle, DeletingAToDoListTakesItsFilesButThoseABackupReferences) {
    // One list stays open and the other is archived later, because deletion is allowed only for
    // the archived one.
    auto open_todo = make("daily"), todo = make("daily");
    fs::path open_file = attach(open_todo.id, "11111111-1111-4111-8111-111111111111");
    fs::path gone = attach(todo.id, "22222222-2222-4222-8222-222222222222");
    fs::path referenced = attach(todo.id, "33333333-3333-4333-8333-333333333333");
    {
        // The inner scope closes the backup before any deletion runs. It sits in the data
        // directory beside the attachments and needs just the one column that names files.
        auto backup = storage::sqlite::Database::open(data_dir() / "quorvan-fesk.backup-1700000000.sqlite3",
                                                      storage::sqlite::OpenMode::read_write_create);
        ASSERT_TRUE(backup->exec("CREATE TABLE screenshot_attachments (relative_path TEXT);"
                                 "INSERT INTO screenshot_attachments VALUES "
                                 "('截图附件/33333333-3333-4333-8333-333333333333.png')"));
    }
    // An open list and the built-in one are refused with the same text, and the refusal comes
    // before any file is removed.
    for (const auto& id : {open_todo.id, std::string("daily-default")})
        EXPECT_EQ(windows::delete_todo(app_, id).error(), "只能永久删除已收起的独立待办") << id;
    EXPECT_TRUE(fs::exists(open_file));
    EXPECT_EQ(announced(), 0u);

    ASSERT_TRUE(windows::archive_todo(app_, todo.id));
    // Drops the event from archiving, so the single one counted at the end belongs to the
    // deletion.
    app_.clear_events();
    ASSERT_TRUE(windows::delete_todo(app_, todo.id));
    EXPECT_EQ(rows(todo.id), "0");
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM tasks WHERE component_id = '" + todo.id + "'"), "0");
    EXPECT_FALSE(fs::exists(gone));
    // The attachment's list is gone, but the backup still names this file, so it has to stay on
    // disk.
    EXPECT_TRUE(fs::exists(referenced));
    EXPECT_TRUE(fs::exists(open_file));
    EXPECT_EQ(announced(), 1u);
}

TEST_F(Lifecycle, DeletingAToDoListWaitsForAFileStorageHolderThatEmitsWhileHolding) {
    auto todo = make("daily", "closed_at = CURRENT_TIMESTAMP");
    std::atomic<bool> holding = false;
    std::thread holder([&] {
        auto lock = storage::lock_file_storage(app_);
        // Set only once the lock is held, so the deletion below cannot start early and win the
        // lock.
        holding = true;
        // A holder never waits for the main thread: it only emits.
        app_.emit("component-data-changed", nullptr);
        std::this_thread::sleep_for(200ms);
    });
    while (!holding) std::this_thread::yield();
    auto started = std::chrono::steady_clock::now();
    // Called on the test thread, which plays the main loop and so pumps nothing while it waits. A
    // holder that needed a job run there would never let go, and both would hang.
    ASSERT_TRUE(windows::delete_todo(app_, todo.id));
    // The clock starts slightly after the holder's 200 ms sleep may have begun, so the bound is
    // half of that to leave room for scheduling.
    EXPECT_GE(std::chrono::steady_clock::now() - started, 100ms) << "waited for the holder";
    holder.join();
    EXPECT_EQ(rows(todo.id), "0");
    EXPECT_TRUE(storage::lock_file_storage(app_)) << "released on the way out";
}

TEST_F(Lifecycle, OpeningTheManagementCenterNeedsItsServerAndNoPendingExit) {
    // No PanoramaState is managed yet, so opening stops with an error instead of building a window
    // without a page.
    EXPECT_EQ(off_main([&] { return floating::open_panorama(app_); }).error(), "全景本地服务尚未启动");
    app_.manage(std::make_shared<panorama::PanoramaState>(panorama::PanoramaState{"http://127.0.0.1:1/"}));
    app_.manage(std::make_shared<surface_material::SurfaceState>([](void*, const char*) { return true; }));
    app_.on_create = [](test_support::FakeWindow& w) { w.xid = 7; };
    auto opened = off_main([&] { return floating::open_panorama(app_); });
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_TRUE(app_.get_window("vael-management-home"));
    // exit_pending hands out a reference to the app's state. Once it holds an exit intent, opening
    // is refused even though the server is known and the window already exists.
    floating::exit_pending(app_) = floating::ExitIntent::quit;
    EXPECT_EQ(off_main([&] { return floating::open_panorama(app_); }).error(), "应用正在关闭，请稍后重试");
    floating::exit_pending(app_) = floating::ExitIntent::none;
}

} // namespace
