#include "bridges/glass/surfaces.h"

#include <gdk/gdkx.h>

#include <algorithm>
#include <limits>
#include <numbers>
#include <utility>
#include <vector>

#include "bridges/glass/auxiliary_model.h"
#include "bridges/glass/paint.h"

namespace bridges::glass {

namespace {

constexpr const char* WIDGET_KEY = "qv-widget-glass";
constexpr const char* AUXILIARY_KEY = "qv-auxiliary-glass";

namespace quirk {

// The position GDK keeps for a toplevel is only what configure events said,
// and a window the window manager maps where it was asked to be may never
// hear one: the origin is asked of the server on every frame. Can go when
// GDK's position follows a window mapped in place.
std::pair<int, int> position_unheard_after_map(GtkWidget* toplevel) {
    int x = 0, y = 0;
    gdk_window_get_origin(gtk_widget_get_window(toplevel), &x, &y);
    return {x, y};
}

} // namespace quirk

Screen describe(GdkMonitor* monitor, int index) {
    GdkRectangle g;
    gdk_monitor_get_geometry(monitor, &g);
    unsigned long number = GDK_IS_X11_MONITOR(monitor) ? gdk_x11_monitor_get_output(monitor) : 0;
    return Screen{number ? number : static_cast<unsigned long>(index + 1), g.x, g.y, g.width, g.height};
}

// The screens the window reaches onto besides `main`, in the toolkit's order.
std::vector<Screen> screens_beside(GtkWidget* toplevel, const std::optional<Screen>& main) {
    std::vector<Screen> out;
    GdkWindow* window = gtk_widget_get_window(toplevel);
    if (!window || !main) return out;
    auto [x, y] = quirk::position_unheard_after_map(toplevel);
    int right = x + gtk_widget_get_allocated_width(toplevel), bottom = y + gtk_widget_get_allocated_height(toplevel);
    GdkDisplay* display = gtk_widget_get_display(toplevel);
    for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
        Screen s = describe(gdk_display_get_monitor(display, i), i);
        if (s != *main && s.x < right && x < s.x + s.width && s.y < bottom && y < s.y + s.height) out.push_back(s);
    }
    return out;
}

// The part both kinds of glass share: the picture of the window's screen,
// kept current through the pool, and the window's hooks. It lives as long
// as the toplevel's data; once the toplevel is destroyed it does nothing.
class ScreenGlass : public WallpaperClient {
public:
    explicit ScreenGlass(GtkWidget* toplevel) : toplevel_(toplevel) {
        g_signal_connect(toplevel, "draw", G_CALLBACK(on_draw_cb), this);
        g_signal_connect(toplevel, "configure-event", G_CALLBACK(on_configure_cb), this);
        g_signal_connect(toplevel, "destroy", G_CALLBACK(on_destroy_cb), this);
        QVWallpaperPool::shared().watch(this);
    }
    ~ScreenGlass() override { forget(); }
    ScreenGlass(const ScreenGlass&) = delete;
    ScreenGlass& operator=(const ScreenGlass&) = delete;

    void refresh_source() override { (void)take_picture(); }
    void wallpaper_ready() override {
        if (!hidden()) (void)take_picture();
    }

protected:
    // Asks the pool for the window's screen; true when there is a picture to
    // draw afterwards. A picture once taken is only replaced, never dropped.
    bool take_picture() {
        if (!toplevel_) return false;
        auto screen = screen_of(toplevel_);
        Picture answer = QVWallpaperPool::shared().image_for_screen(screen, !image_);
        source_ = screen;
        bool moved = screen && (screen->x != screen_x_ || screen->y != screen_y_);
        if ((answer && answer != image_) || moved) {
            if (answer) image_ = answer;
            if (screen) screen_x_ = screen->x, screen_y_ = screen->y;
            gtk_widget_queue_draw(toplevel_);
        }
        take_pictures_beside();
        return image_ != nullptr;
    }

    // A window across monitors shows each one's picture where it lies over
    // it: the main screen's picture ends at its monitor's edge.
    void take_pictures_beside() {
        std::vector<std::pair<Screen, Picture>> beside;
        for (const Screen& s : screens_beside(toplevel_, source_)) {
            auto known = std::ranges::find(beside_, s, &std::pair<Screen, Picture>::first);
            Picture answer = QVWallpaperPool::shared().image_for_screen(s, known == beside_.end() || !known->second);
            beside.emplace_back(s, answer ? answer : known != beside_.end() ? known->second : nullptr);
        }
        if (beside != beside_) gtk_widget_queue_draw(toplevel_);
        beside_ = std::move(beside);
    }

    // Paints the pictures and tint within the current clip.
    void paint(cairo_t* cr, bool light) const {
        auto [x, y] = quirk::position_unheard_after_map(toplevel_);
        for (const auto& [s, picture] : beside_) {
            if (!picture) continue;
            cairo_set_source_surface(cr, picture.get(), double(s.x - x), double(s.y - y));
            cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_FAST);
            cairo_paint(cr);
        }
        paint_glass(cr, image_, screen_x_, screen_y_, x, y, light);
    }

    virtual void draw(cairo_t* cr) = 0;

    GtkWidget* toplevel_;
    Picture image_;

private:
    void forget() {
        if (!toplevel_) return;
        QVWallpaperPool::shared().forget(this);
        toplevel_ = nullptr;
    }

    static gboolean on_draw_cb(GtkWidget*, cairo_t* cr, gpointer data) {
        auto* self = static_cast<ScreenGlass*>(data);
        if (self->image_ && !self->hidden()) {
            cairo_save(cr);
            self->draw(cr);
            cairo_restore(cr);
        }
        return FALSE; // the webview draws on top
    }

    static gboolean on_configure_cb(GtkWidget*, GdkEventConfigure* event, gpointer data) {
        auto* self = static_cast<ScreenGlass*>(data);
        if (event->x == self->x_ && event->y == self->y_) return FALSE;
        self->x_ = event->x, self->y_ = event->y;
        if (self->hidden()) return FALSE;
        // Moved onto another screen, or reaching onto one more or one less:
        // those screens' pictures. Moved at all: another piece of them, so
        // the window is drawn again.
        if (screen_of(self->toplevel_) != self->source_) (void)self->take_picture();
        else if (!std::ranges::equal(screens_beside(self->toplevel_, self->source_), self->beside_, {}, {},
                                     &std::pair<Screen, Picture>::first))
            self->take_pictures_beside();
        gtk_widget_queue_draw(self->toplevel_);
        return FALSE;
    }

    static void on_destroy_cb(GtkWidget*, gpointer data) { static_cast<ScreenGlass*>(data)->forget(); }

    std::optional<Screen> source_;
    std::vector<std::pair<Screen, Picture>> beside_;
    int screen_x_ = 0, screen_y_ = 0;
    int x_ = std::numeric_limits<int>::min(), y_ = std::numeric_limits<int>::min(); // the last configured place
};

class WidgetGlass final : public ScreenGlass {
public:
    using ScreenGlass::ScreenGlass;

    bool hidden() const override { return !enabled_; }

    bool apply(bool enabled, bool light) {
        if (!toplevel_) return false;
        if (configured_ && enabled == enabled_ && light == light_) return enabled;
        // Glass needs a picture; without one the window stays as it was.
        if (enabled && !take_picture()) return false;
        configured_ = true;
        enabled_ = enabled;
        light_ = light;
        gtk_widget_queue_draw(toplevel_);
        return enabled;
    }

private:
    void draw(cairo_t* cr) override {
        rounded_rectangle(cr, 0, 0, gtk_widget_get_allocated_width(toplevel_),
                          gtk_widget_get_allocated_height(toplevel_), WIDGET_RADIUS);
        cairo_clip(cr);
        paint(cr, light_);
    }

    bool configured_ = false, enabled_ = false, light_ = false;
};

class AuxiliarySurface final : public ScreenGlass {
public:
    using ScreenGlass::ScreenGlass;

    bool hidden() const override {
        for (const auto& b : glass_.backdrops())
            if (!b.hidden) return false;
        return true;
    }

    void apply(const AuxiliaryConfiguration& configuration) {
        if (!glass_.apply(configuration) || !toplevel_) return;
        if (!hidden()) (void)take_picture();
        gtk_widget_queue_draw(toplevel_);
    }

private:
    void draw(cairo_t* cr) override {
        double width = gtk_widget_get_allocated_width(toplevel_), height = gtk_widget_get_allocated_height(toplevel_);
        for (const Backdrop& b : glass_.backdrops()) {
            if (b.hidden || b.alpha <= 0) continue;
            Frame f = b.frame_in(width, height);
            cairo_save(cr);
            mask(cr, b, f);
            cairo_clip(cr);
            if (b.alpha < 1) cairo_push_group(cr);
            paint(cr, b.light);
            if (b.alpha < 1) {
                cairo_pop_group_to_source(cr);
                cairo_paint_with_alpha(cr, b.alpha);
            }
            cairo_restore(cr);
        }
    }

    static void mask(cairo_t* cr, const Backdrop& b, const Frame& f) {
        if (b.mask_key.size() < 6) {
            rounded_rectangle(cr, f.x, f.y, f.width, f.height, b.mask_key.empty() ? 0 : b.mask_key[0]);
            return;
        }
        // The shape turns clockwise on screen about the frame's centre; cairo's
        // positive angles turn clockwise already (y runs downwards).
        double r = b.mask_key[0], rotation = b.mask_key[1], sw = b.mask_key[4], sh = b.mask_key[5];
        cairo_matrix_t saved;
        cairo_get_matrix(cr, &saved);
        cairo_translate(cr, f.x + f.width / 2, f.y + f.height / 2);
        cairo_rotate(cr, rotation * std::numbers::pi / 180);
        rounded_rectangle(cr, -sw / 2, -sh / 2, sw, sh, r);
        cairo_set_matrix(cr, &saved);
    }

    AuxiliaryGlass glass_;
};

template <class Surface>
Surface& surface_of(GtkWidget* toplevel, const char* key) {
    auto* surface = static_cast<Surface*>(g_object_get_data(G_OBJECT(toplevel), key));
    if (!surface) {
        surface = new Surface(toplevel);
        g_object_set_data_full(G_OBJECT(toplevel), key, surface, [](gpointer p) { delete static_cast<Surface*>(p); });
    }
    return *surface;
}

} // namespace

std::optional<Screen> screen_of(GtkWidget* toplevel) {
    GdkDisplay* display = gtk_widget_get_display(toplevel);
    GdkWindow* window = gtk_widget_get_window(toplevel);
    GdkMonitor* monitor = window ? gdk_display_get_monitor_at_window(display, window) : nullptr;
    if (!monitor) monitor = gdk_display_get_primary_monitor(display);
    if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
    if (!monitor) return std::nullopt;
    GdkRectangle g;
    gdk_monitor_get_geometry(monitor, &g);
    unsigned long number = GDK_IS_X11_MONITOR(monitor) ? gdk_x11_monitor_get_output(monitor) : 0;
    for (int i = 0; !number && i < gdk_display_get_n_monitors(display); ++i)
        if (gdk_display_get_monitor(display, i) == monitor) number = i + 1;
    return Screen{number, g.x, g.y, g.width, g.height};
}

bool apply_widget_glass(GtkWidget* toplevel, bool enabled, bool light) {
    if (!gtk_bin_get_child(GTK_BIN(toplevel))) return false;
    return surface_of<WidgetGlass>(toplevel, WIDGET_KEY).apply(enabled, light);
}

constexpr const char* PAGE_ZOOM_KEY = "qv-page-zoom";

void set_page_zoom(GtkWidget* toplevel, double zoom) {
    g_object_set_data_full(G_OBJECT(toplevel), PAGE_ZOOM_KEY, new double(zoom),
                           [](gpointer zoom) { delete static_cast<double*>(zoom); });
}

bool apply_auxiliary_glass(GtkWidget* toplevel, const char* document) {
    auto* zoom = static_cast<const double*>(g_object_get_data(G_OBJECT(toplevel), PAGE_ZOOM_KEY));
    auto configuration = read_auxiliary_configuration(document, gtk_widget_get_allocated_width(toplevel),
                                                      gtk_widget_get_allocated_height(toplevel), zoom ? *zoom : 1);
    if (!configuration) return false;
    surface_of<AuxiliarySurface>(toplevel, AUXILIARY_KEY).apply(*configuration);
    return true;
}

} // namespace bridges::glass
