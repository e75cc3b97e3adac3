// A main-thread command's round trip from the page: 2,000 calls one after the
// other, each waiting for its answer. The time between the arrival of two
// consecutive calls is one whole round trip (answer to the page, next call
// back). Beside it, the same loop over a bare WebKit script-message handler
// with reply, without the shell. Needs a display:
// dbus-run-session -- scripts/with-display ...
#include <benchmark/benchmark.h>
#include <glib.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <vector>

#include "bare_scheme.h"
#include "shell_bench_support.h"

namespace {

constexpr int CALLS = 2000;

void set_percentiles(benchmark::State& state, std::vector<double> gaps);

void BM_MainThreadCommandRoundTrip(benchmark::State& state) {
    if (!std::getenv("DISPLAY")) {
        state.SkipWithError("needs a display: run under scripts/with-display");
        return;
    }
    for (auto _ : state) {
        std::vector<double> gaps;
        std::chrono::steady_clock::time_point last;
        bool started = false;
        auto handler = [&](shell::App& app, shell::Invoke&& invoke) {
            if (invoke.command == "loaded") {
                if (!started) {
                    started = true;
                    (void)app.get_window("main")->eval(
                        "(async () => { for (let i = 0; i < " + std::to_string(CALLS + 1) +
                        "; ++i) await window.__QV_SHELL__.invoke('echo', {value: i}); })();");
                }
            } else if (invoke.command == "echo") {
                auto now = std::chrono::steady_clock::now();
                if (invoke.args.value("value", 0) > 0) gaps.push_back(std::chrono::duration<double, std::micro>(now - last).count());
                last = now;
                if (gaps.size() == CALLS) app.exit(0);
            } else {
                return false;
            }
            invoke.responder.resolve(invoke.args.value("value", 0));
            return true;
        };
        auto setup = [&](shell::App& app) -> std::expected<void, std::string> {
            (void)app.get_window("main")->show();
            static std::pair<shell::App*, bool*> poke;
            poke = {&app, &started};
            g_timeout_add(50, +[](gpointer) -> gboolean {
                if (*poke.second) return G_SOURCE_REMOVE;
                shell_bench::poke_pages(*poke.first, {"main"});
                return G_SOURCE_CONTINUE;
            }, nullptr);
            return {};
        };
        shell_bench::run_shell(handler, setup);
        if (gaps.size() != CALLS) {
            state.SkipWithError("the page did not finish its calls");
            return;
        }
        set_percentiles(state, std::move(gaps));
    }
}

void set_percentiles(benchmark::State& state, std::vector<double> gaps) {
    std::sort(gaps.begin(), gaps.end());
    state.counters["p50_us"] = gaps[CALLS / 2];
    state.counters["p99_us"] = gaps[CALLS * 99 / 100];
    state.counters["max_us"] = gaps.back();
}

struct Raw {
    std::vector<double> gaps;
    std::chrono::steady_clock::time_point last;
    int calls = 0;
    bool started = false;
    WebKitWebView* view = nullptr;
};

void serve_raw(WebKitURISchemeRequest* request, gpointer) {
    static const context::PageTable pages = context::embedded_page_table();
    bench_support::finish_with_page(request, pages, "raw://localhost");
}

gboolean raw_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
    auto& raw = *static_cast<Raw*>(data);
    auto now = std::chrono::steady_clock::now();
    if (raw.calls++ > 0) raw.gaps.push_back(std::chrono::duration<double, std::micro>(now - raw.last).count());
    raw.last = now;
    JSCValue* answer = jsc_value_new_string(jsc_value_get_context(value), "{\"ok\":true,\"value\":0}");
    webkit_script_message_reply_return_value(reply, answer);
    g_object_unref(answer);
    if (raw.gaps.size() == CALLS) gtk_main_quit();
    return TRUE;
}

void BM_BareWebKitMessageRoundTrip(benchmark::State& state) {
    if (!std::getenv("DISPLAY") || !gtk_init_check(nullptr, nullptr)) {
        state.SkipWithError("needs a display: run under scripts/with-display");
        return;
    }
    for (auto _ : state) {
        Raw raw;
        WebKitWebContext* context = webkit_web_context_new();
        webkit_web_context_register_uri_scheme(context, "raw", serve_raw, nullptr, nullptr);
        WebKitUserContentManager* content = webkit_user_content_manager_new();
        webkit_user_content_manager_register_script_message_handler_with_reply(content, "raw", nullptr);
        g_signal_connect(content, "script-message-with-reply-received::raw", G_CALLBACK(raw_message), &raw);
        GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        raw.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
        g_signal_connect(raw.view, "load-changed", G_CALLBACK(+[](WebKitWebView* view, WebKitLoadEvent e, gpointer) {
                             if (e != WEBKIT_LOAD_FINISHED) return;
                             std::string loop = "(async () => { for (let i = 0; i < " + std::to_string(CALLS + 1) +
                                                "; ++i) JSON.parse(await window.webkit.messageHandlers.raw.postMessage(JSON.stringify({cmd: 'echo', args: {value: i}}))); })();";
                             webkit_web_view_evaluate_javascript(view, loop.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
                         }), nullptr);
        gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(raw.view));
        webkit_web_view_load_uri(raw.view, "raw://localhost/index.html");
        gtk_widget_show_all(window);
        gtk_main();
        gtk_widget_destroy(window);
        set_percentiles(state, raw.gaps);
    }
}

// The bare loop first: the shell runs once per process and takes GTK with it
// when its loop ends.
BENCHMARK(BM_BareWebKitMessageRoundTrip)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MainThreadCommandRoundTrip)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
