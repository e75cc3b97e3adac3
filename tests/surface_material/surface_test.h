// A registry on a real store with a recording stand-in for the native glass,
// and windows with X11 ids as the shell gives them.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "storage/store_test.h"
#include "surface_material/surface_material.h"

namespace surface_test {

using surface_material::SurfaceMaterial;
using surface_material::SurfaceRegistry;
using surface_material::SurfaceState;

// The window's X11 id and a copy of the JSON document it was given.
struct NativeCall {
    unsigned long window;
    std::string document;
};

// Tests act on app_ and its windows, then look at three things: the registry's revision, the
// native calls recorded here and the events sent to pages.
class SurfaceTest : public store_test::StoreTest {
protected:
    SurfaceTest() {
        state_ = std::make_shared<SurfaceState>([this](void* window, const char* document) {
            std::lock_guard lock(native_mutex_);
            // The pointer's value is the X11 id itself and is not dereferenced. The text is
            // copied, so it outlives the call.
            native_.push_back({static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(window)), document});
            // Recorded first, answered second: a refused call still shows up in native_calls().
            return native_answer_;
        });
        app_.manage(state_);
        // ADD_FAILURE, because the ASSERT macros return from the function and cannot be used in a
        // constructor.
        if (auto db = storage::ensure_current_database(app_); !db) ADD_FAILURE() << db.error();
    }

    // Ids count up from 100, so no two windows of a test share one. Not registered yet.
    std::shared_ptr<test_support::FakeWindow> window(const std::string& label) {
        auto w = app_.add_window(label);
        w->xid = next_xid_++;
        return w;
    }

    // Bypasses the registry, which goes on serving a copy it already holds. The text must not
    // contain a single quote.
    void set_appearance(const std::string& id, const std::string& appearance) {
        exec("UPDATE components SET appearance_json = '" + appearance + "' WHERE id = '" + id + "'");
    }
    void add_component(const std::string& id, const std::string& kind, const std::string& appearance) {
        exec("INSERT INTO components (id, kind, title, appearance_json) VALUES ('" + id + "', '" + kind + "', 't', '" +
             appearance + "')");
    }

    // Throws after break_lock(), since there is no value then.
    std::uint64_t revision() {
        return state_->with([](SurfaceRegistry& r) { return r.revision; }).value();
    }
    std::vector<NativeCall> native_calls() {
        std::lock_guard lock(native_mutex_);
        return native_;
    }
    void clear_native() {
        std::lock_guard lock(native_mutex_);
        native_.clear();
    }
    // The lock left broken by a holder that threw.
    void break_lock() {
        // The exception must leave the callback to break the lock, and is caught here so that the
        // test goes on.
        try {
            (void)state_->with([](SurfaceRegistry&) -> int { throw std::runtime_error("mid-way"); });
        } catch (const std::runtime_error&) {
        }
    }
    // Events as the windows' pages receive them: "target event payload".
    std::vector<std::string> changed_events() {
        std::vector<std::string> out;
        for (auto& e : app_.events_named(surface_material::CHANGED_EVENT)) out.push_back(e.target + " " + e.text);
        return out;
    }

    std::shared_ptr<SurfaceState> state_;
    // Read at each native call, so a test can switch it midway.
    bool native_answer_ = true;

private:
    std::mutex native_mutex_;
    std::vector<NativeCall> native_;
    unsigned long next_xid_ = 100;
};

} // namespace surface_test
