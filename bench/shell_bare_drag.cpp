// The baseline of the capture editor's drag: one full-screen GTK window with
// one WebKit view, default settings, showing a screen-sized image with a
// rectangle that follows a pointer drag, redrawn on the next animation frame.
// Prints "ready" (the title) once the image is shown; each line on standard
// input then answers one JSON line {frames, moves, draws} of page timestamps
// since the last pointer press, as the editor benchmark records them in the
// editor.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>

namespace {

// The image is painted at device pixels and stretched to the viewport, so 1920 CSS pixels at a
// ratio of 2 make a 3840-pixel canvas. The title changes only in the image's onload. `loop`
// re-requests itself, so `frames` gains a timestamp per animation frame, drag or not. `pending`
// allows one redraw per frame: three moves before a frame add three entries to `moves` but one to
// `draws`, and the box takes the last position. A press empties the arrays; a release keeps them,
// so they can still be read after the drag.
constexpr const char* PAGE = R"(<!doctype html>
<html><head><style>
html, body { margin: 0; height: 100%; overflow: hidden; background: #000; cursor: crosshair; user-select: none; }
img { position: absolute; left: 0; top: 0; width: 100vw; height: 100vh; pointer-events: none; }
#box { position: absolute; border: 2px solid #3b82f6; box-shadow: 0 0 0 9999px rgba(0,0,0,.45); display: none; }
</style></head><body><img id="shot"><div id="box"></div><script>
const w = Math.round(innerWidth * devicePixelRatio), h = Math.round(innerHeight * devicePixelRatio);
const paint = document.createElement('canvas');
paint.width = w; paint.height = h;
const g = paint.getContext('2d');
const sky = g.createLinearGradient(0, 0, w, h);
sky.addColorStop(0, '#1d4ed8'); sky.addColorStop(1, '#f59e0b');
g.fillStyle = sky; g.fillRect(0, 0, w, h);
for (let i = 0; i < 400; ++i) {
  g.fillStyle = `hsl(${(i * 37) % 360} 70% 55%)`;
  g.fillRect((i * 7919) % w, (i * 104729) % h, 40 + (i % 200), 20 + (i % 90));
}
const shot = document.getElementById('shot'), box = document.getElementById('box');
paint.toBlob((blob) => { shot.onload = () => { document.title = 'ready'; }; shot.src = URL.createObjectURL(blob); });
let frames = [], moves = [], draws = [], from = null, to = null, pending = 0;
const loop = (t) => { frames.push(t); requestAnimationFrame(loop); };
requestAnimationFrame(loop);
addEventListener('pointerdown', (e) => { from = {x: e.clientX, y: e.clientY}; frames = []; moves = []; draws = []; });
addEventListener('pointermove', (e) => {
  if (!from) return;
  moves.push(e.timeStamp);
  to = {x: e.clientX, y: e.clientY};
  if (pending) return;
  pending = requestAnimationFrame(() => {
    pending = 0;
    Object.assign(box.style, {display: 'block', left: Math.min(from.x, to.x) + 'px', top: Math.min(from.y, to.y) + 'px',
      width: Math.abs(to.x - from.x) + 'px', height: Math.abs(to.y - from.y) + 'px'});
    draws.push(performance.now());
  });
});
addEventListener('pointerup', () => { from = null; });
</script></body></html>)";

// Flushed per line because stdout into a pipe is block buffered, and a reader waiting for "ready"
// or an answer would otherwise hang.
void print(const char* line) {
    std::printf("%s\n", line);
    std::fflush(stdout);
}

void on_title(WebKitWebView* view, GParamSpec*, gpointer) {
    // A null or empty title prints nothing, so no blank line gets in among the answers.
    if (const char* title = webkit_web_view_get_title(view); title && *title) print(title);
}

void on_recorded(GObject* view, GAsyncResult* result, gpointer) {
    JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
    // A failed evaluation gives a null value; "{}" still answers the request with one line. The
    // copy lets g_free below serve both cases.
    char* text = value ? jsc_value_to_string(value) : g_strdup("{}");
    print(text);
    g_free(text);
    if (value) g_object_unref(value);
}

gboolean on_input(GIOChannel* channel, GIOCondition, gpointer view) {
    char* line = nullptr;
    // End of input or a read error ends the main loop, so closing standard input is how a caller
    // stops the program.
    if (g_io_channel_read_line(channel, &line, nullptr, nullptr, nullptr) != G_IO_STATUS_NORMAL) {
        gtk_main_quit();
        return G_SOURCE_REMOVE;
    }
    // The text of the line is ignored; its arrival is the request.
    g_free(line);
    const char* script = "JSON.stringify({frames, moves, draws})";
    // Only starts the evaluation; `on_recorded` prints the result later from the main loop.
    webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(view), script, -1, nullptr, nullptr, nullptr, on_recorded, nullptr);
    return G_SOURCE_CONTINUE;
}

} // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GdkRectangle screen;
    gdk_monitor_get_geometry(gdk_display_get_monitor(gdk_display_get_default(), 0), &screen);
    // Full screen is a request to the window manager. The size and position set first do not
    // depend on it being granted.
    gtk_window_set_default_size(GTK_WINDOW(window), screen.width, screen.height);
    gtk_window_move(GTK_WINDOW(window), 0, 0);
    gtk_window_fullscreen(GTK_WINDOW(window));
    GtkWidget* view = webkit_web_view_new();
    g_io_add_watch(g_io_channel_unix_new(0), static_cast<GIOCondition>(G_IO_IN | G_IO_HUP), on_input, view);
    // Connected before the page is loaded, so the change to "ready" cannot be missed.
    g_signal_connect(view, "notify::title", G_CALLBACK(on_title), nullptr);
    gtk_container_add(GTK_CONTAINER(window), view);
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), PAGE, "bare://localhost/");
    gtk_widget_show_all(window);
    gtk_main();
}
