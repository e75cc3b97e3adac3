// Glass costs. Without a display: rendering and blurring a 3840 x 2160
// desktop picture (time, and the peak memory it adds). With one
// (dbus-run-session -- scripts/with-display ...): the main thread's redraw of
// a 380 x 360 widget's glass on a move against the webview's own draw of the
// same window, and the proportional set size of 10 widget windows with glass
// against the same 10 without.
#include <benchmark/benchmark.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>

#include "bridges/glass/glass.h"
#include "bridges/glass/paint.h"
#include "bridges/glass/pool.h"
#include "bridges/glass/sources.h"
#include "bridges/glass/wallpaper.h"
#include "process_tree.h"

namespace {

using namespace bridges::glass;

long status_kib(const char* key) {
    std::ifstream in("/proc/self/status");
    std::string word;
    long value = 0;
    while (in >> word)
        if (word == key && in >> value) return value;
    return 0;
}

// A photograph-like picture file: smooth colours with fine detail.
std::filesystem::path picture_file(int w, int h) {
    auto file = std::filesystem::temp_directory_path() / ("qv-glass-bench-" + std::to_string(w) + ".png");
    if (std::filesystem::exists(file)) return file;
    Picture p = render_fill({0.2, 0.3, 0.5, 1}, w, h);
    cairo_t* cr = cairo_create(p.get());
    for (int i = 0; i < 400; ++i) {
        cairo_set_source_rgba(cr, (i % 7) / 7.0, (i % 11) / 11.0, (i % 5) / 5.0, 0.5);
        cairo_arc(cr, (i * 7919) % w, (i * 104729) % h, 20 + i % 200, 0, 6.3);
        cairo_fill(cr);
    }
    cairo_destroy(cr);
    cairo_surface_write_to_png(p.get(), file.c_str());
    return file;
}

// Time of the blur alone, and of the whole rendering as the pool runs it
// (decode, lay out, blur), with the peak memory the latter adds.
void BM_Blur3840x2160(benchmark::State& state) {
    Picture picture = QVRenderWallpaper(picture_file(3840, 2160), scaling::proportional, true, {0, 0, 0, 1}, 3840, 2160);
    for (auto _ : state) benchmark::DoNotOptimize(blur_picture(picture));
}
BENCHMARK(BM_Blur3840x2160)->Unit(benchmark::kMillisecond);

void BM_RenderAndBlur3840x2160(benchmark::State& state) {
    auto file = picture_file(3840, 2160);
    long peak = 0;
    for (auto _ : state) {
        state.PauseTiming();
        long before = status_kib("VmRSS:");
        std::ofstream("/proc/self/clear_refs") << "5"; // resets the peak
        state.ResumeTiming();
        Picture blurred = blur_picture(QVRenderWallpaper(file, scaling::proportional, true, {0, 0, 0, 1}, 3840, 2160));
        benchmark::DoNotOptimize(blurred);
        state.PauseTiming();
        peak = std::max(peak, status_kib("VmHWM:") - before);
        state.ResumeTiming();
    }
    state.counters["peak_MiB"] = double(peak) / 1024;
    state.counters["kept_MiB"] = 3840.0 * 2160 * 4 / (1 << 20);
}
BENCHMARK(BM_RenderAndBlur3840x2160)->Unit(benchmark::kMillisecond);

bool display() {
    static bool ok = gtk_init_check(nullptr, nullptr) && g_main_context_acquire(nullptr);
    return ok;
}

void settle(int ms) {
    gint64 until = g_get_monotonic_time() + ms * 1000;
    while (g_get_monotonic_time() < until) {
        while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
        g_usleep(2000);
    }
}

// A widget-like page: transparent, with text over the glass.
constexpr const char* PAGE =
    "<html style='background:transparent'><body style='font:14px sans-serif;color:#222;margin:16px'>"
    "<h3>今日待办</h3><ul><li>整理会议纪要</li><li>回复邮件</li><li>更新项目计划</li><li>预约体检</li></ul>"
    "<p style='background:rgba(255,255,255,.3);border-radius:12px;padding:8px'>3 项未完成</p></body></html>";

struct Widget {
    GtkWidget* window;
    GtkWidget* view;
};

// A shell-like component window: RGBA, painted by the application, a
// transparent webview inside.
Widget open_widget(WebKitWebContext* context, int x, int y) {
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 380, 360);
    gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
    gtk_window_move(GTK_WINDOW(window), x, y);
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window)))
        gtk_widget_set_visual(window, rgba);
    gtk_widget_set_app_paintable(window, TRUE);
    GtkWidget* view = webkit_web_view_new_with_context(context);
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(view), &clear);
    gtk_container_add(GTK_CONTAINER(window), view);
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), PAGE, nullptr);
    gtk_widget_show_all(window);
    return {window, view};
}

void* native(GtkWidget* window) {
    return reinterpret_cast<void*>(static_cast<std::uintptr_t>(GDK_WINDOW_XID(gtk_widget_get_window(window))));
}

void use_fixed_picture() {
    GdkRectangle g;
    gdk_monitor_get_geometry(gdk_display_get_monitor(gdk_display_get_default(), 0), &g);
    QVWallpaperPool::shared().set_source(
        std::make_unique<FixedPicture>(picture_file(g.width, g.height), scaling::proportional, true, Rgba{0, 0, 0, 1}));
}

// This process and the web processes it started.
long tree_pss_kib() { return std::lround(bench_support::pss_mib(getpid()) * 1024); }

// Ten widgets without glass, then the same ten with it. Registered before
// the redraw, whose glass would otherwise have made the picture already;
// measured once for that reason.
void BM_Pss10Widgets(benchmark::State& state) {
    if (!display()) return state.SkipWithError("needs a display");
    use_fixed_picture();
    WebKitWebContext* context = webkit_web_context_new();
    std::vector<Widget> widgets;
    for (int i = 0; i < 10; ++i) widgets.push_back(open_widget(context, 40 + 60 * i, 40 + 40 * i));
    settle(4000);
    long without = tree_pss_kib();
    for (auto& w : widgets) (void)QVSetDesktopMaterial(native(w.window), true, false);
    settle(2000);
    long with = tree_pss_kib();
    for (auto _ : state) benchmark::DoNotOptimize(with);
    state.counters["without_MiB"] = double(without) / 1024;
    state.counters["with_MiB"] = double(with) / 1024;
    state.counters["glass_MiB"] = double(with - without) / 1024;
    for (auto& w : widgets) gtk_widget_destroy(w.window);
}
BENCHMARK(BM_Pss10Widgets)->Iterations(1)->Repetitions(1);

// The draw of one frame into a 380 x 360 window buffer: the glass as the
// window's draw handler paints it after a move, or the webview's own draw.
void BM_MoveRedraw380x360(benchmark::State& state) {
    if (!display()) return state.SkipWithError("needs a display");
    use_fixed_picture();
    static Widget w = open_widget(webkit_web_context_get_default(), 200, 200);
    settle(1500);
    if (!QVSetDesktopMaterial(native(w.window), true, false)) return state.SkipWithError("no glass");
    cairo_surface_t* buffer = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 380, 360);
    bool glass = state.range(0) == 0;
    GdkRectangle g;
    gdk_monitor_get_geometry(gdk_display_get_monitor(gdk_display_get_default(), 0), &g);
    Picture picture = QVWallpaperPool::shared().image_for_screen(bridges::glass::Screen{1, g.x, g.y, g.width, g.height}, true);
    int step = 0;
    for (auto _ : state) {
        cairo_t* cr = cairo_create(buffer);
        if (glass) {
            rounded_rectangle(cr, 0, 0, 380, 360, WIDGET_RADIUS);
            cairo_clip(cr);
            // As the draw handler does it: the window's place from the server,
            // and the picture at a new place every frame.
            int x = 0, y = 0;
            gdk_window_get_origin(gtk_widget_get_window(w.window), &x, &y);
            step = (step + 7) % 500;
            paint_glass(cr, picture, 0, 0, x + step, y + step / 2, false);
        } else {
            gtk_widget_draw(w.view, cr);
        }
        cairo_destroy(cr);
        cairo_surface_flush(buffer);
    }
    cairo_surface_destroy(buffer);
    state.SetLabel(glass ? "glass" : "webview");
}
BENCHMARK(BM_MoveRedraw380x360)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

} // namespace
