// One management server per test process, answering with the real handler,
// and a fresh test data folder per test.
#pragma once

#include <cstdlib>

#include <gtest/gtest.h>

#include "panorama/server.h"
#include "support/fake_app.h"

namespace panorama_test {

// QUOR_VAN_TEST_DATA_DIR pointing at a fresh folder for one test.
class TestData {
public:
    TestData() { ::setenv("QUOR_VAN_TEST_DATA_DIR", dir_.path().c_str(), 1); }
    ~TestData() { ::unsetenv("QUOR_VAN_TEST_DATA_DIR"); }
    [[nodiscard]] const std::filesystem::path& path() const { return dir_.path(); }
    [[nodiscard]] std::filesystem::path vael() const { return dir_.path() / "vael"; }

private:
    test_support::TempDir dir_;
};

// The application handle of the shared server; it outlives every request.
inline test_support::FakeApp& shared_app() {
    static auto* app = new test_support::FakeApp();
    return *app;
}

inline std::uint16_t real_server_port() {
    static std::uint16_t port = [] {
        auto started = panorama::serve(
            [](panorama::Request& request) { return panorama::handle_request(shared_app(), request); });
        if (!started) throw std::runtime_error(started.error());
        return *started;
    }();
    return port;
}

} // namespace panorama_test
