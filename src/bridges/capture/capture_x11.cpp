#include "bridges/capture/capture_x11.h"

#include "bridges/focus/focus_origin.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xcomposite.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xrandr.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <string_view>
#include <thread>
#include <utility>

#include "support/png.h"

namespace bridges::capture {
namespace {

// Xlib's error handler is one for the whole process. Ours keeps the errors of
// capture connections and hands every other to the handler it replaced (GDK's,
// which ignores connections it did not open).
std::mutex errors_mutex;
std::map<Display*, int> errors; // open capture connections → last error code
XErrorHandler previous_handler = nullptr;

int on_x_error(Display* display, XErrorEvent* event) {
    {
        std::lock_guard lock(errors_mutex);
        if (auto it = errors.find(display); it != errors.end()) {
            it->second = event->error_code;
            return 0;
        }
    }
    return previous_handler ? previous_handler(display, event) : 0;
}

void install_error_handler() {
    static std::once_flag once;
    std::call_once(once, [] { previous_handler = XSetErrorHandler(on_x_error); });
}

Atom atom(Display* d, const char* name) { return XInternAtom(d, name, False); }

// A property of 32-bit items (CARDINAL, WINDOW, ATOM).
std::vector<unsigned long> longs(Display* d, Window w, Atom name, Atom type) {
    Atom actual = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::vector<unsigned long> out;
    if (XGetWindowProperty(d, w, name, 0, 1 << 16, False, type, &actual, &format, &count, &after, &data) == Success &&
        actual == type && format == 32 && data)
        out.assign(reinterpret_cast<unsigned long*>(data), reinterpret_cast<unsigned long*>(data) + count);
    if (data) XFree(data);
    return out;
}

std::optional<std::string> text_property(Display* d, Window w, Atom name, Atom type) {
    Atom actual = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::optional<std::string> out;
    if (XGetWindowProperty(d, w, name, 0, 1 << 16, False, type, &actual, &format, &count, &after, &data) == Success &&
        actual == type && format == 8 && data)
        out.emplace(reinterpret_cast<char*>(data), count);
    if (data) XFree(data);
    return out;
}

std::string latin1_to_utf8(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::string title_of(Display* d, Window w) {
    if (auto name = text_property(d, w, atom(d, "_NET_WM_NAME"), atom(d, "UTF8_STRING")); name && !name->empty())
        return *name;
    if (auto name = text_property(d, w, XA_WM_NAME, XA_STRING); name && !name->empty()) return latin1_to_utf8(*name);
    if (auto name = text_property(d, w, XA_WM_NAME, atom(d, "UTF8_STRING")); name && !name->empty()) return *name;
    XClassHint hint{};
    std::string app;
    if (XGetClassHint(d, w, &hint)) {
        if (hint.res_class && *hint.res_class) app = hint.res_class;
        else if (hint.res_name && *hint.res_name) app = hint.res_name;
        if (hint.res_name) XFree(hint.res_name);
        if (hint.res_class) XFree(hint.res_class);
    }
    return app.empty() ? std::string("窗口") : latin1_to_utf8(app);
}

std::int32_t pid_of(Display* d, Window w) {
    auto pid = longs(d, w, atom(d, "_NET_WM_PID"), XA_CARDINAL);
    return pid.size() == 1 ? static_cast<std::int32_t>(pid.front()) : 0;
}

bool is_editor(Display* d, Window w) {
    auto role = text_property(d, w, atom(d, "WM_WINDOW_ROLE"), XA_STRING);
    return role && *role == EDITOR_ROLE;
}

// Menus, docks, notifications and the like: what sits in a layer of its own.
bool in_other_layer(Display* d, Window w, const XWindowAttributes& a) {
    if (a.override_redirect) return true;
    static const char* const types[] = {"_NET_WM_WINDOW_TYPE_DOCK",          "_NET_WM_WINDOW_TYPE_MENU",
                                        "_NET_WM_WINDOW_TYPE_DROPDOWN_MENU", "_NET_WM_WINDOW_TYPE_POPUP_MENU",
                                        "_NET_WM_WINDOW_TYPE_NOTIFICATION",  "_NET_WM_WINDOW_TYPE_TOOLTIP"};
    for (unsigned long type : longs(d, w, atom(d, "_NET_WM_WINDOW_TYPE"), XA_ATOM))
        for (const char* name : types)
            if (type == atom(d, name)) return true;
    return false;
}

// The client window inside a frame: the first descendant with WM_STATE.
Window client_of(Display* d, Window frame, int depth = 0) {
    Atom wm_state = atom(d, "WM_STATE");
    if (text_property(d, frame, wm_state, wm_state) || !longs(d, frame, wm_state, wm_state).empty()) return frame;
    if (depth > 3) return None;
    Window root = None, parent = None, *children = nullptr;
    unsigned int count = 0;
    Window found = None;
    if (XQueryTree(d, frame, &root, &parent, &children, &count)) {
        for (unsigned int i = 0; i < count && found == None; ++i) found = client_of(d, children[i], depth + 1);
        if (children) XFree(children);
    }
    return found;
}

// Client windows front to back: the window manager's stacking list, or,
// without one, the root's children through their WM_STATE clients.
std::vector<Window> stacking(Display* d) {
    Window root = DefaultRootWindow(d);
    std::vector<Window> out;
    for (unsigned long w : longs(d, root, atom(d, "_NET_CLIENT_LIST_STACKING"), XA_WINDOW)) out.push_back(w);
    if (out.empty()) {
        Window r = None, parent = None, *children = nullptr;
        unsigned int count = 0;
        if (XQueryTree(d, root, &r, &parent, &children, &count)) {
            for (unsigned int i = 0; i < count; ++i)
                if (Window c = client_of(d, children[i]); c != None) out.push_back(c);
            if (children) XFree(children);
        }
    }
    std::ranges::reverse(out); // both lists run bottom to top
    return out;
}

struct Candidate {
    Window window;
    Rect rect;
};

// A window a user may pick, with its rectangle in root coordinates.
std::optional<Candidate> candidate(Display* d, Window w) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(d, w, &a) || a.map_state != IsViewable || a.c_class != InputOutput) return std::nullopt;
    if (is_editor(d, w)) return std::nullopt;
    if (pid_of(d, w) != ::getpid() && in_other_layer(d, w, a)) return std::nullopt;
    int x = 0, y = 0;
    Window child = None;
    if (!XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &x, &y, &child)) return std::nullopt;
    return Candidate{w, {x, y, a.width, a.height}};
}

int shift_of(unsigned long mask) { return mask ? std::countr_zero(mask) : 0; }

// Rows of a 32-bit image at a time for each thread that converts it; a 4K
// screen takes eight of them, where one alone spent the most of a capture's
// start on it.
constexpr std::size_t CONVERT_BYTES = 4 << 20;
constexpr unsigned MAX_CONVERTERS = 8;

// 24- and 32-bit TrueColor images to RGB(A) rows, in bands of rows on
// several threads. The channel masks come from the visual: an image read
// from a pixmap carries none.
std::expected<Pixels, std::string> convert(XImage* image, const Visual* visual, bool alpha) try {
    if (image->bits_per_pixel != 32) return std::unexpected(std::string("不支持的像素格式"));
    Pixels p{static_cast<std::uint32_t>(image->width), static_cast<std::uint32_t>(image->height), alpha, {}};
    unsigned channels = alpha ? 4 : 3;
    p.data.resize(std::size_t(p.width) * p.height * channels);
    unsigned long red = visual->red_mask, green = visual->green_mask, blue = visual->blue_mask;
    int rs = shift_of(red), gs = shift_of(green), bs = shift_of(blue);
    auto rows = [&](int first, int end) {
        std::uint8_t* out = p.data.data() + std::size_t(first) * p.width * channels;
        for (int y = first; y < end; ++y) {
            const auto* row = reinterpret_cast<const std::uint32_t*>(image->data + std::size_t(y) * image->bytes_per_line);
            for (int x = 0; x < image->width; ++x) {
                std::uint32_t v = row[x];
                *out++ = static_cast<std::uint8_t>((v & red) >> rs);
                *out++ = static_cast<std::uint8_t>((v & green) >> gs);
                *out++ = static_cast<std::uint8_t>((v & blue) >> bs);
                if (alpha) *out++ = static_cast<std::uint8_t>(v >> 24);
            }
        }
    };
    std::size_t bytes = std::size_t(image->bytes_per_line) * image->height;
    auto bands = static_cast<int>(std::clamp<std::size_t>(
        bytes / CONVERT_BYTES, 1, std::clamp(std::thread::hardware_concurrency(), 1u, MAX_CONVERTERS)));
    int per = (image->height + bands - 1) / bands;
    {
        std::vector<std::jthread> helpers;
        for (int b = 1; b < bands && b * per < image->height; ++b)
            helpers.emplace_back(rows, b * per, std::min(image->height, (b + 1) * per));
        rows(0, std::min(image->height, per));
    }
    return p;
} catch (const std::exception&) {
    // Out of memory, or no thread to be had.
    return std::unexpected(std::string("无法读取屏幕图像"));
}

// Gives back a shared-memory image: detached on both sides, then freed.
void release_shm_image(Display* d, XImage* image, XShmSegmentInfo& segment) {
    if (segment.shmaddr != reinterpret_cast<char*>(-1)) {
        XShmDetach(d, &segment);
        XSync(d, False);
        shmdt(segment.shmaddr);
    }
    image->data = nullptr;
    XDestroyImage(image);
}

// XShm where the server offers it: one copy through shared memory instead of
// the image travelling over the socket.
XImage* shm_image(const Connection& x, Drawable drawable, const Rect& area, int depth, Visual* visual,
                  XShmSegmentInfo& segment) {
    Display* d = x.get();
    if (!XShmQueryExtension(d)) return nullptr;
    XImage* image = XShmCreateImage(d, visual, depth, ZPixmap, nullptr, &segment, area.width, area.height);
    if (!image) return nullptr;
    segment.shmid = shmget(IPC_PRIVATE, std::size_t(image->bytes_per_line) * image->height, IPC_CREAT | 0600);
    if (segment.shmid < 0) {
        XDestroyImage(image);
        return nullptr;
    }
    segment.shmaddr = image->data = static_cast<char*>(shmat(segment.shmid, nullptr, 0));
    segment.readOnly = False;
    bool ok = segment.shmaddr != reinterpret_cast<char*>(-1) && XShmAttach(d, &segment);
    XSync(d, False);
    shmctl(segment.shmid, IPC_RMID, nullptr); // gone once both sides detach
    ok = ok && x.take_error() == 0 && XShmGetImage(d, drawable, image, area.x, area.y, AllPlanes);
    XSync(d, False);
    if (ok && x.take_error() == 0) return image;
    release_shm_image(d, image, segment);
    return nullptr;
}

std::expected<Pixels, std::string> grab(const Connection& x, Drawable drawable, const Rect& area, int depth,
                                        Visual* visual) {
    Display* d = x.get();
    XShmSegmentInfo segment{};
    if (XImage* image = shm_image(x, drawable, area, depth, visual, segment)) {
        auto pixels = convert(image, visual, depth == 32);
        release_shm_image(d, image, segment);
        return pixels;
    }
    (void)x.take_error();
    XImage* image = XGetImage(d, drawable, area.x, area.y, area.width, area.height, AllPlanes, ZPixmap);
    if (!image) return std::unexpected(std::string("无法读取屏幕图像"));
    auto pixels = convert(image, visual, depth == 32);
    XDestroyImage(image);
    return pixels;
}

namespace quirk {

// Without a compositor a window is not redirected until the capture asks:
// its new off-screen image starts empty until its client repaints it. Waits
// until the client has painted and then stayed quiet for a moment, at most
// one second. Can go when a compositor always runs, the window's image then
// being kept all along.
void redirected_image_starts_empty(Display* d, Damage watch, int damage_event) {
    using clock = std::chrono::steady_clock;
    // The redirection itself reports the whole window damaged: that report
    // is in the queue once the server has answered, and is no paint.
    XSync(d, False);
    while (XPending(d)) {
        XEvent e;
        XNextEvent(d, &e);
    }
    XDamageSubtract(d, watch, None, None);
    auto deadline = clock::now() + std::chrono::seconds(1);
    bool painted = false;
    auto quiet_since = clock::now();
    while (clock::now() < deadline) {
        while (XPending(d)) {
            XEvent e;
            XNextEvent(d, &e);
            if (e.type == damage_event + XDamageNotify) {
                painted = true;
                quiet_since = clock::now();
                XDamageSubtract(d, watch, None, None);
            }
        }
        if (painted && clock::now() - quiet_since > std::chrono::milliseconds(40)) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

} // namespace quirk

} // namespace

std::optional<Connection> Connection::open() {
    install_error_handler();
    Display* d = XOpenDisplay(nullptr);
    if (!d) return std::nullopt;
    std::lock_guard lock(errors_mutex);
    errors[d] = 0;
    return Connection(d);
}

Connection::Connection(Connection&& other) noexcept : display_(std::exchange(other.display_, nullptr)) {}

Connection::~Connection() {
    if (!display_) return;
    XCloseDisplay(display_);
    std::lock_guard lock(errors_mutex);
    errors.erase(display_);
}

int Connection::take_error() const {
    std::lock_guard lock(errors_mutex);
    return std::exchange(errors[display_], 0);
}

std::vector<Rect> monitors(const Connection& x) {
    Display* d = x.get();
    std::vector<Rect> out;
    int event_base = 0, error_base = 0;
    if (XRRQueryExtension(d, &event_base, &error_base)) {
        int count = 0;
        if (XRRMonitorInfo* list = XRRGetMonitors(d, DefaultRootWindow(d), True, &count)) {
            for (int i = 0; i < count; ++i) out.push_back({list[i].x, list[i].y, list[i].width, list[i].height});
            XRRFreeMonitors(list);
        }
    }
    if (out.empty()) out.push_back({0, 0, DisplayWidth(d, DefaultScreen(d)), DisplayHeight(d, DefaultScreen(d))});
    return out;
}

std::optional<std::pair<int, int>> pointer(const Connection& x) {
    Window root = None, child = None;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned int mask = 0;
    if (!XQueryPointer(x.get(), DefaultRootWindow(x.get()), &root, &child, &rx, &ry, &wx, &wy, &mask))
        return std::nullopt;
    return std::pair{rx, ry};
}

std::expected<Pixels, std::string> grab_area(const Connection& x, const Rect& area) {
    Display* d = x.get();
    int screen = DefaultScreen(d);
    return grab(x, DefaultRootWindow(d), area, DefaultDepth(d, screen), DefaultVisual(d, screen));
}

std::expected<Pixels, std::string> grab_pixmap(const Connection& x, unsigned long pixmap, int width, int height) {
    Display* d = x.get();
    int screen = DefaultScreen(d);
    return grab(x, pixmap, {0, 0, width, height}, DefaultDepth(d, screen), DefaultVisual(d, screen));
}

std::expected<Pixels, std::string> grab_window(const Connection& x, std::uint32_t window) {
    Display* d = x.get();
    // The frame is what the server renders off-screen once redirected; the
    // client window lies inside it.
    Window frame = window, root = None, parent = None, *children = nullptr;
    unsigned int count = 0;
    while (XQueryTree(d, frame, &root, &parent, &children, &count)) {
        if (children) XFree(children);
        if (parent == root || parent == None) break;
        frame = parent;
    }
    XWindowAttributes client{}, outer{};
    if (!XGetWindowAttributes(d, window, &client) || !XGetWindowAttributes(d, frame, &outer))
        return std::unexpected(std::string("窗口已经关闭"));
    int cx = 0, cy = 0;
    Window child = None;
    XTranslateCoordinates(d, window, frame, 0, 0, &cx, &cy, &child);
    // Automatic redirection keeps the screen as it was and ends with this
    // connection.
    bool compositor = XGetSelectionOwner(d, atom(d, "_NET_WM_CM_S0")) != None;
    int damage_event = 0, damage_error = 0;
    bool damage = !compositor && XDamageQueryExtension(d, &damage_event, &damage_error);
    // Watched on the client itself: the window manager paints its frame too.
    Damage watch = damage ? XDamageCreate(d, window, XDamageReportNonEmpty) : 0;
    XCompositeRedirectWindow(d, frame, CompositeRedirectAutomatic);
    XSync(d, False);
    if (damage) {
        quirk::redirected_image_starts_empty(d, watch, damage_event);
        XDamageDestroy(d, watch);
    }
    Pixmap pixmap = XCompositeNameWindowPixmap(d, frame);
    XSync(d, False);
    if (x.take_error() != 0) return std::unexpected(std::string("无法读取窗口图像"));
    auto pixels = grab(x, pixmap, {cx, cy, client.width, client.height}, outer.depth, outer.visual);
    XFreePixmap(d, pixmap);
    XCompositeUnredirectWindow(d, frame, CompositeRedirectAutomatic);
    XSync(d, False);
    (void)x.take_error();
    return pixels;
}

std::vector<ListedWindow> list_windows(const Connection& x, const Rect& display, int min_side) {
    Display* d = x.get();
    std::vector<ListedWindow> out;
    for (Window w : stacking(d)) {
        auto c = candidate(d, w);
        (void)x.take_error(); // a window that went away meanwhile is simply left out
        if (!c || c->rect.width < min_side || c->rect.height < min_side || !c->rect.intersects(display)) continue;
        out.push_back({static_cast<std::uint32_t>(w), title_of(d, w), c->rect});
    }
    return out;
}

std::optional<Rect> pickable_window(const Connection& x, std::uint32_t window) {
    if (window == 0) return std::nullopt;
    Display* d = x.get();
    for (Window w : stacking(d))
        if (w == window) {
            auto c = candidate(d, w);
            (void)x.take_error();
            if (c) return c->rect;
        }
    return std::nullopt;
}

bool read_one_pixel(const Connection& x) {
    XImage* image = XGetImage(x.get(), DefaultRootWindow(x.get()), 0, 0, 1, 1, AllPlanes, ZPixmap);
    if (!image) return false;
    XDestroyImage(image);
    return true;
}

std::uint32_t active_window(const Connection& x) {
    Display* d = x.get();
    auto active = longs(d, DefaultRootWindow(d), atom(d, "_NET_ACTIVE_WINDOW"), XA_WINDOW);
    (void)x.take_error();
    // Some managers write a second item after the window (xfwm4 a None).
    return active.empty() ? 0 : static_cast<std::uint32_t>(active.front());
}

std::int32_t active_pid(const Connection& x) {
    std::uint32_t active = active_window(x);
    if (active == None) return 0;
    std::int32_t pid = pid_of(x.get(), active);
    (void)x.take_error();
    return pid;
}

void activate_pid(const Connection& x, std::int32_t pid, std::uint32_t time) {
    Display* d = x.get();
    for (Window w : stacking(d)) {
        if (pid_of(d, w) != pid) continue;
        // A pager's request: the window manager obeys it.
        request_active_as_panel(d, w, time);
        XSync(d, False);
        break;
    }
    (void)x.take_error();
}

std::expected<std::string, std::string> encode_png(const PixelRows& rows) {
    return support::png::encode({rows.data, rows.width, rows.height, rows.stride, rows.alpha ? 4 : 3, 8});
}

} // namespace bridges::capture
