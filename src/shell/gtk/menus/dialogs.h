// Message and file dialogs (main thread).
#pragma once

#include <gtk/gtk.h>

#include <filesystem>
#include <functional>
#include <vector>

#include "shell/types.h"

namespace shell::gtk {

// Not waiting: `done` runs when the dialog is dismissed, told whether OK was
// chosen.
void show_message(GtkWindow* parent, const MessageDialog& dialog, std::function<void(bool ok)> done);
// Waiting, in a nested loop.
void run_message(GtkWindow* parent, const MessageDialog& dialog);

void show_file_dialog(GtkWindow* parent, const FileDialog& dialog,
                      std::function<void(std::vector<std::filesystem::path>)> done);
[[nodiscard]] std::vector<std::filesystem::path> run_file_dialog(GtkWindow* parent, const FileDialog& dialog);

} // namespace shell::gtk
