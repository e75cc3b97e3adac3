// The key room in process, on the test display: keys made up as the server
// would send them, into two bare windows of ours that pass every key to the
// room first, as the shell's windows do.
#include <gtest/gtest.h>

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/gtk/keys/key_room.h"
#include "support/fake_app.h"

namespace {

using Json = nlohmann::json;

struct Window {
    GtkWidget* widget = nullptr;
    shell::gtk::KeyRoom* room = nullptr;
    // What reached the window past the room: "+" press, "-" release, then the key.
    std::vector<std::string> seen;
};

gboolean on_key(GtkWidget*, GdkEventKey* key, gpointer data) {
    auto* window = static_cast<Window*>(data);
    if (window->room->catch_key(key)) return TRUE;
    window->seen.push_back((key->type == GDK_KEY_PRESS ? "+" : "-") + std::string(gdk_keyval_name(key->keyval)));
    return TRUE;
}

class KeyRoomTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display"; }

    void SetUp() override {
        for (Window* window : {&menu_, &note_}) {
            window->room = &room_;
            window->widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
            g_signal_connect(window->widget, "key-press-event", G_CALLBACK(on_key), window);
            g_signal_connect(window->widget, "key-release-event", G_CALLBACK(on_key), window);
            gtk_widget_show(window->widget);
        }
    }
    void TearDown() override {
        for (Window* window : {&menu_, &note_}) gtk_widget_destroy(window->widget);
    }

    // Runs the loop until `done`, for at most `ms`.
    static bool settle(const std::function<bool()>& done, int ms = 3000) {
        gint64 until = g_get_monotonic_time() + gint64(ms) * 1000;
        while (g_get_monotonic_time() < until) {
            if (done()) return true;
            while (gtk_events_pending()) gtk_main_iteration();
            g_usleep(5000);
        }
        return done();
    }

    static void server_key(Window& window, GdkEventType type, guint keyval, guint32 time) {
        server_key(window.widget, type, keyval, time);
    }
    // A key event from the server at `time` into `window`.
    static void server_key(GtkWidget* widget, GdkEventType type, guint keyval, guint32 time) {
        GdkDisplay* display = gdk_display_get_default();
        GdkKeymapKey* entries = nullptr;
        gint count = 0;
        ASSERT_TRUE(gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), keyval, &entries, &count));
        GdkEvent* event = gdk_event_new(type);
        event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(widget)));
        event->key.keyval = keyval;
        event->key.hardware_keycode = static_cast<guint16>(entries[0].keycode);
        event->key.time = time;
        g_free(entries);
        gdk_event_set_device(event, gdk_seat_get_keyboard(gdk_display_get_default_seat(display)));
        gtk_main_do_event(event);
        gdk_event_free(event);
    }

    test_support::FakeApp app_;
    shell::gtk::KeyRoom room_{app_, [this](std::string_view label) -> GtkWindow* {
                                  return label == "note" ? GTK_WINDOW(note_.widget) : nullptr;
                              }};
    Window menu_, note_;
};

// A key pressed in the requesting page just before the request, which the
// page kept back and passes on once the new window has the keys; its
// release reaches the new window a moment later. The page's key goes to the
// new window once, and the release is no sign of a press lost on the way.
TEST_F(KeyRoomTest, KeyKeptBackByThePageReachesTheNewWindowOnce) {
    constexpr guint32 T = 100'000;
    server_key(menu_, GDK_KEY_PRESS, GDK_KEY_space, T); // the page keeps it back
    room_.page_said({.requested = true});
    room_.hold().start("note");
    room_.page_said({.keys = Json::array({{{"key", " "}}}), .ended = true});
    room_.hold().deliver("note", GTK_WINDOW(note_.widget));
    server_key(note_, GDK_KEY_RELEASE, GDK_KEY_space, T + 8);
    server_key(note_, GDK_KEY_PRESS, GDK_KEY_a, T + 15);
    server_key(note_, GDK_KEY_RELEASE, GDK_KEY_a, T + 23);

    EXPECT_EQ(menu_.seen, (std::vector<std::string>{"+space"}));
    EXPECT_EQ(note_.seen, (std::vector<std::string>{"+space", "-space", "-space", "+a", "-a"}));
}

// A note asked for from another program, delivered to before the window
// manager gives it the keyboard (a manager slow to focus it): the window of
// ours that took the keyboard at the request keeps it until the manager
// moves it on, and what is typed into it meanwhile, however late, reaches
// the note. Hidden at the delivery, it would drop the keyboard wherever the
// manager puts it next.
TEST_F(KeyRoomTest, TheWindowThatTookTheKeyboardStaysUntilTheNewWindowHasIt) {
    GdkDisplay* display = gdk_display_get_default();
    XSetInputFocus(GDK_DISPLAY_XDISPLAY(display), PointerRoot, RevertToPointerRoot, CurrentTime);
    GList* before = gtk_window_list_toplevels();
    room_.window_request(shell::WindowRequest::asked);
    GList* after = gtk_window_list_toplevels();
    GtkWidget* catcher = nullptr;
    for (GList* it = after; it; it = it->next)
        if (!g_list_find(before, it->data)) catcher = GTK_WIDGET(it->data);
    g_list_free(before);
    g_list_free(after);
    ASSERT_NE(catcher, nullptr) << "no window of ours took the keyboard at the request";
    ASSERT_TRUE(settle([&] { return gtk_window_is_active(GTK_WINDOW(catcher)); }));

    room_.hold().start("note");
    server_key(catcher, GDK_KEY_PRESS, GDK_KEY_a, 200'000);
    server_key(catcher, GDK_KEY_RELEASE, GDK_KEY_a, 200'008);
    room_.hold().deliver("note", GTK_WINDOW(note_.widget));
    // Past the moment a key come late to a window of ours is still taken for
    // one on its way.
    (void)settle([] { return false; }, 1200);
    EXPECT_TRUE(gtk_widget_get_visible(catcher)) << "gone before the note had the keyboard";
    server_key(catcher, GDK_KEY_PRESS, GDK_KEY_b, 201'300);
    server_key(catcher, GDK_KEY_RELEASE, GDK_KEY_b, 201'308);

    gtk_window_present_with_time(GTK_WINDOW(note_.widget), 201'400);
    EXPECT_TRUE(settle([&] { return !gtk_widget_get_visible(catcher); }))
        << "still up once the keyboard moved on to the note";
    EXPECT_EQ(note_.seen, (std::vector<std::string>{"+a", "-a", "+b", "-b"}));
}

} // namespace
