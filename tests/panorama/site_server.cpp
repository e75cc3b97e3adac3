// The management server on its own, for the site's browser tests and the
// first-load measurement: QUOR_VAN_TEST_DATA_DIR names a fresh data folder,
// the optional argument a SQL file run against its new database. Prints one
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

#include "panorama/panorama.h"
#include "storage/storage.h"
#include "support/fake_app.h"

int main(int argc, char** argv) {
    const char* folder = std::getenv("QUOR_VAN_TEST_DATA_DIR");
    if (!folder || !*folder) {
        std::cerr << "QUOR_VAN_TEST_DATA_DIR must name the test data folder\n";
        return 2;
    }
    // Request threads may still run when the process ends: the handle lives
    // to the end.
    auto* app = new test_support::FakeApp();
    app->set_test_data_dir(folder);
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
