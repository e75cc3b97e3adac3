// Launch at login: two pairs of commands on the same operations, one pair
// answering the whole status, the other only whether it is on.
#include "app/command_table.h"
#include "autostart/autostart.h"

std::span<const run::Command> run::command_rows::autostart() {
    static const Command rows[] = {
        command("set_autostart_enabled", in_window_order, &autostart::set_autostart_enabled, application, "enabled"),
        command("get_autostart_enabled", main_thread, &autostart::get_autostart_enabled, application),
        command("autostart_set", in_window_order, &autostart::autostart_set, application, "enabled"),
        command("autostart_status", main_thread, &autostart::autostart_status, application),
    };
    return rows;
}
