// The user's layout through what the desktop does to the windows: hiding
// and showing every widget with the real shortcut, the window manager's own
// close (Alt+F4), read back from the windows and from the store. Under any
// window manager: each places a window mapped again where it likes.
#include <filesystem>
#include <fstream>
#include <map>

#include <gtest/gtest.h>

#include "../shell_gtk/child.h"
#include "data/data.h"
#include "desktop.h"
#include "support/fake_app.h"
#include "support/page_hook.h"

namespace {

using namespace shell_test;

constexpr const char* MAIN_TITLE = "Nimbrett待办";

struct Place {
    int x = 0, y = 0;
    bool operator==(const Place&) const = default;
    friend void PrintTo(const Place& p, std::ostream* out) { *out << "(" << p.x << ", " << p.y << ")"; }
};

using Places = std::map<std::string, Place>;

// `main` and three widgets apart from each other, the widgets' shortcut on.
const Places SEEDED{{MAIN_TITLE, {200, 150}}, {"P-note-1", {700, 150}}, {"P-note-2", {1200, 150}}, {"P-list", {700, 480}}};

void seed(const std::filesystem::path& dir) {
    auto db = e2e::open_store(dir);
    ASSERT_TRUE(db) << db.error();
    auto at = [](const std::string& title) {
        const Place& p = SEEDED.at(title);
        return "title = '" + title + "', position_x = " + std::to_string(p.x) + ", position_y = " + std::to_string(p.y);
    };
    e2e::add_component(*db, &data::create_note_record, at("P-note-1"));
    e2e::add_component(*db, &data::create_note_record, at("P-note-2"));
    e2e::add_component(*db, &data::create_todo_record, at("P-list"));
    const Place& main = SEEDED.at(MAIN_TITLE);
    ASSERT_TRUE(db->exec("UPDATE components SET position_x = " + std::to_string(main.x) +
                         ", position_y = " + std::to_string(main.y) + " WHERE id = 'daily-default'"));
    e2e::store_shortcuts(
        *db,
        R"([{"action":"widgets","label":"显示 / 隐藏组件","shortcut":"control+alt+KeyW","enabled":true,"registered":true,"error":null}])");
    e2e::finish_onboarding(*db);
    std::ofstream(dir / "floating.json") << R"({"autoHide": false})";
}

// Where the seeded windows show now; a hidden one is missing.
Places shown_places() {
    Places out;
    for (const auto& w : e2e::clients())
        if (SEEDED.contains(w.title) && e2e::shown(w.title)) out[w.title] = {w.x, w.y};
    return out;
}

Places stored_places(const std::filesystem::path& dir) {
    Places out;
    for (const auto& [title, _] : SEEDED) {
        std::string where = title == MAIN_TITLE ? "id = 'daily-default'" : "title = '" + title + "'";
        auto value = e2e::query(dir, "SELECT CAST(position_x AS INTEGER) || ',' || CAST(position_y AS INTEGER) "
                                     "FROM components WHERE " + where);
        if (!value) continue;
        auto comma = value->find(',');
        out[title] = {std::stoi(value->substr(0, comma)), std::stoi(value->substr(comma + 1))};
    }
    return out;
}

class Layout : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(seed(dir_.path()));
        app_ = std::make_unique<Child>(std::vector<std::string>{QV_APP_EXECUTABLE, "--test-shortcuts"},
                                       std::map<std::string, std::string>{{"QUOR_VAN_TEST_DATA_DIR", dir_.path().string()}});
        hook_ = std::make_unique<test_support::PageHook>(dir_.path());
        ASSERT_TRUE(e2e::eventually([&] { return shown_places() == SEEDED; }, 60s))
            << ::testing::PrintToString(shown_places()) << app_->error_text();
        // The shortcut is grabbed once the start has read the settings.
        ASSERT_TRUE(hook_->wait_for("main", "return await window.__QV_SHELL__.invoke('get_shortcuts', {});", 30s));
    }
    void TearDown() override {
        hook_.reset();
        if (!app_) return;
        app_->signal(SIGTERM);
        EXPECT_EQ(app_->wait_exit(15s), 0) << app_->error_text();
    }

    // The widgets' shortcut, pressed; answers once `count` seeded windows show.
    bool toggle_until(std::size_t count) {
        e2e::xdotool({"key", "--clearmodifiers", "ctrl+alt+w"});
        return e2e::eventually([&] { return shown_places().size() == count; }, 10s);
    }

    // Every seeded window shows at its place, and the store still holds it
    // after the moves have had time to settle and be stored.
    void expect_places_kept(const std::string& after) {
        SCOPED_TRACE(after);
        Places shown;
        EXPECT_TRUE(e2e::eventually([&] { return (shown = shown_places()) == SEEDED; }, 5s))
            << ::testing::PrintToString(shown);
        std::this_thread::sleep_for(1500ms);
        EXPECT_EQ(shown_places(), SEEDED);
        EXPECT_EQ(stored_places(dir_.path()), SEEDED);
    }

    test_support::TempDir dir_;
    std::unique_ptr<Child> app_;
    std::unique_ptr<test_support::PageHook> hook_;
};

TEST_F(Layout, HidingAndShowingAllTwiceBringsEveryWidgetBackWhereItWas) {
    for (int round = 1; round <= 2; ++round) {
        ASSERT_TRUE(toggle_until(0)) << "round " << round << ": " << ::testing::PrintToString(shown_places());
        ASSERT_TRUE(toggle_until(SEEDED.size())) << "round " << round << ": " << ::testing::PrintToString(shown_places());
        expect_places_kept("round " + std::to_string(round));
    }
}

TEST_F(Layout, TheWindowManagersCloseHidesTheWidgetAndShowAllBringsItBackInPlace) {
    std::string main = e2e::window_named(MAIN_TITLE);
    ASSERT_FALSE(main.empty());
    e2e::xdotool({"windowactivate", "--sync", main});
    e2e::xdotool({"key", "--clearmodifiers", "alt+F4"});
    ASSERT_TRUE(e2e::eventually([] { return !e2e::shown(MAIN_TITLE); }, 5s)) << "Alt+F4 left the to-do widget shown";
    // Put away, not gone: the others stay, and its record stays open.
    EXPECT_EQ(shown_places().size(), SEEDED.size() - 1);
    EXPECT_EQ(e2e::query(dir_.path(), "SELECT closed_at IS NULL FROM components WHERE id = 'daily-default'"), "1");

    // The others are shown, so the first press hides them, the second shows all.
    ASSERT_TRUE(toggle_until(0)) << ::testing::PrintToString(shown_places());
    ASSERT_TRUE(toggle_until(SEEDED.size())) << ::testing::PrintToString(shown_places()) << app_->error_text();
    expect_places_kept("after Alt+F4 and show-all");
}

// The screen's output shown as a monitor 1000 px high: what lies below it is
// on no monitor, as when a taller one was unplugged. The screen's own
// monitor again afterwards.
class ShortMonitor {
public:
    ShortMonitor() { capture({"/usr/bin/xrandr", "--setmonitor", "QV-SHORT", "1920/508x1000/265+0+0", "screen"}); }
    ~ShortMonitor() { capture({"/usr/bin/xrandr", "--delmonitor", "QV-SHORT"}); }
    ShortMonitor(const ShortMonitor&) = delete;
    ShortMonitor& operator=(const ShortMonitor&) = delete;
};

TEST(MissingMonitor, AWidgetShownAwayFromItsPlaceKeepsTheStoredOneAcrossStarts) {
    if (capture({"/usr/bin/xrandr", "--listmonitors"}).find("Monitors: 1") == std::string::npos)
        GTEST_SKIP() << "this display does not start with one monitor";
    test_support::TempDir dir;
    {
        auto db = e2e::open_store(dir.path());
        ASSERT_TRUE(db) << db.error();
        e2e::add_component(*db, &data::create_note_record, "title = 'P-low', position_x = 700, position_y = 980");
        e2e::finish_onboarding(*db);
    }
    ShortMonitor short_monitor;
    const std::string stored_low = "SELECT position_x || ',' || position_y FROM components WHERE title = 'P-low'";
    // The race was with the window manager's placement at the map: a few
    // starts give it its chances.
    for (int start = 1; start <= 3; ++start) {
        SCOPED_TRACE("start " + std::to_string(start));
        Child app({QV_APP_EXECUTABLE}, {{"QUOR_VAN_TEST_DATA_DIR", dir.path().string()}});
        std::optional<Place> low;
        EXPECT_TRUE(e2e::eventually(
            [&] {
                for (const auto& w : e2e::clients())
                    if (w.title == "P-low" && e2e::shown(w.title)) low = Place{w.x, w.y};
                return low && low->y + 72 <= 1000;
            },
            30s))
            << "the header is off the monitor: " << ::testing::PrintToString(low) << app.error_text();
        // The page's restore and any move have settled and been stored by now.
        std::this_thread::sleep_for(2s);
        EXPECT_EQ(e2e::query(dir.path(), stored_low), "700.0,980.0");
        app.signal(SIGTERM);
        EXPECT_EQ(app.wait_exit(15s), 0) << app.error_text();
    }
    EXPECT_EQ(e2e::query(dir.path(), stored_low), "700.0,980.0");
}

// Text scaled to 1.5 as a desktop without a settings daemon gives it: the
// screen's Xft.dpi resource, read by the toolkit at the start. The
// resources as they were afterwards.
class FontDpi144 {
public:
    FontDpi144() : before_(capture({"/usr/bin/xrdb", "-query"})) {
        std::ofstream(file_.path() / "dpi") << "Xft.dpi:\t144\n";
        capture({"/usr/bin/xrdb", "-merge", (file_.path() / "dpi").string()});
    }
    ~FontDpi144() {
        if (before_.empty()) {
            capture({"/usr/bin/xrdb", "-remove"});
            return;
        }
        std::ofstream(file_.path() / "before") << before_;
        capture({"/usr/bin/xrdb", "-load", (file_.path() / "before").string()});
    }
    FontDpi144(const FontDpi144&) = delete;
    FontDpi144& operator=(const FontDpi144&) = delete;

private:
    test_support::TempDir file_;
    std::string before_;
};

TEST(TextScaledPlaces, EveryWidgetShowsAtItsStoredPlaceAcrossStartsWhateverTheTextScale) {
    test_support::TempDir dir;
    ASSERT_NO_FATAL_FAILURE(seed(dir.path()));
    FontDpi144 dpi;
    for (int start = 1; start <= 2; ++start) {
        SCOPED_TRACE("start " + std::to_string(start));
        Child app({QV_APP_EXECUTABLE}, {{"QUOR_VAN_TEST_DATA_DIR", dir.path().string()}});
        Places shown;
        EXPECT_TRUE(e2e::eventually([&] { return (shown = shown_places()) == SEEDED; }, 30s))
            << ::testing::PrintToString(shown) << app.error_text();
        std::this_thread::sleep_for(1500ms);
        EXPECT_EQ(stored_places(dir.path()), SEEDED);
        app.signal(SIGTERM);
        EXPECT_EQ(app.wait_exit(15s), 0) << app.error_text();
    }
}

} // namespace
