// The data location's page commands. They run on the main thread, as the
// pages expect a move to finish before they restart the application.
#include "app/command_table.h"
#include "storage/storage.h"

std::span<const run::Command> run::command_rows::storage() {
    static const Command rows[] = {
        command("reveal_storage_directory", main_thread, &storage::reveal_storage_directory, application),
        command("use_default_storage", main_thread, &storage::use_default_storage, application),
        command("change_storage_location", main_thread, &storage::change_storage_location, application,
                "targetDirectory"),
        command("get_storage_status", main_thread, &storage::get_storage_status, application),
    };
    return rows;
}
