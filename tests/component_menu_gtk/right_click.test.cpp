// A real right click on a pinned widget under Xvfb + openbox: the prewarmed
// menu window shows beside the pointer inside the widget's monitor, and the
// result reaches the widget that asked and no other.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include <nlohmann/json.hpp>

#include "../shell_gtk/child.h"
#include "support/fake_app.h"

namespace {

using namespace shell_test;
using Json = nlohmann::json;

constexpr const char* MENU = "component-context-menu";

struct Geometry {
    int x = 0, y = 0, width = 0, height = 0;
    bool visible = false;
    unsigned long xid = 0;
};

struct Probe {
    Probe()
        : child({QV_MENU_PROBE}, {{"QUOR_VAN_TEST_DATA_DIR", dir.path().string()},
                                  {"OWNER_X", "200"},
                                  {"OWNER_Y", "150"},
                                  {"OTHER_X", "1500"},
                                  {"OTHER_Y", "700"}}) {}

    // What `label` reported under `key`, in order.
    std::vector<Json> reports(const std::string& label, const std::string& key) {
        std::vector<Json> out;
        std::string prefix = "report " + label + " ";
        for (const auto& l : child.lines())
            if (l.starts_with(prefix))
                if (auto j = Json::parse(l.substr(prefix.size())); j.contains(key)) out.push_back(j[key]);
        return out;
    }
    // The `n`th report of `label` under `key`, once it has come.
    std::optional<Json> report(const std::string& label, const std::string& key, std::size_t n = 1) {
        for (int i = 0; i < 150; ++i) {
            if (auto got = reports(label, key); got.size() >= n) return got[n - 1];
            std::this_thread::sleep_for(100ms);
        }
        return std::nullopt;
    }
    Geometry geometry(const std::string& label) {
        child.send("geometry " + label);
        auto line = child.wait_prefix("geometry " + label + " ");
        Geometry g;
        if (!line) return g;
        std::istringstream in(line->substr(line->find(label) + label.size()));
        std::string shown;
        in >> g.x >> g.y >> g.width >> g.height >> shown >> g.xid;
        g.visible = shown == "visible";
        return g;
    }
    // The menu's geometry once it shows at `x`, `y`, or as last read: the
    // window manager moves and maps a window a moment after it is asked to,
    // later still under load.
    Geometry menu_shown_at(int x, int y) {
        Geometry g;
        for (int i = 0; i < 50; ++i) {
            g = geometry(MENU);
            if (g.visible && g.x == x && g.y == y &&
                !capture({"/usr/bin/xdotool", "search", "--onlyvisible", "--name", "^Nimbrett待办组件菜单$"}).empty())
                break;
            std::this_thread::sleep_for(100ms);
        }
        return g;
    }
    // Whether the menu window goes within 2 s: a menu that hands the
    // keyboard back to its widget stays mapped until the widget has it
    // (300 ms at most, later on a busy machine), so that no key typed
    // meanwhile reaches a window of the manager's.
    bool menu_goes() {
        for (int i = 0; i < 40; ++i) {
            if (!geometry(MENU).visible) return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }
    void right_click(int x, int y) {
        xdotool({"mousemove", "--sync", std::to_string(x), std::to_string(y), "click", "3"});
    }

    test_support::TempDir dir;
    Child child;
};

// Whether the X input focus comes to `xid` within 2.5 s.
bool focus_reaches(unsigned long xid) {
    for (int i = 0; i < 50; ++i) {
        if (capture({"/usr/bin/xdotool", "getwindowfocus"}) == std::to_string(xid) + "\n") return true;
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

TEST(RightClick, ThePrewarmedMenuShowsBesideThePointerAndAnswersOnlyItsOwner) {
    Probe probe;
    auto xid = probe.child.wait_prefix("menu-xid ");
    ASSERT_TRUE(xid) << probe.child.error_text();
    EXPECT_NE(*xid, "menu-xid 0");
    for (const char* label : {"todo-probe", "note-probe", MENU})
        ASSERT_TRUE(probe.report(label, "armed")) << label << "\n" << probe.child.error_text();

    // A click in the middle of the widget: the list's corner on the pointer.
    Geometry owner = probe.geometry("todo-probe");
    ASSERT_GT(owner.width, 0);
    int px = owner.x + 120, py = owner.y + 90;
    probe.right_click(px, py);
    auto request = probe.report(MENU, "request");
    ASSERT_TRUE(request) << probe.child.error_text();
    EXPECT_EQ((*request)["owner"], "todo-probe");
    EXPECT_EQ((*request)["token"], "todo-probe-1");
    EXPECT_EQ(probe.report("todo-probe", "opened"), Json(true));
    EXPECT_EQ(probe.report(MENU, "ready"), Json(true)) << probe.child.error_text();

    Geometry menu = probe.menu_shown_at(px - 8, py - 8);
    EXPECT_TRUE(menu.visible);
    EXPECT_EQ(menu.x, px - 8);
    EXPECT_EQ(menu.y, py - 8);
    EXPECT_EQ(menu.width, 424);
    EXPECT_EQ(menu.height, 460);
    EXPECT_FALSE(capture({"/usr/bin/xdotool", "search", "--onlyvisible", "--name", "^Nimbrett待办组件菜单$"}).empty());
    // Above its owner, on every workspace and out of the taskbar as the
    // owner is, never kept below, and no transient of the sticky owner, which
    // some managers would take off the other workspaces with it. The
    // managers state "every workspace" as the desktop number 0xFFFFFFFF.
    std::string hints = capture({"/usr/bin/xprop", "-id", std::to_string(menu.xid), "WM_TRANSIENT_FOR", "_NET_WM_STATE", "_NET_WM_DESKTOP"});
    EXPECT_NE(hints.find("WM_TRANSIENT_FOR:  not found"), std::string::npos) << hints;
    for (const char* state : {"_NET_WM_STATE_ABOVE", "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_DESKTOP(CARDINAL) = 4294967295"})
        EXPECT_NE(hints.find(state), std::string::npos) << state << "\n" << hints;
    EXPECT_EQ(hints.find("_NET_WM_STATE_BELOW"), std::string::npos) << hints;

    // A click near the screen's corner, on the other widget: the first menu
    // ends as a dismissal, the new one is pushed back inside the monitor.
    Geometry other = probe.geometry("note-probe");
    probe.right_click(other.x + other.width - 20, other.y + other.height - 10);
    EXPECT_EQ(probe.report(MENU, "ready", 2), Json(true)) << probe.child.error_text();
    // Inside the work area: a desktop's panel along the bottom edge keeps
    // it above.
    int right = 1920, bottom = 1080;
    {
        std::string area = capture({"/usr/bin/xprop", "-root", "_NET_WORKAREA"});
        std::istringstream numbers(area.substr(std::min(area.find('='), area.size() - 1) + 1));
        int x = 0, y = 0, w = 0, h = 0;
        char comma = 0;
        if (numbers >> x >> comma >> y >> comma >> w >> comma >> h && w > 0 && h > 0) {
            right = std::min(right, x + w);
            bottom = std::min(bottom, y + h);
        }
    }
    menu = probe.menu_shown_at(right - 424, bottom - 460);
    EXPECT_TRUE(menu.visible);
    EXPECT_EQ(menu.x, right - 424);
    EXPECT_EQ(menu.y, bottom - 460);

    // The shown menu has the keyboard.
    EXPECT_TRUE(focus_reaches(menu.xid));
    probe.child.send(std::string("eval ") + MENU + " window.__finish('toggle-components')");
    EXPECT_EQ(probe.report("note-probe", "result"),
              (Json{{"token", "note-probe-1"}, {"action", "toggle-components"}}))
        << probe.child.error_text();
    EXPECT_TRUE(probe.menu_goes());
    // A chosen action that opens no window of its own hands the keys back
    // to the widget (one that does leaves them to that window).
    EXPECT_TRUE(focus_reaches(other.xid));

    // Both owners are still on every workspace once their menus are gone.
    for (unsigned long id : {owner.xid, other.xid})
        EXPECT_NE(capture({"/usr/bin/xprop", "-id", std::to_string(id), "_NET_WM_DESKTOP"}).find("= 4294967295"),
                  std::string::npos)
            << id;

    EXPECT_EQ(probe.reports("todo-probe", "result"),
              std::vector<Json>{(Json{{"token", "todo-probe-1"}, {"action", "dismiss"}})});
    EXPECT_EQ(probe.reports("note-probe", "result").size(), 1u);
    EXPECT_EQ(probe.child.error_text().find("[component-menu]"), std::string::npos) << probe.child.error_text();
}

} // namespace
