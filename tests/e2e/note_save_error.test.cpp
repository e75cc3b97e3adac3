// A note body that cannot be saved, in the running application: the user
// types into the widget with real keys while the database refuses every
// write, and the failure is shown where they are looking, inside the
// widget's visible body, however long the note is.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../shell_gtk/child.h"
#include "data/data.h"
#include "desktop.h"
#include "page_points.h"
#include "storage/storage.h"
#include "support/fake_app.h"
#include "support/page_hook.h"

namespace {

using namespace shell_test;
using Json = nlohmann::json;

TEST(NoteSaveError, AFailedSaveIsShownInsideTheVisibleBody) {
    test_support::TempDir dir;
    std::string label;
    {
        auto db = e2e::open_store(dir.path());
        ASSERT_TRUE(db) << db.error();
        e2e::finish_onboarding(*db);
        // Longer than the widget: the end of the body is out of sight.
        std::string body;
        for (int i = 1; i <= 40; ++i) body += "第 " + std::to_string(i) + " 行\n";
        label = "note-" + e2e::add_component(*db, &data::create_note_record,
                                             "title = 'N', position_x = 300, position_y = 200, width = 380, "
                                             "height = 380, body = '" + body + "'");
    }
    Child app({QV_APP_EXECUTABLE}, {{"QUOR_VAN_TEST_DATA_DIR", dir.path().string()}});
    test_support::PageHook hook(dir.path());
    auto loaded = hook.wait_for(label, "return !!document.querySelector('.note-editor');", 60s);
    ASSERT_TRUE(loaded) << loaded.error() << "\n" << app.error_text();

    // Every write of a body now fails as a full disk makes it fail.
    {
        test_support::FakeApp reader(dir.path());
        auto db = storage::open_current_database(reader);
        ASSERT_TRUE(db);
        for (const char* event : {"INSERT", "UPDATE"})
            ASSERT_TRUE(db->exec(std::string("CREATE TRIGGER full_") + event + " BEFORE " + event +
                                 " ON text_formats BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END;"));
        ASSERT_TRUE(db->exec("CREATE TRIGGER full_body BEFORE UPDATE OF body ON components BEGIN "
                             "SELECT RAISE(ABORT, 'database or disk is full'); END;"));
    }

    // A press on the first line: the caret is at the top of the note. The
    // page is laid out before its window shows (the window waits for the
    // page's first frame, then for the manager to map and place it), and a
    // press before that lands on whatever lies beneath.
    ASSERT_FALSE(e2e::window_named("N").empty()) << "the note's window did not show";
    auto at = e2e::resting_point(hook, label,
                                 "(() => { const r = document.createRange();"
                                 " const t = document.querySelector('.note-editor p').firstChild;"
                                 " r.setStart(t, 0); r.setEnd(t, 1); return r; })()");
    e2e::xdotool({"mousemove", std::to_string(at.x), std::to_string(at.y), "click", "1"});
    auto editing = hook.wait_for(
        label, "return document.hasFocus() && !!document.activeElement?.closest('.rich-text-field');", 20s);
    ASSERT_TRUE(editing) << "the note's text did not take the focus: " << editing.error();
    e2e::xdotool({"type", "--delay", "40", "abc"});

    auto shown = hook.wait_for(label, "return document.querySelector('.inline-error')?.textContent || null;", 10s);
    ASSERT_TRUE(shown && shown->is_string()) << (shown ? shown->dump() : shown.error());
    EXPECT_NE(shown->get<std::string>().find("database or disk is full"), std::string::npos) << *shown;
    // Inside the scroll box as it is on screen, with the caret still in the
    // field at the top of the note.
    auto placed = hook.eval(label, "const e = document.querySelector('.inline-error').getBoundingClientRect();"
                                   "const box = document.querySelector('.widget-content').getBoundingClientRect();"
                                   "return {top: e.top, bottom: e.bottom, height: e.height, boxTop: box.top,"
                                   " boxBottom: Math.min(box.bottom, window.innerHeight),"
                                   " typing: !!document.activeElement?.closest('.note-editor')};");
    ASSERT_TRUE(placed) << placed.error();
    EXPECT_GT((*placed)["height"].get<double>(), 0) << *placed;
    EXPECT_GE((*placed)["top"].get<double>(), (*placed)["boxTop"].get<double>()) << *placed;
    EXPECT_LE((*placed)["bottom"].get<double>(), (*placed)["boxBottom"].get<double>() + 0.5) << *placed;
    EXPECT_EQ((*placed)["typing"], true) << *placed;
    EXPECT_EQ(e2e::query(dir.path(), "SELECT substr(body, 1, 3) FROM components WHERE id = '" + label.substr(5) + "'"),
              "第 1") << "nothing was saved";

    app.signal(SIGTERM);
    app.wait_exit(20s);
}

} // namespace
