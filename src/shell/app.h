// The application handle: what every module sees of the desktop shell.
//
// Modules outside `shell` never include GTK or WebKit headers; they reach
// windows, events, paths, the main thread and the async runtime through this
// interface. The GTK implementation lives in shell/gtk/, a scripted fake for
// unit tests in tests/support/.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/state_registry.h"

namespace shell {

using Json = nlohmann::json;

// One shell window with its webview, addressed by label.
class Window {
public:
    virtual ~Window() = default;
    [[nodiscard]] virtual const std::string& label() const = 0;
};

using ListenerId = std::uint64_t;

class App {
public:
    virtual ~App() = default;

    // --- state registry by type (Rust-style `manage`/`state`) ---
    StateRegistry& states() { return states_; }
    template <class T> void manage(std::shared_ptr<T> value) { states_.put(std::move(value)); }
    template <class T> [[nodiscard]] std::shared_ptr<T> try_state() const { return states_.get<T>(); }

    // --- path resolution ---
    // The per-user application data folder and configuration folder. On Linux
    // both are ${XDG_DATA_HOME:-~/.local/share}/com.quorvan.fesk.
    [[nodiscard]] virtual std::expected<std::filesystem::path, std::string> app_data_dir() const = 0;
    [[nodiscard]] virtual std::expected<std::filesystem::path, std::string> app_config_dir() const = 0;

    // --- events; emitting never waits for the main thread ---
    // To every window and to native listeners.
    virtual void emit(std::string_view event, const Json& payload) = 0;
    // To the window with this label only (nothing when it does not exist).
    virtual void emit_to(std::string_view label, std::string_view event, const Json& payload) = 0;
    // Native listeners for events emitted natively or by pages.
    virtual ListenerId listen(std::string event, std::function<void(const Json&)> handler) = 0;
    virtual void unlisten(ListenerId id) = 0;

    // --- main thread ---
    [[nodiscard]] virtual bool is_main_thread() const = 0;
    // Queues `task` on the main loop; false when the loop no longer runs.
    virtual bool post_to_main(std::function<void()> task) = 0;

    // --- async runtime ---
    // A worker of the async runtime (short tasks).
    virtual void spawn(std::function<void()> task) = 0;
    // The blocking pool (long waits, file and network work).
    virtual void spawn_blocking(std::function<void()> task) = 0;

    // --- windows (main thread only) ---
    [[nodiscard]] virtual std::shared_ptr<Window> get_window(std::string_view label) = 0;

private:
    StateRegistry states_;
};

} // namespace shell
