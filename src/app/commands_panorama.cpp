#include "app/command_table.h"
#include "panorama/panorama.h"

std::span<const run::Command> run::command_rows::panorama() {
    static const Command rows[] = {
        // The provider call may take up to two minutes.
        command("analyze_launcher_project", async_blocking, &panorama::analyze_launcher_project, application,
                "projectId", "year"),
        command("get_launcher_ai_results", main_thread, &panorama::get_launcher_ai_results, application),
    };
    return rows;
}
