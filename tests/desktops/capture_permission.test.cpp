// The first screenshot on GNOME on Wayland, as a new user meets it: the
// capture shortcut pressed (GNOME's keybinding runs our command, which the
// running instance takes), the desktop's portal asks with GNOME Shell's own
// dialog "Allow Applications to Take Screenshots?", and the dialog answered
// with the compositor's own pointer (tests/support/desktop_input): Allow,
// Deny, or not at all until the portal gives up on it. Each case starts from
// a permission store that holds no answer.
//
// What the user sees is read from the compositor's own picture of the
// screen (org.gnome.Shell.Screenshot): the shell's dialog, found by its
// grey box amid the blue desktop, and the editor showing the screen. The
// shell serves that picture only to the desktop's screenshot tools, known by
// their names on the bus: the test takes the name of GNOME's screenshot tool
// on the run's own session bus, a door of the test session alone. Our
// notice reaches the shell as a Notify call, watched on the bus as a
// monitor; our message box is a window of ours, its text the line the
// application writes to its standard error as it shows it.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "../e2e/desktop.h"
#include "../e2e/page_points.h"
#include "../shell_gtk/child.h"
#include "data/data.h"
#include "panel_pixels.h"
#include "support/fake_app.h"

namespace {

using namespace shell_test;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using e2e::eventually;

const char* const SHORTCUT = "ctrl+alt+a";
const char* const ASKING = "桌面正在询问截图权限";
const char* const BOX_TITLE = "Nimbrett待办 · 截图";
// How long xdg-desktop-portal waits for its own question.
constexpr auto PORTAL_GIVES_UP = 25s;

long long ms_since(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

std::string input(std::vector<std::string> args) {
    args.insert(args.begin(), QV_DESKTOP_INPUT);
    return capture(std::move(args));
}

// A click as the user makes it: the pointer comes to rest over the point
// first, and the release has its moment before the input session ends
// (mutter drops events still on their way when it does; over the shell's
// own dialog the X server cannot tell when the pointer got there).
void click_on(e2e::Point at) {
    input({"mousemove", std::to_string(at.x), std::to_string(at.y), "sleep", "0.3", "click", "1", "sleep", "0.5"});
}

GVariant* call(GDBusConnection* bus, const char* name, const char* path, const char* interface, const char* method,
               GVariant* args, int timeout_ms = 10'000) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus, name, path, interface, method, args, nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, timeout_ms, nullptr, &error);
    if (error) {
        std::cerr << method << ": " << error->message << "\n";
        g_error_free(error);
    }
    return reply;
}

// The compositor's picture of the whole screen, through the shell's own
// screenshot service.
class ShellPictures {
public:
    ShellPictures() {
        bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        if (!bus_) return;
        if (GVariant* r = call(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                               "RequestName", g_variant_new("(su)", "org.gnome.Screenshot", 0u)))
            g_variant_unref(r);
        // The shell writes the file as its own user.
        std::filesystem::permissions(folder_.path(), std::filesystem::perms::all);
    }
    ~ShellPictures() {
        if (bus_) g_object_unref(bus_);
    }

    std::optional<desktop_pixels::Screen> now() {
        if (!bus_) return std::nullopt;
        auto file = folder_.path() / ("screen" + std::to_string(++taken_) + ".png");
        GVariant* r = call(bus_, "org.gnome.Shell.Screenshot", "/org/gnome/Shell/Screenshot",
                           "org.gnome.Shell.Screenshot", "Screenshot",
                           g_variant_new("(bbs)", FALSE, FALSE, file.c_str()));
        if (!r) return std::nullopt;
        g_variant_unref(r);
        GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(file.c_str(), nullptr);
        std::filesystem::remove(file);
        if (!pixbuf) return std::nullopt;
        desktop_pixels::Screen screen{gdk_pixbuf_get_width(pixbuf), gdk_pixbuf_get_height(pixbuf), {}};
        int stride = gdk_pixbuf_get_rowstride(pixbuf), channels = gdk_pixbuf_get_n_channels(pixbuf);
        const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
        screen.rgb.reserve(std::size_t(screen.width) * std::size_t(screen.height));
        for (int y = 0; y < screen.height; ++y)
            for (int x = 0; x < screen.width; ++x) {
                const guchar* p = pixels + y * stride + x * channels;
                screen.rgb.push_back(std::uint32_t(p[0]) << 16 | std::uint32_t(p[1]) << 8 | p[2]);
            }
        g_object_unref(pixbuf);
        return screen;
    }

private:
    GDBusConnection* bus_ = nullptr;
    test_support::TempDir folder_;
    int taken_ = 0;
};

// Where the shell's question shows its two buttons.
struct Question {
    e2e::Point deny, allow;
};

bool grey(std::uint32_t p) {
    int r = int(p >> 16 & 0xff), g = int(p >> 8 & 0xff), b = int(p & 0xff);
    return std::abs(r - g) <= 3 && std::abs(g - b) <= 3;
}
bool dark(std::uint32_t p) { return (p >> 8 & 0xff) < 100; }

// The shell's modal dialog is a dark grey box centred on the monitor over
// the blue desktop, its two buttons side by side along its bottom: the box
// is the grey run through the middle of the screen, back to its last dark
// pixel (its text is white, and a window of ours below it, dimmed by the
// shell, a lighter grey), and each button the middle of one half of its
// bottom band (the focused one tinted blue).
std::optional<Question> question_on(const desktop_pixels::Screen& s) {
    int cx = s.width / 2, cy = s.height / 2;
    if (!grey(s.at(cx, cy)) || !dark(s.at(cx, cy))) return std::nullopt;
    int bottom = cy, left = cx, right = cx;
    while (bottom + 1 < s.height && grey(s.at(cx, bottom + 1))) ++bottom;
    while (left > 0 && grey(s.at(left - 1, cy))) --left;
    while (right + 1 < s.width && grey(s.at(right + 1, cy))) ++right;
    while (bottom > cy && !dark(s.at(cx, bottom))) --bottom;
    while (left < cx && !dark(s.at(left, cy))) ++left;
    while (right > cx && !dark(s.at(right, cy))) --right;
    // The buttons' band: a little above the box's bottom border.
    int band = bottom - 12;
    if (band <= cy) return std::nullopt;
    if (right - left < 200 || left == 0 || right == s.width - 1) return std::nullopt;
    return Question{{(left + cx) / 2, band}, {(cx + right) / 2, band}};
}

// The Notify calls that reach the desktop's notification server, as a bus
// monitor sees them: their summaries, each with the moment it was seen.
class NoticeWatch {
public:
    NoticeWatch() {
        gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        bus_ = g_dbus_connection_new_for_address_sync(
            address, GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        g_free(address);
        if (!bus_) return;
        g_dbus_connection_add_filter(bus_, on_message, this, nullptr);
        const gchar* rules[] = {"type='method_call',interface='org.freedesktop.Notifications',member='Notify'",
                                nullptr};
        if (GVariant* r = call(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                               "org.freedesktop.DBus.Monitoring", "BecomeMonitor",
                               g_variant_new("(^asu)", rules, 0u)))
            g_variant_unref(r);
    }
    ~NoticeWatch() {
        if (!bus_) return;
        g_dbus_connection_close_sync(bus_, nullptr, nullptr);
        g_object_unref(bus_);
    }

    // The first summary `summary` seen at or after `since`, as the time
    // from `since`.
    std::optional<std::chrono::milliseconds> seen(const std::string& summary, Clock::time_point since) {
        std::lock_guard lock(mutex_);
        for (const auto& [at, text] : seen_)
            if (at >= since && text == summary)
                return std::chrono::duration_cast<std::chrono::milliseconds>(at - since);
        return std::nullopt;
    }

private:
    static GDBusMessage* on_message(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer data) {
        // A monitor answers nothing: the calls it sees are dropped here, the
        // bus's replies to it go on.
        if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL) return message;
        auto* self = static_cast<NoticeWatch*>(data);
        GVariant* body = g_dbus_message_get_body(message);
        if (g_strcmp0(g_dbus_message_get_member(message), "Notify") == 0 && body &&
            g_variant_is_of_type(body, G_VARIANT_TYPE("(susssasa{sv}i)"))) {
            const gchar* summary = nullptr;
            g_variant_get_child(body, 3, "&s", &summary);
            std::lock_guard lock(self->mutex_);
            self->seen_.emplace_back(Clock::now(), summary ? summary : "");
        }
        g_object_unref(message);
        return nullptr;
    }

    GDBusConnection* bus_ = nullptr;
    std::mutex mutex_;
    std::vector<std::pair<Clock::time_point, std::string>> seen_;
};

// The permission store's screenshot table, where the portal keeps the
// answer for programs that are not sandboxed (the empty id).
GVariant* store_call(const char* method, GVariant* args) {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    GVariant* r = g_dbus_connection_call_sync(
        bus, "org.freedesktop.impl.portal.PermissionStore", "/org/freedesktop/impl/portal/PermissionStore",
        "org.freedesktop.impl.portal.PermissionStore", method, args, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
        nullptr);
    g_object_unref(bus);
    return r;
}

// Forgets that answer; nothing happens where none is kept yet.
void forget_answer() {
    if (GVariant* r = store_call("DeletePermission", g_variant_new("(sss)", "screenshot", "screenshot", "")))
        g_variant_unref(r);
}

// "yes", "no", or "" where no answer is kept.
std::string kept_answer() {
    GVariant* r = store_call("Lookup", g_variant_new("(ss)", "screenshot", "screenshot"));
    if (!r) return "";
    GVariant* apps = g_variant_get_child_value(r, 0);
    const gchar** values = nullptr;
    std::string answer;
    if (g_variant_lookup(apps, "", "^a&s", &values) && values && values[0]) answer = values[0];
    g_free(values);
    g_variant_unref(apps);
    g_variant_unref(r);
    return answer;
}

// Whether a shown window of the process `pid` is the capture editor.
bool editor_shown(pid_t pid) {
    std::string list = capture({"/usr/bin/xdotool", "search", "--onlyvisible", "--pid", std::to_string(pid)});
    for (std::size_t at = 0; at < list.size();) {
        std::size_t end = list.find('\n', at);
        if (end == std::string::npos) end = list.size();
        std::string id = list.substr(at, end - at);
        at = end + 1;
        if (id.empty()) continue;
        if (e2e::property(id, "WM_WINDOW_ROLE").find("screenshot-editor") != std::string::npos) return true;
    }
    return false;
}

// The share of the sharp edges of `before` (a step in brightness between
// points 3 px apart along a row, below the top bar) that `after` shows too,
// each the same way round: the editor shows the screen it froze under a
// shade until a region is chosen, which softens every edge but keeps it,
// where a blank or black window keeps none.
double edges_kept(const desktop_pixels::Screen& before, const desktop_pixels::Screen& after) {
    if (before.width != after.width || before.height != after.height) return 0;
    auto luma = [](std::uint32_t p) { return int(p >> 16 & 0xff) * 3 + int(p >> 8 & 0xff) * 6 + int(p & 0xff); };
    int kept = 0, edges = 0;
    for (int y = 30; y < before.height; y += 7)
        for (int x = 0; x + 3 < before.width; x += 9) {
            int step = luma(before.at(x, y)) - luma(before.at(x + 3, y));
            if (std::abs(step) <= 150) continue;
            ++edges;
            int shown = luma(after.at(x, y)) - luma(after.at(x + 3, y));
            if ((step > 0) == (shown > 0) && std::abs(shown) > 40) ++kept;
        }
    return edges >= 50 ? double(kept) / edges : 0;
}

class CapturePermission : public ::testing::Test {
protected:
    void SetUp() override {
        const char* desktop = std::getenv("QV_DESKTOP");
        if (!desktop || std::string(desktop) != "gnome-wayland")
            GTEST_SKIP() << "only GNOME on Wayland asks a program that is not sandboxed for the screen";
        forget_answer();
        std::filesystem::create_directories(data());
        {
            auto db = e2e::open_store(data());
            ASSERT_TRUE(db) << db.error();
            e2e::add_component(*db, &data::create_todo_record,
                               "title = 'P-list', position_x = 200, position_y = 200, width = 380, height = 400");
            e2e::finish_onboarding(*db);
            e2e::store_shortcuts(
                *db, R"([{"action":"capture","label":"截图","shortcut":"control+alt+KeyA","enabled":true}])");
        }
        app = std::make_unique<Child>(std::vector<std::string>{QV_APP_EXECUTABLE}, e2e::private_session(home.path()));
        ASSERT_FALSE(e2e::window_named("P-list").empty()) << app->error_text();
        // The keybinding is made a moment after the widgets show, and the
        // editor is built hidden.
        std::this_thread::sleep_for(5s);
        before = pictures.now();
        ASSERT_TRUE(before) << "the shell gave no picture of the screen";
    }
    void TearDown() override {
        if (!app) return;
        app->signal(SIGTERM);
        EXPECT_EQ(app->wait_exit(30s), 0) << app->error_text();
    }

    std::filesystem::path data() const { return e2e::data_folder(home.path()); }

    // Presses the capture shortcut; answers the shell's question once it
    // shows, and when it showed.
    std::optional<Question> press_and_find_question(Clock::time_point& pressed) {
        pressed = Clock::now();
        input({"key", SHORTCUT});
        return find_question(pressed);
    }
    std::optional<Question> find_question(Clock::time_point since, std::chrono::milliseconds limit = 10s) {
        std::optional<Question> found;
        eventually([&] {
            auto screen = pictures.now();
            found = screen ? question_on(*screen) : std::nullopt;
            return found.has_value();
        }, limit);
        if (found) std::cout << "the shell's question showed " << ms_since(since) << " ms after the press\n";
        return found;
    }
    bool question_gone() {
        return eventually([&] {
            auto screen = pictures.now();
            return screen && !question_on(*screen);
        }, 5s);
    }
    // The text of our message box once a window of that title shows: the
    // line our application wrote as it showed it.
    std::optional<std::string> message_box(std::chrono::milliseconds limit) {
        std::string text;
        bool shown = eventually([&] {
            if (!e2e::shown(BOX_TITLE)) return false;
            text = app->error_text();
            return text.find(BOX_TITLE) != std::string::npos;
        }, limit);
        if (!shown) return std::nullopt;
        return text.substr(text.rfind(BOX_TITLE));
    }
    // A click on its OK, in the middle of its bottom row: inside the
    // window's shadow, which GTK draws itself and names in
    // _GTK_FRAME_EXTENTS (left, right, top, bottom).
    void close_message_box() {
        std::string id = e2e::window_named(BOX_TITLE);
        ASSERT_FALSE(id.empty());
        std::string info = capture({"/usr/bin/xwininfo", "-id", id});
        int x = e2e::xwininfo_field(info, "Absolute upper-left X"), y = e2e::xwininfo_field(info, "Absolute upper-left Y");
        int w = e2e::xwininfo_field(info, "Width"), h = e2e::xwininfo_field(info, "Height");
        int left = 0, right = 0, top = 0, bottom = 0;
        std::sscanf(e2e::property(id, "_GTK_FRAME_EXTENTS").c_str(), "%d, %d, %d, %d", &left, &right, &top, &bottom);
        click_on({x + left + (w - left - right) / 2, y + h - bottom - 16});
        EXPECT_TRUE(eventually([] { return !e2e::shown(BOX_TITLE); }, 5s)) << "our message box did not close on OK";
    }
    // Allow in the shell's question: the editor shows, over the whole
    // screen, the screen as it was.
    void allow_and_expect_editor(const Question& question, Clock::time_point pressed) {
        click_on(question.allow);
        ASSERT_TRUE(eventually([&] { return editor_shown(app->pid()); }, 15s)) << "no editor after Allow\n" << app->error_text();
        std::cout << "the editor showed " << ms_since(pressed) << " ms after the press\n";
        double share = 0;
        eventually([&] {
            auto shown = pictures.now();
            share = shown ? edges_kept(*before, *shown) : 0;
            return share > 0.4;
        }, 5s);
        std::cout << "the editor shows " << int(share * 100) << "% of the screen's sharp edges\n";
        EXPECT_GT(share, 0.4) << "the editor does not show the screen";
        input({"key", "Escape"});
        EXPECT_TRUE(eventually([&] { return !editor_shown(app->pid()); }, 10s));
    }

    test_support::TempDir home;
    std::unique_ptr<Child> app;
    ShellPictures pictures;
    NoticeWatch notices;
    std::optional<desktop_pixels::Screen> before;
};

TEST_F(CapturePermission, AllowOpensTheEditorWithTheScreenAndTheUserWasToldAtOnceThatTheDesktopAsks) {
    Clock::time_point pressed;
    auto question = press_and_find_question(pressed);
    ASSERT_TRUE(question) << "the shell did not ask\n" << app->error_text();
    std::optional<std::chrono::milliseconds> told;
    eventually([&] { return (told = notices.seen(ASKING, pressed)).has_value(); }, 3s);
    ASSERT_TRUE(told) << "no notice that the desktop asks\n" << app->error_text();
    std::cout << "our notice reached the shell " << told->count() << " ms after the press\n";
    EXPECT_LT(told->count(), 2000);
    allow_and_expect_editor(*question, pressed);
    EXPECT_EQ(kept_answer(), "yes");
    // Allowed once, asked no more.
    Clock::time_point again = Clock::now();
    input({"key", SHORTCUT});
    EXPECT_TRUE(eventually([&] { return editor_shown(app->pid()); }, 15s)) << app->error_text();
    EXPECT_FALSE(notices.seen(ASKING, again)) << "told of a question the desktop did not ask";
    input({"key", "Escape"});
}

TEST_F(CapturePermission, DenyNamesAWayForwardThatMakesTheDesktopAskAgain) {
    Clock::time_point pressed;
    auto question = press_and_find_question(pressed);
    ASSERT_TRUE(question) << "the shell did not ask\n" << app->error_text();
    auto denied = Clock::now();
    click_on(question->deny);
    auto text = message_box(5s);
    ASSERT_TRUE(text) << "no message after Deny\n" << app->error_text();
    std::cout << "our message showed " << ms_since(denied) << " ms after the click on Deny began\n";
    EXPECT_EQ(kept_answer(), "no");
    EXPECT_FALSE(editor_shown(app->pid()));
    // GNOME has no switch for a program that is not sandboxed: the message
    // names the command that makes the desktop ask again.
    EXPECT_EQ(text->find("系统设置中允许"), std::string::npos) << *text;
    auto command = text->find("gdbus call");
    ASSERT_NE(command, std::string::npos) << *text;
    std::string line = text->substr(command, text->find('\n', command) - command);
    close_message_box();

    // The user runs it as the message gives it, in a shell.
    EXPECT_EQ(std::system((line + " >/dev/null").c_str()), 0) << line;
    auto question_again = press_and_find_question(pressed);
    ASSERT_TRUE(question_again) << "after the message's command the desktop did not ask again\n" << app->error_text();
    allow_and_expect_editor(*question_again, pressed);
}

TEST_F(CapturePermission, AQuestionLeftUnansweredIsReportedAsThePortalGivesUpAndItsWayForwardWorks) {
    Clock::time_point pressed;
    auto question = press_and_find_question(pressed);
    ASSERT_TRUE(question) << "the shell did not ask\n" << app->error_text();
    auto text = message_box(PORTAL_GIVES_UP + 10s);
    ASSERT_TRUE(text) << "no message after the portal gave up\n" << app->error_text();
    long long reported = ms_since(pressed);
    std::cout << "our message showed " << reported << " ms after the press\n";
    EXPECT_GE(reported, std::chrono::milliseconds(PORTAL_GIVES_UP).count());
    EXPECT_LE(reported, std::chrono::milliseconds(PORTAL_GIVES_UP + 5s).count());

    // The shell keeps its question up after the portal gave up on it, over
    // our message: the message says it no longer counts and is to be closed
    // first. An Allow there closes it, and nothing comes of it.
    auto stale = find_question(pressed, 2s);
    ASSERT_TRUE(stale) << "the shell's question went away with the portal's wait";
    EXPECT_NE(text->find("失效"), std::string::npos) << *text;
    click_on(stale->allow);
    EXPECT_TRUE(question_gone());
    EXPECT_FALSE(eventually([&] { return editor_shown(app->pid()); }, 3s));
    EXPECT_EQ(kept_answer(), "");
    close_message_box();

    // Then a capture asks anew, and its Allow counts.
    auto question_again = press_and_find_question(pressed);
    ASSERT_TRUE(question_again) << "the desktop did not ask again\n" << app->error_text();
    allow_and_expect_editor(*question_again, pressed);
    EXPECT_EQ(kept_answer(), "yes");
}

} // namespace
