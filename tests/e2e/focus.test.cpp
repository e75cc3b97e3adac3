// Who has the keyboard: the running application next to another client, real
// keys and clicks through xdotool, and the window manager's active window
// read back. What the keys did is read from the database.
#include <filesystem>
#include <fstream>
#include <string>
#include <set>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "../shell_gtk/child.h"
#include "desktop.h"
#include "page_points.h"
#include "data/data.h"
#include "support/fake_app.h"
#include "support/page_hook.h"

namespace {

using namespace shell_test;
using Json = nlohmann::json;

using e2e::first_id;
using e2e::query;
using e2e::window_named;
using e2e::xdotool;

using e2e::eventually;
using e2e::Point;
using e2e::toolbar_button;

std::string active_window() { return first_id(capture({"/usr/bin/xdotool", "getactivewindow"})); }

class Focus : public ::testing::Test {
protected:
    void SetUp() override {
        {
            auto db = e2e::open_store(dir_.path());
            ASSERT_TRUE(db) << db.error();
            note_ = e2e::add_component(*db, &data::create_note_record,
                                       "title = 'F-note', body = 'first line', position_x = 200, position_y = 150, "
                                       "width = 380, height = 400");
            project_ = e2e::add_component(*db, &data::create_project_record,
                                          "title = 'F-project', start_date = '2026-10-16', position_x = 700, "
                                          "position_y = 150, width = 420, height = 400");
            ASSERT_FALSE(HasFailure());
            e2e::finish_onboarding(*db);
            // The launcher stays on screen, as it does for a user who keeps it.
            std::ofstream(dir_.path() / "floating.json") << R"({"autoHide": false})";
        }

        // The other client is the one in use when the application starts.
        other_ = std::make_unique<Child>(
            std::vector<std::string>{"/usr/bin/xmessage", "-geometry", "+1300+700", "-title", "F-other", "other client"},
            std::map<std::string, std::string>{});
        other_id_ = window_named("F-other");
        ASSERT_FALSE(other_id_.empty());
        // As a current toolkit's windows say which process they belong to.
        capture({"/usr/bin/xprop", "-id", other_id_, "-f", "_NET_WM_PID", "32c", "-set", "_NET_WM_PID",
                 std::to_string(other_->pid())});
        click_other();
        ASSERT_TRUE(eventually([&] { return active_window() == other_id_; })) << "the other client has no focus";

        app_ = std::make_unique<Child>(std::vector<std::string>{QV_APP_EXECUTABLE, "--test-shortcuts"},
                                       std::map<std::string, std::string>{{"QUOR_VAN_TEST_DATA_DIR", dir_.path().string()}});
        for (auto label : {"note-" + note_, "project-" + project_}) {
            auto loaded = hook_.wait_for(label, "return !!document.querySelector('.widget-content');", 60s);
            ASSERT_TRUE(loaded) << label << ": " << loaded.error() << "\n" << app_->error_text();
        }
    }
    void TearDown() override {
        if (app_) {
            app_->signal(SIGTERM);
            EXPECT_EQ(app_->wait_exit(20s), 0) << app_->error_text();
        }
        if (other_) other_->signal(SIGTERM);
    }

    // A press on the other client's text, as a person gives it the focus.
    void click_other() { xdotool({"mousemove", "--window", other_id_, "10", "8", "click", "1"}); }

    Point point_of(const std::string& label, const std::string& element) {
        return e2e::point_of(hook_, label, element, height_at_);
    }

    void click(Point at) {
        xdotool({"mousemove", std::to_string(at.x), std::to_string(at.y)});
        std::this_thread::sleep_for(300ms);
        xdotool({"click", "1"});
    }

    std::optional<std::string> column_until(const std::string& id, const std::string& column,
                                            const std::string& wanted) {
        std::string sql = "SELECT " + column + " FROM components WHERE id = '" + id + "'";
        std::optional<std::string> got;
        eventually([&] { return (got = query(dir_.path(), sql)) == wanted; });
        return got;
    }

    // --- the capture editor ---

    void drag(Point from, Point to) {
        xdotool({"mousemove", std::to_string(from.x), std::to_string(from.y)});
        std::this_thread::sleep_for(120ms);
        xdotool({"mousedown", "1"});
        for (int step = 1; step <= 4; ++step) {
            std::this_thread::sleep_for(30ms);
            xdotool({"mousemove", std::to_string(from.x + (to.x - from.x) * step / 4),
                     std::to_string(from.y + (to.y - from.y) * step / 4)});
        }
        std::this_thread::sleep_for(100ms);
        xdotool({"mouseup", "1"});
        std::this_thread::sleep_for(150ms);
    }

    // The shortcut pressed, the editor shown and following the pointer, and
    // a region selected.
    void capture_region(Point from, Point to) {
        xdotool({"key", "--clearmodifiers", "ctrl+alt+a"});
        ASSERT_TRUE(hook_.wait_for(EDITOR, e2e::EDITOR_VISIBLE_SCRIPT, 20s))
            << app_->error_text();
        bool following = false;
        for (int i = 0; i < 40 && !following; ++i) {
            xdotool({"mousemove", std::to_string(960 + i % 2), "540"});
            following = hook_.wait_for(EDITOR, "return !!document.querySelector('.screenshot-guide-ring');", 500ms)
                            .has_value();
        }
        ASSERT_TRUE(following);
        drag(from, to);
        ASSERT_TRUE(hook_.wait_for(EDITOR, "return document.querySelector('.screenshot-editor')"
                                           "?.dataset.selectionPhase === 'selected';", 5s));
    }

    Point resting_button(const std::string& text) { return e2e::resting_point(hook_, EDITOR, toolbar_button(text)); }

    [[nodiscard]] bool editor_gone() {
        return hook_
            .wait_for(EDITOR, e2e::EDITOR_HIDDEN_SCRIPT)
            .has_value();
    }

    static constexpr const char* EDITOR = "screenshot-editor";
    test_support::TempDir dir_;
    test_support::PageHook hook_{dir_.path()};
    std::unique_ptr<Child> other_, app_;
    std::string other_id_, note_, project_;
    double height_at_ = 0.5; // where in its element's height point_of points
};

TEST_F(Focus, RestoredWidgetsLeaveTheFocusWhereItWasAndANewNoteTakesIt) {
    EXPECT_EQ(active_window(), other_id_) << "a restored widget took the focus";

    auto set = hook_.eval("main", "return await window.__QV_SHELL__.invoke('set_shortcut', "
                                  "{action: 'new-note', shortcut: 'Control+Alt+N', enabled: true});");
    ASSERT_TRUE(set) << set.error();
    click_other();
    ASSERT_TRUE(eventually([&] { return active_window() == other_id_; }));
    xdotool({"key", "--clearmodifiers", "ctrl+alt+n"});
    const std::string newest = "SELECT id FROM components WHERE kind = 'note' AND id <> '" + note_ + "'";
    std::optional<std::string> id;
    ASSERT_TRUE(eventually([&] { return (id = query(dir_.path(), newest)).has_value(); })) << app_->error_text();
    ASSERT_TRUE(hook_.wait_for("note-" + *id, "return !!document.activeElement?.closest('.todo-title');"));
    std::string shown = window_named("新笔记");
    EXPECT_TRUE(eventually([&] { return active_window() == shown; })) << "the new note is not the active window";
    // Its selected name is replaced by what is typed.
    xdotool({"type", "--delay", "30", "Typed"});
    xdotool({"key", "Return"});
    EXPECT_EQ(column_until(*id, "title", "Typed"), "Typed");
}

TEST_F(Focus, AClickBelowTheLastLineOfANoteTypesAtItsEnd) {
    height_at_ = 0.8;
    click(point_of("note-" + note_, "document.querySelector('.widget-content')"));
    // The window manager activates the note and the editor takes the focus
    // each in its own time after the click; keys sent before both are lost.
    ASSERT_TRUE(hook_.wait_for("note-" + note_,
                               "return document.hasFocus() && !!document.activeElement?.closest('.rich-text-field');"))
        << "the note's text did not take the focus";
    xdotool({"type", "--delay", "30", " end"});
    EXPECT_EQ(column_until(note_, "body", "first line end"), "first line end");
}

// Words typed right before the note is folded are still there once it is
// unfolded and typed on: the editor made anew shows the body as typed.
TEST_F(Focus, WordsTypedBeforeAFoldStayThroughTheUnfoldAndTheTypingAfter) {
    const std::string note = "note-" + note_;
    auto type_at_end = [&](const std::string& text) {
        height_at_ = 0.8;
        click(point_of(note, "document.querySelector('.widget-content')"));
        ASSERT_TRUE(hook_.wait_for(note, "return document.hasFocus() && "
                                         "!!document.activeElement?.closest('.rich-text-field');"))
            << "the note's text did not take the focus";
        xdotool({"key", "ctrl+End"});
        xdotool({"type", "--delay", "30", text});
    };
    type_at_end(" typed");
    height_at_ = 0.5;
    Point fold = point_of(note, "document.querySelector(\"[aria-label='折叠或展开']\")");
    click(fold);
    ASSERT_TRUE(hook_.wait_for(note, "return !document.querySelector('.widget-content');")) << "the note did not fold";
    click(fold);
    ASSERT_TRUE(hook_.wait_for(note, "return !!document.querySelector('.widget-content');")) << "the note did not unfold";
    type_at_end(" more");
    EXPECT_EQ(column_until(note_, "body", "first line typed more"), "first line typed more");
}

// The screen's pixels over an area, row by row.
std::vector<unsigned long> screen_pixels(Point at, int width, int height) {
    std::vector<unsigned long> pixels;
    Display* x = XOpenDisplay(nullptr);
    if (!x) return pixels;
    if (XImage* image = XGetImage(x, DefaultRootWindow(x), at.x, at.y, width, height, AllPlanes, ZPixmap)) {
        for (int row = 0; row < height; ++row)
            for (int column = 0; column < width; ++column) pixels.push_back(XGetPixel(image, column, row));
        XDestroyImage(image);
    }
    XCloseDisplay(x);
    return pixels;
}

constexpr const char* NOTE_EDITOR = "return !!document.querySelector('.note-editor [contenteditable=\"true\"]');";

// A note nobody has used yet shows its text without an editor, and exactly
// as the editor draws it once the pointer has come over the note.
TEST_F(Focus, ANoteAtRestLooksAsItsEditorDoes) {
    const std::string label = "note-" + note_;
    ASSERT_FALSE(hook_.eval(label, NOTE_EDITOR).value_or(true)) << "the note made its editor at rest";
    height_at_ = 0;
    Point corner = point_of(label, "(() => { const r = document.createRange();"
                                   " r.selectNodeContents(document.querySelector('.note-editor p')); return r; })()");
    corner.x -= 100;
    // Once the text has faded in and stays.
    std::vector<unsigned long> rest;
    ASSERT_TRUE(eventually([&] {
        auto now = screen_pixels(corner, 200, 60);
        bool settled = now == rest && std::set<unsigned long>(now.begin(), now.end()).size() > 2;
        rest = std::move(now);
        return settled;
    })) << "the note's text did not show";

    xdotool({"mousemove", std::to_string(corner.x + 100), std::to_string(corner.y + 10)});
    ASSERT_TRUE(hook_.wait_for(label, NOTE_EDITOR)) << "the pointer over the note made no editor";
    xdotool({"mousemove", "1300", "700"});
    std::size_t differing = 0;
    bool same = eventually([&] {
        auto now = screen_pixels(corner, 200, 60);
        differing = 0;
        for (std::size_t i = 0; i < now.size() && i < rest.size(); ++i) differing += now[i] != rest[i];
        return now.size() == rest.size() && differing == 0;
    });
    EXPECT_TRUE(same) << differing << " of " << rest.size() << " pixels differ from the note at rest";
}

// A press on the text of a note at rest puts the caret where it was
// pressed: beside the letter under the pointer.
TEST_F(Focus, APressOnTheTextOfANoteAtRestTypesWhereItWasPressed) {
    const std::string label = "note-" + note_;
    Point at = point_of(label, "(() => { const r = document.createRange();"
                               " const t = document.querySelector('.note-editor p').firstChild;"
                               " r.setStart(t, 2); r.setEnd(t, 3); return r; })()");
    // In one go, as a quick press comes before the page has seen the pointer.
    xdotool({"mousemove", std::to_string(at.x), std::to_string(at.y), "click", "1"});
    ASSERT_TRUE(hook_.wait_for(label,
                               "return document.hasFocus() && !!document.activeElement?.closest('.rich-text-field');"))
        << "the note's text did not take the focus";
    xdotool({"type", "--delay", "30", "X"});
    std::optional<std::string> body;
    EXPECT_TRUE(eventually([&] {
        body = query(dir_.path(), "SELECT body FROM components WHERE id = '" + note_ + "'");
        return body == "fiXrst line" || body == "firXst line";
    })) << body.value_or("(no body)");
}

TEST_F(Focus, TheDatePickerTakesTheKeysFromItsButtonAndFromTheTextField) {
    // Opened by a click on its button, the calendar moves its day with the arrows.
    click(point_of("project-" + project_, "document.querySelector('[aria-label=\"打开开始日期日历\"]')"));
    ASSERT_TRUE(hook_.wait_for("project-" + project_, "return !!document.querySelector('.date-popover');"));
    xdotool({"key", "--delay", "80", "Right", "Right", "Return"});
    EXPECT_EQ(column_until(project_, "start_date", "2026-10-18"), "2026-10-18");
    // Opened by Alt+Down in the text, it starts from the typed date.
    click(point_of("project-" + project_, "document.querySelector('[aria-label=\"项目开始日期\"]')"));
    xdotool({"key", "--delay", "80", "alt+Down"});
    ASSERT_TRUE(hook_.wait_for("project-" + project_, "return !!document.querySelector('.date-popover');"));
    xdotool({"key", "--delay", "80", "Right", "Return"});
    EXPECT_EQ(column_until(project_, "start_date", "2026-10-19"), "2026-10-19");
}

TEST_F(Focus, TheCaptureTextBoxTakesTheKeysTheFocusGoesBackAndAClickedPinTakesIt) {
    // The editor is built hidden at start; its page announces itself.
    ASSERT_TRUE(e2e::editor_prewarmed(*app_)) << app_->error_text();
    click_other();
    ASSERT_TRUE(eventually([&] { return active_window() == other_id_; }));

    // The first capture after the start.
    capture_region({200, 200}, {700, 600});
    click(resting_button("文字"));
    ASSERT_TRUE(hook_.wait_for(EDITOR, "return " + toolbar_button("文字") + "?.getAttribute('aria-pressed') === 'true';"));
    click({300, 300});
    ASSERT_TRUE(hook_.wait_for(EDITOR, "return !!document.querySelector('.screenshot-text');"));
    xdotool({"type", "--delay", "30", "abc"});
    xdotool({"key", "Return"});
    // Enter in the box commits the text and leaves the capture open.
    EXPECT_TRUE(hook_.wait_for(EDITOR, "return !document.querySelector('.screenshot-text') && " +
                                           toolbar_button("撤销") + "?.disabled === false;", 5s));
    EXPECT_TRUE(hook_.eval(EDITOR, "return await window.__QV_SHELL__.invoke('plugin:window|is_visible', "
                                   "{label: 'screenshot-editor'});")
                    .value_or(false)
                    .get<bool>());
    xdotool({"key", "Escape"});
    ASSERT_TRUE(editor_gone());
    EXPECT_TRUE(eventually([&] { return active_window() == other_id_; }))
        << "the focus did not go back to the other client";

    // A pin, clicked without moving it, takes the keyboard: Escape closes it.
    capture_region({300, 300}, {540, 460});
    click(resting_button("贴图"));
    ASSERT_TRUE(editor_gone());
    std::string pin = e2e::window_labelled(hook_, "screenshot-pin-");
    ASSERT_FALSE(pin.empty());
    ASSERT_TRUE(hook_.wait_for(pin, "return document.querySelector('.screenshot-pin img')?.complete;"));
    click(point_of(pin, "document.querySelector('.screenshot-pin img')"));
    std::string pin_window = window_named("Nimbrett待办 · 贴图");
    EXPECT_TRUE(eventually([&] { return active_window() == pin_window; })) << "the clicked pin is not active";
    xdotool({"key", "Escape"});
    EXPECT_TRUE(eventually([&] {
        auto labels = hook_.labels().value_or(std::vector<std::string>{pin});
        return std::ranges::find(labels, pin) == labels.end();
    })) << "Escape did not close the clicked pin";
}

TEST_F(Focus, ACaptureFromAProjectDetailGivesTheFocusBackToIt) {
    ASSERT_TRUE(e2e::editor_prewarmed(*app_)) << app_->error_text();
    // Opened as the launcher opens it; then the user clicks into it.
    std::string detail =
        e2e::open_detail(hook_, "project", "return document.readyState === 'complete' && !!document.body.innerText;");
    ASSERT_FALSE(HasFailure());
    click(point_of(detail, "document.body"));
    std::string active;
    ASSERT_TRUE(eventually([&] { return (active = active_window()) != other_id_ && !active.empty(); }));
    ASSERT_TRUE(hook_.wait_for(detail, "return document.hasFocus();"));

    capture_region({200, 200}, {700, 600});
    xdotool({"key", "Escape"});
    ASSERT_TRUE(editor_gone());
    EXPECT_TRUE(eventually([&] { return active_window() == active; })) << "the detail window did not get the focus back";
    EXPECT_TRUE(hook_.wait_for(detail, "return document.hasFocus();", 3s));
}

TEST_F(Focus, ACaptureFromTheLauncherPanelGivesTheFocusBackToTheOtherClient) {
    ASSERT_TRUE(e2e::editor_prewarmed(*app_)) << app_->error_text();
    const char* launcher = e2e::LAUNCHER;
    ASSERT_TRUE(e2e::launcher_at_rest(hook_));
    click_other();
    ASSERT_TRUE(eventually([&] { return active_window() == other_id_; }));
    ASSERT_TRUE(e2e::open_control_panel(hook_)) << "the control panel did not open";
    const std::string entry = "[...document.querySelectorAll('button')].find((b) => b.textContent === '截屏')";
    // The panel took the keyboard for its own keys.
    ASSERT_TRUE(eventually([&] { return active_window() != other_id_; }));
    auto started = [&] { return app_->error_text().find("start.requested") != std::string::npos; };
    Point at = e2e::resting_point(hook_, launcher, entry);
    for (int attempt = 0; attempt < 10 && !started(); ++attempt) {
        click({at.x + attempt % 2, at.y});
        eventually(started, 1s);
    }
    ASSERT_TRUE(started());
    ASSERT_TRUE(hook_.wait_for(EDITOR, "return document.hasFocus() && await window.__QV_SHELL__.invoke("
                                       "'plugin:window|is_visible', {label: 'screenshot-editor'});", 20s));
    xdotool({"key", "Escape"});
    ASSERT_TRUE(editor_gone());
    EXPECT_TRUE(eventually([&] { return active_window() == other_id_; })) << "active: " << active_window();
}

// The capture shortcut typed in another program, at once and again once the
// editor is up: each Escape gives that program the keyboard back, and the
// keys typed after it are its own.
TEST_F(Focus, ACaptureByTheShortcutFromAnotherProgramGivesTheFocusBackToIt) {
    ASSERT_TRUE(e2e::editor_prewarmed(*app_)) << app_->error_text();
    for (const char* escape_delay : {"0", "0.8"}) {
        SCOPED_TRACE(std::string("Escape after ") + escape_delay + " s");
        click_other();
        ASSERT_TRUE(eventually([&] { return active_window() == other_id_; }));
        xdotool({"key", "--clearmodifiers", "ctrl+alt+a"});
        if (std::string(escape_delay) != "0") {
            ASSERT_TRUE(hook_.wait_for(EDITOR, e2e::EDITOR_VISIBLE_SCRIPT, 20s)) << app_->error_text();
            xdotool({"sleep", escape_delay});
        } else {
            // An Escape typed before the editor has the keyboard reaches the
            // other program, as typed: wait for the editor to take it.
            ASSERT_TRUE(hook_.wait_for(EDITOR, "return document.hasFocus();", 20s)) << app_->error_text();
        }
        xdotool({"key", "Escape"});
        ASSERT_TRUE(editor_gone()) << app_->error_text();
        EXPECT_TRUE(eventually([&] { return active_window() == other_id_; })) << "active: " << active_window();
    }
}

} // namespace
