#include "app/command_table.h"
#include "calendar/calendar.h"

std::span<const run::Command> run::command_rows::calendar() {
    static const Command rows[] = {
        // The refresh blocks for its downloads (at most four, 15 s each).
        unfinished_answer(command("calendar_refresh", async_blocking, &calendar::calendar_refresh, application, "year"),
                          "日历检查任务未能完成，请重试"),
        command("calendar_snapshot", main_thread, &calendar::calendar_snapshot, application),
    };
    return rows;
}
