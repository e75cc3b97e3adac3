// A store and a surface registry whose native glass takes every window, for
// tests whose windows register their glass as they are built.
#pragma once

#include "storage/store_test.h"
#include "surface_material/surface_material.h"

namespace floating_test {

class WithSurfaces : public store_test::StoreTest {
protected:
    WithSurfaces() {
        app_.manage(std::make_shared<surface_material::SurfaceState>([](void*, const char*) { return true; }));
        if (auto db = storage::ensure_current_database(app_); !db) ADD_FAILURE() << db.error();
        app_.on_create = [](test_support::FakeWindow& w) { w.xid = 7; };
    }
    test_support::FakeApp& app = app_;
};

} // namespace floating_test
