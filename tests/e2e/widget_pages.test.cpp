// The widget pages in the running application: real input through xdotool,
// the pages observed through the test-mode page hook, the results read back
// from the database and the window manager.
#include <sqlite3.h>

#include <csignal>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../shell_gtk/child.h"
#include "desktop.h"
#include "page_points.h"
#include "data/data.h"
#include "support/fake_app.h"
#include "support/page_hook.h"

namespace {

using namespace shell_test;
using Json = nlohmann::json;

using e2e::query;
using e2e::xdotool;

// Asks again until the answer is `wanted` or the time is up; answers the last.
std::optional<std::string> query_until(const std::filesystem::path& dir, const std::string& sql,
                                       const std::string& wanted, std::chrono::milliseconds timeout = 10s) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    auto got = query(dir, sql);
    while (got != wanted && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(100ms);
        got = query(dir, sql);
    }
    return got;
}

using e2e::Point;

class WidgetPages : public ::testing::Test {
protected:
    // Two to-do widgets side by side, 100 px apart.
    void SetUp() override {
        {
            auto db = e2e::open_store(dir_.path());
            ASSERT_TRUE(db) << db.error();
            auto make = [&](const std::string& assignments) {
                return e2e::add_component(*db, &data::create_todo_record, assignments);
            };
            left_ = make("title = 'W-left', position_x = 200, position_y = 150, width = 400, height = 400");
            right_ = make("title = 'W-right', position_x = 700, position_y = 150, width = 380, height = 400");
        }
        app_ = e2e::start_in_test_mode(dir_.path());
        for (auto* label : {&left_, &right_}) {
            *label = "todo-" + *label;
            auto loaded = hook_.wait_for(*label, "return !!document.querySelector('.todo-widget .drag-handle');", 60s);
            ASSERT_TRUE(loaded) << *label << ": " << loaded.error() << "\n" << app_->error_text();
        }
        // A widget is shown once its page has drawn, which may come after
        // its document is ready.
        for (const char* title : {"W-left", "W-right"})
            ASSERT_FALSE(e2e::window_named(title).empty()) << title << " is not shown\n" << app_->error_text();
    }
    void TearDown() override {
        app_->signal(SIGTERM);
        EXPECT_EQ(app_->wait_exit(20s), 0) << app_->error_text();
    }

    // The screen point at the centre of the first element `selector` finds.
    Point point_of(const std::string& label, const std::string& selector) {
        return point_of_element(label, "document.querySelector(" + Json(selector).dump() + ")");
    }
    // The same for the element a script expression answers.
    Point point_of_element(const std::string& label, const std::string& element) {
        return e2e::point_of(hook_, label, element);
    }

    // The query of a widget's stored place, as "x,y".
    static std::string stored_place(const std::string& label) {
        return "SELECT CAST(position_x AS INTEGER) || ',' || CAST(position_y AS INTEGER) FROM components "
               "WHERE id = '" + label.substr(5) + "'";
    }
    // The held pointer goes left from `from` in steps of 10 px, `first` to
    // `last`, 50 ms apart, as a hand drags.
    static void step_left(Point from, int first, int last) {
        for (int step = first; step <= last; ++step) {
            std::this_thread::sleep_for(50ms);
            xdotool({"mousemove", std::to_string(from.x - 10 * step), std::to_string(from.y)});
        }
    }

    Json outer(const std::string& label) {
        auto value = hook_.eval(label, "const l = {label: window.__QV_SHELL__.label};"
                                       "const [p, s] = await Promise.all(["
                                       " window.__QV_SHELL__.invoke('plugin:window|outer_position', l),"
                                       " window.__QV_SHELL__.invoke('plugin:window|outer_size', l)]);"
                                       "return {x: p.x, y: p.y, width: s.width, height: s.height};");
        EXPECT_TRUE(value) << value.error();
        return value ? *value : Json();
    }

    // The pointer goes there first: the widget's tools show while it is inside.
    void click(Point at, const char* button = "1") {
        xdotool({"mousemove", std::to_string(at.x), std::to_string(at.y)});
        std::this_thread::sleep_for(300ms);
        xdotool({"click", button});
    }

    // Adds a task through the widget's add button and answers once its
    // editor has the keyboard.
    void start_new_task(const std::string& label) {
        click(point_of(label, "[aria-label='新增']"));
        auto editing = hook_.wait_for(label, "return !!document.activeElement?.closest('.task-input');");
        ASSERT_TRUE(editing) << editing.error();
    }

    std::string sql_of_task(const std::string& label, const std::string& column) {
        return "SELECT " + column + " FROM tasks WHERE component_id = '" + label.substr(5) + "' AND content <> '' "
               "ORDER BY created_at DESC, rowid DESC LIMIT 1";
    }

    test_support::TempDir dir_;
    test_support::PageHook hook_{dir_.path()};
    std::unique_ptr<Child> app_;
    std::string left_, right_;
};

TEST_F(WidgetPages, ATaskTypedIntoTheWidgetIsSavedWithItsHardBreak) {
    start_new_task(left_);
    xdotool({"type", "--delay", "40", "买牛奶 milk"});
    xdotool({"key", "Return"});
    EXPECT_EQ(query_until(dir_.path(), sql_of_task(left_, "content"), "买牛奶 milk"), "买牛奶 milk");
    // Enter on a saved task opens a fresh one below; Escape takes it away.
    auto fresh = hook_.wait_for(left_, "return !!document.activeElement?.closest('.task-input');");
    ASSERT_TRUE(fresh) << fresh.error();
    xdotool({"key", "Escape"});
    EXPECT_EQ(query_until(dir_.path(), "SELECT COUNT(*) FROM tasks WHERE component_id = '" + left_.substr(5) + "'", "1"),
              "1");
    // Its editor goes with it.
    auto closed = hook_.wait_for(left_, "return !document.querySelector('.task-input');");
    EXPECT_TRUE(closed) << closed.error();

    start_new_task(left_);
    xdotool({"type", "--delay", "40", "first"});
    xdotool({"key", "shift+Return"});
    xdotool({"type", "--delay", "40", "second"});
    xdotool({"key", "Return"});
    EXPECT_EQ(query_until(dir_.path(), sql_of_task(left_, "content"), "first\nsecond"), "first\nsecond");
    auto id = query(dir_.path(), sql_of_task(left_, "id"));
    ASSERT_TRUE(id);
    auto document = query(dir_.path(), "SELECT document_json FROM text_formats WHERE owner_id = '" + *id + "'");
    ASSERT_TRUE(document);
    EXPECT_NE(document->find("hardBreak"), std::string::npos) << *document;
}

TEST_F(WidgetPages, AWidgetDroppedTenPixelsFromASiblingEndsTouchingItWhereItIsStored) {
    Point handle = point_of(right_, ".drag-handle");
    xdotool({"mousemove", std::to_string(handle.x), std::to_string(handle.y)});
    // The pointer rests on the grip a moment before the press, as a hand's
    // does: under mutter a press that comes with the pointer, a moment after
    // the window was mapped, may never start the drag.
    std::this_thread::sleep_for(300ms);
    xdotool({"mousedown", "1"});
    // The window manager's move starts once the page has asked for it; from
    // then on it follows the pointer from where the press was.
    std::this_thread::sleep_for(1500ms);
    step_left(handle, 1, 9);
    std::this_thread::sleep_for(100ms);
    xdotool({"mouseup", "1"});
    // 700 - 90 = 610 is 10 from the left widget's right edge at 600.
    const std::string stored = stored_place(right_);
    EXPECT_EQ(query_until(dir_.path(), stored, "600,150"), "600,150");
    Json geometry = outer(right_);
    EXPECT_EQ(geometry["x"], 600) << geometry;
    EXPECT_EQ(geometry["y"], 150) << geometry;
}

// The drop as a hand makes it: the press on the header between a short
// title and the tools, the pointer held still a moment before the button
// comes up (the window manager's own move runs all the while, and it ignores
// the page's moves), and the release 10 px beside the sibling.
TEST_F(WidgetPages, AWidgetDraggedByItsHeaderAndHeldStillBeforeTheDropEndsTouchingItsSiblingWhereItIsStored) {
    auto beside_title = hook_.wait_for(right_, "const h1 = document.querySelector('.todo-title h1');"
                                               "const tools = document.querySelector('.todo-tools');"
                                               "if (!h1 || !tools) return null;"
                                               "const text = document.createRange();"
                                               "text.selectNodeContents(h1);"
                                               "const left = text.getBoundingClientRect().right;"
                                               "const right = tools.getBoundingClientRect().left;"
                                               "const p = await window.__QV_SHELL__.invoke('plugin:window|inner_position',"
                                               " {label: window.__QV_SHELL__.label});"
                                               "const s = window.devicePixelRatio;"
                                               "const y = (h1.getBoundingClientRect().top + h1.getBoundingClientRect().bottom) / 2;"
                                               "return right - left < 40 ? null"
                                               " : {x: Math.round(p.x + (left + right) / 2 * s), y: Math.round(p.y + y * s)};");
    ASSERT_TRUE(beside_title) << beside_title.error();
    Point grip{(*beside_title)["x"].get<int>(), (*beside_title)["y"].get<int>()};
    xdotool({"mousemove", std::to_string(grip.x), std::to_string(grip.y)});
    std::this_thread::sleep_for(300ms);
    xdotool({"mousedown", "1"});
    std::this_thread::sleep_for(1500ms);
    step_left(grip, 1, 9);
    std::this_thread::sleep_for(400ms);
    xdotool({"mouseup", "1"});
    const std::string stored = stored_place(right_);
    EXPECT_EQ(query_until(dir_.path(), stored, "600,150"), "600,150");
    EXPECT_TRUE(e2e::eventually([&] { return outer(right_)["x"] == 600; }, 3s)) << outer(right_);
    // Nothing moves it afterwards: what is stored is what shows.
    std::this_thread::sleep_for(600ms);
    Json geometry = outer(right_);
    EXPECT_EQ(geometry["x"], 600) << geometry;
    EXPECT_EQ(geometry["y"], 150) << geometry;
    EXPECT_EQ(query(dir_.path(), stored), "600,150");
}

// A page too busy to take the press at once (its web process held still):
// the pointer is half-way to the drop before the page asks for the drag,
// and the widget still ends where the hand let go, snapped to its sibling.
// Elsewhere the window manager's move begins where the pointer is when it
// is asked for; the window that follows the pointer itself (GNOME on
// Wayland) keeps the point that was pressed.
TEST_F(WidgetPages, AWidgetWhosePageTakesThePressLateStillEndsWhereItWasDropped) {
    if (!std::getenv("WAYLAND_DISPLAY") || !std::getenv("XDG_CURRENT_DESKTOP") ||
        !std::strstr(std::getenv("XDG_CURRENT_DESKTOP"), "GNOME"))
        GTEST_SKIP() << "the window manager's move starts where it is asked for";
    Point handle = point_of(right_, ".drag-handle");
    xdotool({"mousemove", std::to_string(handle.x), std::to_string(handle.y)});
    std::this_thread::sleep_for(300ms);
    auto pages = web_processes(app_->pid());
    ASSERT_FALSE(pages.empty());
    for (int pid : pages) ::kill(pid, SIGSTOP);
    xdotool({"mousedown", "1"});
    step_left(handle, 1, 5);
    for (int pid : pages) ::kill(pid, SIGCONT);
    std::this_thread::sleep_for(1500ms);
    step_left(handle, 6, 9);
    std::this_thread::sleep_for(100ms);
    xdotool({"mouseup", "1"});
    const std::string stored = stored_place(right_);
    EXPECT_EQ(query_until(dir_.path(), stored, "600,150"), "600,150");
    EXPECT_TRUE(e2e::eventually([&] { return outer(right_)["x"] == 600; }, 3s)) << outer(right_);
}

TEST_F(WidgetPages, FoldingShrinksTheWindowToItsHeaderAndUnfoldingGivesTheHeightBack) {
    const std::string collapsed = "SELECT collapsed FROM components WHERE id = '" + left_.substr(5) + "'";
    auto height_becomes = [&](int wanted) {
        Json geometry;
        for (int i = 0; i < 100; ++i) {
            geometry = outer(left_);
            if (geometry["height"] == wanted) break;
            std::this_thread::sleep_for(100ms);
        }
        return geometry["height"];
    };
    click(point_of(left_, "[aria-label='折叠或展开']"));
    EXPECT_EQ(height_becomes(72), 72);
    EXPECT_EQ(query_until(dir_.path(), collapsed, "1"), "1");
    EXPECT_TRUE(hook_.wait_for(left_, "return !document.querySelector('.widget-content');"));

    click(point_of(left_, "[aria-label='折叠或展开']"));
    EXPECT_EQ(height_becomes(400), 400);
    EXPECT_EQ(query_until(dir_.path(), collapsed, "0"), "0");
    EXPECT_EQ(outer(left_)["width"], 400);
}

// The content fades in through a registered custom property: an engine that
// only swapped its value at the midpoint would show no fade at all.
TEST_F(WidgetPages, TheContentFadesInAsItUnfolds) {
    auto opacities = hook_.eval(left_, "const content = document.querySelector('.widget-content');"
                                       "const unfold = content.getAnimations().find((a) => a.animationName === 'fesk-unfold');"
                                       "if (!unfold) return null;"
                                       "const at = (ms) => { unfold.currentTime = ms;"
                                       " return parseFloat(getComputedStyle(content).opacity); };"
                                       "unfold.pause();"
                                       "const seen = [at(0), at(20), at(100)];"
                                       "unfold.finish();"
                                       "return [...seen, parseFloat(getComputedStyle(content).opacity)];");
    ASSERT_TRUE(opacities) << opacities.error();
    ASSERT_TRUE(opacities->is_array()) << "no unfold animation on the widget content: " << opacities->dump();
    const auto& seen = *opacities;
    EXPECT_EQ(seen[0], 0.0);
    EXPECT_GT(seen[1].get<double>(), 0.0);
    EXPECT_LT(seen[1].get<double>(), seen[2].get<double>());
    EXPECT_LT(seen[2].get<double>(), 1.0);
    EXPECT_EQ(seen[3], 1.0);
}

TEST_F(WidgetPages, TheSettingsCloseWhenTheWindowLosesTheFocusButNotToTheColourChooser) {
    const std::string settings_open = "return !!document.querySelector('[role=dialog][aria-label=\"组件设置\"]');";
    // The chooser is the one shown window of the application that is none of its own.
    static constexpr std::string_view LAUNCHER_TITLE = "Nimbrett待办 · 悬浮入口";
    auto chooser_shown = [] {
        std::string names = capture({"/usr/bin/xdotool", "search", "--onlyvisible", "--classname", "quorvan_fesk",
                                     "getwindowname", "%@"});
        std::istringstream lines(names);
        for (std::string name; std::getline(lines, name);)
            if (name != "Nimbrett待办" && name != "W-left" && name != "W-right" && name != "Nimbrett待办组件菜单" &&
                name != LAUNCHER_TITLE)
                return true;
        return false;
    };
    click(point_of(left_, "[aria-label='组件设置']"));
    ASSERT_TRUE(hook_.wait_for(left_, settings_open));
    // Where the field is once the popover has come in.
    std::this_thread::sleep_for(600ms);
    ASSERT_FALSE(chooser_shown());
    // Under load a press now and then only focuses the field: press again.
    for (int press = 0; press < 2 && !chooser_shown(); ++press) {
        click(point_of(left_, "input[type=color]"));
        for (int i = 0; i < 50 && !chooser_shown(); ++i) std::this_thread::sleep_for(100ms);
    }
    ASSERT_TRUE(chooser_shown()) << "the colour chooser did not open";
    std::this_thread::sleep_for(700ms);
    EXPECT_TRUE(chooser_shown()) << "the chooser closed again";
    EXPECT_EQ(hook_.eval(left_, settings_open).value_or(false), true);

    xdotool({"key", "Escape"}); // the chooser's own cancel
    for (int i = 0; i < 50 && chooser_shown(); ++i) std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(hook_.wait_for(left_, settings_open));
    click(point_of(right_, ".widget-content"));
    EXPECT_TRUE(hook_.wait_for(left_, "return !document.querySelector('[role=dialog][aria-label=\"组件设置\"]');"));
}

TEST_F(WidgetPages, TheContextMenuOpensBesideThePointerWithTheKeyboardAndItsActionReachesTheOwner) {
    Point at = point_of(left_, ".widget-content");
    click(at, "3");
    auto shown = hook_.wait_for("component-context-menu",
                                "return document.querySelector('[data-presented=true]') ? 1 : 0;");
    ASSERT_TRUE(shown) << shown.error() << "\n" << app_->error_text();
    // Its list has the keyboard: arrow keys move through the entries at once.
    auto keyboard = hook_.wait_for("component-context-menu", "return !!document.activeElement?.matches('.context-menu');", 3s);
    EXPECT_TRUE(keyboard) << keyboard.error();
    // The list's corner is the click point; the window reaches past it.
    Point settings = point_of_element("component-context-menu",
                                      "[...document.querySelectorAll('.context-menu > button')]"
                                      ".find((b) => b.textContent.includes('当前组件设置'))");
    // The menu point is the click, kept far enough from the widget's right
    // and bottom edges for the menu (210 × 320) and 6 px from its left and top.
    Json menu = outer("component-context-menu");
    Json owner = outer(left_);
    int ox = owner["x"].get<int>(), oy = owner["y"].get<int>();
    int expected_x = ox + std::max(6, std::min(at.x - ox, owner["width"].get<int>() - 210));
    int expected_y = oy + std::max(6, std::min(at.y - oy, owner["height"].get<int>() - 320));
    EXPECT_LE(std::abs(menu["x"].get<int>() + 8 - expected_x), 2) << menu << " " << owner;
    EXPECT_LE(std::abs(menu["y"].get<int>() + 8 - expected_y), 2) << menu << " " << owner;
    click(settings);
    auto opened = hook_.wait_for(left_, "return !!document.querySelector('[role=dialog][aria-label=\"组件设置\"]');");
    EXPECT_TRUE(opened) << opened.error();
}

TEST_F(WidgetPages, TheSurfaceHookMeasuresARotatedAndScaledGlassElement) {
    // The native glass is not asked here: the page's reports are read off
    // its channel on their way out.
    auto reports = hook_.wait_for("component-context-menu",
                                  "const channel = window.webkit.messageHandlers.qvShell;"
                                  "if (!window.__reports) {"
                                  "  window.__reports = [];"
                                  "  const post = channel.postMessage.bind(channel);"
                                  "  channel.postMessage = (text) => {"
                                  "    const message = JSON.parse(text);"
                                  "    if (message.cmd === 'set_surface_regions') window.__reports.push(message.args);"
                                  "    return post(text);"
                                  "  };"
                                  "  document.body.insertAdjacentHTML('beforeend', '<div class=\"context-menu\" "
                                  "style=\"position:fixed;left:150px;top:150px;width:50px;height:20px;"
                                  "transform:rotate(30deg) scale(2)\"></div>');"
                                  "  window.__QV_SHELL__.dispatch({event: 'surface-material-changed', payload:"
                                  "   {componentId: null, glass: true, light: false, opacity: 0.5, revision: 1000}});"
                                  "}"
                                  "const found = window.__reports.flatMap((r) => r.regions)"
                                  "  .filter((r) => Math.abs(r.shapeWidth - 100) < 0.5);"
                                  "return found.length ? found[0] : null;");
    ASSERT_TRUE(reports) << reports.error();
    EXPECT_NEAR((*reports)["rotation"].get<double>(), 30, 0.01) << *reports;
    EXPECT_NEAR((*reports)["shapeHeight"].get<double>(), 40, 0.01) << *reports;
    // The bounding box of the turned shape, wider than the shape itself.
    EXPECT_GT((*reports)["width"].get<double>(), 100) << *reports;
}

} // namespace
