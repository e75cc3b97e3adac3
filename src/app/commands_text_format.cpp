// Rich-text documents: saved beside a plain text, read for one component.
// Both leave the main thread: a long list's documents take a while to read,
// and the read must still see the window's saves sent before it.
#include "app/command_table.h"
#include "text_format/text_format.h"

std::span<const run::Command> run::command_rows::text_format() {
    static const Command rows[] = {
        command("save_formatted_text", in_window_order, &text_format::save_formatted_text, application, "ownerId",
                "field", "plainText", "document"),
        command("get_text_formats", in_window_order, &text_format::get_text_formats, application, "componentId"),
    };
    return rows;
}
