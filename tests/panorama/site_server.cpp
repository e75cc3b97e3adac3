// The management server on its own, for the site's browser tests and the
// first-load measurement: QUOR_VAN_TEST_DATA_DIR names a fresh data folder in
// test mode, where API keys are never stored or read. QV_SITE_DATA_DIR names
// one outside test mode instead, whose keys go to the session's Secret
// Service: only for a run inside a private D-Bus session with a keyring of
// its own. The optional argument is a SQL file run against the new database.
// Prints one
// JSON line {"address", "secret"} on standard output and serves until
// standard input closes. The launch secret goes to the test that started it,
// as a management window's start script would carry it; the program exists
// only in the build tree.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "floating/management.h"
#include "floating/settings.h"
#include "panorama/panorama.h"
#include "storage/storage.h"
#include "support/fake_app.h"
#include "surface_material/surface_material.h"

int main(int argc, char** argv) {
    const char* test_folder = std::getenv("QUOR_VAN_TEST_DATA_DIR");
    const char* keyring_folder = std::getenv("QV_SITE_DATA_DIR");
    bool test_mode = test_folder && *test_folder;
    if (test_mode == (keyring_folder && *keyring_folder)) {
        std::cerr << "exactly one of QUOR_VAN_TEST_DATA_DIR and QV_SITE_DATA_DIR must name the data folder\n";
        return 2;
    }
    // Request threads may still run when the process ends: the handle lives
    // to the end.
    auto* app = test_mode ? new test_support::FakeApp() : new test_support::FakeApp(keyring_folder);
    if (test_mode) app->set_test_data_dir(test_folder);
    app->manage(std::make_shared<surface_material::SurfaceState>());
    if (auto db = storage::ensure_current_database(*app); !db) {
        std::cerr << db.error() << '\n';
        return 1;
    }
    if (argc > 1) {
        std::ifstream file(argv[1]);
        std::stringstream sql;
        sql << file.rdbuf();
        auto db = storage::open_current_database(*app);
        if (!file || !db) {
            std::cerr << "cannot load the fixture " << argv[1] << '\n';
            return 1;
        }
        if (auto done = db->exec(sql.str()); !done) {
            std::cerr << done.error() << '\n';
            return 1;
        }
    }
    // As the application's setup hands them to the server.
    panorama::register_close_reply(*app, floating::complete_management_close);
    panorama::register_reduce_motion(*app, floating::reduce_motion);
    auto base = panorama::start(*app);
    if (!base) {
        std::cerr << base.error() << '\n';
        return 1;
    }
    std::cout << nlohmann::json{{"address", *base}, {"secret", panorama::launch_secret()}}.dump() << std::endl;
    for (std::string line; std::getline(std::cin, line);) {
    }
    std::fflush(nullptr);
    ::_exit(0);
}
