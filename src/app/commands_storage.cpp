// The data location's page commands. The moves run on the main thread, as the
// pages expect a move to finish before they restart the application; the
// status, whose integrity check reads the whole database, runs on the
// blocking pool so that it never holds up the main thread.
#include "app/command_table.h"
#include "storage/storage.h"

std::span<const run::Command> run::command_rows::storage() {
    static const Command rows[] = {
        command("reveal_storage_directory", main_thread, &storage::reveal_storage_directory, application),
        command("use_default_storage", main_thread, &storage::use_default_storage, application),
        command("change_storage_location", main_thread, &storage::change_storage_location, application,
                "targetDirectory"),
        command("get_storage_status", async_blocking, &storage::get_storage_status, application),
        // What start-up found, never a new check: the main window reads it
        // as it opens.
        command("get_store_damage", main_thread, &storage::store_damage, application),
    };
    return rows;
}
