// The entries of the capture bridge as this module calls them. The
// application uses the real bridge; tests that run without a display put a
// scripted one in their application's entries before the first capture.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "bridges/capture/capture.h"
#include "bridges/capture/editor_input.h"
#include "bridges/focus/focus_origin.h"
#include "shell/app.h"

namespace screenshot {

struct BridgeEntries {
    char* (*request)(const char*) = quorvan_capture_request;
    void (*free)(char*) = quorvan_capture_free;
    std::int32_t (*frontmost_pid)() = quorvan_capture_frontmost_pid;
    void (*restore_frontmost)(std::int32_t) = quorvan_capture_restore_frontmost;
    void (*configure_window)(void*, double, double, double, double) = quorvan_capture_configure_window;
    std::uint32_t (*active_window)() = quorvan_capture_active_window;
    unsigned long (*focused_window)() = bridges::focused_window_of_ours;
    std::int32_t (*focus_origin_pid)() = bridges::focus_origin_pid;
    bool (*clipboard_png)(const unsigned char*, std::size_t) = quorvan_capture_clipboard_png;
    char* (*request_keeping_screen)(const char*, std::shared_ptr<bridges::capture::FrozenScreen>*) =
        bridges::capture::request_keeping_screen;
    void (*watch_editor_input)(void*, bridges::capture::EnterHandler) = bridges::capture::watch_editor_input;
    void (*on_screen_grabbed)(bridges::capture::GrabbedHandler) = bridges::capture::on_screen_grabbed;
    void (*paint_under_page)(void*, std::shared_ptr<const bridges::capture::WindowPicture>) =
        bridges::capture::paint_under_page;
};

[[nodiscard]] inline BridgeEntries& bridge(const shell::App& app) { return app.module_state<BridgeEntries>(); }

} // namespace screenshot
