// Creating components: the row, a free spot beside the window it was asked
// from, and the new window. The store work runs on the calling thread; only
// the placement, which reads the windows, and the new window hop to the main
// thread, so a page's creation never holds the main loop up with a write.
#include <cstdio>

#include "storage/storage.h"
#include "support/try.h"
#include "windows/main_thread.h"
#include "windows/placement.h"
#include "windows/windows.h"

namespace windows {

namespace {

using Created = std::expected<data::ComponentRecord, std::string>;

// What differs between the kinds of component; create() and insert_placed() run the same steps for
// each. The position statement takes id, x and y as ?1 to ?3, the removal statement the id as ?1.
struct Kind {
    // A pointer to member, resolved against the application's CreationsInProgress when a creation
    // starts, so each kind blocks only itself.
    std::atomic<bool> CreationsInProgress::* flag;
    std::string_view busy;
    Created (*insert)(data::Database&);
    std::string_view position_statement;
    std::string_view removal_statement;
    std::string_view position_failure;
    std::expected<void, std::string> (*spawn)(shell::App&, const data::ComponentRecord&, bool);
    std::string_view label_prefix; // of the window `spawn` makes
};

const Kind TODO{
    &CreationsInProgress::todo,
    "正在创建待办，请稍候",
    &data::create_todo_record,
    // The to-do list's spot leaves `updated_at` alone.
    "UPDATE components SET position_x=?2, position_y=?3 WHERE id=?1",
    "DELETE FROM components WHERE id=?1",
    "无法保存待办位置：",
    &spawn_project_window,
    "todo-",
};
const Kind NOTE{
    &CreationsInProgress::note,
    "正在创建笔记，请稍候",
    &data::create_note_record,
    "UPDATE components SET position_x = ?2, position_y = ?3, updated_at = CURRENT_TIMESTAMP WHERE id = ?1",
    "DELETE FROM components WHERE id = ?1",
    "无法保存新笔记位置：",
    &spawn_note_window,
    "note-",
};
// Copies two statements from NOTE, so it has to stay below it.
const Kind PROJECT{
    &CreationsInProgress::project,
    "正在创建项目，请稍候",
    &data::create_project_record,
    NOTE.position_statement,
    NOTE.removal_statement,
    "无法保存新项目位置：",
    &spawn_project_window,
    "project-",
};

// Holds a kind's flag from a successful take until the job ends.
class CreationFlag {
public:
    explicit CreationFlag(std::atomic<bool>& flag) : flag_(flag) {
        bool expected = false;
        // Test and set are one atomic step: of two simultaneous requests one turns false into
        // true, and the other finds true and stays untaken.
        taken_ = flag_.compare_exchange_strong(expected, true, std::memory_order_acq_rel);
    }
    ~CreationFlag() {
        // Only the holder clears the flag; a refused request that did so would let a third one in
        // while the first still runs.
        if (taken_) flag_.store(false, std::memory_order_release);
    }
    CreationFlag(const CreationFlag&) = delete;
    CreationFlag& operator=(const CreationFlag&) = delete;
    [[nodiscard]] bool taken() const { return taken_; }

private:
    std::atomic<bool>& flag_;
    bool taken_ = false;
};

template <class... Args> std::expected<void, std::string> execute(data::Database& db, std::string_view sql, const Args&... args) {
    auto statement = TRY(db.prepare(sql));
    TRY(statement.bind_all(args...));
    return statement.run();
}

using Spot = std::optional<HeldSpot>;

// The new row with its spot stored, or nothing left behind. The spot
// stays held in `hold` until the window has been shown there.
Created insert_placed(shell::App& app, const Kind& kind, std::optional<std::string_view> anchor, SpotHold& hold) {
    auto db = TRY(storage::open_current_database(app));
    auto record = TRY(kind.insert(db));
    // The result of the deletion is ignored so that the caller gets the error that caused it.
    auto remove_with = [&](std::string error) {
        (void)execute(db, kind.removal_statement, record.id);
        return std::unexpected(std::move(error));
    };
    auto spot = run_on_main_thread(app, [&app, anchor]() -> std::expected<Spot, std::string> {
        return hold_component_position(app, anchor, data::NEW_COMPONENT_WIDTH, data::NEW_COMPONENT_HEIGHT);
    });
    if (!spot) return remove_with(spot.error());
    // Finding no free spot is not a failure: the row stays, and the window is built without a
    // position.
    if (!*spot) return record;
    hold = std::move((*spot)->hold);
    const double x = (*spot)->x, y = (*spot)->y;
    if (auto stored = execute(db, kind.position_statement, record.id, x, y); !stored)
        return remove_with(std::string(kind.position_failure) + stored.error());
    // The record was read before the UPDATE, and the window takes its position from the record, so
    // the coordinates must be copied in by hand.
    record.position_x = x;
    record.position_y = y;
    return record;
}

// Opens the database again because insert_placed() closed its own on return. A failure here goes
// to stderr only, since create() already has the window's error to report.
void remove_leftover(shell::App& app, const Kind& kind, const std::string& id) {
    auto db = storage::open_current_database(app);
    auto removed = db ? execute(*db, kind.removal_statement, id) : std::unexpected(db.error());
    if (!removed) std::fprintf(stderr, "%s\n", ("新组件的窗口未能打开，其记录也未能删除：" + removed.error()).c_str());
}

// Takes the flag, inserts and places the row, then opens the window. The flag is held until the
// return, so a second request of the same kind is refused even while the window is still being
// built.
Created create(shell::App& app, const Kind& kind, std::optional<std::string_view> anchor) {
    CreationFlag flag(creations_in_progress(app).*kind.flag);
    if (!flag.taken()) return std::unexpected(std::string(kind.busy));
    SpotHold hold;
    auto record = TRY(insert_placed(app, kind, anchor, hold));
    // Captures locals by reference, which relies on run_on_main_thread() returning only after the
    // job is over.
    auto opened = run_on_main_thread(app, [&app, &kind, &record, &hold] {
        auto spawned = kind.spawn(app, record, true);
        // Done only after a successful spawn, when a window with this label exists: prefix "note-"
        // and id "7" give "note-7".
        if (spawned) hold.window_shown(std::string(kind.label_prefix) + record.id);
        return spawned;
    });
    // Covers a failed hop as well as a failed spawn; in both cases the row would otherwise remain
    // without a window.
    if (!opened) {
        remove_leftover(app, kind, record.id);
        return std::unexpected(opened.error());
    }
    return record;
}

// The view points into the caller's string, which must outlive the creation. No label gives no
// anchor, while an empty label is still passed on as one.
std::optional<std::string_view> anchor_of(const std::optional<std::string>& label) {
    if (!label) return std::nullopt;
    return *label;
}

} // namespace

CreationsInProgress& creations_in_progress(const shell::App& app) { return app.module_state<CreationsInProgress>(); }

Created create_note_from_anchor(shell::App& app, const std::optional<std::string>& anchor) {
    return create(app, NOTE, anchor_of(anchor));
}

Created create_project_from_anchor(shell::App& app, const std::optional<std::string>& anchor) {
    return create(app, PROJECT, anchor_of(anchor));
}

Created create_todo(shell::App& app, const std::string& calling_window) {
    return create(app, TODO, calling_window);
}

Created create_note(shell::App& app, const std::string& calling_window) {
    return create(app, NOTE, calling_window);
}

Created create_project(shell::App& app, const std::string& calling_window) {
    return create(app, PROJECT, calling_window);
}

// Turns a page's optional arguments into one PageKeys: an omitted flag counts as false and omitted
// keys as an empty list. Keys that are present but not an array, JSON null included, are refused
// before anything reaches the application.
std::expected<void, std::string> new_window_keys(shell::App& app, const std::string& calling_window,
                                                 std::optional<bool> requested, std::optional<nlohmann::json> keys,
                                                 std::optional<bool> ended, std::optional<bool> failed,
                                                 std::optional<bool> reports_presses, std::optional<bool> press_seen) {
    if (keys && !keys->is_array()) return std::unexpected(std::string("按键应为列表"));
    shell::PageKeys word{.requested = requested.value_or(false),
                         .keys = keys ? std::move(*keys) : nlohmann::json::array(),
                         .ended = ended.value_or(false),
                         .failed = failed.value_or(false),
                         .reports_presses = reports_presses.value_or(false),
                         .press_seen = press_seen.value_or(false),
                         .window = calling_window};
    app.keys_from_page(word);
    return {};
}

} // namespace windows
