// A data folder with components in it, the fake shell with `main`, and a way
// to call what hops to the main thread from a worker, as the commands do.
#pragma once

#include <atomic>
#include <optional>
#include <thread>

#include "data/data.h"
#include "storage/store_test.h"
#include "windows/windows.h"

namespace windows_test {

class WindowsTest : public store_test::StoreTest {
protected:
    WindowsTest() {
        EXPECT_TRUE(storage::initialize(app_));
        main_ = app_.add_window("main");
        app_.on_create = realize;
    }

    // What the real shell does to every window it builds.
    static void realize(test_support::FakeWindow& w) { w.xid = 0x2a00001; }

    // A new component of the kind ("daily", "note", "project") with the
    // column assignments given, e.g. "closed_at = CURRENT_TIMESTAMP".
    data::ComponentRecord make(std::string_view kind, const std::string& assignments = "") {
        auto db = open();
        auto made = kind == "note"      ? data::create_note_record(db)
                    : kind == "project" ? data::create_project_record(db)
                                        : data::create_todo_record(db);
        if (!made) {
            ADD_FAILURE() << made.error();
            return {};
        }
        if (!assignments.empty()) exec("UPDATE components SET " + assignments + " WHERE id = '" + made->id + "'");
        return *data::get_component(app_, made->id);
    }

    // Runs `call` on a worker while this (main) thread plays the main loop.
    template <class Call> auto off_main(Call call) {
        std::optional<decltype(call())> result;
        std::atomic<bool> done = false;
        std::thread worker([&] {
            result.emplace(call());
            done = true;
        });
        EXPECT_TRUE(app_.pump_until([&] { return done.load(); }));
        worker.join();
        return std::move(*result);
    }

    size_t announced() const { return app_.events_named(windows::COMPONENT_WINDOW_SET_CHANGED_EVENT).size(); }

    std::vector<std::string> labels() {
        std::vector<std::string> out;
        for (auto& w : app_.windows()) out.push_back(w->label());
        return out;
    }

    std::shared_ptr<test_support::FakeWindow> main_;
};

} // namespace windows_test
