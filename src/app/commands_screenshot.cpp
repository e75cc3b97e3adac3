// The screenshot commands: capture settings and permission, pins, the editor
// page's handshake, finishing and starting a capture. The async rows wait
// for the main thread and the capture bridge, so they start on the blocking
// pool.
#include "app/command_table.h"
#include "screenshot/screenshot.h"
#include "shortcuts/shortcuts.h"

// Only screenshot_set_enabled takes a place in its window's queue. A main-thread row the same
// window sends after it, such as screenshot_settings, waits behind it and then runs on the main
// thread. The async_blocking rows neither wait for that queue nor for each other: a
// screenshot_cancel sent after a screenshot_finish may run beside it, so the dispatcher gives
// these two no order.
std::span<const run::Command> run::command_rows::screenshot() {
    using namespace screenshot;
    // The strings are the argument names the page sends, listed in the order of the handler's
    // parameters after the application and, where given, the calling window. Renaming one here
    // breaks the pages that send it.
    static const Command rows[] = {
        command("screenshot_reveal_app", async_blocking, &screenshot_reveal_app, application),
        command("screenshot_permission_status", async_blocking, &screenshot_permission_status, application, "verify"),
        command("screenshot_open_permissions", async_blocking, &screenshot_open_permissions, application),
        command("screenshot_set_enabled", in_window_order, &shortcuts::screenshot_set_enabled, application, "enabled"),
        command("screenshot_settings", main_thread, &shortcuts::screenshot_settings, application),
        command("screenshot_pin_image", main_thread, &screenshot_pin_image, application, "id"),
        command("screenshot_cancel", async_blocking, &screenshot_cancel, application, "sessionId"),
        command("screenshot_finish", async_blocking, &screenshot_finish, application, "imageDataUrl", "action",
                "savePath", "crop"),
        command("screenshot_enter_copies", main_thread, &screenshot_enter_copies, application, calling_window,
                "sessionId", "crop", "seen"),
        command("screenshot_capture_window", async_blocking, &screenshot_capture_window, application, "windowId",
                "sessionId"),
        command("screenshot_editor_failed", async_blocking, &screenshot_editor_failed, application, calling_window,
                "sessionId", "error"),
        command("screenshot_editor_booted", async_blocking, &screenshot_editor_booted, application, calling_window),
        command("screenshot_editor_ready", async_blocking, &screenshot_editor_ready, application, calling_window,
                "sessionId", "timings"),
        command("screenshot_session", async_blocking, &screenshot_session, application, "sessionId"),
        command("screenshot_start", async_blocking, &screenshot::screenshot_start, application, "mode", "target"),
    };
    return rows;
}
