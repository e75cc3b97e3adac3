// The application on a real X server with openbox, its to-do page sending
// what its buttons send: a new note gets its window and its stored spot, the
// note put away loses its window, and the launcher is hidden and shown again.
// The store is written off the main thread and the windows on it, so each
// step is read back from the screen and the database.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../e2e/desktop.h"
#include "support/fake_app.h"
#include "support/page_hook.h"

namespace {

using namespace shell_test;

// The visible X windows whose title matches `pattern`.
std::string visible_named(const std::string& pattern) {
    return capture({"/usr/bin/xdotool", "search", "--onlyvisible", "--name", pattern});
}

template <class Condition> bool eventually(Condition condition) {
    for (auto deadline = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < deadline;) {
        if (condition()) return true;
        std::this_thread::sleep_for(50ms);
    }
    return condition();
}

std::string column(const std::filesystem::path& dir, const std::string& id, const std::string& name) {
    return e2e::query(dir, "SELECT COALESCE(CAST(" + name + " AS TEXT), '<null>') FROM components WHERE id = '" + id +
                               "'")
        .value_or("<no row>");
}

} // namespace

TEST(PageComponents, ANewNoteFromThePageShowsAtItsStoredSpotAndPuttingItAwayClosesIt) {
    test_support::TempDir dir;
    ASSERT_NO_FATAL_FAILURE(e2e::welcomed_store(dir.path()));
    Child app({QV_APP_EXECUTABLE}, {{"QUOR_VAN_TEST_DATA_DIR", dir.path().string()}});
    test_support::PageHook hook(dir.path());
    ASSERT_TRUE(hook.wait_for("main", "return !!window.__QV_SHELL__;", 60s)) << app.error_text();

    auto made = hook.eval("main", "return await window.__QV_SHELL__.invoke('create_note');", 20s);
    ASSERT_TRUE(made) << made.error() << app.error_text();
    const std::string id = made->at("id");
    ASSERT_TRUE(made->at("positionX").is_number()) << made->dump();
    EXPECT_EQ(std::stod(column(dir.path(), id, "position_x")), made->at("positionX").get<double>());
    ASSERT_TRUE(hook.wait_for("note-" + id, "return !!document.querySelector('.widget-content');", 30s))
        << app.error_text();
    // The window is shown once its page has drawn, a moment after that.
    std::string window;
    EXPECT_TRUE(eventually([&] { return !(window = e2e::first_id(visible_named("^新笔记$"))).empty(); }));
    ASSERT_FALSE(window.empty());
    std::string where = capture({"/usr/bin/xdotool", "getwindowgeometry", "--shell", window});
    EXPECT_NE(where.find("X=" + std::to_string(made->at("positionX").get<int>()) + "\n"), std::string::npos) << where;
    EXPECT_NE(where.find("Y=" + std::to_string(made->at("positionY").get<int>()) + "\n"), std::string::npos) << where;

    auto archived = hook.eval("main", "return await window.__QV_SHELL__.invoke('archive_note', {noteId: '" + id + "'});");
    ASSERT_TRUE(archived) << archived.error();
    EXPECT_TRUE(archived->is_null()) << archived->dump();
    EXPECT_NE(column(dir.path(), id, "closed_at"), "<null>");
    EXPECT_TRUE(eventually([] { return visible_named("^新笔记$").empty(); })) << "the archived note's window stays";

    // Twice: hidden, then shown again, the stored choice following each.
    for (bool shown : {false, true}) {
        auto toggled = hook.eval("main", "return await window.__QV_SHELL__.invoke('toggle_launcher_visibility');");
        ASSERT_TRUE(toggled) << toggled.error();
        EXPECT_EQ(*toggled, shown);
        EXPECT_TRUE(eventually([&] { return visible_named("悬浮入口$").empty() != shown; })) << shown;
    }

    app.signal(SIGTERM);
    EXPECT_EQ(app.wait_exit(), 0) << app.error_text();
}
