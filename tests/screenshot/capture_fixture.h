// A capture subsystem on the fake shell and the scripted bridge: the test's
// thread is the main thread, and calls that hop to it run on a worker while
// the test serves the main-thread queue.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "fake_bridge.h"
#include "screenshot/screenshot.h"
#include "support/fake_app.h"

namespace capture_test {

using nlohmann::json;
using namespace std::chrono_literals;

class CaptureTest : public ::testing::Test {
protected:
    void SetUp() override {
        fake_bridge::install(app);
        app.on_create = [](test_support::FakeWindow& w) { w.xid = 0x4400001; };
        screenshot::screenshot_init(app);
        ASSERT_TRUE(app.pump_until([&] { return editor() != nullptr; }));
        answer_captures(fake_bridge::capture_result());
    }

    // Runs `call` on a worker while the main-thread queue is served.
    template <class F> auto run(F call) {
        auto done = std::async(std::launch::async, std::move(call));
        EXPECT_TRUE(app.pump_until([&] { return done.wait_for(0s) == std::future_status::ready; }));
        return done.get();
    }

    void answer_captures(json result) {
        fake_bridge::answer = [result](const json& r) -> std::optional<std::string> {
            if (r["op"] == "capture") return fake_bridge::ok(result);
            return fake_bridge::ok(json::object());
        };
    }

    std::shared_ptr<test_support::FakeWindow> editor() { return app.fake_window(screenshot::EDITOR_LABEL); }

    screenshot::CaptureState state() {
        auto s = screenshot::state_of(app);
        auto guard = s->lock.lock("broken");
        return s->capture;
    }

    std::expected<void, std::string> start(std::string mode = "region",
                                           std::optional<screenshot::CaptureTarget> target = std::nullopt) {
        return run([&] { return screenshot::screenshot_start(app, mode, target); });
    }

    // A started capture whose editor page is booted and ready: its session id.
    std::string editing() {
        EXPECT_TRUE(start());
        EXPECT_TRUE(run([&] { return screenshot::screenshot_editor_booted(app, "screenshot-editor"); }));
        std::string id = state().session->id;
        EXPECT_TRUE(run([&] { return screenshot::screenshot_editor_ready(app, "screenshot-editor", id, std::nullopt); }));
        return id;
    }

    // Whether the editor was destroyed; the fake shell then lets it go as
    // the real one does.
    bool destroyed_editor() {
        auto e = editor();
        if (!e || std::ranges::find(e->calls, "destroy") == e->calls.end()) return false;
        app.destroy_window(std::string(screenshot::EDITOR_LABEL));
        return true;
    }

    std::vector<json> notices() {
        std::vector<json> out;
        for (auto& e : app.events_named(screenshot::SESSION_EVENT)) out.push_back(e.payload);
        return out;
    }

    test_support::FakeApp app;
};

} // namespace capture_test
