// Real input for the desktop tests, one command line for every desktop: the
// subset of xdotool's commands that make input, chained in one run as
// xdotool chains them, so that no key waits for a window to appear.
//   desktop_input mousemove [--window ID] [--sync] X Y | click [--repeat N] [--delay MS] BUTTON
//                 | mousedown BUTTON | mouseup BUTTON | key [--delay MS] KEY... | keydown KEY...
//                 | keyup KEY... | type [--delay MS] TEXT | sleep SECONDS  [...]
// A KEY is a keysym name or a chord of them ("ctrl+alt+n"); button 4 and 5
// are the wheel, as on X. --window makes X and Y relative to that X window,
// --sync waits for the pointer to arrive; --clearmodifiers is taken and
// ignored (the tests hold no modifier across it).
//
// On GNOME's Wayland session the events are the compositor's own: a
// virtual keyboard and pointer of a org.gnome.Mutter.RemoteDesktop session,
// absolute motion through the ScreenCast stream of the primary monitor.
// XTest into XWayland reaches X clients only as a side door (mutter's focus
// and user-time rules, its keybindings and its menus never see those keys).
// The virtual devices belong to the session, which ends with the D-Bus
// connection that made it: a button pressed by one command line and
// released by the next (a drag the test watches step by step) needs one
// session across both. So the first command line starts a server of its
// own that keeps the session for the rest of the desktop session, and every
// command line after it is run there, in turn.
// Everywhere else the X server's XTest is the real thing: the command line
// is handed to xdotool as it stands. QV_INPUT_BACKEND=mutter|xtest picks one
// by hand. A command line that makes no input (search, getactivewindow)
// goes to xdotool on every desktop.
#include <X11/Xlib.h>
#include <fcntl.h>
#include <gio/gio.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace {

const char* const XDOTOOL = "/usr/bin/xdotool";

bool is_input_command(std::string_view c) {
    for (const char* known : {"mousemove", "click", "mousedown", "mouseup", "key", "keydown", "keyup", "type", "sleep"})
        if (c == known) return true;
    return false;
}

bool gnome_wayland() {
    if (const char* forced = std::getenv("QV_INPUT_BACKEND")) return std::strcmp(forced, "mutter") == 0;
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
    return wayland && *wayland && desktop && std::strstr(desktop, "GNOME");
}

[[noreturn]] void run_xdotool(int argc, char** argv) {
    std::vector<char*> args{const_cast<char*>(XDOTOOL)};
    for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
    args.push_back(nullptr);
    execv(XDOTOOL, args.data());
    std::perror("desktop_input: xdotool");
    std::exit(127);
}

// A command line it cannot run: the server answers it to the client
// rather than ending.
[[noreturn]] void fail(const std::string& what) { throw std::runtime_error(what); }

// xdotool's short names for the modifiers.
unsigned long keysym_of(const std::string& name) {
    static const std::pair<const char*, const char*> aliases[] = {
        {"ctrl", "Control_L"}, {"control", "Control_L"}, {"alt", "Alt_L"},
        {"shift", "Shift_L"},  {"super", "Super_L"},     {"meta", "Meta_L"}};
    for (auto [alias, real] : aliases)
        if (g_ascii_strcasecmp(name.c_str(), alias) == 0) return XStringToKeysym(real);
    KeySym sym = XStringToKeysym(name.c_str());
    if (sym == NoSymbol) fail("no such key: " + name);
    return sym;
}

// The keysym that types one character of text: Latin-1 keysyms are the
// characters themselves, every other character has the Unicode keysym.
unsigned long keysym_of_char(gunichar c) {
    if (c == '\n') return XStringToKeysym("Return");
    if (c == '\t') return XStringToKeysym("Tab");
    if ((c >= 0x20 && c <= 0x7e) || (c >= 0xa0 && c <= 0xff)) return c;
    return 0x01000000 | c;
}

// Linux's button codes for X's buttons 1 to 3.
int evdev_button(int x_button) {
    switch (x_button) {
    case 1: return 0x110; // BTN_LEFT
    case 2: return 0x112; // BTN_MIDDLE
    case 3: return 0x111; // BTN_RIGHT
    default: fail("no such button: " + std::to_string(x_button));
    }
}

class MutterInput {
public:
    MutterInput() {
        GError* error = nullptr;
        bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        if (!bus_) fail(std::string("no session bus: ") + error->message);
        session_ = object_path(call("org.gnome.Mutter.RemoteDesktop", "/org/gnome/Mutter/RemoteDesktop",
                                    "org.gnome.Mutter.RemoteDesktop", "CreateSession", nullptr));
        GVariant* id = call("org.gnome.Mutter.RemoteDesktop", session_.c_str(), "org.freedesktop.DBus.Properties",
                            "Get", g_variant_new("(ss)", "org.gnome.Mutter.RemoteDesktop.Session", "SessionId"));
        GVariant* inner = nullptr;
        g_variant_get(id, "(v)", &inner);
        std::string session_id = g_variant_get_string(inner, nullptr);
        g_variant_unref(inner);
        g_variant_unref(id);

        // Absolute motion is in the coordinates of a stream: the primary
        // monitor's, which are the screen's on a desktop of one monitor.
        GVariantBuilder properties;
        g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&properties, "{sv}", "remote-desktop-session-id", g_variant_new_string(session_id.c_str()));
        std::string cast = object_path(call("org.gnome.Mutter.ScreenCast", "/org/gnome/Mutter/ScreenCast",
                                            "org.gnome.Mutter.ScreenCast", "CreateSession",
                                            g_variant_new("(a{sv})", &properties)));
        GVariantBuilder options;
        g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
        stream_ = object_path(call("org.gnome.Mutter.ScreenCast", cast.c_str(), "org.gnome.Mutter.ScreenCast.Session",
                                   "RecordMonitor", g_variant_new("(sa{sv})", "", &options)));
        notify("Start", nullptr);
        // mutter drops the first key of a new virtual keyboard: a Shift
        // goes first, which no program takes for typing.
        key(XStringToKeysym("Shift_L"), true);
        key(XStringToKeysym("Shift_L"), false);
        // A headless shell has no pointer but ours: every session's pointer
        // is a new device to XWayland, and a press sent before XWayland has
        // taken it on reaches no window (mutter focuses the window all the
        // same: a click that "only focuses"). The new pointer moves a pixel
        // and back where the last one left it, each time until the X
        // server has it there.
        if (auto at = x_pointer()) {
            move_and_wait(at->first + 1, at->second);
            move_and_wait(at->first, at->second);
        }
    }
    ~MutterInput() {
        settle();
        if (!session_.empty()) g_variant_unref(call("org.gnome.Mutter.RemoteDesktop", session_.c_str(),
                                                    "org.gnome.Mutter.RemoteDesktop.Session", "Stop", nullptr));
        g_object_unref(bus_);
        if (x_) XCloseDisplay(x_);
    }

    void key(unsigned long keysym, bool pressed) {
        notify("NotifyKeyboardKeysym", g_variant_new("(ub)", static_cast<guint32>(keysym), pressed));
    }
    void move(double x, double y) {
        notify("NotifyPointerMotionAbsolute", g_variant_new("(sdd)", stream_.c_str(), x, y));
        pointer_ = {static_cast<int>(x), static_cast<int>(y)};
    }
    // A point of X window `window` on the screen, as xdotool's --window
    // takes it.
    std::pair<int, int> on_screen(unsigned long window, int x, int y) {
        if (!display()) fail("no X display for --window");
        int rx = 0, ry = 0;
        Window child = 0;
        if (!XTranslateCoordinates(x_, window, DefaultRootWindow(x_), x, y, &rx, &ry, &child))
            fail("no such window: " + std::to_string(window));
        return {rx, ry};
    }
    void button(int x_button, bool pressed) {
        if (x_button == 4 || x_button == 5) {
            // The wheel: one discrete step a click, on the vertical axis.
            if (pressed) notify("NotifyPointerAxisDiscrete", g_variant_new("(ui)", 0u, x_button == 4 ? -1 : 1));
            return;
        }
        notify("NotifyPointerButton", g_variant_new("(ib)", evdev_button(x_button), pressed));
        unsigned mask = x_button == 1 ? Button1Mask : x_button == 2 ? Button2Mask : Button3Mask;
        buttons_ = pressed ? buttons_ | mask : buttons_ & ~mask;
    }

    // mutter hands the session's events on from its input thread: a
    // command line is done once they are through. The pointer's place and
    // buttons are read back from the X server until they are the ones sent
    // (the pointer over a Wayland surface leaves X none the wiser: a second
    // at most), and the keys get a moment of their own.
    void settle() {
        wait_for_pointer();
        g_usleep(100 * 1000);
    }

    // Until the X server has the pointer where it was sent, with the
    // buttons as they were left; a second at most.
    void wait_for_pointer() {
        for (gint64 until = g_get_monotonic_time() + G_USEC_PER_SEC; pointer_ && g_get_monotonic_time() < until;) {
            unsigned state = 0;
            if (x_pointer(&state) == pointer_ && (state & (Button1Mask | Button2Mask | Button3Mask)) == buttons_) break;
            g_usleep(5000);
        }
    }

private:
    void move_and_wait(int x, int y) {
        move(x, y);
        wait_for_pointer();
    }

    Display* display() {
        if (!x_) x_ = XOpenDisplay(nullptr);
        return x_;
    }

    // Where the X server has the pointer, and its buttons.
    std::optional<std::pair<int, int>> x_pointer(unsigned* state = nullptr) {
        if (!display()) return std::nullopt;
        Window root = 0, child = 0;
        int rx = 0, ry = 0, wx = 0, wy = 0;
        unsigned mask = 0;
        if (!XQueryPointer(x_, DefaultRootWindow(x_), &root, &child, &rx, &ry, &wx, &wy, &mask)) return std::nullopt;
        if (state) *state = mask;
        return std::pair{rx, ry};
    }

    GVariant* call(const char* name, const char* path, const char* interface, const char* method, GVariant* args) {
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_sync(bus_, name, path, interface, method, args, nullptr,
                                                      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
        if (!reply) fail(std::string(method) + ": " + error->message);
        return reply;
    }
    static std::string object_path(GVariant* reply) {
        const char* path = nullptr;
        g_variant_get(reply, "(&o)", &path);
        std::string out = path;
        g_variant_unref(reply);
        return out;
    }
    void notify(const char* method, GVariant* args) {
        g_variant_unref(call("org.gnome.Mutter.RemoteDesktop", session_.c_str(), "org.gnome.Mutter.RemoteDesktop.Session",
                             method, args));
    }

    GDBusConnection* bus_ = nullptr;
    std::string session_, stream_;
    Display* x_ = nullptr;
    std::optional<std::pair<int, int>> pointer_;
    unsigned buttons_ = 0;
};

void pause_ms(long ms) {
    if (ms > 0) g_usleep(static_cast<gulong>(ms) * 1000);
}

std::vector<unsigned long> chord(const std::string& text) {
    std::vector<unsigned long> out;
    gchar** parts = g_strsplit(text.c_str(), "+", -1);
    for (gchar** p = parts; *p; ++p)
        if (**p) out.push_back(keysym_of(*p));
    g_strfreev(parts);
    if (text.size() > 1 && text.back() == '+') out.push_back(keysym_of("plus"));
    return out;
}

// Runs a chain of commands through mutter's session.
void run_chain(MutterInput& input, const std::vector<std::string>& args) {
    std::size_t i = 0;
    auto next = [&](const char* what) -> std::string {
        if (i >= args.size()) fail(std::string("missing ") + what);
        return args[i++];
    };
    auto number = [&](const char* what) { return std::strtol(next(what).c_str(), nullptr, 10); };
    auto more = [&] { return i < args.size() && !is_input_command(args[i]); };
    while (i < args.size()) {
        std::string command = args[i++];
        // xdotool's defaults: between clicks, and between keys.
        long delay = command == "click" ? 100 : 12;
        long repeat = 1;
        std::optional<unsigned long> window;
        bool sync = false;
        while (i < args.size() && args[i].starts_with("--")) {
            std::string option = args[i++];
            if (option == "--delay") delay = number("delay");
            else if (option == "--repeat") repeat = number("repeat");
            else if (option == "--window") window = std::strtoul(next("window").c_str(), nullptr, 0);
            else if (option == "--sync") sync = true;
            else if (option != "--clearmodifiers") fail("option not supported here: " + option);
        }
        if (command == "mousemove") {
            int x = static_cast<int>(number("x"));
            int y = static_cast<int>(number("y"));
            if (window) std::tie(x, y) = input.on_screen(*window, x, y);
            input.move(x, y);
            if (sync) input.wait_for_pointer();
        } else if (command == "click" || command == "mousedown" || command == "mouseup") {
            int b = static_cast<int>(number("button"));
            for (long r = 0; r < repeat; ++r) {
                if (command != "mouseup") input.button(b, true);
                if (command != "mousedown") input.button(b, false);
                if (r + 1 < repeat) pause_ms(delay);
            }
        } else if (command == "key" || command == "keydown" || command == "keyup") {
            while (more()) {
                auto keys = chord(next("key"));
                if (command != "keyup")
                    for (auto k : keys) input.key(k, true);
                if (command != "keydown")
                    for (auto k = keys.rbegin(); k != keys.rend(); ++k) input.key(*k, false);
                pause_ms(delay);
            }
        } else if (command == "type") {
            std::string text = next("text");
            for (const char* p = text.c_str(); *p; p = g_utf8_next_char(p)) {
                auto k = keysym_of_char(g_utf8_get_char(p));
                input.key(k, true);
                input.key(k, false);
                pause_ms(delay);
            }
        } else if (command == "sleep") {
            pause_ms(static_cast<long>(std::strtod(next("seconds").c_str(), nullptr) * 1000));
        } else {
            fail("not an input command: " + command);
        }
    }
    input.settle();
}

// The server's address: an abstract socket of this desktop session's bus.
sockaddr_un server_address(socklen_t& length) {
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    std::string name = "qv-desktop-input-" + std::to_string(g_str_hash(bus ? bus : ""));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    return address;
}

bool write_all(int fd, const std::string& data) {
    for (std::size_t at = 0; at < data.size();) {
        ssize_t n = ::send(fd, data.data() + at, data.size() - at, MSG_NOSIGNAL);
        if (n <= 0) return false;
        at += static_cast<std::size_t>(n);
    }
    return true;
}

std::string read_all(int fd) {
    std::string out;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<std::size_t>(n));
    return out;
}

// The server, detached from the client that started it (its output and
// its process group are not the test's): it runs each client's command
// line and answers "" or what went wrong. It ends with its desktop
// session's bus, after a minute without a command line, or at an error (the
// session may be gone; the next client starts a new server).
[[noreturn]] void serve(int listening) {
    std::unique_ptr<MutterInput> input;
    for (;;) {
        pollfd waiting{listening, POLLIN, 0};
        if (::poll(&waiting, 1, 60 * 1000) <= 0) break;
        int client = ::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        std::string request = read_all(client), error;
        std::vector<std::string> args;
        for (std::size_t at = 0; at < request.size();) {
            auto end = request.find('\0', at);
            args.push_back(request.substr(at, end - at));
            at = end + 1;
        }
        try {
            if (!input) input = std::make_unique<MutterInput>();
            run_chain(*input, args);
        } catch (const std::exception& e) {
            error = e.what();
        }
        write_all(client, error);
        ::close(client);
        if (!error.empty()) break;
    }
    input.reset();
    _exit(0);
}

void start_server() {
    pid_t first = fork();
    if (first < 0) fail("fork");
    if (first > 0) {
        waitpid(first, nullptr, 0);
        return;
    }
    setsid();
    if (fork() != 0) _exit(0);
    int quiet = ::open("/dev/null", O_RDWR);
    for (int fd : {0, 1, 2}) dup2(quiet, fd);
    if (chdir("/") != 0) _exit(0);
    socklen_t length = 0;
    sockaddr_un address = server_address(length);
    int listening = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // A server that came up meanwhile has the address: it serves.
    if (listening < 0 || ::bind(listening, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listening, 8) != 0)
        _exit(0);
    serve(listening);
}

// Hands the command line to the session's server, starting it when there
// is none yet, and answers once it has run.
int run_through_server(int argc, char** argv) {
    socklen_t length = 0;
    sockaddr_un address = server_address(length);
    int fd = -1;
    for (gint64 until = g_get_monotonic_time() + 10 * G_USEC_PER_SEC;; g_usleep(20 * 1000)) {
        fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), length) == 0) break;
        int refused = errno == ECONNREFUSED;
        ::close(fd);
        if (refused) start_server();
        if (g_get_monotonic_time() > until) fail("the input server did not come up");
    }
    std::string request;
    for (int i = 1; i < argc; ++i) request.append(argv[i]).push_back('\0');
    if (!write_all(fd, request)) fail("the input server went away");
    ::shutdown(fd, SHUT_WR);
    std::string error = read_all(fd);
    ::close(fd);
    if (!error.empty()) fail(error);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    try {
        if (argc < 2) fail("no command");
        if (!is_input_command(argv[1]) || !gnome_wayland()) run_xdotool(argc, argv);
        return run_through_server(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "desktop_input: %s\n", e.what());
        return 2;
    }
}
