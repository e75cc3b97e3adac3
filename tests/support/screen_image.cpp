/*
 * Reads a rectangle of the screen into 0xRRGGBB pixels by one of two routes, picked from the
 * environment on each call. The X route copies the rectangle straight from the root window. The
 * portal route asks over the session bus for a picture of the whole screen, waits for the signal
 * that names its file, loads and deletes that file, and cuts the rectangle out. Both routes give
 * an empty optional on the failures they detect.
 */
#include "support/screen_image.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace test_support {
namespace {

// XDG_CURRENT_DESKTOP can be a list such as "ubuntu:GNOME", hence the substring search. A
// WAYLAND_DISPLAY that is set but empty counts as no Wayland.
bool gnome_wayland() {
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
    return wayland && *wayland && desktop && std::strstr(desktop, "GNOME");
}

// Opens a display connection for this one call and closes it whether or not the image could be
// fetched.
std::optional<ScreenImage> from_x(int x, int y, int width, int height) {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return std::nullopt;
    std::optional<ScreenImage> out;
    if (XImage* image = XGetImage(display, DefaultRootWindow(display), x, y, unsigned(width), unsigned(height),
                                  AllPlanes, ZPixmap)) {
        out = ScreenImage{width, height, {}};
        out->rgb.reserve(std::size_t(width) * std::size_t(height));
        // The mask keeps the low 24 bits, so a pixel read as 0xff336699 is stored as 0x336699.
        for (int j = 0; j < height; ++j)
            for (int i = 0; i < width; ++i) out->rgb.push_back(std::uint32_t(XGetPixel(image, i, j) & 0xffffff));
        XDestroyImage(image);
    }
    XCloseDisplay(display);
    return out;
}

// The portal asks the user before the first screenshot a program takes
// without a dialog of its own; the answer a user gives once ("allow") is
// stored for programs outside a sandbox, whose id is "".
void allow_screenshots(GDBusConnection* bus) {
    // The null ends the array, as the ^as format needs. TRUE lets the store create the table if it
    // is not there yet.
    const gchar* yes[] = {"yes", nullptr};
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.impl.portal.PermissionStore", "/org/freedesktop/impl/portal/PermissionStore",
        "org.freedesktop.impl.portal.PermissionStore", "SetPermission",
        g_variant_new("(sbss^as)", "screenshot", TRUE, "screenshot", "", yes), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000,
        nullptr, nullptr);
    // The reply is null on failure, which is ignored: the screenshot is then still tried.
    if (reply) g_variant_unref(reply);
}

// The file of a non-interactive portal screenshot of the whole screen, or
// "" when the portal gave none within 10 s.
std::string portal_screenshot() {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) return "";
    // The permission is set at most once per process, whether or not that call succeeded.
    static bool allowed = false;
    if (!allowed) allow_screenshots(bus);
    allowed = true;
    // Process id and counter give each request its own token, and so its own object path.
    static int count = 0;
    std::string token = "qv_test_" + std::to_string(getpid()) + "_" + std::to_string(++count);
    // The portal builds the request path from the caller's bus name without its colon and with
    // dots as underscores: ":1.42" becomes "1_42".
    std::string sender = g_dbus_connection_get_unique_name(bus) + 1;
    for (char& c : sender)
        if (c == '.') c = '_';
    std::string path = "/org/freedesktop/portal/desktop/request/" + sender + "/" + token;

    // GDBus delivers a signal to the context that was the thread's default when it was subscribed.
    // Pushing a private one first lets the loop below receive the answer without running the
    // program's other main loop sources.
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    struct Answer {
        bool done = false;
        std::string file;
    } answer;
    auto on_response = [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* args,
                          gpointer data) {
        auto* a = static_cast<Answer*>(data);
        // Only status 0 brings a file. Any other status leaves the name empty but still sets done,
        // which ends the wait early.
        guint32 status = 2;
        GVariant* results = nullptr;
        g_variant_get(args, "(u@a{sv})", &status, &results);
        const char* uri = nullptr;
        // The uri points into results, so it must be used before results is released.
        if (status == 0 && g_variant_lookup(results, "uri", "&s", &uri)) {
            if (gchar* file = g_filename_from_uri(uri, nullptr, nullptr)) {
                a->file = file;
                g_free(file);
            }
        }
        g_variant_unref(results);
        a->done = true;
    };
    // Subscribed before the call is made, because the response could otherwise arrive before
    // anyone listens.
    guint subscription = g_dbus_connection_signal_subscribe(
        bus, "org.freedesktop.portal.Desktop", "org.freedesktop.portal.Request", "Response", path.c_str(), nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE, on_response, &answer, nullptr);
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    g_variant_builder_add(&options, "{sv}", "interactive", g_variant_new_boolean(FALSE));
    // This reply holds only the request's handle; the picture's location comes later in the
    // Response signal.
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                                                  "org.freedesktop.portal.Screenshot", "Screenshot",
                                                  g_variant_new("(sa{sv})", "", &options), G_VARIANT_TYPE("(o)"),
                                                  G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, nullptr);
    if (reply) {
        g_variant_unref(reply);
        // Iterates without blocking and sleeps 5 ms when idle, so the deadline is still checked if
        // no signal ever comes.
        for (gint64 until = g_get_monotonic_time() + 10 * G_USEC_PER_SEC;
             !answer.done && g_get_monotonic_time() < until;)
            if (!g_main_context_iteration(context, FALSE)) g_usleep(5000);
    }
    // The callback writes into answer on this stack frame, so the subscription ends before the
    // function returns.
    g_dbus_connection_signal_unsubscribe(bus, subscription);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
    g_object_unref(bus);
    return answer.file;
}

std::optional<ScreenImage> from_portal(int x, int y, int width, int height) {
    std::string file = portal_screenshot();
    if (file.empty()) return std::nullopt;
    GdkPixbuf* shot = gdk_pixbuf_new_from_file(file.c_str(), nullptr);
    // Each shot is a file in the user's pictures: it goes once read.
    unlink(file.c_str());
    if (!shot) return std::nullopt;
    std::optional<ScreenImage> out;
    int channels = gdk_pixbuf_get_n_channels(shot), stride = gdk_pixbuf_get_rowstride(shot);
    // The rectangle must lie wholly inside the shot and is not clipped: with a shot 1920 wide, x =
    // 1900 and width 20 pass, width 21 gives nothing.
    if (x >= 0 && y >= 0 && x + width <= gdk_pixbuf_get_width(shot) && y + height <= gdk_pixbuf_get_height(shot)) {
        const guchar* pixels = gdk_pixbuf_read_pixels(shot);
        out = ScreenImage{width, height, {}};
        out->rgb.reserve(std::size_t(width) * std::size_t(height));
        for (int j = y; j < y + height; ++j)
            for (int i = x; i < x + width; ++i) {
                // Rows can be padded, so the offset uses the stride: with stride 5760 and 3
                // channels, pixel (2, 1) starts at 5760 + 6 = 5766. An alpha channel is stepped
                // over.
                const guchar* p = pixels + std::size_t(j) * std::size_t(stride) + std::size_t(i) * std::size_t(channels);
                out->rgb.push_back(std::uint32_t(p[0]) << 16 | std::uint32_t(p[1]) << 8 | p[2]);
            }
    }
    g_object_unref(shot);
    return out;
}

} // namespace

std::optional<ScreenImage> screen_area(int x, int y, int width, int height) {
    return gnome_wayland() ? from_portal(x, y, width, height) : from_x(x, y, width, height);
}

} // namespace test_support
