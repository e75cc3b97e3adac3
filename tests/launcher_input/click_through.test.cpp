// The launcher's box on GNOME's compositor and inside the desktop shells: a
// press outside the orb or its open fan reaches the program's window below,
// at every state of the launcher, and a press on the orb is the launcher's.
// Under mutter the presses come from the compositor's own pointer (its
// remote desktop): an XTEST press would be delivered by XWayland by its own
// shapes, whatever the compositor does with the window's input region.
#include <gio/gio.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "../e2e/desktop.h"
#include "../shell_gtk/child.h"
#include "support/fake_app.h"
#include "support/page_hook.h"

namespace {

using namespace shell_test;
using namespace std::chrono_literals;

constexpr const char* LAUNCHER = "vael-launcher";
// The orb's centre in the box is 380, 260; the box's top left corner is
// empty at every state.
constexpr double EMPTY_X = 20, EMPTY_Y = 20, ORB_X = 380, ORB_Y = 260;

// The user's pointer, moved in screen (logical) pixels: inside a desktop
// shell the run's input tool (QV_INPUT), else the bare compositor's own.
class Pointer {
public:
    Pointer() {
        if (const char* tool = std::getenv("QV_INPUT"); tool && *tool) {
            tool_ = tool;
            return;
        }
        bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        GVariant* made = call("/org/gnome/Mutter/RemoteDesktop", "org.gnome.Mutter.RemoteDesktop", "CreateSession",
                              nullptr);
        if (!made) return;
        const gchar* path = nullptr;
        g_variant_get(made, "(&o)", &path);
        session_ = path;
        g_variant_unref(made);
        if (GVariant* started = call(session_.c_str(), SESSION, "Start", nullptr)) g_variant_unref(started);
        else session_.clear();
    }
    ~Pointer() {
        if (!session_.empty())
            if (GVariant* stopped = call(session_.c_str(), SESSION, "Stop", nullptr)) g_variant_unref(stopped);
        if (bus_) g_object_unref(bus_);
    }
    [[nodiscard]] bool ready() const { return !tool_.empty() || !session_.empty(); }

    void move(int x, int y) {
        if (!tool_.empty()) return e2e::xdotool({"mousemove", std::to_string(x), std::to_string(y)});
        // Relative motion only (absolute needs a screen-cast stream): first
        // into the top left corner, where the pointer stops, then out.
        relative(-10000, -10000);
        relative(x, y);
    }
    // A press at x, y dragged `by` pixels down in ten steps. The run's input
    // tool makes it in one command line: the button is held by the tool's
    // own device, which goes with it.
    void drag(int x, int y, int by) {
        if (!tool_.empty()) {
            std::vector<std::string> line{"mousemove", std::to_string(x), std::to_string(y), "sleep", "0.2",
                                          "mousedown", "1"};
            for (int step = 1; step <= 10; ++step)
                line.insert(line.end(), {"mousemove", std::to_string(x), std::to_string(y + step * by / 10), "sleep",
                                         "0.03"});
            line.insert(line.end(), {"mouseup", "1"});
            return e2e::xdotool(std::move(line));
        }
        move(x, y);
        std::this_thread::sleep_for(200ms);
        button(true);
        for (int step = 1; step <= 10; ++step) {
            move(x, y + step * by / 10);
            std::this_thread::sleep_for(30ms);
        }
        button(false);
    }
    // The run's input tool makes the move and the click in one command
    // line: a pointer of its own starts where the X server last saw one,
    // which is not where it left the pointer over a Wayland-native window.
    void click(int x, int y) {
        if (!tool_.empty())
            return e2e::xdotool({"mousemove", std::to_string(x), std::to_string(y), "sleep", "0.15", "click", "1"});
        move(x, y);
        std::this_thread::sleep_for(150ms);
        button(true);
        button(false);
    }

private:
    static constexpr const char* SESSION = "org.gnome.Mutter.RemoteDesktop.Session";
    GVariant* call(const char* path, const char* interface, const char* method, GVariant* parameters) {
        return g_dbus_connection_call_sync(bus_, "org.gnome.Mutter.RemoteDesktop", path, interface, method, parameters,
                                           nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    }
    void button(bool down) {
        constexpr int BTN_LEFT = 0x110;
        if (GVariant* done = call(session_.c_str(), SESSION, "NotifyPointerButton",
                                  g_variant_new("(ib)", BTN_LEFT, down ? TRUE : FALSE)))
            g_variant_unref(done);
    }
    void relative(double dx, double dy) {
        if (GVariant* done = call(session_.c_str(), SESSION, "NotifyPointerMotionRelative", g_variant_new("(dd)", dx, dy)))
            g_variant_unref(done);
    }
    std::string tool_;
    std::string session_;
    GDBusConnection* bus_ = nullptr;
};

struct Box {
    int x = 0, y = 0;
    double scale = 1;
    std::pair<int, int> at(double css_x, double css_y) const {
        return {x + int(css_x * scale), y + int(css_y * scale)};
    }
};

std::string app_executable() {
    // The measurement of older builds runs the same table on their executable.
    const char* other = std::getenv("QV_LAUNCHER_APP");
    return other && *other ? other : QV_APP_EXECUTABLE;
}

class ClickThrough : public ::testing::TestWithParam<const char*> {
protected:
    void start(const char* floating) {
        ASSERT_NO_FATAL_FAILURE(e2e::welcomed_store(dir_.path()));
        std::ofstream(dir_.path() / "floating.json") << floating;
        // The program below first, so that the launcher maps over it.
        below_ = std::make_unique<Child>(std::vector<std::string>{QV_BELOW_WINDOW},
                                         std::map<std::string, std::string>{{"GDK_BACKEND", GetParam()}});
        ASSERT_TRUE(below_->wait_prefix("drawn", 20s)) << below_->error_text();
        std::this_thread::sleep_for(500ms);
        app_ = std::make_unique<Child>(std::vector<std::string>{app_executable()},
                                       std::map<std::string, std::string>{{"QUOR_VAN_TEST_DATA_DIR", dir_.path().string()}});
        hook_ = std::make_unique<test_support::PageHook>(dir_.path());
        auto shown = hook_->wait_for(LAUNCHER, "return document.querySelector('.vael-launcher')?.className;", 60s);
        ASSERT_TRUE(shown) << shown.error() << app_->error_text();
        ASSERT_TRUE(hook_->eval(LAUNCHER, "window.__downs = 0; addEventListener('pointerdown', () => window.__downs++, "
                                          "true); return true;"));
        // Its window maps once the restored widgets have drawn; the shape
        // is given with the page's first hit test after that.
        std::this_thread::sleep_for(2s);
        box_ = box();
    }
    void TearDown() override {
        if (app_) {
            app_->signal(SIGTERM);
            EXPECT_EQ(app_->wait_exit(15s), 0) << app_->error_text();
        }
        if (below_) below_->signal(SIGTERM);
    }
    Box box() {
        auto value = hook_->eval(LAUNCHER, "const shell = window.__QV_SHELL__;"
                                           "const at = await shell.invoke('plugin:window|outer_position', {label: shell.label});"
                                           "const scale = await shell.invoke('plugin:window|scale_factor', {label: shell.label});"
                                           "return {x: at.x, y: at.y, scale};");
        if (!value) return {};
        return {value->at("x").get<int>(), value->at("y").get<int>(), value->at("scale").get<double>()};
    }
    // Whether a press at the box's CSS point reached the window below (and
    // not the launcher's page).
    bool reaches_below(double css_x, double css_y) {
        auto [x, y] = box_.at(css_x, css_y);
        int downs = hook_->eval(LAUNCHER, "return window.__downs;").value_or(0).get<int>();
        pointer_.click(x, y);
        bool below = below_->wait_prefix("press ", 2s).has_value();
        std::this_thread::sleep_for(200ms);
        int now = hook_->eval(LAUNCHER, "return window.__downs;").value_or(0).get<int>();
        return below && now == downs;
    }
    // The orb takes the pointer once the page's hit test has seen it over the
    // orb; the pointer jiggles a pixel until the page has.
    bool reaches_orb() {
        auto [x, y] = box_.at(ORB_X, ORB_Y);
        int at = x;
        for (int i = 0; i < 20; ++i) {
            pointer_.move(at = x + i % 2, y);
            if (hook_->wait_for(LAUNCHER, "return document.querySelector('.vael-orb').matches(':hover');", 300ms)) break;
        }
        int downs = hook_->eval(LAUNCHER, "return window.__downs;").value_or(0).get<int>();
        pointer_.click(at, y);
        bool taken = e2e::eventually(
            [&] { return hook_->eval(LAUNCHER, "return window.__downs;").value_or(0).get<int>() > downs; }, 2s);
        return taken && !below_->wait_prefix("press ", 300ms);
    }
    bool fan_open() {
        return hook_->wait_for(LAUNCHER, "return document.querySelector('.vael-launcher').classList.contains('is-open') "
                                         "&& !document.querySelector('.vael-fan').classList.contains('is-animating');",
                               3s)
            .has_value();
    }

    test_support::TempDir dir_;
    Pointer pointer_;
    std::unique_ptr<Child> below_, app_;
    std::unique_ptr<test_support::PageHook> hook_;
    Box box_;
};

} // namespace

TEST_P(ClickThrough, OutsideTheOrbAndItsFanEveryPressReachesTheWindowBelow) {
    ASSERT_TRUE(pointer_.ready()) << "no compositor pointer";
    ASSERT_NO_FATAL_FAILURE(start(R"({"autoHide": false})"));
    EXPECT_TRUE(reaches_below(EMPTY_X, EMPTY_Y)) << "shown";
    EXPECT_TRUE(reaches_below(200, 400)) << "shown, beside the orb";
    EXPECT_TRUE(reaches_orb()) << "the orb";
    ASSERT_TRUE(fan_open()) << app_->error_text();
    EXPECT_TRUE(reaches_below(EMPTY_X, EMPTY_Y)) << "fan open";

    // A drag of the orb down the edge moves the box; its shape goes along.
    auto [x, y] = box_.at(ORB_X, ORB_Y);
    pointer_.click(box_.at(EMPTY_X, EMPTY_Y).first, box_.at(EMPTY_X, EMPTY_Y).second); // closes the fan
    std::this_thread::sleep_for(500ms);
    pointer_.drag(x, y, 120);
    ASSERT_TRUE(e2e::eventually([&] { return box().y != box_.y; }, 5s)) << "the drag did not move the launcher";
    std::this_thread::sleep_for(1s);
    box_ = box();
    EXPECT_TRUE(reaches_below(EMPTY_X, EMPTY_Y)) << "after a drag";
}

TEST_P(ClickThrough, TuckedAwayOnlyTheHandleTakesPresses) {
    ASSERT_TRUE(pointer_.ready()) << "no compositor pointer";
    ASSERT_NO_FATAL_FAILURE(start(R"({"autoHide": true})"));
    ASSERT_TRUE(reaches_below(-400, EMPTY_Y)) << "away from the launcher";
    EXPECT_TRUE(reaches_below(EMPTY_X, EMPTY_Y)) << "tucked";
    EXPECT_TRUE(reaches_below(ORB_X, ORB_Y + 120)) << "tucked, below the handle";
    EXPECT_TRUE(reaches_below(ORB_X, ORB_Y)) << "tucked, where the orb shows when out";
}

INSTANTIATE_TEST_SUITE_P(Below, ClickThrough, ::testing::Values("x11", "wayland"),
                         [](const auto& info) { return std::string(info.param) == "x11" ? "AnX11Window" : "AWaylandWindow"; });
