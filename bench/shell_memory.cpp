// Proportional set size of the whole process tree (this process and the web
// and network processes it starts) with `main` alone, with `main` plus 10
// component windows, every page loaded, and then with sets of 10 more plain
// WebKit windows, each set against the tree before it: the same page, each
// view in a web process of its own (the baseline of the per-window cost);
// the same page, the ten views in one web process; an empty document, in one
// process and in a process each. The empty sets part what a web process and
// a view cost the engine from what the page's content adds, and the empty
// views at twice the size each way what a view costs by its area. Needs a
// display:
// dbus-run-session -- scripts/with-display ...
#include <benchmark/benchmark.h>
#include <glib.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cmath>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "bare_scheme.h"
#include "process_tree.h"
#include "shell_bench_support.h"

namespace {

constexpr int EXTRA_WINDOWS = 10;

// The part of the web processes' memory no other process shares, in MiB:
// unlike their PSS, it does not fall when more processes map the same
// libraries.
double web_own_mib() {
    double mib = 0;
    for (pid_t pid : bench_support::process_tree(getpid()))
        if (bench_support::process_kind(pid, getpid()) == bench_support::ProcessKind::Web)
            mib += bench_support::pss_mib(std::vector<pid_t>{pid}, {"Pss_Anon:", "Pss_Shmem:"});
    return mib;
}

// This process and every descendant.
long tree_pss_kib(int& processes) {
    auto tree = bench_support::process_tree(getpid());
    processes = static_cast<int>(tree.size());
    return std::lround(bench_support::pss_mib(tree) * 1024);
}

constexpr int WINDOW_WIDTH = 380, WINDOW_HEIGHT = 360;

// A set of plain windows: the page or an empty document, in a web process
// each or all in one, at the windows' size or at `scale` times it each way.
struct PlainSet {
    const char* name;
    bool shared, empty;
    int scale = 1;
};
constexpr PlainSet PLAIN_SETS[] = {
    {"plain", false, false},
    {"plain_shared", true, false},
    {"empty_shared", true, true},
    {"empty", false, true},
    {"empty_shared_large", true, true, 2},
};
constexpr int SETTLE_TICKS = 3; // seconds a set rests once loaded, before it is measured

struct Run {
    shell::App* app = nullptr;
    std::set<std::string> waiting{"main"};
    int phase = 0; // 0: main loading, 1: the shell's windows loading, 2: plain sets loading, 3: done
    std::size_t plain_set = 0; // the set loading in phase 2
    int plain_loading = 0, settle = 0;
    long main_only = 0, with_windows = 0;
    int processes_main = 0, processes_all = 0;
    double web_with_windows = 0; // web_own_mib() with the shell's windows
    struct Reading {
        long pss;
        int processes;
        double web; // web_own_mib()
    };
    std::vector<Reading> after_set;
};
Run run_state;

const context::PageTable& pages() {
    static const context::PageTable table = context::embedded_page_table();
    return table;
}

void serve_plain(WebKitURISchemeRequest* request, gpointer) {
    bench_support::finish_with_page(request, pages(), "plain://localhost");
}

void on_plain_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
    if (event == WEBKIT_LOAD_FINISHED) --run_state.plain_loading;
}

// Ten windows as a shell without related views would make them: each view
// in a web process of its own; or all of them related to the first, in one.
void open_plain_windows(const PlainSet& set) {
    WebKitWebContext* context = webkit_web_context_new();
    webkit_web_context_register_uri_scheme(context, "plain", serve_plain, nullptr, nullptr);
    WebKitWebView* first = nullptr;
    for (int i = 0; i < EXTRA_WINDOWS; ++i) {
        GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_default_size(GTK_WINDOW(window), WINDOW_WIDTH * set.scale, WINDOW_HEIGHT * set.scale);
        GtkWidget* view = set.shared && first
                              ? GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", first, nullptr))
                              : webkit_web_view_new_with_context(context);
        if (!first) first = WEBKIT_WEB_VIEW(view);
        g_signal_connect(view, "load-changed", G_CALLBACK(on_plain_load_changed), nullptr);
        gtk_container_add(GTK_CONTAINER(window), view);
        if (set.empty)
            webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), "<!doctype html><p>.</p>", "plain://localhost/");
        else
            webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view),
                                     ("plain://localhost/index.html?componentId=" + std::to_string(i)).c_str());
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
            o.width = WINDOW_WIDTH;
            o.height = WINDOW_HEIGHT;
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
        r.web_with_windows = web_own_mib();
        open_plain_windows(PLAIN_SETS[0]);
        r.phase = 2;
        return G_SOURCE_CONTINUE;
    }
    if (r.plain_loading > 0 || ++r.settle < SETTLE_TICKS) return G_SOURCE_CONTINUE;
    r.settle = 0;
    int processes = 0;
    long pss = tree_pss_kib(processes);
    r.after_set.push_back({pss, processes, web_own_mib()});
    if (++r.plain_set < std::size(PLAIN_SETS)) {
        open_plain_windows(PLAIN_SETS[r.plain_set]);
        return G_SOURCE_CONTINUE;
    }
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
        Run::Reading before{run_state.with_windows, run_state.processes_all, run_state.web_with_windows};
        for (std::size_t i = 0; i < run_state.after_set.size(); ++i) {
            const Run::Reading& after = run_state.after_set[i];
            std::string name = PLAIN_SETS[i].name;
            state.counters[name + "_per_window_MiB"] = double(after.pss - before.pss) / 1024.0 / EXTRA_WINDOWS;
            state.counters[name + "_web_own_per_window_MiB"] = (after.web - before.web) / EXTRA_WINDOWS;
            state.counters[name + "_processes"] = after.processes - before.processes;
            before = after;
        }
        // Apart, from the empty sets: a web process with one view holds the
        // process's own floor and a view's; ten views in one process hold it
        // once. The page's content is what the same page adds over an empty
        // document, both in one shared process. What a view's size adds
        // comes from the empty views at four times the area.
        auto per_window = [&](const char* name) { return state.counters[std::string(name) + "_web_own_per_window_MiB"].value; };
        double floor = (per_window("empty") - per_window("empty_shared")) * EXTRA_WINDOWS / (EXTRA_WINDOWS - 1);
        state.counters["web_process_floor_MiB"] = floor;
        state.counters["empty_view_MiB"] = per_window("empty_shared") - floor / EXTRA_WINDOWS;
        state.counters["page_content_MiB"] = per_window("plain_shared") - per_window("empty_shared");
        constexpr double MEGAPIXELS = WINDOW_WIDTH * WINDOW_HEIGHT / 1e6;
        state.counters["view_MiB_per_megapixel"] =
            (per_window("empty_shared_large") - per_window("empty_shared")) / (3 * MEGAPIXELS);
    }
}

// The shell's loop runs once per process.
BENCHMARK(BM_ProcessTreePss)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
