// Probe programs under test: each line of standard input is one instruction,
// run on the main loop as it arrives; the end of input stops the reading.
#pragma once

#include <glib.h>

#include <string>

#include "shell/app.h"

namespace test_support {

using Instruction = void (*)(shell::App&, const std::string&);

inline void read_instructions(shell::App& app, Instruction run) {
    struct Reader {
        shell::App& app;
        Instruction run;
    };
    // Read for the rest of the process: the reader is never freed.
    auto* reader = new Reader{app, run};
    auto on_input = [](GIOChannel* channel, GIOCondition condition, gpointer data) -> gboolean {
        auto& r = *static_cast<Reader*>(data);
        gchar* line = nullptr;
        gsize length = 0;
        if ((condition & G_IO_IN) &&
            g_io_channel_read_line(channel, &line, &length, nullptr, nullptr) == G_IO_STATUS_NORMAL) {
            std::string text(line, length);
            g_free(line);
            while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
            r.run(r.app, text);
            return G_SOURCE_CONTINUE;
        }
        return G_SOURCE_REMOVE;
    };
    g_io_add_watch(g_io_channel_unix_new(0), static_cast<GIOCondition>(G_IO_IN | G_IO_HUP), on_input, reader);
}

} // namespace test_support
