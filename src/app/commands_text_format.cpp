// Rich-text documents: saved beside a plain text, read for one component.
#include "app/command_table.h"
#include "text_format/text_format.h"

std::span<const run::Command> run::command_rows::text_format() {
    static const Command rows[] = {
        command("save_formatted_text", main_thread, &text_format::save_formatted_text, application, "ownerId",
                "field", "plainText", "document"),
        command("get_text_formats", main_thread, &text_format::get_text_formats, application, "componentId"),
    };
    return rows;
}
