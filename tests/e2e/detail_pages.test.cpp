// The detail, task detail and calendar pages in the running application,
// driven through the test-mode page hook and looked at from outside (the
// window list, the database, the process).
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "desktop.h"
#include "../shell_gtk/child.h"
#include "page_points.h"
#include "data/data.h"
#include "support/fake_app.h"
#include "support/page_hook.h"

namespace {

using namespace shell_test;
using Json = nlohmann::json;

// Both ids stay empty when the store could not be opened. The tests build the widget's window
// label from `project` and read the task back from the database by `task`.
struct Seeded {
    std::string project;
    std::string task;
};

// Must run before the application starts. The connection `db` lives until the return, so none of
// it is left open when the child process comes up. The checks are EXPECT because a function that
// returns a value can't use gtest's ASSERT.
Seeded seed(const std::filesystem::path& dir) {
    auto db = e2e::open_store(dir);
    EXPECT_TRUE(db) << db.error();
    if (!db) return {};
    auto project = data::create_project_record(*db);
    EXPECT_TRUE(project) << project.error();
    EXPECT_TRUE(db->exec("UPDATE components SET title = 'E-project', position_x = 900, position_y = 150 WHERE id = '" +
                         project->id + "'"));
    // create_task takes an application rather than a connection, so it gets a fake one on the same
    // folder.
    test_support::FakeApp app(dir);
    auto task = data::create_task(app, project->id, "E-task", std::nullopt);
    EXPECT_TRUE(task) << task.error();
    return {project->id, task->id};
}

// Sets a controlled field's value the way typing does, so the page's own
// change handling runs.
std::string set_value(const std::string& selector, const std::string& value) {
    // Json's dump turns the selector and the value into quoted JavaScript literals, so quotes
    // inside them can't end the script's strings. The value goes through the prototype's setter
    // because a framework such as React puts its own `value` on a controlled element: a plain
    // assignment would be recorded there as already known and the input event ignored. The script
    // answers false when nothing matches.
    return "const el = document.querySelector(" + Json(selector).dump() +
           "); if (!el) return false;"
           " Object.getOwnPropertyDescriptor(Object.getPrototypeOf(el), 'value').set.call(el, " +
           Json(value).dump() + "); el.dispatchEvent(new Event('input', {bubbles: true})); return true;";
}

// A disabled element answers false, since click() on it would do nothing and still look like a
// success.
std::string click(const std::string& selector) {
    return "const el = document.querySelector(" + Json(selector).dump() +
           "); if (!el || el.disabled) return false; el.click(); return true;";
}

// Each test gets a fresh folder, store and process. The application is driven through the page
// hook, by window label.
class DetailPages : public ::testing::Test {
protected:
    // The store is laid out first, then the application starts on it. When the wait fails, gtest
    // skips the test body but still runs TearDown.
    void SetUp() override {
        seeded_ = seed(dir_.path());
        app_ = e2e::start_in_test_mode(dir_.path());
        ASSERT_TRUE(hook_.wait_for("main", "return window.__QV_SHELL__ && document.readyState === 'complete';"))
            << app_->error_text();
    }
    // `app_` is null when a test has already seen the application end. Otherwise the process is
    // given up to 15 s to leave before the folder's object is destroyed.
    void TearDown() override {
        if (!app_) return;
        app_->signal(SIGTERM);
        app_->wait_exit(15s);
    }

    // Also false when the hook can't give the list of labels.
    bool window_exists(const std::string& label) {
        auto labels = hook_.labels();
        return labels && std::ranges::find(*labels, label) != labels->end();
    }

    // Declared first: `hook_` is built from its path, and members are destroyed in reverse order,
    // so the folder outlasts the process that uses it.
    test_support::TempDir dir_;
    Seeded seeded_;
    std::unique_ptr<Child> app_;
    test_support::PageHook hook_{dir_.path()};
};

TEST_F(DetailPages, ATaskOpensItsDetailWindowWhoseSavedNotesTheProjectWidgetShowsWithin3s) {
    std::string widget = "project-" + seeded_.project;
    ASSERT_TRUE(hook_.wait_for(widget, "return document.querySelector('.task-detail-entry') !== null;"));
    // The fallback is the value that fails the check, so a script that couldn't run doesn't pass
    // for an entry without notes.
    ASSERT_EQ(hook_.eval(widget, "return document.querySelector('.task-detail-entry.has-content') !== null;").value_or(true),
              false);
    ASSERT_EQ(hook_.eval(widget, click(".task-detail-entry")).value_or(false), true);

    auto heading = hook_.wait_for("task-detail-active", "return document.querySelector('.task-detail-heading h1')?.textContent;");
    ASSERT_TRUE(heading) << heading.error() << app_->error_text();
    EXPECT_EQ(*heading, "E-task");
    EXPECT_EQ(hook_.eval("task-detail-active", "return document.querySelector('.task-detail-project').textContent;")
                  .value_or(""),
              "E-project");

    ASSERT_EQ(hook_.eval("task-detail-active", set_value(".task-detail-notes", "下午对一下数据")).value_or(false), true);
    ASSERT_EQ(hook_.eval("task-detail-active", click(".task-detail-save")).value_or(false), true);
    // Taken after the click has answered, so the 3 s cover only the way from the save to the
    // widget.
    auto saved_at = std::chrono::steady_clock::now();
    EXPECT_TRUE(hook_.wait_for(widget, "return document.querySelector('.task-detail-entry.has-content') !== null;", 3s));
    EXPECT_LT(std::chrono::steady_clock::now() - saved_at, 3s);
    EXPECT_EQ(hook_.eval("task-detail-active", "return document.querySelector('.task-detail-save-state').textContent;")
                  .value_or(""),
              "已保存");

    // Reads the store itself while the application runs, so the notes are shown to be saved and
    // not just displayed.
    test_support::FakeApp reader(dir_.path());
    auto stored = data::get_task(reader, seeded_.task);
    ASSERT_TRUE(stored) << stored.error();
    EXPECT_EQ(stored->notes, "下午对一下数据");
}

TEST_F(DetailPages, TheOpacitySliderRestylesOtherDetailWindowsAtOnceAndClosingUnsavedRestoresThem) {
    // The final semicolon matters: the waits below cut off the last character and append a
    // comparison, giving "... .trim() === '0.8';".
    const std::string opacity = "return getComputedStyle(document.querySelector('.vael-detail')).getPropertyValue('--vael-opacity').trim();";
    std::string search = e2e::open_detail(hook_, "search", "return document.querySelector('.vael-detail-count') !== null;");
    std::string settings = e2e::open_detail(hook_, "settings", "return document.querySelector('input[type=range]')?.matches(':enabled');");
    std::string before = hook_.eval(search, opacity).value_or(Json("")).get<std::string>();

    ASSERT_EQ(hook_.eval(settings, set_value("input[aria-label='玻璃浓度']", "0.8")).value_or(false), true);
    auto previewed = hook_.wait_for(search, opacity.substr(0, opacity.size() - 1) + " === '0.8';", 2s);
    EXPECT_TRUE(previewed) << previewed.error();

    // The close asks about the unsaved change; OK is "放弃并关闭".
    ASSERT_TRUE(hook_.eval(settings, "window.__QV_SHELL__.invoke('plugin:window|close'); return true;"));
    // The key press goes to whichever window has the focus, so the question needs time to appear
    // and take it.
    std::this_thread::sleep_for(800ms);
    capture({"/usr/bin/xdotool", "key", "--clearmodifiers", "Return"});
    for (int i = 0; i < 50 && window_exists(settings); ++i) std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(window_exists(settings));
    auto restored = hook_.wait_for(search, opacity.substr(0, opacity.size() - 1) + " === " + Json(before).dump() + ";", 3s);
    EXPECT_TRUE(restored) << before << " " << hook_.eval(search, opacity).value_or(Json("?")).dump();
}

// The question the settings window asks, once it shows; its X window id.
std::string wait_question() {
    for (int i = 0; i < 100; ++i) {
        std::string id = capture({"/usr/bin/xdotool", "search", "--onlyvisible", "--name", "^保留修改$"});
        // xdotool prints one id per line; only the first is kept.
        if (!id.empty()) return id.substr(0, id.find('\n'));
        std::this_thread::sleep_for(100ms);
    }
    return {};
}

// Looks for this id among the visible windows of that title, for about 5 s, so a hidden question
// counts as gone too.
bool gone(const std::string& x11_id) {
    for (int i = 0; i < 50; ++i) {
        if (capture({"/usr/bin/xdotool", "search", "--onlyvisible", "--name", "^保留修改$"}).find(x11_id) ==
            std::string::npos)
            return true;
        std::this_thread::sleep_for(100ms);
    }
    return false;
}

TEST_F(DetailPages, QuitWithUnsavedSettingsAsksAndKeepEditingKeepsTheApplicationRunning) {
    // The controls take changes once the stored settings are read.
    std::string settings = e2e::open_detail(hook_, "settings", "return document.querySelector('input[type=range]')?.matches(':enabled');");
    ASSERT_EQ(hook_.eval(settings, set_value("input[aria-label='玻璃浓度']", "0.8")).value_or(false), true);
    // The quit must not overtake the edit: the question depends on the page having noticed the
    // change.
    ASSERT_TRUE(hook_.wait_for(settings, "return document.body.innerText.includes('修改尚未保存');", 3s));
    // The call is not awaited, so a successful eval says only that the page ran the script, not
    // that the quit was carried out.
    const std::string quit = "window.__QV_SHELL__.invoke('quit_application'); return true;";
    ASSERT_TRUE(hook_.wait_for("vael-launcher", "return !!document.querySelector('.vael-launcher');"));

    // The launcher's 退出, as the tray's quit: the window asks first.
    ASSERT_TRUE(hook_.eval("vael-launcher", quit));
    std::string question = wait_question();
    ASSERT_FALSE(question.empty()) << "no question: " << app_->error_text();
    // "继续编辑", the left one of the two buttons that share the box's
    // bottom row.
    // (xwininfo: xdotool's geometry is off by the frame's offset.)
    std::string box = capture({"/usr/bin/xwininfo", "-id", question});
    // stoi skips the blanks after the key and stops at the first non-digit: "Width: 400" gives
    // 400.
    auto value = [&](const std::string& key) { return std::stoi(box.substr(box.find(key) + key.size())); };
    // A quarter of the width is the middle of the left of two equal buttons, 18 pixels above the
    // lower edge. A box at 600,300 of size 400x160 is clicked at 700,442.
    capture({"/usr/bin/xdotool", "mousemove",
             std::to_string(value("Absolute upper-left X:") + value("Width:") / 4),
             std::to_string(value("Absolute upper-left Y:") + value("Height:") - 18)});
    std::this_thread::sleep_for(200ms);
    capture({"/usr/bin/xdotool", "click", "1"});
    ASSERT_TRUE(gone(question));
    // Takes the full 2 s when it passes, which gives a wrongly continued quit time to show.
    EXPECT_FALSE(app_->wait_exit(2s)) << "the application ended";
    EXPECT_TRUE(window_exists(settings));
    // The edit must still be unsaved, or the second quit would have nothing to ask about.
    EXPECT_EQ(hook_.eval(settings, "return document.body.innerText.includes('修改尚未保存');").value_or(false), true);

    // Asked again and answered "放弃并关闭", the quit goes on.
    ASSERT_TRUE(hook_.eval("vael-launcher", quit));
    question = wait_question();
    ASSERT_FALSE(question.empty()) << "no second question: " << app_->error_text();
    // --sync waits until the question is the active window, so that Return reaches it.
    capture({"/usr/bin/xdotool", "windowactivate", "--sync", question});
    capture({"/usr/bin/xdotool", "key", "--clearmodifiers", "Return"});
    EXPECT_EQ(app_->wait_exit(15s), 0) << app_->error_text();
    // Leaves TearDown nothing to signal, as the process has already ended.
    app_.reset();
}

} // namespace
