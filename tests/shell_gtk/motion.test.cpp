// The page motion switch in a real page: launcher settings and previews sent
// as native events calm or free every animation of the page.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "support/fake_app.h"
#include "child.h"

namespace {

using namespace shell_test;
using Json = nlohmann::json;

class PageMotion : public ::testing::Test {
protected:
    void SetUp() override {
        probe_ = std::make_unique<Child>(std::vector<std::string>{QV_SHELL_PROBE},
                                         std::map<std::string, std::string>{{"QUOR_VAN_TEST_DATA_DIR", dir_.path().string()}});
        ASSERT_TRUE(probe_->wait_prefix("ready")) << probe_->error_text();
    }
    void TearDown() override {
        probe_->send("exit 0");
        EXPECT_EQ(probe_->wait_exit(), 0) << probe_->error_text();
    }

    // The page's switch and the running animation of a probe element, as
    // "{data-fesk-motion} {animation-name}".
    std::optional<std::string> state() {
        static int round = 0;
        std::string tag = "motion-" + std::to_string(++round);
        std::string script =
            "(() => { let p = document.getElementById('motion-probe');"
            " if (!p) { p = document.createElement('div'); p.id = 'motion-probe';"
            " p.style.animation = 'fesk-fade-in 10s infinite'; document.body.append(p); }"
            " return window.__QV_SHELL__.invoke('report', {tag: '" + tag + "', state:"
            " document.documentElement.getAttribute('data-fesk-motion') + ' ' + getComputedStyle(p).animationName}); })()";
        probe_->send("eval main " + script);
        auto line = probe_->wait_line([&](const std::string& l) { return l.find("\"" + tag + "\"") != std::string::npos; }, 300ms);
        if (!line) return std::nullopt;
        return Json::parse(line->substr(line->find('{')))["state"].get<std::string>();
    }

    // Sends `event` until the page shows `wanted`, for up to ten seconds: the
    // page subscribes to launcher events only once its root has mounted.
    void expect_after(const std::string& event, const std::string& wanted) {
        std::optional<std::string> seen;
        for (int i = 0; i < 100 && seen != wanted; ++i) {
            if (i > 0) std::this_thread::sleep_for(100ms);
            if (!event.empty()) probe_->send("emit " + event);
            seen = state();
        }
        EXPECT_EQ(seen.value_or("(no answer)"), wanted) << event;
    }

    test_support::TempDir dir_;
    std::unique_ptr<Child> probe_;
};

TEST_F(PageMotion, LauncherSettingsAndPreviewsSwitchTheRealPage) {
    // Without launcher settings to read, the page moves.
    expect_after("", "full fesk-fade-in");
    expect_after(R"(launcher-settings-changed {"reduceMotion":true})", "reduce none");
    expect_after(R"(launcher-appearance-preview {"sessionId":"s1","revision":1,"appearance":{"reduceMotion":false}})",
                 "full fesk-fade-in");
    // A preview's older revision arriving late changes nothing; saving ends
    // the preview.
    probe_->send(R"(emit launcher-appearance-preview {"sessionId":"s1","revision":1,"appearance":{"reduceMotion":true}})");
    expect_after("", "full fesk-fade-in");
    expect_after(R"(launcher-settings-changed {"reduceMotion":true})", "reduce none");
}

} // namespace
