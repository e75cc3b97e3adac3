// Opening components again, putting them away and deleting them: each
// changes the store first, then the component's window, then announces.
// Each writes the store on the calling thread and hops to the main thread
// for the window alone.
#include "storage/attachment_files.h"
#include "storage/storage.h"
#include "support/try.h"
#include "windows/main_thread.h"
#include "windows/windows.h"

namespace windows {

namespace {

using Done = std::expected<void, std::string>;

void announce(shell::App& app) { app.emit(COMPONENT_WINDOW_SET_CHANGED_EVENT, nullptr); }

// Ends the window with this label when there is one: its record is closed
// already, and a close request would only hide a widget.
Done close_if_open(shell::App& app, const std::string& label) {
    if (auto window = app.get_window(label)) return window->destroy();
    return {};
}

template <class Mark, class Spawn> Done reopen(shell::App& app, const std::string& id, Mark mark, Spawn spawn_window) {
    auto record = TRY(mark(app, id));
    return run_on_main_thread(app, [&app, record = std::move(record), spawn_window]() -> Done {
        return spawn_window(app, record, false);
    });
}

// Closes the component's window and announces; a refused close is answered
// with `failure` (nothing for the shell's own text) and not announced.
Done close_and_announce(shell::App& app, std::string label, std::string_view failure) {
    return run_on_main_thread(app, [&app, label = std::move(label), failure]() -> Done {
        if (auto closed = close_if_open(app, label); !closed) return std::unexpected(std::string(failure) + closed.error());
        announce(app);
        return {};
    });
}

Done show_todo_window(shell::App& app, const std::string& id, const data::ComponentRecord& record) {
    if (id == data::DEFAULT_TODO_ID) {
        auto main = app.get_window("main");
        if (!main) return std::unexpected(std::string("默认待办窗口不存在"));
        TRY(main->show());
        TRY(main->set_focus());
    } else {
        TRY(spawn_project_window(app, record, false));
    }
    announce(app);
    return {};
}

} // namespace

Done open_note(shell::App& app, const std::string& id) {
    return reopen(app, id, &data::mark_note_open, &spawn_note_window);
}

Done reopen_project(shell::App& app, const std::string& id) {
    return reopen(app, id, &data::mark_project_open, &spawn_project_window);
}

Done open_todo(shell::App& app, const std::string& id) {
    data::ComponentRecord record;
    {
        // Closed before any window work.
        auto db = TRY(storage::open_current_database(app));
        record = TRY(id == data::DEFAULT_TODO_ID ? data::get_component_from_connection(db, id)
                                                 : data::set_todo_archived(db, id, false));
    }
    return run_on_main_thread(app, [&app, &id, &record] { return show_todo_window(app, id, record); });
}

Done archive_note(shell::App& app, const std::string& id) {
    TRY(data::mark_note_archived(app, id));
    return close_and_announce(app, "note-" + id, "笔记已收起，但窗口关闭失败：");
}

Done close_project(shell::App& app, const std::string& id) {
    TRY(data::mark_project_closed(app, id));
    return close_and_announce(app, "project-" + id, "项目已关闭，但窗口关闭失败：");
}

Done archive_todo(shell::App& app, const std::string& id) {
    {
        auto db = TRY(storage::open_current_database(app));
        TRY(data::set_todo_archived(db, id, true));
    }
    return close_and_announce(app, "todo-" + id, "");
}

Done delete_note(shell::App& app, const std::string& id) {
    TRY(data::permanently_delete_note(app, id));
    // The row is gone; a window that refuses to close only outlives it until
    // its page reloads.
    (void)run_on_main_thread(app, [&app, label = "note-" + id]() -> Done {
        (void)close_if_open(app, label);
        return {};
    });
    announce(app);
    return {};
}

Done delete_todo(shell::App& app, const std::string& id) {
    // Whoever holds this lock never waits for the main thread, so waiting for
    // it here ends.
    auto lock = TRY(storage::lock_file_storage(app));
    auto db = TRY(storage::open_current_database(app));
    auto paths = TRY(storage::attachments_owned(app, db, id, std::nullopt));
    TRY(data::delete_todo_record(db, id));
    storage::remove_attachments(app, std::move(paths));
    announce(app);
    return {};
}

} // namespace windows
