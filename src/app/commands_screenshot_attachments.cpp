// The attachment commands. They block on the file-storage lock and on file
// work, so they start on the blocking pool.
#include "app/command_table.h"
#include "screenshot_attachments/screenshot_attachments.h"

// The dispatcher keeps no order among these rows, so a list sent right after a save may run before
// that save is done.
std::span<const run::Command> run::command_rows::screenshot_attachments() {
    // The text for a call that ends without its handler's result, by an exception or a task that
    // never ran. The dispatcher puts the reason in place of {error}: a handler that throws
    // bad_alloc answers 截图附件处理未完成：内存不足. An error the handler returns reaches the page as it is,
    // without this text around it.
    constexpr std::string_view UNFINISHED = "截图附件处理未完成：{error}";
    static const Command rows[] = {
        unfinished_answer(command("screenshot_attachment_delete", async_blocking,
                                  &screenshot_attachments::screenshot_attachment_delete, application, "id"),
                          UNFINISHED),
        unfinished_answer(command("screenshot_attachment_image", async_blocking,
                                  &screenshot_attachments::screenshot_attachment_image, application, "id",
                                  "thumbnail"),
                          UNFINISHED),
        unfinished_answer(command("list_screenshot_attachments", async_blocking,
                                  &screenshot_attachments::list_screenshot_attachments, application, "componentId",
                                  "taskId"),
                          UNFINISHED),
        unfinished_answer(command("screenshot_attachment_save", async_blocking,
                                  &screenshot_attachments::screenshot_attachment_save, application, "imageDataUrl",
                                  "componentId", "taskId"),
                          UNFINISHED),
    };
    return rows;
}
