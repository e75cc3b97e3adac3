// The shell's message and file dialogs, asked for from any thread: shown on
// the main thread over the active window.
#include "shell/gtk/windows/gtk_shell.h"

#include <future>
#include <memory>

#include "shell/gtk/menus/dialogs.h"

namespace shell::gtk {

// Each request becomes a task that opens its dialog on the main thread: run at once when the
// caller is already there, queued through post_to_main otherwise. The parent is chosen inside the
// task, so it is the one that fits when the dialog opens, not when it was asked for. The blocking
// forms get their answer through a promise that the dialog's callback fulfils.
void GtkShell::message_dialog(MessageDialog dialog, std::function<void()> done) {
    auto task = [this, dialog = std::move(dialog), done = std::move(done)]() mutable {
        show_message(parent_for_dialog(), dialog, [done = std::move(done)](bool) {
            if (done) done();
        });
    };
    if (is_main_thread()) task();
    else post_to_main(std::move(task));
}

void GtkShell::choice_dialog(MessageDialog dialog, std::function<void(bool ok)> done) {
    auto task = [this, dialog = std::move(dialog), done = std::move(done)]() mutable {
        show_message(parent_for_dialog(), dialog, std::move(done));
    };
    if (is_main_thread()) task();
    else post_to_main(std::move(task));
}

void GtkShell::message_dialog_blocking(MessageDialog dialog) {
    // Waiting on the future here would stall the very loop that has to run the queued task.
    if (is_main_thread()) return run_message(parent_for_dialog(), dialog);
    // Shared, because std::function needs a copyable callable and a promise can only be moved.
    auto closed = std::make_shared<std::promise<void>>();
    auto waited = closed->get_future();
    if (!post_to_main([this, dialog = std::move(dialog), closed] {
            show_message(parent_for_dialog(), dialog, [closed](bool) { closed->set_value(); });
        }))
        return;
    try {
        waited.get();
    } catch (const std::future_error&) {
        // The loop ended before the dialog could be shown.
    }
}

void GtkShell::file_dialog(FileDialog dialog, std::function<void(std::vector<std::filesystem::path>)> done) {
    auto task = [this, dialog = std::move(dialog), done = std::move(done)]() mutable {
        show_file_dialog(parent_for_dialog(), dialog, std::move(done));
    };
    if (is_main_thread()) task();
    else post_to_main(std::move(task));
}

std::vector<std::filesystem::path> GtkShell::file_dialog_blocking(FileDialog dialog) {
    if (is_main_thread()) return run_file_dialog(parent_for_dialog(), dialog);
    auto picked = std::make_shared<std::promise<std::vector<std::filesystem::path>>>();
    auto waited = picked->get_future();
    // A refused post gives an empty list at once, as no callback would come to fulfil the promise.
    if (!post_to_main([this, dialog = std::move(dialog), picked] {
            show_file_dialog(parent_for_dialog(), dialog, [picked](auto paths) { picked->set_value(std::move(paths)); });
        }))
        return {};
    try {
        return waited.get();
    } catch (const std::future_error&) {
        return {};
    }
}

} // namespace shell::gtk
