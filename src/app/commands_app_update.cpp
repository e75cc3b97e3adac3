#include "app/command_table.h"
#include "app_update/download.h"
#include "app_update/handshake.h"
#include "app_update/status.h"

std::span<const run::Command> run::command_rows::app_update() {
    using namespace ::app_update;
    static const Command rows[] = {
        command("app_update_guard_reply", main_thread, &app_update_guard_reply, application, calling_window, "ticket",
                "error"),
        command("app_update_install", async_blocking, &app_update_install, application, calling_window),
        command("app_update_cancel_download", main_thread, &app_update_cancel_download, application, calling_window),
        command("app_update_download", async_blocking, &app_update_download, application, calling_window),
        command("app_update_check", async_blocking, &app_update_check, application, calling_window),
        command("app_update_status", main_thread, &app_update_status, application, calling_window),
    };
    return rows;
}
