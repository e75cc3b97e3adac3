// The shell's main-thread queue, which any thread posts to, and the events
// it delivers to the pages and the modules' listeners.
#include "shell/gtk/windows/gtk_shell.h"

#include <algorithm>
#include <cstdio>

#include "shell/gtk/windows/bridge.h"
#include "shell/gtk/windows/shell_window.h"

namespace shell::gtk {

// Work from any thread becomes tasks in one locked queue, which a GLib source drains on the main
// thread. Events go the same way: emit and emit_to queue a deliver_event call, which runs a script
// in the bridged windows that listen and, for an event without a label, then calls the modules'
// handlers. False means the queue takes no more tasks and this one is dropped.
bool GtkShell::post_to_main(std::function<void()> task) {
    std::lock_guard lock(queue_mutex_);
    if (!accepting_) return false;
    main_queue_.push_back(std::move(task));
    // One source serves a whole batch: three posts before the loop turns schedule it once.
    if (!queue_scheduled_) {
        queue_scheduled_ = true;
        g_idle_add_full(G_PRIORITY_DEFAULT, on_main_queue_cb, this, nullptr);
    }
    return true;
}

// True means only that the timer is set; the queue may still refuse the task when it fires.
bool GtkShell::post_to_main_after(std::chrono::milliseconds delay, std::function<void()> task) {
    if (!accepting_) return false;
    struct Timer {
        GtkShell* shell;
        std::function<void()> task;
    };
    auto fire = [](gpointer data) -> gboolean {
        auto* timer = static_cast<Timer*>(data);
        // Through the queue, so a loop that has stopped drops it.
        timer->shell->post_to_main(std::move(timer->task));
        return G_SOURCE_REMOVE;
    };
    auto release = [](gpointer data) { delete static_cast<Timer*>(data); };
    // A negative delay, say -5, becomes 0; `release` frees the Timer once its source is gone.
    g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(std::max<std::chrono::milliseconds::rep>(0, delay.count())),
                       fire, new Timer{this, std::move(task)}, release);
    return true;
}

gboolean GtkShell::on_main_queue_cb(gpointer data) {
    static_cast<GtkShell*>(data)->run_main_queue();
    return G_SOURCE_REMOVE;
}

void GtkShell::run_main_queue() {
    std::deque<std::function<void()>> batch;
    {
        // The swap and the flag's reset share one lock, so a task posted from here on schedules a
        // new source. The batch then runs unlocked, and its tasks may post again.
        std::lock_guard lock(queue_mutex_);
        batch.swap(main_queue_);
        queue_scheduled_ = false;
    }
    for (auto& task : batch) {
        try {
            task();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "main-thread task failed: %s\n", e.what());
        }
        // Frees what the task captured before the next one runs, not at the batch's end.
        task = nullptr;
    }
}

void GtkShell::emit(std::string_view event, const Payload& payload) {
    post_to_main([this, event = std::string(event), payload] { deliver_event(std::nullopt, event, payload); });
}

void GtkShell::emit_to(std::string_view label, std::string_view event, const Payload& payload) {
    post_to_main([this, label = std::string(label), event = std::string(event), payload] {
        deliver_event(label, event, payload);
    });
}

void GtkShell::deliver_event(const std::optional<std::string>& label, const std::string& event,
                             const Payload& payload) {
    // Built for the first window that listens, then reused for the others.
    std::optional<std::string> script;
    auto send = [&](ShellWindow& window) {
        if (!window.bridged() || !window.listens(event)) return;
        if (!script) script = event_script(event, payload);
        (void)window.eval(*script);
    };
    if (label) {
        if (auto window = find_window(*label)) send(*window);
        return;
    }
    for (auto& name : window_order_)
        if (auto window = find_window(name)) send(*window);
    // Copied so that handlers run without the lock and may call listen or unlisten; one removed
    // during this round is still called.
    std::vector<std::function<void(const Json&)>> handlers;
    {
        std::lock_guard lock(listener_mutex_);
        for (auto& [id, listener] : listeners_)
            if (listener.first == event) handlers.push_back(listener.second);
    }
    if (handlers.empty()) return;
    const Json value(payload);
    for (auto& handler : handlers) handler(value);
}

ListenerId GtkShell::listen(std::string event, std::function<void(const Json&)> handler) {
    std::lock_guard lock(listener_mutex_);
    listeners_[++next_listener_] = {std::move(event), std::move(handler)};
    return next_listener_;
}

void GtkShell::unlisten(ListenerId id) {
    std::lock_guard lock(listener_mutex_);
    listeners_.erase(id);
}

} // namespace shell::gtk
