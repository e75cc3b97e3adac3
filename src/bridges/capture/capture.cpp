// The capture bridge's entries: the request dispatch, and the parts that
// need GTK (the overlay window, the GDK scale), which run on the main thread.
#include "bridges/capture/capture.h"

#include <X11/extensions/shape.h>
#include <cairo-xlib.h>
#include <gdk/gdkx.h>
#include <gio/gio.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "bridges/capture/capture_portal.h"
#include "bridges/capture/capture_x11.h"
#include "bridges/capture/clipboard_x11.h"
#include "bridges/capture/editor_window.h"
#include "bridges/keys/hotkeys_x11.h"
#include "bridges/session/session.h"
#include "bridges/capture/frozen_screen.h"
#include "bridges/capture/window_picture.h"
#include "support/base64.h"
#include "support/main_thread_wait.h"
#include "support/user_environment.h"

namespace {

using Json = nlohmann::json;
namespace x11 = bridges::capture;
namespace portal = bridges::capture::portal;

constexpr const char* FORMAT_ERROR = "截图请求格式错误。";
constexpr const char* TOO_LARGE = "当前屏幕或窗口过大，暂不支持超过 3600 万像素的截图。";
constexpr const char* WINDOW_GONE = "这个窗口已经关闭或隐藏，请重新截图。";
constexpr const char* NO_SESSION = "内嵌截图需要 X11 图形会话，便笺的其他功能可以继续使用。";

// A request that does not read as specified; answered as a format error.
struct FormatError : std::runtime_error {
    FormatError() : std::runtime_error(FORMAT_ERROR) {}
};

Json success(Json result) { return Json{{"ok", true}, {"result", result.is_null() ? Json::object() : result}}; }
Json failure(const std::string& text) { return Json{{"ok", false}, {"error", text}}; }

// The truth value of a boolean key: true/false, a number (non-zero is
// true), or "true"/"1" and "false"/"0"/""; absent is false.
bool flag(const Json& request, const char* key) {
    auto it = request.find(key);
    if (it == request.end()) return false;
    if (it->is_boolean()) return it->get<bool>();
    if (it->is_number()) return it->get<double>() != 0;
    if (it->is_string()) {
        const auto& s = it->get_ref<const std::string&>();
        if (s == "true" || s == "1") return true;
        if (s == "false" || s == "0" || s.empty()) return false;
    }
    throw FormatError();
}

std::uint32_t window_id(const Json& request) {
    auto it = request.find("windowId");
    if (it == request.end()) return 0;
    if (!it->is_number_unsigned() || it->get<std::uint64_t>() > 0xFFFFFFFFull) throw FormatError();
    return static_cast<std::uint32_t>(it->get<std::uint64_t>());
}

// Points per device pixel come from GDK's scale (GDK_SCALE or the desktop's
// setting), which only the main thread may ask. Without an answer from it the
// capture goes on at one pixel a point, and says so.
int gdk_scale() {
    auto ask = [] {
        GdkDisplay* display = gdk_display_get_default();
        GdkMonitor* monitor = display ? gdk_display_get_monitor(display, 0) : nullptr;
        return std::expected<int, std::string>(monitor ? std::max(1, gdk_monitor_get_scale_factor(monitor)) : 1);
    };
    if (g_main_context_is_owner(g_main_context_default())) return *ask();
    auto post = [](std::function<void()> task) {
        g_main_context_invoke_full(
            nullptr, G_PRIORITY_DEFAULT,
            [](gpointer data) -> gboolean {
                (*static_cast<std::function<void()>*>(data))();
                return G_SOURCE_REMOVE;
            },
            new std::function<void()>(std::move(task)),
            [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
        return true;
    };
    auto scale = support::wait_for_main_loop(post, ask);
    if (scale) return *scale;
    std::fprintf(stderr, "%s\n", scale.error().c_str());
    return 1;
}

std::string executable_path() {
    std::error_code ec;
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : path.string();
}

Json permission_status(const Json& request) {
    bool verify = flag(request, "verify");
    Json status{{"supported", false}, {"preflightGranted", false}, {"verified", false},
                {"needsRestart", false}, {"appPath", executable_path()}};
    if (bridges::session::wayland()) {
        // The portal has no question without a capture: it is offered, and
        // a capture made with verify says whether it is granted.
        auto offered = portal::offered();
        if (offered && verify) {
            if (auto file = portal::whole_screen(); !file) offered = std::unexpected(file.error());
            else if (auto picture = portal::decode(*file); !picture) offered = std::unexpected(picture.error());
        }
        if (!offered) {
            status["error"] = offered.error();
            return success(status);
        }
        status["supported"] = true;
        status["preflightGranted"] = true;
        status["verified"] = verify;
        return success(status);
    }
    auto x = x11::Connection::open();
    if (!x) return success(status);
    status["supported"] = true;
    status["preflightGranted"] = true;
    if (verify) {
        if (x11::read_one_pixel(*x)) status["verified"] = true;
        else status["error"] = "没有可截图的显示器，请稍后重新检查。";
    }
    return success(status);
}

Json reveal_app() {
    std::string path = executable_path();
    if (path.empty()) return failure("无法找到应用所在的文件夹。");
    gchar* uri = g_filename_to_uri(std::filesystem::path(path).parent_path().c_str(), nullptr, nullptr);
    auto opened = support::launch_default_for_uri(uri, "文件夹");
    g_free(uri);
    if (!opened) return failure("无法打开应用所在的文件夹：" + opened.error());
    return success(nullptr);
}

Json clipboard(const Json& request) {
    auto text = request.find("pngBase64");
    if (text == request.end() || !text->is_string()) return failure("剪贴板图片数据无效。");
    auto bytes = support::base64::decode(text->get_ref<const std::string&>());
    if (!bytes) return failure("剪贴板图片数据无效。");
    if (!x11::own_clipboard_png(std::move(*bytes))) return failure("无法将截图写入剪贴板，请重试。");
    return success(nullptr);
}

double ms_since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
}

bool within_limits(int width, int height) {
    return width > 0 && height > 0 && width <= 16384 && height <= 16384 &&
           std::uint64_t(width) * std::uint64_t(height) <= 36'000'000;
}

Json image_result(const std::string& png, const x11::Pixels& pixels) {
    return Json{{"imageDataUrl", "data:image/png;base64," + support::base64::encode(png)},
                {"pixelWidth", pixels.width},
                {"pixelHeight", pixels.height}};
}

x11::Rect layout_of(const std::vector<x11::Rect>& screens) {
    int left = screens.front().x, top = screens.front().y, right = left, bottom = top;
    for (const auto& s : screens) {
        left = std::min(left, s.x);
        top = std::min(top, s.y);
        right = std::max(right, s.x + s.width);
        bottom = std::max(bottom, s.y + s.height);
    }
    return {left, top, right - left, bottom - top};
}

// On Wayland the root window holds no pixels: the portal's picture of the
// whole desktop, cut to `area`, as PNG bytes and its pixels. Where the area
// is the whole picture and the picture a PNG, its bytes serve as they are,
// and the pixels come without their data. Errors are the user's text as
// they are.
[[nodiscard]] std::expected<std::pair<std::string, x11::Pixels>, std::string>
wayland_area(const std::vector<x11::Rect>& screens, const x11::Rect& area) {
    static std::once_flag told;
    std::call_once(told, [] {
        std::fprintf(stderr, "Wayland 会话中只能单独截取 X11 窗口；Wayland 原生窗口请在冻结的屏幕上框选其区域。\n");
    });
    auto file = portal::whole_screen();
    if (!file) return std::unexpected(file.error());
    x11::Rect layout = layout_of(screens);
    bool whole = area.x == layout.x && area.y == layout.y && area.width == layout.width && area.height == layout.height;
    if (auto size = portal::png_size(*file); whole && size) {
        x11::Pixels shape{size->first, size->second, false, {}};
        return std::pair{std::move(*file), std::move(shape)};
    }
    auto screen = portal::decode(*file);
    if (!screen) return std::unexpected(screen.error());
    auto pixels = portal::crop(*screen, layout, area);
    if (!pixels) return std::unexpected(pixels.error());
    auto png = x11::encode_png(*pixels);
    if (!png) return std::unexpected("截图失败：" + png.error());
    return std::pair{std::move(*png), std::move(*pixels)};
}

std::mutex grabbed_lock;
x11::GrabbedHandler grabbed_handler;

x11::GrabbedHandler grabbed_listener() {
    std::lock_guard lock(grabbed_lock);
    return grabbed_handler;
}

// The screen's `area`, told to `handler` first as the editor's picture of
// it, from which its pixels are then read: the picture shown and the pixels
// encoded and copied are the same. Without a picture, read as usual.
std::expected<x11::Pixels, std::string> grab_told(const x11::Connection& x, const x11::Rect& area, int scale,
                                                  const x11::GrabbedHandler& handler) {
    auto picture = x11::WindowPicture::of_screen(area);
    if (!picture) return x11::grab_area(x, area);
    handler({picture, double(area.x) / scale, double(area.y) / scale, double(area.width) / scale,
             double(area.height) / scale});
    return x11::grab_pixmap(x, picture->source(), area.width, area.height);
}

// `screen`, where given, receives a display's frozen screen.
Json capture(const Json& request, bool one_window, const x11::Connection& x, std::chrono::steady_clock::time_point t0,
             std::shared_ptr<x11::FrozenScreen>* screen) {
    bool diagnostic = flag(request, "diagnostic");
    std::uint32_t wanted = one_window ? window_id(request) : 0;
    auto screens = x11::monitors(x);
    auto at = x11::pointer(x).value_or(std::pair{0, 0});
    const x11::Rect* chosen = &screens.front();
    for (const auto& s : screens)
        if (s.contains(at.first, at.second)) {
            chosen = &s;
            break;
        }
    x11::Rect area = *chosen;
    if (one_window) {
        auto rect = x11::pickable_window(x, wanted);
        if (!rect) return failure(WINDOW_GONE);
        area = *rect;
    }
    if (!within_limits(area.width, area.height)) return failure(TOO_LARGE);
    int scale = gdk_scale();
    double t1 = ms_since(t0);

    Json result;
    double t2 = 0;
    std::shared_ptr<x11::FrozenScreen> frozen;
    if (!one_window && bridges::session::wayland()) {
        auto picture = wayland_area(screens, area);
        if (!picture) return failure(picture.error());
        t2 = ms_since(t0);
        result = image_result(picture->first, picture->second);
        if (screen)
            frozen = picture->second.data.empty()
                         ? std::make_shared<x11::FrozenScreen>(std::move(picture->first))
                         : std::make_shared<x11::FrozenScreen>(std::move(picture->first), std::move(picture->second));
    } else {
        auto told = screen && !one_window ? grabbed_listener() : x11::GrabbedHandler();
        auto pixels = one_window ? x11::grab_window(x, wanted)
                      : told     ? grab_told(x, area, scale, told)
                                 : x11::grab_area(x, area);
        if (!pixels) return failure("截图失败：" + pixels.error());
        t2 = ms_since(t0);
        auto png = x11::encode_png(*pixels);
        if (!png) return failure("截图失败：" + png.error());
        result = image_result(*png, *pixels);
        if (screen && !one_window) frozen = std::make_shared<x11::FrozenScreen>(std::move(*png), std::move(*pixels));
    }
    if (diagnostic)
        std::fprintf(stderr, "[截图原生计时] enumerate_ms=%.1f grab_ms=%.1f encode_ms=%.1f\n", t1, t2 - t1,
                     ms_since(t0) - t2);
    if (one_window) return success(result);

    result["logicalWidth"] = double(area.width) / scale;
    result["logicalHeight"] = double(area.height) / scale;
    result["originX"] = double(area.x) / scale;
    result["originY"] = double(area.y) / scale;
    Json windows = Json::array();
    for (const auto& w : x11::list_windows(x, area, 30 * scale))
        windows.push_back({{"id", w.id},
                           {"title", w.title},
                           {"x", double(w.rect.x - area.x) / scale},
                           {"y", double(w.rect.y - area.y) / scale},
                           {"width", double(w.rect.width) / scale},
                           {"height", double(w.rect.height) / scale}});
    result["windows"] = std::move(windows);
    if (screen) *screen = std::move(frozen);
    return success(result);
}

Json dispatch(const char* request, std::shared_ptr<x11::FrozenScreen>* screen) {
    Json r = Json::parse(request, nullptr, false);
    if (!r.is_object()) return failure(FORMAT_ERROR);
    auto op = r.find("op");
    std::string name = op != r.end() && op->is_string() ? op->get<std::string>() : std::string();
    if (name == "permissionStatus") return permission_status(r);
    if (name == "revealApp") return reveal_app();
    if (name == "permissions") return success(nullptr); // X11 asks no permission
    if (name == "clipboard") return clipboard(r);
    auto t0 = std::chrono::steady_clock::now();
    auto x = x11::Connection::open();
    if (!x) return failure(NO_SESSION);
    if (name == "capture" || name == "window") return capture(r, name == "window", *x, t0, screen);
    return failure("不支持的截图操作。");
}

char* copy_out(const std::string& text) {
    char* out = static_cast<char*>(std::malloc(text.size() + 1));
    if (out) std::memcpy(out, text.c_str(), text.size() + 1);
    return out;
}

} // namespace

extern "C" bool quorvan_capture_clipboard_png(const unsigned char* bytes, std::size_t size) {
    try {
        return x11::own_clipboard_png(std::string(reinterpret_cast<const char*>(bytes), size));
    } catch (const std::exception&) {
        return false;
    }
}

char* bridges::capture::request_keeping_screen(const char* request, std::shared_ptr<FrozenScreen>* screen) {
    Json reply;
    try {
        reply = dispatch(request ? request : "", screen);
    } catch (const FormatError&) {
        reply = failure(FORMAT_ERROR);
    } catch (const std::exception& e) {
        reply = failure("原生截图发生错误：" + std::string(*e.what() ? e.what() : "未知错误"));
    } catch (...) {
        reply = failure("原生截图发生错误：未知错误");
    }
    std::string text;
    try {
        text = reply.dump();
    } catch (const std::exception&) {
        text = R"({"ok":false,"error":"截图响应无效"})";
    }
    return copy_out(text);
}

void bridges::capture::on_screen_grabbed(GrabbedHandler handler) {
    std::lock_guard lock(grabbed_lock);
    grabbed_handler = std::move(handler);
}

namespace {

constexpr const char* PICTURE_KEY = "qv-capture-window-picture";

// How long the cover stays once the editor has drawn its first frame since
// it mapped, for that frame to reach the screen (a compositor shows a new
// window a frame or two later), and at most, for a window manager that
// never maps the editor.
constexpr guint COVER_AFTER_DRAW_MS = 80;
constexpr guint COVER_AT_MOST_MS = 3000;

struct Underlay {
    Display* display = nullptr; // the toolkit's
    std::shared_ptr<const x11::WindowPicture> picture;
    cairo_surface_t* surface = nullptr; // the picture's pixmap on the toolkit's connection
    Window cover = None;
    guint cover_timer = 0;
    bool mapped = false; // the window, since the cover went up
    bool leaving = false; // the cover, once the mapped window has drawn

    void uncover() {
        if (cover_timer) g_source_remove(cover_timer);
        cover_timer = 0;
        if (cover == None) return;
        GdkDisplay* gdk = gdk_x11_lookup_xdisplay(display);
        if (gdk) gdk_x11_display_error_trap_push(gdk);
        XDestroyWindow(display, cover);
        XFlush(display);
        if (gdk) gdk_x11_display_error_trap_pop_ignored(gdk);
        cover = None;
        mapped = leaving = false;
    }
    void forget() {
        uncover();
        if (surface) cairo_surface_destroy(surface);
        surface = nullptr;
        picture.reset();
    }
    ~Underlay() { forget(); }
};

Underlay* underlay_of(gpointer window) { return static_cast<Underlay*>(g_object_get_data(G_OBJECT(window), PICTURE_KEY)); }

void uncover_after(Underlay& under, guint ms) {
    if (under.cover_timer) g_source_remove(under.cover_timer);
    under.cover_timer = g_timeout_add(ms, [](gpointer data) -> gboolean {
        auto* u = static_cast<Underlay*>(data);
        u->cover_timer = 0;
        u->uncover();
        return G_SOURCE_REMOVE;
    }, &under);
}

// After the shell's own handler, which clears a see-through window, and
// before the window's children: the page draws over the picture.
gboolean paint_picture(GtkWidget* window, cairo_t* cr, gpointer) {
    Underlay* under = underlay_of(window);
    if (!under || !under->picture) return FALSE;
    int width = gtk_widget_get_allocated_width(window), height = gtk_widget_get_allocated_height(window);
    if (width <= 0 || height <= 0) return FALSE;
    if (!under->surface) {
        Display* d = under->display;
        under->surface = cairo_xlib_surface_create(d, under->picture->pixmap(), DefaultVisual(d, DefaultScreen(d)),
                                                   under->picture->width(), under->picture->height());
    }
    // Device pixels of the grab to the window's points.
    cairo_surface_set_device_scale(under->surface, double(under->picture->width()) / width,
                                   double(under->picture->height()) / height);
    cairo_save(cr);
    cairo_set_source_surface(cr, under->surface, 0, 0);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
    cairo_restore(cr);
    // The toolkit paints a window that the manager has not shown yet, too:
    // only a frame drawn once it is mapped takes the cover's place.
    if (under->mapped && under->cover != None && !under->leaving) {
        under->leaving = true;
        uncover_after(*under, COVER_AFTER_DRAW_MS);
    }
    return FALSE;
}

// The picture over its area at once, in a window the window manager does
// not handle: the editor's own window waits for the manager to frame and
// map it, tens of milliseconds after the capture is read. It takes no
// input, as the screen under it went on taking it until the editor maps.
void cover_area(Underlay& under) {
    const x11::WindowPicture& picture = *under.picture;
    Display* d = under.display;
    GdkDisplay* gdk = gdk_x11_lookup_xdisplay(d);
    if (gdk) gdk_x11_display_error_trap_push(gdk);
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.background_pixmap = picture.pixmap();
    const x11::Rect& area = picture.area();
    under.cover = XCreateWindow(d, DefaultRootWindow(d), area.x, area.y, unsigned(area.width),
                                unsigned(area.height), 0, CopyFromParent, InputOutput, CopyFromParent,
                                CWOverrideRedirect | CWBackPixmap, &attributes);
    XShapeCombineRectangles(d, under.cover, ShapeInput, 0, 0, nullptr, 0, ShapeSet, Unsorted);
    XMapRaised(d, under.cover);
    XFlush(d);
    if (gdk) gdk_x11_display_error_trap_pop_ignored(gdk);
    uncover_after(under, COVER_AT_MOST_MS);
}

gboolean note_mapped(GtkWidget* window, GdkEvent*, gpointer) {
    if (Underlay* under = underlay_of(window); under && under->cover != None) under->mapped = true;
    return FALSE;
}

void forget_picture(GtkWidget* window, gpointer) {
    if (Underlay* under = underlay_of(window)) under->forget();
}

} // namespace

void bridges::capture::paint_under_page(void* window, std::shared_ptr<const WindowPicture> picture) {
    GtkWindow* w = bridges::capture_window::editor_window_of(window);
    if (!w) return;
    Underlay* under = underlay_of(w);
    if (!under) {
        under = new Underlay;
        under->display = GDK_DISPLAY_XDISPLAY(gtk_widget_get_display(GTK_WIDGET(w)));
        g_object_set_data_full(G_OBJECT(w), PICTURE_KEY, under, [](gpointer data) { delete static_cast<Underlay*>(data); });
        g_signal_connect(w, "draw", G_CALLBACK(paint_picture), nullptr);
        g_signal_connect(w, "map-event", G_CALLBACK(note_mapped), nullptr);
        // A window shown again never paints an earlier capture.
        g_signal_connect(w, "unmap", G_CALLBACK(forget_picture), nullptr);
    }
    under->forget();
    if (!picture) return;
    under->picture = std::move(picture);
    if (!gtk_widget_get_mapped(GTK_WIDGET(w))) cover_area(*under);
    gtk_widget_queue_draw(GTK_WIDGET(w));
}

extern "C" char* quorvan_capture_request(const char* request) {
    return bridges::capture::request_keeping_screen(request, nullptr);
}

extern "C" void quorvan_capture_free(char* reply) { std::free(reply); }

extern "C" std::int32_t quorvan_capture_frontmost_pid(void) {
    auto x = x11::Connection::open();
    return x ? x11::active_pid(*x) : 0;
}

extern "C" std::uint32_t quorvan_capture_active_window(void) {
    auto x = x11::Connection::open();
    return x ? x11::active_window(*x) : 0;
}

extern "C" void quorvan_capture_restore_frontmost(std::int32_t pid) {
    std::int32_t own = static_cast<std::int32_t>(::getpid());
    if (pid <= 0 || pid == own) return;
    auto x = x11::Connection::open();
    if (!x || x11::active_pid(*x) != own) return;
    // For the key or press in our windows that ended the capture: a window
    // manager takes an activation without a time for a broken client's.
    std::uint32_t time = 0;
    GdkDisplay* display = gdk_display_get_default();
    if (display && GDK_IS_X11_DISPLAY(display) && g_main_context_is_owner(g_main_context_default())) {
        time = gdk_x11_display_get_user_time(display);
        std::uint32_t hotkey = bridges::last_hotkey_time();
        if (hotkey != 0 && (time == 0 || static_cast<std::int32_t>(hotkey - time) > 0)) time = hotkey;
    }
    x11::activate_pid(*x, pid, time);
}

extern "C" void quorvan_capture_configure_window(void* window, double x, double y, double width, double height) {
    GtkWindow* w = bridges::capture_window::editor_window_of(window);
    if (!w) return;
    GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(w));
    GdkDisplay* display = gdk_window_get_display(gdk_window);
    gtk_window_set_role(w, x11::EDITOR_ROLE);
    gtk_window_set_decorated(w, FALSE);
    gtk_window_set_keep_above(w, TRUE);
    gtk_window_stick(w);
    gtk_window_set_skip_taskbar_hint(w, TRUE);
    gtk_window_set_skip_pager_hint(w, TRUE);
    int wx = static_cast<int>(std::lround(x)), wy = static_cast<int>(std::lround(y));
    int ww = static_cast<int>(std::lround(width)), wh = static_cast<int>(std::lround(height));
    // Not resizable: GTK holds the window at its size request.
    gtk_widget_set_size_request(GTK_WIDGET(w), ww, wh);
    gtk_window_resize(w, ww, wh);
    gtk_window_move(w, wx, wy);
    // GTK allocates a hidden window only when it shows: the page would be
    // laid out at the editor's old size until then and map so, and reach
    // the display's size a moment later. Allocated now, the page draws the
    // capture at the size the window maps with.
    if (!gtk_widget_get_visible(GTK_WIDGET(w))) {
        gtk_widget_get_preferred_size(GTK_WIDGET(w), nullptr, nullptr);
        GtkAllocation allocation{0, 0, ww, wh};
        gtk_widget_size_allocate(GTK_WIDGET(w), &allocation);
    }
    // A normal window, even one kept above, is kept out of the panels'
    // struts and below the desktop's docks by most window managers, and
    // among windows kept above the last raised one wins. A full-screen one
    // covers every monitor whole, panels included, in the manager's layer
    // above all of them while it has the focus. Over several monitors that
    // needs the manager to span one window over them; one that cannot keeps
    // the editor a window placed over all of them, as before.
    GdkScreen* screen = gdk_window_get_screen(gdk_window);
    // A utility window without a parent, such as the launcher, is a
    // transient of its whole window group to openbox and mutter, and they
    // keep it above every window of the group: the editor leads a group of
    // its own, so that nothing of ours stays above the frozen screen.
    gdk_window_set_group(gdk_window, gdk_window);
    if (gdk_display_get_n_monitors(display) == 1 ||
        gdk_x11_screen_supports_net_wm_hint(screen, gdk_atom_intern_static_string("_NET_WM_FULLSCREEN_MONITORS"))) {
        gdk_window_set_fullscreen_mode(gdk_window, GDK_FULLSCREEN_ON_ALL_MONITORS);
        gtk_window_fullscreen(w);
    }
}
