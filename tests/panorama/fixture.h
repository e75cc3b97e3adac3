// One management server per test process, answering with the real handler,
// and a fresh test data folder per test.
#pragma once

#include <gtest/gtest.h>

#include "floating/management.h"
#include "floating/settings.h"
#include "panorama/panorama.h"
#include "panorama/server.h"
#include "support/fake_app.h"

namespace panorama_test {

// The application handle of the shared server; it outlives every request.
inline test_support::FakeApp& shared_app() {
    static auto* app = [] {
        auto* made = new test_support::FakeApp();
        panorama::register_close_reply(*made, floating::complete_management_close);
        panorama::register_reduce_motion(*made, floating::reduce_motion);
        return made;
    }();
    return *app;
}

// A fresh test data folder on an application handle for one test.
class TestData {
public:
    explicit TestData(test_support::FakeApp& app = shared_app()) : app_(app) { app_.set_test_data_dir(dir_.path()); }
    ~TestData() { app_.set_test_data_dir({}); }
    TestData(const TestData&) = delete;
    TestData& operator=(const TestData&) = delete;
    [[nodiscard]] const std::filesystem::path& path() const { return dir_.path(); }
    [[nodiscard]] std::filesystem::path vael() const { return dir_.path() / "vael"; }

private:
    test_support::TempDir dir_;
    test_support::FakeApp& app_;
};

inline std::uint16_t real_server_port() {
    static std::uint16_t port = [] {
        auto started = panorama::serve(
            [](panorama::Request& request) { return panorama::handle_request(shared_app(), request); },
            panorama::admitted_requests(shared_app()));
        if (!started) throw std::runtime_error(started.error());
        return *started;
    }();
    return port;
}

} // namespace panorama_test
