// Widgets stored on a monitor that is gone: two monitors on one screen, the
// right one removed before a start and given back before the next.
#include <filesystem>
#include <map>

#include <gtest/gtest.h>

#include "../shell_gtk/child.h"
#include "desktop.h"
#include "data/data.h"
#include "storage/storage.h"
#include "support/fake_app.h"
#include "support/page_hook.h"

namespace {

using namespace shell_test;

// The screen's output shown as a monitor of its left half only: the right
// half has no monitor, as when a second one is unplugged. (GDK sees only
// monitors with an output, and this screen has one output.) The screen's
// own monitor again afterwards.
class LeftHalfOnly {
public:
    LeftHalfOnly() { capture({"/usr/bin/xrandr", "--setmonitor", "QV-LEFT", "960/254x1080/286+0+0", "screen"}); }
    ~LeftHalfOnly() { capture({"/usr/bin/xrandr", "--delmonitor", "QV-LEFT"}); }
    LeftHalfOnly(const LeftHalfOnly&) = delete;
    LeftHalfOnly& operator=(const LeftHalfOnly&) = delete;
};

std::string monitors() { return capture({"/usr/bin/xrandr", "--listmonitors"}); }

struct Place {
    int x, y;
    bool operator==(const Place&) const = default;
    friend void PrintTo(const Place& p, std::ostream* out) { *out << "(" << p.x << ", " << p.y << ")"; }
};

class Restore : public ::testing::Test {
protected:
    void SetUp() override {
        if (monitors().find("Monitors: 1") == std::string::npos)
            GTEST_SKIP() << "this display does not start with one monitor";
        test_support::FakeApp app(dir_.path());
        ASSERT_TRUE(storage::initialize(app));
        auto db = storage::open_current_database(app);
        ASSERT_TRUE(db);
        e2e::add_component(*db, &data::create_todo_record, "title = 'M-right', position_x = 1200, position_y = 200");
        e2e::add_component(*db, &data::create_note_record, "title = 'M-far', position_x = -3000, position_y = -2000");
    }

    // Starts the application, waits until both widgets' pages have restored
    // their windows, answers where they are and stops it again.
    std::map<std::string, Place> start() {
        Child app({QV_APP_EXECUTABLE}, {{"QUOR_VAN_TEST_DATA_DIR", dir_.path().string()}});
        test_support::PageHook hook(dir_.path());
        std::vector<std::string> widgets;
        for (int i = 0; i < 150 && widgets.size() < 2; ++i) {
            widgets.clear();
            for (const auto& label : hook.labels().value_or(std::vector<std::string>{}))
                if (label.starts_with("todo-") || label.starts_with("note-")) widgets.push_back(label);
            if (widgets.size() < 2) std::this_thread::sleep_for(100ms);
        }
        EXPECT_EQ(widgets.size(), 2u) << app.error_text();
        for (const auto& label : widgets)
            EXPECT_TRUE(hook.wait_for(label, "return !!document.querySelector('section.todo-widget');"))
                << label << " " << app.error_text();
        // The page's restore moves, then the move settles before it is stored.
        std::this_thread::sleep_for(600ms);
        std::map<std::string, Place> out;
        for (const auto& w : e2e::clients())
            if (w.title.starts_with("M-")) out[w.title] = {w.x, w.y};
        app.signal(SIGTERM);
        EXPECT_EQ(app.wait_exit(15s), 0) << app.error_text();
        return out;
    }

    std::string stored(const std::string& title) {
        return e2e::query(dir_.path(), "SELECT position_x || ',' || position_y FROM components WHERE title = '" +
                                           title + "'")
            .value_or("none");
    }

    test_support::TempDir dir_;
};

TEST_F(Restore, AWidgetWhoseMonitorIsGoneShowsItsHeaderOnTheNearestAndGoesHomeWhenItIsBack) {
    std::map<std::string, Place> shown;
    {
        LeftHalfOnly left;
        ASSERT_NE(monitors().find("QV-LEFT 960/254x1080/286+0+0"), std::string::npos) << monitors();
        // Against the right edge of the left monitor; into its top-left corner.
        shown = start();
        EXPECT_EQ(shown["M-right"], (Place{960 - 380, 200}));
        EXPECT_EQ(shown["M-far"], (Place{0, 0}));
        EXPECT_EQ(stored("M-right"), "1200.0,200.0");
        EXPECT_EQ(stored("M-far"), "-3000.0,-2000.0");
    }
    ASSERT_NE(monitors().find("1920/"), std::string::npos) << monitors();
    shown = start();
    EXPECT_EQ(shown["M-right"], (Place{1200, 200}));
    EXPECT_EQ(shown["M-far"], (Place{0, 0}));
    EXPECT_EQ(stored("M-right"), "1200.0,200.0");
}

} // namespace
