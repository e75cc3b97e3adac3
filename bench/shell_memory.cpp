// Proportional set size of the whole process tree (this process and the web
// and network processes it starts) with `main` alone, with `main` plus 10
// component windows, every page loaded, and then with 10 more plain WebKit
// windows of the same page that do not share a web process (the baseline of
// the per-window cost). Needs a display:
// dbus-run-session -- scripts/with-display ...
#include <benchmark/benchmark.h>
#include <glib.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cmath>

#include "bare_scheme.h"
#include "process_tree.h"
#include "shell_bench_support.h"

namespace {

constexpr int EXTRA_WINDOWS = 10;

// This process and every descendant.
long tree_pss_kib(int& processes) {
    auto tree = bench_support::process_tree(getpid());
    processes = static_cast<int>(tree.size());
    return std::lround(bench_support::pss_mib(tree) * 1024);
}

struct Run {
    shell::App* app = nullptr;
    std::set<std::string> waiting{"main"};
    int phase = 0; // 0: main loading, 1: the shell's windows loading, 2: plain views loading, 3: done
    int plain_loading = 0;
    long main_only = 0, with_windows = 0, with_plain = 0;
    int processes_main = 0, processes_all = 0, processes_plain = 0;
};
Run run_state;

const context::PageTable& pages() {
    static const context::PageTable table = context::embedded_page_table();
    return table;
}

void serve_plain(WebKitURISchemeRequest* request, gpointer) {
    bench_support::finish_with_page(request, pages(), "plain://localhost");
}

// Ten windows as a shell without related views would make them: each view
// in a web process of its own.
void open_plain_windows() {
    WebKitWebContext* context = webkit_web_context_new();
    webkit_web_context_register_uri_scheme(context, "plain", serve_plain, nullptr, nullptr);
    for (int i = 0; i < EXTRA_WINDOWS; ++i) {
        GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_default_size(GTK_WINDOW(window), 380, 360);
        GtkWidget* view = webkit_web_view_new_with_context(context);
        g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer) {
                             if (e == WEBKIT_LOAD_FINISHED) --run_state.plain_loading;
                         }), nullptr);
        gtk_container_add(GTK_CONTAINER(window), view);
        webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), ("plain://localhost/index.html?componentId=" + std::to_string(i)).c_str());
        gtk_widget_show_all(window);
        ++run_state.plain_loading;
    }
}

gboolean tick(gpointer) {
    auto& r = run_state;
    if (!r.waiting.empty()) {
        shell_bench::poke_pages(*r.app, r.waiting);
        return G_SOURCE_CONTINUE;
    }
    // Settled: measure, then open the next set of windows or end.
    if (r.phase == 0) {
        r.main_only = tree_pss_kib(r.processes_main);
        for (int i = 1; i <= EXTRA_WINDOWS; ++i) {
            shell::WindowOptions o;
            o.label = "todo-" + std::to_string(i);
            o.url = "index.html?componentId=" + std::to_string(i) + "&new=0";
            o.width = 380;
            o.height = 360;
            o.transparent = true;
            o.decorations = false;
            o.focused = false;
            o.bridge = true;
            (void)r.app->create_window(o);
            r.waiting.insert(o.label);
        }
        r.phase = 1;
        return G_SOURCE_CONTINUE;
    }
    if (r.phase == 1) {
        r.with_windows = tree_pss_kib(r.processes_all);
        open_plain_windows();
        r.phase = 2;
        return G_SOURCE_CONTINUE;
    }
    if (r.plain_loading > 0) return G_SOURCE_CONTINUE;
    r.with_plain = tree_pss_kib(r.processes_plain);
    r.phase = 3;
    r.app->exit(0);
    return G_SOURCE_REMOVE;
}

void BM_ProcessTreePss(benchmark::State& state) {
    if (!std::getenv("DISPLAY")) {
        state.SkipWithError("needs a display: run under scripts/with-display");
        return;
    }
    for (auto _ : state) {
        auto handler = [](shell::App&, shell::Invoke&& invoke) {
            if (invoke.command != "loaded") return false;
            run_state.waiting.erase(invoke.window);
            invoke.responder.resolve(nullptr);
            return true;
        };
        auto setup = [](shell::App& app) -> std::expected<void, std::string> {
            run_state.app = &app;
            (void)app.get_window("main")->show();
            // Pages settle (fonts, layout, the web process's caches) before
            // each measurement.
            g_timeout_add(1000, tick, nullptr);
            return {};
        };
        shell_bench::run_shell(handler, setup);
        if (run_state.phase != 3) {
            state.SkipWithError("the windows did not load");
            return;
        }
        state.counters["main_MiB"] = run_state.main_only / 1024.0;
        state.counters["main_plus_10_MiB"] = run_state.with_windows / 1024.0;
        state.counters["per_window_MiB"] = (run_state.with_windows - run_state.main_only) / 1024.0 / EXTRA_WINDOWS;
        state.counters["processes"] = run_state.processes_all;
        state.counters["plain_per_window_MiB"] = (run_state.with_plain - run_state.with_windows) / 1024.0 / EXTRA_WINDOWS;
        state.counters["plain_processes"] = run_state.processes_plain - run_state.processes_all;
    }
}

// The shell's loop runs once per process.
BENCHMARK(BM_ProcessTreePss)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
