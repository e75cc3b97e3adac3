// The shell's windows: made, found, shown in the order asked for, and the web
// processes they share.
#include "shell/gtk/windows/gtk_shell.h"

#include <utility>

#include "shell/gtk/windows/shell_window.h"

namespace shell::gtk {

std::shared_ptr<ShellWindow> GtkShell::find_window(std::string_view label) {
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second;
}

// Off the main thread the answer is null, the same as for an unknown label.
std::shared_ptr<Window> GtkShell::get_window(std::string_view label) {
    if (!is_main_thread()) return nullptr;
    return find_window(label);
}

std::expected<std::shared_ptr<Window>, std::string> GtkShell::create_window(WindowOptions options) {
    if (!is_main_thread()) return std::unexpected(std::string("windows are created on the main thread only"));
    if (!started_ || finishing_) return std::unexpected(std::string("the shell is not running"));
    if (options.label.empty()) return std::unexpected(std::string("a window needs a label"));
    if (windows_.contains(options.label))
        return std::unexpected("a window labelled " + options.label + " already exists");
    SharedProcess related = process_with_room();
    auto window = std::make_shared<ShellWindow>(*this, std::move(options));
    // Registered before build(), so the window can be found by label while it is being built. The
    // key comes from the window because `options` has been moved from.
    windows_[window->label()] = window;
    window_order_.push_back(window->label());
    if (auto built = window->build(web_context_, related.view, related.process); !built) {
        (void)window->destroy();
        return std::unexpected(built.error());
    }
    return window;
}

std::vector<std::shared_ptr<Window>> GtkShell::windows() {
    std::vector<std::shared_ptr<Window>> out;
    if (!is_main_thread()) return out;
    for (auto& label : window_order_)
        if (auto w = find_window(label)) out.push_back(w);
    return out;
}

// Shows go strictly in queue order: with A ready, B not and C ready, A is shown while B and C wait
// for a later call. A label whose window is gone is dropped, so it cannot block the rest. A nested
// call returns at once, and the loop already running picks up what it queued.
void GtkShell::release_shows() {
    // A show carried out here may queue or release others.
    if (std::exchange(releasing_shows_, true)) return;
    while (!show_queue_.empty()) {
        auto window = find_window(show_queue_.front());
        if (window && !window->ready_to_show()) break;
        show_queue_.pop_front();
        if (window) window->carry_out_held();
    }
    releasing_shows_ = false;
}

void GtkShell::window_destroyed(const std::string& label) {
    [[maybe_unused]] auto keep = find_window(label); // the window object outlives its own signal handler
    // Both records go before the event, so a lookup made by its listeners no longer finds the
    // window.
    windows_.erase(label);
    std::erase(window_order_, label);
    emit(WINDOW_DESTROYED_EVENT, Json{{"label", label}});
}

// Counts living views per web process and returns the first process below the limit, with its
// earliest created view. The map is sorted by process number, so the lowest number wins: were the
// limit 3, counts of 3 and 1 would give the second. With no room anywhere the result is empty.
GtkShell::SharedProcess GtkShell::process_with_room() {
    std::map<unsigned, std::pair<int, WebKitWebView*>> pages; // per process, in the order they started
    for (auto& label : window_order_)
        if (auto w = find_window(label); w && w->living_view()) {
            auto& [count, view] = pages[w->web_process()];
            ++count;
            if (!view) view = w->living_view();
        }
    for (auto& [process, held] : pages)
        if (held.first < PAGES_PER_WEB_PROCESS) return {held.second, process};
    return {};
}

// Null when none of the shell's windows is active, so callers must cope without a parent.
GtkWindow* GtkShell::dialog_parent() {
    for (auto& label : window_order_)
        if (auto w = find_window(label); w && w->gtk_window() && gtk_window_is_active(w->gtk_window()))
            return w->gtk_window();
    return nullptr;
}

} // namespace shell::gtk
