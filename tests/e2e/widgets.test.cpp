// The application restores the open components of its database at start:
// looked at from outside through the window manager's client list and each
// window's properties.
#include <algorithm>
#include <filesystem>
#include <map>
#include <regex>

#include <gtest/gtest.h>

#include "../shell_gtk/child.h"
#include "desktop.h"
#include "data/data.h"
#include "storage/storage.h"
#include "support/fake_app.h"

namespace {

using namespace shell_test;

using e2e::ClientWindow;
using e2e::clients;

void seed(const std::filesystem::path& dir) {
    auto db = e2e::open_store(dir);
    ASSERT_TRUE(db) << db.error();
    auto make = [&](auto create, const std::string& assignments) { e2e::add_component(*db, create, assignments); };
    make(&data::create_todo_record, "title = 'W-list-1', position_x = 200, position_y = 150, width = 400, height = 300");
    make(&data::create_todo_record, "title = 'W-list-2', position_x = 700, position_y = 150");
    make(&data::create_todo_record, "title = 'W-archived', closed_at = CURRENT_TIMESTAMP");
    make(&data::create_note_record, "title = 'W-note', position_x = 200, position_y = 600, collapsed = 1");
    make(&data::create_project_record, "title = 'W-project', position_x = 1200, position_y = 150, width = 500");
}

} // namespace

TEST(Widgets, StartRestoresTheOpenComponentsBesideMainPinnedWithTheirGeometry) {
    test_support::TempDir home;
    seed(e2e::data_folder(home.path()));
    Child app({QV_APP_EXECUTABLE}, e2e::private_session(home.path()));

    // The desktop's panel and its desktop window are none of ours.
    auto ours = [] {
        auto windows = clients();
        std::erase_if(windows, [](const ClientWindow& w) {
            std::string type = e2e::property(w.id, "_NET_WM_WINDOW_TYPE");
            return type.find("_NET_WM_WINDOW_TYPE_DOCK") != std::string::npos ||
                   type.find("_NET_WM_WINDOW_TYPE_DESKTOP") != std::string::npos;
        });
        return windows;
    };
    std::vector<ClientWindow> shown;
    for (int i = 0; i < 150 && shown.size() < 6; ++i) {
        std::this_thread::sleep_for(100ms);
        shown = ours();
    }
    // The restores in their order; the launcher orb, which floats above and
    // is not pinned, may be up before the widgets have drawn their pages.
    std::vector<std::string> titles;
    for (const auto& w : shown) titles.push_back(w.title);
    auto orb = std::ranges::find(titles, "Nimbrett待办 · 悬浮入口");
    ASSERT_NE(orb, titles.end()) << app.error_text();
    shown.erase(shown.begin() + (orb - titles.begin()));
    titles.erase(orb);
    ASSERT_EQ(titles, (std::vector<std::string>{"Nimbrett待办", "W-project", "W-note", "W-list-1", "W-list-2"}))
        << app.error_text();

    struct Geometry {
        int x, y, width, height;
        bool operator==(const Geometry&) const = default;
    };
    // The windows open at their stored geometry; once its page has read the
    // record it sets its minimum size (380 high unfolded, 72 folded), which
    // raises a lower stored height. What counts is where they settle.
    const std::map<std::string, Geometry> settled{
        {"W-project", {1200, 150, 500, 380}},
        {"W-note", {200, 600, 380, 72}},
        {"W-list-1", {200, 150, 400, 380}},
        {"W-list-2", {700, 150, 380, 380}},
    };
    auto all_settled = [&] {
        return std::ranges::all_of(shown, [&](const ClientWindow& w) {
            auto it = settled.find(w.title);
            return it == settled.end() || it->second == Geometry{w.x, w.y, w.width, w.height};
        });
    };
    for (int i = 0; i < 100 && !all_settled(); ++i) {
        std::this_thread::sleep_for(100ms);
        shown = ours();
        std::erase_if(shown, [](const ClientWindow& w) { return w.title == "Nimbrett待办 · 悬浮入口"; });
    }
    for (const auto& w : shown) {
        EXPECT_EQ(w.depth, 32) << w.title;
        EXPECT_EQ(e2e::frame_size(w.id), std::make_pair(w.width, w.height)) << w.title << ": undecorated";
        // Openbox says "every workspace" with the all-desktops number alone,
        // without the sticky state.
        EXPECT_EQ(w.desktop, "4294967295") << w.title << ": on every workspace";
        for (const char* state : {"_NET_WM_STATE_BELOW", "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER"})
            EXPECT_NE(w.state.find(state), std::string::npos) << w.title << " lacks " << state << ": " << w.state;
        if (auto it = settled.find(w.title); it != settled.end()) {
            EXPECT_EQ(w.x, it->second.x) << w.title;
            EXPECT_EQ(w.y, it->second.y) << w.title;
            EXPECT_EQ(w.width, it->second.width) << w.title;
            EXPECT_EQ(w.height, it->second.height) << w.title;
        }
    }
    EXPECT_EQ(app.error_text().find("恢复失败"), std::string::npos) << app.error_text();

    app.signal(SIGTERM);
    EXPECT_EQ(app.wait_exit(15s), 0) << app.error_text();
}

TEST(Widgets, AStoreThatCannotOpenFailsEachRestoreOnItsOwnLineAndStartGoesOn) {
    test_support::TempDir home;
    // A folder where the database file belongs: nothing can open it.
    std::filesystem::create_directories(e2e::data_folder(home.path()) / storage::DATABASE_FILE_NAME);
    Child app({QV_APP_EXECUTABLE}, e2e::private_session(home.path()));
    std::string err;
    for (int i = 0; i < 150 && err.find("Nimbrett待办待办组件恢复失败：") == std::string::npos; ++i) {
        std::this_thread::sleep_for(100ms);
        err = app.error_text();
    }
    auto projects = err.find("Nimbrett待办项目组件恢复失败："), notes = err.find("Nimbrett待办笔记组件恢复失败："),
         todos = err.find("Nimbrett待办待办组件恢复失败：");
    ASSERT_NE(todos, std::string::npos) << err;
    EXPECT_LT(projects, notes) << err;
    EXPECT_LT(notes, todos) << err;
    // Main is shown before the restores run; the window manager maps it a
    // moment later, so give it that moment.
    bool main_visible = false;
    for (int i = 0; i < 50 && !main_visible; ++i) {
        main_visible = !capture({"/usr/bin/xdotool", "search", "--onlyvisible", "--name", "^Nimbrett待办$"}).empty();
        if (!main_visible) std::this_thread::sleep_for(100ms);
    }
    EXPECT_TRUE(main_visible) << "main is shown although every restore failed";
    app.signal(SIGTERM);
    EXPECT_EQ(app.wait_exit(15s), 0) << app.error_text();
}
