/*
 * Describes a screen's desktop picture as a signature, cheap to compare, and a closure that does
 * the costly rendering later, perhaps on another thread. SettingsPicture reads the GSettings keys
 * and goes through laid_out_picture to file_picture; RootPixmapPicture reads only the pixmap's id
 * and leaves fetching the pixels to its closure. The closures capture values, not the settings
 * objects or GDK's display, so they do not depend on the source once made.
 */
#include "bridges/glass/sources.h"

#include <gdk/gdk.h>
#include <gdk/gdkx.h>
#include <xcb/xcb.h>

#include <X11/Xatom.h>
#include <sys/stat.h>

#include <algorithm>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace bridges::glass {

namespace {

// Part of the signature, so a screen going from 1920x1080 to 2560x1440 gets a new rendering.
std::string size_text(const Screen& screen) {
    return std::to_string(screen.width) + "x" + std::to_string(screen.height);
}

// The key must be in the schema: GLib ends the process over an unknown one, which is why optional
// keys are tested with has_key first.
std::string setting(GSettings* settings, const char* key) {
    gchar* value = g_settings_get_string(settings, key);
    std::string out = value ? value : "";
    g_free(value);
    return out;
}

bool has_key(GSettings* settings, const char* key) {
    GSettingsSchema* schema = nullptr;
    g_object_get(settings, "settings-schema", &schema, nullptr);
    bool has = schema && g_settings_schema_has_key(schema, key);
    // g_object_get handed out a reference of its own, to be given back here.
    if (schema) g_settings_schema_unref(schema);
    return has;
}

// Looks the schema up first because g_settings_new ends the process when it is not installed. The
// caller owns the object returned.
GSettings* installed_settings(const char* id) {
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    GSettingsSchema* schema = source ? g_settings_schema_source_lookup(source, id, TRUE) : nullptr;
    if (!schema) return nullptr;
    g_settings_schema_unref(schema);
    return g_settings_new(id);
}

// The screen's part of `tile` repeated from the root's origin.
Picture repeated(const Picture& tile, const Screen& screen) {
    Picture out = render_fill({0, 0, 0, 1}, screen.width, screen.height);
    if (!out) return nullptr;
    cairo_t* cr = cairo_create(out.get());
    // The shift puts the tile's origin at the root's: for a screen at x = 1920 and a tile 256
    // wide, the left edge shows the tile's column 128 (1920 - 7 × 256).
    cairo_set_source_surface(cr, tile.get(), -screen.x, -screen.y);
    cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_REPEAT);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_flush(out.get());
    return out;
}

// The root pixmap's pixels under `screen`, read on a connection of the
// rendering's own: the desktop may free the pixmap at any time, and XCB
// answers that as an error reply where Xlib would end the process. A pixmap
// that does not reach over the screen repeats, as the root's background.
Picture read_root_pixmap(const std::string& display, std::uint32_t pixmap, Screen screen) {
    // xcb_connect returns an object even when connecting fails, so the xcb_disconnect at the end
    // runs on both paths.
    xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
    Picture out;
    if (!xcb_connection_has_error(c)) {
        // A pixmap already freed gives a null reply; width and height then stay 0 and no image is
        // asked for.
        xcb_get_geometry_reply_t* geometry = xcb_get_geometry_reply(c, xcb_get_geometry(c, pixmap), nullptr);
        int w = geometry ? geometry->width : 0, h = geometry ? geometry->height : 0;
        // A 3840 × 1080 pixmap covers a 1920 × 1080 screen at x = 1920, and only that half is
        // fetched. Were the screen 1440 high, the whole pixmap would be fetched and repeated.
        bool covers = screen.x >= 0 && screen.y >= 0 && screen.x + screen.width <= w && screen.y + screen.height <= h;
        // Only the screen's part where the pixmap covers it, else all of it.
        int x0 = covers ? screen.x : 0, y0 = covers ? screen.y : 0;
        if (covers) w = screen.width, h = screen.height;
        xcb_get_image_reply_t* image =
            w > 0 && h > 0 && (geometry->depth == 24 || geometry->depth == 32)
                ? xcb_get_image_reply(c,
                                      xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, std::int16_t(x0),
                                                    std::int16_t(y0), std::uint16_t(w), std::uint16_t(h), ~0u),
                                      nullptr)
                : nullptr;
        // 24 and 32 bits of depth come as 32-bit pixels, blue first, as the
        // image surface stores them; the alpha byte is made opaque.
        Picture pixels = image && xcb_get_image_data_length(image) == w * h * 4
                             ? render_fill({0, 0, 0, 1}, w, h)
                             : nullptr;
        // Null unless the reply held exactly w * h * 4 bytes (8,294,400 for 1920 × 1080), so the
        // row copies below stay within it.
        if (pixels) {
            // Cairo requires a flush before its pixels are written directly and mark_dirty
            // afterwards, or it may go on using stale contents.
            cairo_surface_flush(pixels.get());
            std::uint8_t* dst = cairo_image_surface_get_data(pixels.get());
            int stride = cairo_image_surface_get_stride(pixels.get());
            const std::uint8_t* src = xcb_get_image_data(image);
            for (int row = 0; row < h; ++row) {
                auto* line = reinterpret_cast<std::uint32_t*>(dst + std::ptrdiff_t(row) * stride);
                // The reply's rows are packed at w * 4 bytes while cairo's are a stride apart,
                // hence a copy per row.
                std::memcpy(line, src + std::ptrdiff_t(row) * w * 4, std::size_t(w) * 4);
                for (int i = 0; i < w; ++i) line[i] |= 0xff000000u;
            }
            cairo_surface_mark_dirty(pixels.get());
            out = covers ? pixels : repeated(pixels, screen);
        }
        // XCB replies are malloc'ed and belong to the caller; free accepts the null ones.
        std::free(image);
        std::free(geometry);
    }
    xcb_disconnect(c);
    return out;
}

} // namespace

std::optional<PictureRequest> file_picture(const std::filesystem::path& file, unsigned mode, bool clip, Rgba fill,
                                           const Screen& screen) {
    struct stat attributes {};
    // A file that is missing for the moment gives no request, so the pool keeps the picture it
    // has.
    if (file.empty() || ::stat(file.c_str(), &attributes) != 0) return std::nullopt;
    // Fails on a relative path, which then counts as no picture.
    gchar* uri = g_filename_to_uri(file.c_str(), nullptr, nullptr);
    if (!uri) return std::nullopt;
    PictureRequest request;
    // Only file attributes are read here, so asking again on each tick stays cheap. The time is
    // kept in nanoseconds (5 s and 20 ns make 5,000,000,020), which can tell apart two writes
    // within one second.
    request.signature = {.uri = uri,
                         .modified = attributes.st_mtim.tv_sec * 1'000'000'000LL + attributes.st_mtim.tv_nsec,
                         .size = static_cast<unsigned long long>(attributes.st_size),
                         .screen = size_text(screen),
                         .mode = mode,
                         .clip = clip,
                         .fill = fill};
    g_free(uri);
    request.render = [file, mode, clip, fill, w = screen.width, h = screen.height] {
        return QVRenderWallpaper(file, mode, clip, fill, w, h);
    };
    return request;
}

std::optional<PictureRequest> laid_out_picture(const std::filesystem::path& file, const std::string& options,
                                               Rgba fill, const Screen& screen) {
    // No file is involved: the signature has an empty uri, and only the screen's size or the
    // colour can make it differ from another plain fill.
    if (options == "none") {
        PictureRequest request;
        request.signature = {.screen = size_text(screen), .fill = fill};
        request.render = [fill, w = screen.width, h = screen.height] { return render_fill(fill, w, h); };
        return request;
    }
    // Zoomed, spanned and tiled pictures cover the screen; a tiled one shows
    // a single tile, enlarged: glass is too blurred to show the repeat.
    unsigned mode = scaling::proportional;
    // These two defaults stand for "zoom" and for every word not named below, unknown ones
    // included.
    bool clip = true;
    if (options == "stretched") mode = scaling::stretch, clip = false;
    else if (options == "centered") mode = scaling::none, clip = false;
    else if (options == "scaled") clip = false;
    return file_picture(file, mode, clip, fill, screen);
}

// Takes references of its own; the caller still has to drop the ones it holds.
SettingsPicture::SettingsPicture(GSettings* background, GSettings* interface, BackgroundKeys keys)
    : background_(G_SETTINGS(g_object_ref(background))),
      interface_(interface ? G_SETTINGS(g_object_ref(interface)) : nullptr), keys_(keys) {}

SettingsPicture::~SettingsPicture() {
    // The handlers carry a bare pointer to this object, and the settings may live on through other
    // references, so they are disconnected before the references are dropped.
    g_signal_handlers_disconnect_by_data(background_, this);
    if (interface_) g_signal_handlers_disconnect_by_data(interface_, this);
    g_object_unref(background_);
    if (interface_) g_object_unref(interface_);
}

// Null when the background schema is not installed; a missing interface schema only means that the
// dark variant is never chosen.
std::unique_ptr<SettingsPicture> SettingsPicture::installed(const char* background_schema,
                                                            const char* interface_schema, BackgroundKeys keys) {
    GSettings* background = installed_settings(background_schema);
    if (!background) return nullptr;
    GSettings* interface = interface_schema ? installed_settings(interface_schema) : nullptr;
    auto source = std::make_unique<SettingsPicture>(background, interface, keys);
    // The source holds its own references by now, so those from installed_settings are released.
    g_object_unref(background);
    if (interface) g_object_unref(interface);
    return source;
}

std::optional<PictureRequest> SettingsPicture::request_for(const Screen& screen) {
    GdkRGBA color{0, 0, 0, 1};
    if (has_key(background_, "primary-color")) {
        std::string text = setting(background_, "primary-color");
        // An unreadable colour becomes opaque black.
        if (!gdk_rgba_parse(&color, text.c_str())) color = {0, 0, 0, 1};
    }
    Rgba fill{color.red, color.green, color.blue, color.alpha};

    std::string options = has_key(background_, "picture-options") ? setting(background_, "picture-options") : "zoom";
    // Answered before the picture keys are read, so a plain colour works even when no picture is
    // set.
    if (options == "none") return laid_out_picture({}, options, fill, screen);
    bool dark = interface_ && has_key(interface_, "color-scheme") && setting(interface_, "color-scheme") == "prefer-dark";
    std::string dark_key = std::string(keys_.picture) + "-dark";
    // The dark key is the picture key with "-dark" added: `picture-uri` would give
    // `picture-uri-dark`. When it is absent or empty, the ordinary key is read below, without a
    // has_key test, so the schema must have it.
    std::string picture = dark && has_key(background_, dark_key.c_str()) ? setting(background_, dark_key.c_str()) : "";
    if (picture.empty()) picture = setting(background_, keys_.picture);
    if (!keys_.uri) return picture.empty() ? std::nullopt : laid_out_picture(picture, options, fill, screen);
    // Null for anything but a valid file: URI, an empty text included; the pool then keeps its
    // picture.
    gchar* file = g_filename_from_uri(picture.c_str(), nullptr, nullptr);
    if (!file) return std::nullopt;
    std::filesystem::path path = file;
    g_free(file);
    return laid_out_picture(path, options, fill, screen);
}

std::optional<PictureRequest> RootPixmapPicture::request_for(const Screen& screen) {
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display)) return std::nullopt;
    Display* x = gdk_x11_display_get_xdisplay(display);
    // True asks only for an existing atom; None means that no client of this X server has ever
    // named it.
    Atom name = XInternAtom(x, "_XROOTPMAP_ID", True);
    if (name == None) return std::nullopt;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::uint32_t pixmap = 0;
    // Asks for a single 32-bit item. Xlib delivers such items as unsigned long, 8 bytes each on
    // 64-bit Linux, hence the cast before narrowing.
    if (XGetWindowProperty(x, DefaultRootWindow(x), name, 0, 1, False, XA_PIXMAP, &type, &format, &count, &after,
                           &data) == Success &&
        type == XA_PIXMAP && format == 32 && count == 1)
        pixmap = std::uint32_t(*reinterpret_cast<unsigned long*>(data));
    // Freed whether or not the checks passed, since Xlib may return data that fails them.
    if (data) XFree(data);
    if (!pixmap) return std::nullopt;

    PictureRequest request;
    // The pixmap spans every screen: the screen's place decides its part.
    request.signature = {.uri = "x-root-pixmap:" + std::to_string(pixmap),
                         .screen = std::to_string(screen.x) + "," + std::to_string(screen.y) + " " + size_text(screen)};
    // Takes the display's name, not the Display pointer, since the rendering opens its own
    // connection.
    request.render = [name = std::string(DisplayString(x)), pixmap, screen] {
        return read_root_pixmap(name, pixmap, screen);
    };
    return request;
}

// Meant to be called once: a second call would connect the handlers again, and each change would
// then run the callback twice.
void SettingsPicture::on_change(std::function<void()> changed) {
    changed_ = std::move(changed);
    for (GSettings* settings : {background_, interface_})
        if (settings) g_signal_connect(settings, "changed", G_CALLBACK(on_changed_cb), this);
}

// Runs for whichever key changed; one that does not affect the picture leaves the signature as it
// was, so no new rendering follows.
void SettingsPicture::on_changed_cb(GSettings*, const char*, gpointer data) {
    auto* self = static_cast<SettingsPicture*>(data);
    if (self->changed_) self->changed_();
}

} // namespace bridges::glass
