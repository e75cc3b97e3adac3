// The capture shortcut's older settings file and the permission commands.
#include <gtest/gtest.h>

#include <fstream>

#include "fake_bridge.h"
#include "screenshot/screenshot.h"
#include "support/fake_app.h"

namespace {

using nlohmann::json;

// Two groups of checks run against a FakeApp. The first writes one variant of screenshot.json per
// case and reads the switch back, so that broken, mistyped or absent settings all leave the
// shortcut on. The second installs a fake bridge whose callback replies according to the request's
// op, then compares what the commands return and, at the end, the list of requests they sent.
TEST(LegacyShortcut, OnlyAStoredFalseSwitchesItOff) {
    struct Case {
        std::optional<std::string> file; // none: no file
        bool enabled;
    } cases[] = {
        {R"({"enabled": false})", false}, {R"({"enabled": true})", true}, {R"({"enabled": "false"})", true},
        {R"({"enabled": null})", true},   {R"({})", true},                {R"([false])", true},
        {"{broken", true},                {std::nullopt, true},
    };
    for (const auto& c : cases) {
        // A new folder for each case keeps an earlier case's file from being read by the one that
        // expects no file.
        test_support::TempDir dir;
        test_support::FakeApp app(dir.path());
        // The temporary stream closes at the end of this statement, so the text is on disk before
        // the setting is read.
        if (c.file) std::ofstream(dir.path() / "screenshot.json") << *c.file;
        EXPECT_EQ(screenshot::legacy_shortcut_enabled(app), c.enabled) << c.file.value_or("(none)");
    }
    test_support::FakeApp homeless;
    EXPECT_TRUE(screenshot::legacy_shortcut_enabled(homeless));
}

TEST(PermissionCommands, SendTheirOpsAndPassTheStatusThrough) {
    test_support::FakeApp app;
    fake_bridge::install(app);
    json status{{"supported", true}, {"preflightGranted", true}, {"verified", false},
                {"needsRestart", false}, {"appPath", "/opt/app"}};
    fake_bridge::answer = [&](const json& r) -> std::optional<std::string> {
        if (r["op"] == "permissionStatus") return fake_bridge::ok(status);
        if (r["op"] == "revealApp") return fake_bridge::failed("无法打开应用所在的文件夹：no handler");
        return fake_bridge::ok(json::object());
    };
    EXPECT_EQ(screenshot::screenshot_permission_status(app, std::nullopt), status);
    EXPECT_TRUE(screenshot::screenshot_open_permissions(app));
    EXPECT_EQ(screenshot::screenshot_reveal_app(app),
              std::unexpected(std::string("无法打开应用所在的文件夹：no handler")));
    // The whole list is compared, so order counts and an extra request fails too. The absent
    // verify argument must go out as an explicit false.
    EXPECT_EQ(fake_bridge::requests,
              (std::vector<json>{{{"op", "permissionStatus"}, {"verify", false}}, {{"op", "permissions"}},
                                 {{"op", "revealApp"}}}));
}

} // namespace
