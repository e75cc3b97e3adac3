#include "bridges/capture/capture_portal.h"

#include <gio/gio.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "support/png.h"

namespace bridges::capture::portal {
namespace {

constexpr const char* DESKTOP = "org.freedesktop.portal.Desktop";
constexpr const char* DESKTOP_PATH = "/org/freedesktop/portal/desktop";
constexpr const char* SCREENSHOT = "org.freedesktop.portal.Screenshot";

constexpr const char* NO_PORTAL = "Wayland 会话中截图需要桌面门户的截图服务（xdg-desktop-portal 及桌面环境对应的后端），"
                                  "当前不可用；请安装并启用后重试。";
constexpr const char* NOT_GRANTED = "桌面门户的截图服务没有完成这次截图：请确认截图门户的后端正常运行后重试。";
constexpr const char* REFUSED =
    "截图权限已在桌面的询问中被拒绝，桌面记住了这个选择，之后的截图不会再询问；未沙盒化的程序在系统设置中没有对应的开关。"
    "要让桌面重新询问，请在终端运行：\n"
    "gdbus call --session --dest org.freedesktop.impl.portal.PermissionStore "
    "--object-path /org/freedesktop/impl/portal/PermissionStore "
    "--method org.freedesktop.impl.portal.PermissionStore.DeletePermission screenshot screenshot ''\n"
    "然后再截图一次，并在询问时选择“允许”。这项记录由所有未沙盒化的程序共用，删除后它们截图时也会重新询问。";
constexpr const char* CANCELLED = "截图已在桌面的对话框中取消。";
// GNOME Shell keeps its question up after the portal gave up on it, and
// takes no new one while it shows: the user has to close it first.
constexpr const char* UNANSWERED = "桌面询问截图权限后没有得到答复，桌面门户约 25 秒后已不再等待，这次截图已取消。"
                                   "桌面上如仍显示这个询问，它已失效：在其中选什么都不会生效，也不会被记住，"
                                   "请先把它关掉（选“允许”或“拒绝”都可以）。"
                                   "然后重新截图，并在新的询问出现后选择“允许”。";
constexpr const char* PORTAL_GONE = "桌面门户在截图时退出了，请重试。";
constexpr const char* NO_ANSWER = "桌面门户没有及时返回截图，请重试。";
constexpr const char* ASKING_TITLE = "桌面正在询问截图权限";
constexpr const char* ASKING_BODY = "请在桌面弹出的截图权限询问中选择“允许”，截图随后开始；约 25 秒内没有选择，这次截图会取消。";

// An answer that has not come within this moment is the desktop asking the
// user: GNOME shows its permission question before the first capture.
constexpr guint NOTICE_AFTER_MS = 700;
// xdg-desktop-portal (1.16) asks its backend's question with D-Bus's default
// 25 s timeout and, once that has passed, never answers the request at all:
// the limit lies a little past it, so the unanswered question is reported
// as soon as nothing can come any more.
constexpr guint RESPONSE_LIMIT_MS = 27'000;
constexpr int CALL_TIMEOUT_MS = 5'000;
constexpr int NOTICE_CALL_TIMEOUT_MS = 1'000;

constexpr const char* STORE = "org.freedesktop.impl.portal.PermissionStore";
constexpr const char* STORE_PATH = "/org/freedesktop/impl/portal/PermissionStore";
constexpr const char* NOTIFICATIONS = "org.freedesktop.Notifications";
constexpr const char* NOTIFICATIONS_PATH = "/org/freedesktop/Notifications";

struct ObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
using Bus = std::unique_ptr<GDBusConnection, ObjectUnref>;

struct ErrorFree {
    void operator()(GError* e) const { g_error_free(e); }
};
using Error = std::unique_ptr<GError, ErrorFree>;

[[nodiscard]] std::expected<Bus, std::string> session_bus() {
    GError* raw = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw);
    Error error(raw);
    if (!bus) return std::unexpected(std::string(NO_PORTAL));
    return Bus(bus);
}

// The request object the portal will answer on: the caller's unique name
// without its colon, dots as underscores, and a token of ours.
std::string request_path(GDBusConnection* bus, const std::string& token) {
    std::string sender = g_dbus_connection_get_unique_name(bus);
    if (!sender.empty() && sender.front() == ':') sender.erase(0, 1);
    std::ranges::replace(sender, '.', '_');
    return std::string(DESKTOP_PATH) + "/request/" + sender + "/" + token;
}

std::string next_token() {
    static std::atomic<unsigned> counter{0};
    return "quorvan" + std::to_string(::getpid()) + "_" + std::to_string(++counter);
}

// Whether `real` (resolved) lies strictly inside one of `roots`.
bool inside(const std::filesystem::path& real, std::span<const std::filesystem::path> roots) {
    for (const auto& root : roots) {
        std::error_code ec;
        auto base = std::filesystem::canonical(root, ec);
        if (ec) continue;
        auto [b, r] = std::ranges::mismatch(base, real);
        if (b == base.end() && r != real.end()) return true;
    }
    return false;
}

struct Descriptor {
    int fd = -1;
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
};

constexpr const char* UNREADABLE = "无法读取桌面门户返回的截图：";
// Larger than any screen's picture (16384 × 16384, four bytes a pixel).
constexpr std::size_t PICTURE_LIMIT = std::size_t(1) << 30;

// What the permission store holds for programs that are not sandboxed (the
// portal knows them by the empty id) in the portal's screenshot table:
// "yes", "no", or nothing where no question was answered yet.
std::string stored_permission(GDBusConnection* bus) {
    GVariant* reply = g_dbus_connection_call_sync(bus, STORE, STORE_PATH, STORE, "Lookup",
                                                  g_variant_new("(ss)", "screenshot", "screenshot"),
                                                  G_VARIANT_TYPE("(a{sas}v)"), G_DBUS_CALL_FLAGS_NONE,
                                                  NOTICE_CALL_TIMEOUT_MS, nullptr, nullptr);
    if (!reply) return {};
    GVariant* apps = g_variant_get_child_value(reply, 0);
    const gchar** values = nullptr;
    std::string stored;
    if (g_variant_lookup(apps, "", "^a&s", &values) && values && values[0]) stored = values[0];
    g_free(values);
    g_variant_unref(apps);
    g_variant_unref(reply);
    return stored;
}

// The desktop's notice that a question waits for the user, with its id for
// withdrawing it; 0 where the desktop shows no notices.
guint32 show_asking_notice(GDBusConnection* bus) {
    std::fprintf(stderr, "%s：%s\n", ASKING_TITLE, ASKING_BODY);
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&hints, "{sv}", "urgency", g_variant_new_byte(1));
    GVariant* reply = g_dbus_connection_call_sync(
        bus, NOTIFICATIONS, NOTIFICATIONS_PATH, NOTIFICATIONS, "Notify",
        g_variant_new("(susssasa{sv}i)", "Nimbrett待办", 0u, "dialog-information", ASKING_TITLE, ASKING_BODY, nullptr,
                      &hints, -1),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, NOTICE_CALL_TIMEOUT_MS, nullptr, nullptr);
    guint32 id = 0;
    if (reply) {
        g_variant_get(reply, "(u)", &id);
        g_variant_unref(reply);
    }
    return id;
}

void withdraw_notice(GDBusConnection* bus, guint32 id) {
    if (id == 0) return;
    GVariant* reply = g_dbus_connection_call_sync(bus, NOTIFICATIONS, NOTIFICATIONS_PATH, NOTIFICATIONS,
                                                  "CloseNotification", g_variant_new("(u)", id), nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, NOTICE_CALL_TIMEOUT_MS, nullptr, nullptr);
    if (reply) g_variant_unref(reply);
}

struct Wait {
    GDBusConnection* bus = nullptr;
    std::optional<guint32> response;
    std::string uri;
    bool timed_out = false;
    bool portal_gone = false;
    bool asked = false;
    guint32 notice = 0;
};

void on_response(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                 gpointer data) {
    auto* wait = static_cast<Wait*>(data);
    guint32 response = 2;
    GVariant* results = nullptr;
    g_variant_get(parameters, "(u@a{sv})", &response, &results);
    const gchar* uri = nullptr;
    if (results && g_variant_lookup(results, "uri", "&s", &uri) && uri) wait->uri = uri;
    if (results) g_variant_unref(results);
    wait->response = response;
}

// The portal leaving the bus ends every request it held: nothing will answer.
void on_owner_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                      gpointer data) {
    const gchar *name = nullptr, *old_owner = nullptr, *new_owner = nullptr;
    g_variant_get(parameters, "(&s&s&s)", &name, &old_owner, &new_owner);
    if (new_owner && !*new_owner) static_cast<Wait*>(data)->portal_gone = true;
}

GSource* attach_timeout(GMainContext* context, guint ms, GSourceFunc callback, Wait* wait) {
    GSource* source = g_timeout_source_new(ms);
    g_source_set_callback(source, callback, wait, nullptr);
    g_source_attach(source, context);
    return source;
}

void drop(GSource* source) {
    g_source_destroy(source);
    g_source_unref(source);
}

// Asks for the screenshot and waits for the Response signal on a main
// context of this thread's own, so that neither the GTK main loop nor
// another capture is involved.
[[nodiscard]] std::expected<std::string, std::string> screenshot_uri(GDBusConnection* bus) {
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    Wait wait{.bus = bus};
    std::string token = next_token();
    std::string path = request_path(bus, token);
    guint subscription =
        g_dbus_connection_signal_subscribe(bus, DESKTOP, "org.freedesktop.portal.Request", "Response", path.c_str(),
                                           nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_response, &wait, nullptr);
    guint owner = g_dbus_connection_signal_subscribe(bus, "org.freedesktop.DBus", "org.freedesktop.DBus",
                                                     "NameOwnerChanged", "/org/freedesktop/DBus", DESKTOP,
                                                     G_DBUS_SIGNAL_FLAGS_NONE, on_owner_changed, &wait, nullptr);

    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    g_variant_builder_add(&options, "{sv}", "interactive", g_variant_new_boolean(FALSE));
    g_variant_builder_add(&options, "{sv}", "modal", g_variant_new_boolean(FALSE));
    GError* raw = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus, DESKTOP, DESKTOP_PATH, SCREENSHOT, "Screenshot",
                                                  g_variant_new("(sa{sv})", "", &options), G_VARIANT_TYPE("(o)"),
                                                  G_DBUS_CALL_FLAGS_NONE, CALL_TIMEOUT_MS, nullptr, &raw);
    Error error(raw);
    if (reply) {
        g_variant_unref(reply);
        GSource* limit = attach_timeout(context, RESPONSE_LIMIT_MS, [](gpointer data) -> gboolean {
            static_cast<Wait*>(data)->timed_out = true;
            return G_SOURCE_REMOVE;
        }, &wait);
        // A store that already says yes asks nothing: a slow answer is then
        // no question of the desktop's.
        GSource* notice = attach_timeout(context, NOTICE_AFTER_MS, [](gpointer data) -> gboolean {
            auto* wait = static_cast<Wait*>(data);
            if (stored_permission(wait->bus) == "yes") return G_SOURCE_REMOVE;
            wait->asked = true;
            wait->notice = show_asking_notice(wait->bus);
            return G_SOURCE_REMOVE;
        }, &wait);
        while (!wait.response && !wait.timed_out && !wait.portal_gone) g_main_context_iteration(context, TRUE);
        drop(notice);
        drop(limit);
    }
    g_dbus_connection_signal_unsubscribe(bus, owner);
    g_dbus_connection_signal_unsubscribe(bus, subscription);
    withdraw_notice(bus, wait.notice);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);

    if (!reply) {
        bool absent = error && (g_error_matches(error.get(), G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
                                g_error_matches(error.get(), G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD) ||
                                g_error_matches(error.get(), G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_INTERFACE) ||
                                g_error_matches(error.get(), G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_OBJECT) ||
                                g_error_matches(error.get(), G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER));
        if (absent) return std::unexpected(std::string(NO_PORTAL));
        return std::unexpected(std::string(NOT_GRANTED));
    }
    if (wait.response == 0u && !wait.uri.empty()) return wait.uri;
    if (wait.response == 1u) return std::unexpected(std::string(CANCELLED));
    // A refusal is kept in the permission store, and the portal refuses
    // every later request from it without asking again.
    if (wait.response && stored_permission(bus) == "no") return std::unexpected(std::string(REFUSED));
    if (wait.response) return std::unexpected(std::string(NOT_GRANTED));
    if (wait.portal_gone) return std::unexpected(std::string(PORTAL_GONE));
    return std::unexpected(std::string(wait.asked ? UNANSWERED : NO_ANSWER));
}

} // namespace


std::expected<void, std::string> offered() {
    auto bus = session_bus();
    if (!bus) return std::unexpected(bus.error());
    GVariant* reply = g_dbus_connection_call_sync(
        bus->get(), DESKTOP, DESKTOP_PATH, "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", SCREENSHOT, "version"), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, CALL_TIMEOUT_MS,
        nullptr, nullptr);
    if (!reply) return std::unexpected(std::string(NO_PORTAL));
    g_variant_unref(reply);
    return {};
}

std::expected<std::string, std::string> whole_screen() {
    // One request at a time: a backend may write every picture to the same
    // file, which a second request would overwrite before it is read.
    static std::mutex one_at_a_time;
    std::lock_guard lock(one_at_a_time);
    auto bus = session_bus();
    if (!bus) return std::unexpected(bus.error());
    auto asked_at = std::chrono::system_clock::now();
    auto uri = screenshot_uri(bus->get());
    if (!uri) return std::unexpected(uri.error());
    gchar* file = g_filename_from_uri(uri->c_str(), nullptr, nullptr);
    if (!file) return std::unexpected(UNREADABLE + *uri);
    std::filesystem::path path = file;
    g_free(file);
    std::vector<std::filesystem::path> roots;
    for (const char* root : {g_get_tmp_dir(), g_get_user_runtime_dir()})
        if (root && *root) roots.emplace_back(root);
    return take_picture(path, asked_at, roots);
}

std::expected<std::string, std::string> take_picture(const std::filesystem::path& file,
                                                     std::chrono::system_clock::time_point asked_at,
                                                     std::span<const std::filesystem::path> temporary_roots) {
    std::string shown = UNREADABLE + file.string();
    struct stat named {};
    if (::lstat(file.c_str(), &named) != 0 || !S_ISREG(named.st_mode)) return std::unexpected(shown);
    // Non-blocking, and not through a link: the name may have been swapped
    // for a FIFO or a link since the check, and a FIFO's open or read would
    // wait for a writer that never comes.
    Descriptor picture{::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)};
    struct stat opened {};
    if (picture.fd < 0 || ::fstat(picture.fd, &opened) != 0 || !S_ISREG(opened.st_mode) ||
        opened.st_dev != named.st_dev || opened.st_ino != named.st_ino ||
        std::uint64_t(opened.st_size) > PICTURE_LIMIT)
        return std::unexpected(shown);
    std::string bytes;
    bytes.resize(static_cast<std::size_t>(opened.st_size));
    std::size_t have = 0;
    for (;;) {
        if (have == bytes.size()) {
            if (bytes.size() >= PICTURE_LIMIT) return std::unexpected(shown);
            bytes.resize(std::min(PICTURE_LIMIT, std::max<std::size_t>(bytes.size() * 2, 65536)));
        }
        ssize_t got = ::read(picture.fd, bytes.data() + have, bytes.size() - have);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return std::unexpected(shown);
        if (got == 0) break;
        have += static_cast<std::size_t>(got);
    }
    bytes.resize(have);

    // File times may be whole seconds: a picture of the second the request
    // was made in counts as made after it.
    auto asked = std::chrono::floor<std::chrono::seconds>(asked_at).time_since_epoch().count();
    bool fresh = opened.st_mtim.tv_sec >= asked;
    std::error_code ec;
    auto real = std::filesystem::canonical(file, ec);
    struct stat there {};
    if (fresh && !ec && inside(real, temporary_roots) && ::lstat(real.c_str(), &there) == 0 &&
        there.st_dev == opened.st_dev && there.st_ino == opened.st_ino)
        ::unlink(real.c_str());
    return bytes;
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> png_size(std::string_view bytes) {
    auto size = support::png::size(bytes);
    if (!size || size->first == 0 || size->second == 0) return std::nullopt;
    return *size;
}

std::expected<Pixels, std::string> decode(std::string_view bytes) {
    // Row by row into 8-bit RGB or RGBA, grey spread over the three colours:
    // a whole screen is never held twice.
    Pixels pixels;
    support::png::Format f;
    std::uint8_t* to = nullptr;
    auto decoded = support::png::decode_rows(
        bytes,
        [&](const support::png::Format& format) {
            f = format;
            pixels.width = f.width;
            pixels.height = f.height;
            pixels.alpha = f.channels % 2 == 0;
            pixels.data.resize(std::size_t{f.width} * f.height * (pixels.alpha ? 4 : 3));
            to = pixels.data.data();
        },
        [&](const std::uint16_t* from) {
            bool colour = f.channels >= 3, wide = f.depth == 16;
            auto eight = [&](std::uint16_t v) { return std::uint8_t(wide ? (v + 128) / 257 : v); };
            for (std::uint32_t x = 0; x < f.width; ++x, from += f.channels) {
                *to++ = eight(from[0]);
                *to++ = eight(from[colour ? 1 : 0]);
                *to++ = eight(from[colour ? 2 : 0]);
                if (pixels.alpha) *to++ = eight(from[f.channels - 1]);
            }
        });
    if (!decoded) return std::unexpected(std::string("无法读取桌面门户返回的截图：图片无效"));
    if (f.depth != 8 && f.depth != 16)
        return std::unexpected(std::string("无法读取桌面门户返回的截图：图片格式不受支持"));
    return pixels;
}

std::expected<Pixels, std::string> crop(const Pixels& screen, const Rect& layout, const Rect& area) {
    if (layout.width <= 0 || layout.height <= 0 || screen.width == 0 || screen.height == 0)
        return std::unexpected(std::string("截图失败：桌面门户返回的截图为空"));
    double sx = double(screen.width) / layout.width, sy = double(screen.height) / layout.height;
    auto to_pixels = [](double v, double scale, std::uint32_t limit) {
        return static_cast<std::uint32_t>(std::clamp(std::lround(v * scale), 0L, long(limit)));
    };
    std::uint32_t x0 = to_pixels(area.x - layout.x, sx, screen.width);
    std::uint32_t y0 = to_pixels(area.y - layout.y, sy, screen.height);
    std::uint32_t x1 = to_pixels(area.x + area.width - layout.x, sx, screen.width);
    std::uint32_t y1 = to_pixels(area.y + area.height - layout.y, sy, screen.height);
    if (x1 <= x0 || y1 <= y0) return std::unexpected(std::string("截图失败：显示器不在桌面门户返回的截图中"));
    std::size_t channels = screen.alpha ? 4 : 3;
    Pixels out;
    out.width = x1 - x0;
    out.height = y1 - y0;
    out.alpha = screen.alpha;
    std::size_t row = out.width * channels, stride = screen.width * channels;
    out.data.resize(row * out.height);
    for (std::uint32_t y = 0; y < out.height; ++y)
        std::memcpy(out.data.data() + y * row, screen.data.data() + (y0 + y) * stride + x0 * channels, row);
    return out;
}

} // namespace bridges::capture::portal
