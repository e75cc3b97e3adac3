// Outside clicks on the real desktop (Xvfb + openbox): presses made through
// XTest, on a probe running the real shell, its outside-click watcher and
// the real command, with pages that register as a panel page does.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <sstream>

#include "shell_gtk/child.h"
#include "support/fake_app.h"

namespace {

using namespace shell_test;

struct Geometry {
    int x = 0, y = 0, width = 0, height = 0;
};

// Once the window manager has mapped it.
std::optional<Geometry> geometry(const std::string& id) {
    for (int i = 0; i < 100; ++i) {
        if (capture({"/usr/bin/xwininfo", "-id", id}).find("IsViewable") != std::string::npos) {
            std::map<std::string, int> v;
            std::istringstream out(capture({"/usr/bin/xdotool", "getwindowgeometry", "--shell", id}));
            for (std::string line; std::getline(out, line);)
                if (auto eq = line.find('='); eq != std::string::npos) v[line.substr(0, eq)] = std::atoi(line.c_str() + eq + 1);
            return Geometry{v["X"], v["Y"], v["WIDTH"], v["HEIGHT"]};
        }
        std::this_thread::sleep_for(50ms);
    }
    return std::nullopt;
}

// The server takes XTest's motion and press in order: the press lands where
// the pointer went.
void press(int x, int y, int button = 1) {
    xdotool({"mousemove", std::to_string(x), std::to_string(y), "click", std::to_string(button)});
}

void press_inside(const Geometry& g, int button = 1) { press(g.x + g.width / 2, g.y + g.height / 2, button); }

// A press on the bare desktop, far from every window the tests open.
void press_desktop() { press(1850, 1030); }

// What a panel page does: listen for the event, then register.
constexpr const char* ARM =
    "(() => { const s = window.__QV_SHELL__; if (!s || window.__armed) return; window.__armed = true;"
    " s.subscribe('panel-outside-click', (e) => s.invoke('report', {outside: e.payload}))"
    " .then(() => s.invoke('register_panel_dismiss', {}))"
    " .then(() => s.invoke('report', {registered: true}), (e) => s.invoke('report', {refused: String(e)})); })()";

class OutsideClicks : public ::testing::Test {
protected:
    void SetUp() override {
        probe_ = std::make_unique<Child>(std::vector<std::string>{QV_DISMISS_PROBE},
                                         std::map<std::string, std::string>{{"QUOR_VAN_TEST_DATA_DIR", dir_.path().string()}});
        ASSERT_TRUE(probe_->wait_prefix("ready")) << probe_->error_text();
    }
    void TearDown() override {
        if (HasFailure()) std::cerr << probe_->error_text();
    }

    // Opens a shown window and answers its geometry on the desktop.
    Geometry open(const std::string& label, int x, int y, int width = 300, int height = 200, bool sticky = false) {
        probe_->send("open " + label + " " + std::to_string(x) + " " + std::to_string(y) + " " +
                     std::to_string(width) + " " + std::to_string(height) + (sticky ? " sticky" : ""));
        auto opened = probe_->wait_prefix("opened " + label + " ");
        EXPECT_TRUE(opened) << label;
        if (!opened) return {};
        ids_[label] = opened->substr(opened->rfind(' ') + 1);
        auto g = geometry(ids_[label]);
        EXPECT_TRUE(g) << label << " never showed";
        return g.value_or(Geometry{});
    }

    // "registered" or the refusal's text, as the page saw it.
    std::string arm(const std::string& label) {
        for (int i = 0; i < 100; ++i) {
            probe_->send("eval " + label + " " + ARM);
            auto said = probe_->wait_line(
                [&](const std::string& l) {
                    return l.starts_with("report " + label + " ") &&
                           (l.find("registered") != std::string::npos || l.find("refused") != std::string::npos);
                },
                200ms);
            if (said) {
                if (said->find("registered") != std::string::npos) return "registered";
                auto at = said->find("\"refused\":\"");
                return at == std::string::npos ? *said : said->substr(at + 11, said->rfind('"') - at - 11);
            }
        }
        return "the page never answered";
    }

    bool watching() {
        probe_->send("watching");
        auto said = probe_->wait_prefix("watching ");
        return said && *said == "watching yes";
    }
    // The registration reaches the bridge after the command answers.
    bool wait_watching(bool wanted) {
        for (int i = 0; i < 50; ++i) {
            if (watching() == wanted) return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }

    // The labels of the panels that got an outside click within `within`.
    std::vector<std::string> outside_clicks(std::chrono::milliseconds within = 800ms) {
        std::vector<std::string> labels;
        auto deadline = std::chrono::steady_clock::now() + within;
        for (;;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return labels;
            auto said = probe_->wait_line([](const std::string& l) { return l.find("{\"outside\":null}") != std::string::npos; },
                                          left);
            if (!said) return labels;
            labels.push_back(said->substr(7, said->find(' ', 7) - 7));
        }
    }

    test_support::TempDir dir_;
    std::unique_ptr<Child> probe_;
    std::map<std::string, std::string> ids_;
};

using Labels = std::vector<std::string>;

TEST_F(OutsideClicks, PressesOnTheDesktopOrAnotherClientDismissOnlyTheFrontMostShowingPanel) {
    Geometry detail = open("vael-detail-settings-a", 700, 100);
    open("todo-list", 100, 100);
    ASSERT_EQ(arm("vael-detail-settings-a"), "registered");
    ASSERT_EQ(arm("todo-list"), "registered");
    ASSERT_TRUE(wait_watching(true));
    xdotool({"windowraise", ids_["todo-list"]});

    Child other({"/usr/bin/xev", "-geometry", "300x200+1200+600", "-name", "another client"}, {});
    auto other_id = capture({"/usr/bin/xdotool", "search", "--sync", "--name", "^another client$"});
    auto other_at = geometry(other_id.substr(0, other_id.find('\n')));
    ASSERT_TRUE(other_at);

    press_desktop();
    EXPECT_EQ(outside_clicks(), Labels{"todo-list"}) << "left press on the desktop";
    for (int button : {3, 2}) {
        press_inside(*other_at, button);
        EXPECT_EQ(outside_clicks(), Labels{"todo-list"}) << "button " << button << " on another client";
    }
    // The detail lies behind the list in the stacking order.
    press_inside(detail);
    EXPECT_EQ(outside_clicks(), Labels{"todo-list"}) << "press on the panel behind";

    // A hidden panel only stops receiving them.
    probe_->send("hide todo-list");
    std::this_thread::sleep_for(300ms);
    press_desktop();
    EXPECT_EQ(outside_clicks(), Labels{"vael-detail-settings-a"});
    probe_->send("show todo-list");
    std::this_thread::sleep_for(300ms);
    xdotool({"windowraise", ids_["todo-list"]});
    press_desktop();
    EXPECT_EQ(outside_clicks(), Labels{"todo-list"});
}

// The detail windows (the calendar among them) show on every workspace,
// which the window manager writes as desktop 0xFFFFFFFF.
TEST_F(OutsideClicks, APanelOnEveryWorkspaceIsDismissedOnEachOfThem) {
    open("vael-detail-calendar-a", 700, 100, 300, 200, true);
    ASSERT_EQ(arm("vael-detail-calendar-a"), "registered");
    ASSERT_TRUE(wait_watching(true));
    press_desktop();
    EXPECT_EQ(outside_clicks(), Labels{"vael-detail-calendar-a"});
    xdotool({"set_num_desktops", "2"});
    xdotool({"set_desktop", "1"});
    // The window manager announces the switch once it has made it.
    bool switched = false;
    for (int i = 0; i < 100 && !switched; ++i) {
        switched = capture({"/usr/bin/xdotool", "get_desktop"}) == "1\n";
        if (!switched) std::this_thread::sleep_for(20ms);
    }
    ASSERT_TRUE(switched) << "the window manager did not switch to the second workspace";
    press_desktop();
    EXPECT_EQ(outside_clicks(), Labels{"vael-detail-calendar-a"}) << "on the second workspace";
    xdotool({"set_desktop", "0"});
    xdotool({"set_num_desktops", "1"});
}

TEST_F(OutsideClicks, APressInsideThePanelOrOnItsChildWindowDoesNotDismissIt) {
    Geometry list = open("todo-list", 100, 100);
    ASSERT_EQ(arm("todo-list"), "registered");
    ASSERT_TRUE(wait_watching(true));
    probe_->send("child todo-list 600 500");
    auto child = probe_->wait_prefix("child ");
    ASSERT_TRUE(child);
    auto child_at = geometry(child->substr(6));
    ASSERT_TRUE(child_at);

    // (A secondary press in the page would open WebKit's context menu, whose
    // closing press is the menu's own.)
    press_inside(list);
    press(list.x + 1, list.y + 1);
    press_inside(*child_at, 3);
    EXPECT_EQ(outside_clicks(), Labels{});
    press_desktop();
    EXPECT_EQ(outside_clicks(), Labels{"todo-list"});
}

TEST_F(OutsideClicks, NothingIsDismissedWhileAMenuTheContextMenuAnInstallOrADialogIsUp) {
    open("todo-list", 100, 100);
    ASSERT_EQ(arm("todo-list"), "registered");
    ASSERT_TRUE(wait_watching(true));

    probe_->send("menu todo-list");
    ASSERT_EQ(probe_->wait_prefix("menu "), "menu up");
    press_desktop(); // closes the menu: the press was the menu's
    EXPECT_EQ(outside_clicks(), Labels{}) << "while a menu was up";
    press_desktop();
    EXPECT_EQ(outside_clicks(), Labels{"todo-list"}) << "after the menu closed";

    open("component-context-menu", 900, 600, 200, 200);
    press_desktop();
    EXPECT_EQ(outside_clicks(), Labels{}) << "while the context menu shows";
    probe_->send("hide component-context-menu");
    std::this_thread::sleep_for(300ms);
    press_desktop();
    EXPECT_EQ(outside_clicks(), Labels{"todo-list"}) << "with the context menu hidden";

    probe_->send("installing 1");
    press_desktop();
    EXPECT_EQ(outside_clicks(), Labels{}) << "while an update installs";
    probe_->send("installing 0");

    probe_->send("dialog");
    std::this_thread::sleep_for(500ms);
    press_desktop();
    EXPECT_EQ(outside_clicks(), Labels{}) << "while a dialog of the shell is open";
}

TEST_F(OutsideClicks, NothingIsDismissedWhileWebKitsColourChooserIsOpen) {
    Geometry list = open("todo-list", 100, 100);
    ASSERT_EQ(arm("todo-list"), "registered");
    ASSERT_TRUE(wait_watching(true));
    // A colour field over the whole page: a press in the panel opens the chooser.
    probe_->send("eval todo-list document.body.insertAdjacentHTML('beforeend', '<input type=color "
                 "style=\"position:fixed;inset:0;width:100%;height:100%;z-index:2147483647\">')");
    std::this_thread::sleep_for(300ms);
    press_inside(list);
    std::string chooser;
    for (int i = 0; i < 50 && chooser.empty(); ++i) {
        chooser = capture({"/usr/bin/xdotool", "search", "--onlyvisible", "--classname", "dismiss_probe"});
        // The chooser is the probe's one visible window besides the list.
        if (std::count(chooser.begin(), chooser.end(), '\n') < 2) chooser.clear();
        std::this_thread::sleep_for(100ms);
    }
    ASSERT_FALSE(chooser.empty()) << "the colour chooser did not open";
    // The shell counts the chooser when GTK reports its dialog mapped, which
    // can come a moment after the X server shows it.
    std::this_thread::sleep_for(300ms);
    press_desktop();
    EXPECT_EQ(outside_clicks(), Labels{});
}

TEST_F(OutsideClicks, OnlyPanelsRegisterAndTheWatcherRunsFromTheFirstRegistrationToTheLastPanelsEnd) {
    open("note-1", 100, 100);
    open("main", 500, 100);
    EXPECT_EQ(arm("note-1"), "此窗口不是临时面板");
    EXPECT_EQ(arm("main"), "此窗口不是临时面板");
    EXPECT_FALSE(watching());

    open("todo-list", 100, 400);
    open("vael-detail-calendar-b", 500, 400);
    ASSERT_EQ(arm("todo-list"), "registered");
    ASSERT_EQ(arm("vael-detail-calendar-b"), "registered");
    ASSERT_TRUE(wait_watching(true));
    probe_->send("destroy todo-list");
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(watching()) << "one panel is left";
    probe_->send("destroy vael-detail-calendar-b");
    EXPECT_TRUE(wait_watching(false));
    press_desktop();
    EXPECT_EQ(outside_clicks(), Labels{});

    open("todo-list", 100, 400);
    ASSERT_EQ(arm("todo-list"), "registered");
    EXPECT_TRUE(wait_watching(true));
    press_desktop();
    EXPECT_EQ(outside_clicks(), Labels{"todo-list"});
}

} // namespace
