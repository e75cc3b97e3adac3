// The five page commands through the real command table: argument reading,
// the caller checks, the region bounds and the revision handshake.
#include <gtest/gtest.h>

#include "app/reply.h"
#include "data/data.h"
#include "surface_test.h"

namespace {

using namespace surface_material;
using app_test::Reply;
using nlohmann::json;
using surface_test::SurfaceTest;

// A region that passes the bounds check. It leaves out shapeWidth, shapeHeight and rotation, so
// tests using it also rely on the command filling those in with 0.
json region(double x = 10, double y = 20, double width = 100, double height = 40) {
    return {{"x", x}, {"y", y}, {"width", width}, {"height", height}, {"radius", 8}, {"alpha", 1}};
}

// Binds windows, sends commands through run::dispatch_command and compares the answer text, the
// recorded native calls and the events. Which of the two senders a test picks is part of the
// check: call() pumps the main thread, refused_early() does not.
class Commands : public SurfaceTest {
protected:
    // Sends `command` from the page of `window` and pumps the main thread
    // until it is answered: the answer's text, or "error: <text>".
    std::string call(const std::string& window, const std::string& command, json args = json::object()) {
        auto reply = std::make_shared<Reply>();
        EXPECT_TRUE(run::dispatch_command(app_, app_test::request(command, std::move(args), reply, window)));
        EXPECT_TRUE(app_.pump_until([&] { return reply->answered(); })) << command;
        app_.wait_idle();
        return reply->ok ? reply->text : "error: " + reply->value.get<std::string>();
    }
    // As call(), but the answer must come without any main-thread work.
    std::string refused_early(const std::string& window, const std::string& command, json args) {
        auto reply = std::make_shared<Reply>();
        EXPECT_TRUE(run::dispatch_command(app_, app_test::request(command, std::move(args), reply, window)));
        // Nothing here pumps the main thread, so a command that had handed its work over before
        // checking its input would not be answered and the wait would fail.
        EXPECT_TRUE(reply->wait()) << command << " waited for the main thread";
        app_.wait_idle();
        return reply->ok ? reply->text : "error: " + reply->value.get<std::string>();
    }
    // Reads the revision at the moment of the call, so the report passes the handshake. A stale
    // report has to be built by hand from a revision saved earlier.
    json report(json regions) { return {{"revision", revision()}, {"regions", std::move(regions)}}; }

    // Adds a window and registers it with no fixed source, so it follows the active component. As
    // a new binding this raises the revision by one.
    std::shared_ptr<test_support::FakeWindow> bound(const std::string& label, std::string_view kind = LAUNCHER) {
        auto w = window(label);
        EXPECT_TRUE(register_window(app_, *w, std::nullopt, kind));
        // Registering itself configures the native glass. Dropping that call lets tests count from
        // zero.
        clear_native();
        return w;
    }
};

TEST_F(Commands, RegionBoundsAndCount) {
    bound("vael-launcher");
    // Changes or adds one key of a valid region, so a refusal can come from nothing but that key.
    // Keys such as rotation, which region() lacks, are added.
    auto with = [](const char* key, double value) {
        json r = region();
        r[key] = value;
        return json::array({r});
    };
    // Pairs on both sides of a limit show which ends are inclusive: height 32768 passes and
    // 32768.5 does not, x may be -32768 but y may not be -32768.5. A width of 0 is refused while a
    // shapeWidth of 0 passes, since 0 is also what a left-out shape size becomes.
    struct Case {
        const char* what;
        json regions;
        bool applied;
    } cases[] = {
        {"32 regions", json(std::vector<json>(32, region())), true},
        {"33 regions", json(std::vector<json>(33, region())), false},
        {"no regions", json::array(), true},
        {"width 0", with("width", 0), false},
        {"height above 32768", with("height", 32768.5), false},
        {"height 32768", with("height", 32768), true},
        {"x -32768", with("x", -32768), true},
        {"y beyond -32768", with("y", -32768.5), false},
        {"radius 1000", with("radius", 1000), true},
        {"radius 1000.5", with("radius", 1000.5), false},
        {"negative radius", with("radius", -1), false},
        {"alpha 1", with("alpha", 1), true},
        {"alpha 1.2", with("alpha", 1.2), false},
        {"rotation -180", with("rotation", -180), true},
        {"rotation 181", with("rotation", 181), false},
        {"shape size 0", with("shapeWidth", 0), true},
        {"negative shape size", with("shapeHeight", -1), false},
    };
    for (const auto& c : cases) {
        // Cleared per case, so the count of one call, or none, belongs to this case alone.
        clear_native();
        if (c.applied) {
            EXPECT_EQ(call("vael-launcher", "set_surface_regions", report(c.regions)), "true") << c.what;
            EXPECT_EQ(native_calls().size(), 1u) << c.what;
        } else {
            EXPECT_EQ(refused_early("vael-launcher", "set_surface_regions", report(c.regions)), "error: 材质区域无效")
                << c.what;
            EXPECT_TRUE(native_calls().empty()) << c.what;
        }
    }
}

TEST_F(Commands, RegionShapesAsPagesSendThem) {
    bound("vael-launcher");
    // Returns the region as the native glass received it. On any other outcome it returns the
    // answer text as a JSON string, so a failed comparison prints the command's error instead of
    // throwing in the parse.
    auto document_for = [&](json regions) {
        clear_native();
        std::string answer = call("vael-launcher", "set_surface_regions", report(json::array({regions})));
        auto calls = native_calls();
        return answer == "true" && calls.size() == 1 ? json::parse(calls[0].document)["regions"][0] : json(answer);
    };
    // The native document carries all nine members, whichever form the page used and however many
    // it left out.
    json zeros = {{"alpha", 1.0}, {"height", 40.0}, {"radius", 8.0}, {"rotation", 0.0}, {"shapeHeight", 0.0},
                  {"shapeWidth", 0.0}, {"width", 100.0}, {"x", 10.0}, {"y", 20.0}};
    EXPECT_EQ(document_for(region()), zeros) << "shape and rotation left out";
    EXPECT_EQ(document_for(json::array({10, 20, 100, 40, 8, 1})), zeros) << "six numbers";
    json turned = zeros;
    turned["shapeWidth"] = 90.0;
    turned["shapeHeight"] = 30.0;
    turned["rotation"] = 12.0;
    // The array form is read by position: x, y, width, height, radius, alpha, then shapeWidth 90,
    // shapeHeight 30 and rotation 12. The last three come together or not at all in the forms
    // tried here: six or nine numbers pass, five fail.
    EXPECT_EQ(document_for(json::array({10, 20, 100, 40, 8, 1, 90, 30, 12})), turned) << "nine numbers";

    json no_radius = region();
    no_radius.erase("radius");
    json text_number = region();
    text_number["x"] = "10";
    // These fail while the arguments are read, before the bounds check, so the error names the
    // command and the argument. Only that prefix is compared, as the rest differs with the kind of
    // mistake.
    for (const json& bad : {no_radius, text_number, json::array({10, 20, 100, 40, 8}), json("box")}) {
        std::string answer = call("vael-launcher", "set_surface_regions", report(json::array({bad})));
        EXPECT_TRUE(answer.starts_with("error: 命令 set_surface_regions 的参数 regions 无效：")) << bad << " " << answer;
    }
}

TEST_F(Commands, StaleReportsAnswerFalseWithoutTouchingTheGlass) {
    bound("vael-launcher");
    // Taken after the first binding, so it is 1. The second binding raises the revision to 2, and
    // a report still carrying 1 is answered "false", which is an ordinary answer and not an error.
    std::uint64_t drawn = revision();
    bound("vael-detail-note-1", PANEL); // any new binding makes older materials stale
    EXPECT_EQ(call("vael-launcher", "set_surface_regions", {{"revision", drawn}, {"regions", json::array({region()})}}),
              "false");
    EXPECT_TRUE(native_calls().empty());

    // The way a page recovers: it asks for the material, takes revision 2 from the answer and
    // reports again, this time with success.
    EXPECT_EQ(call("vael-launcher", "get_surface_material"),
              R"({"componentId":"daily-default","glass":true,"light":false,"opacity":0.3,"revision":2})");
    EXPECT_EQ(call("vael-launcher", "set_surface_regions", report(json::array({region()}))), "true");
    EXPECT_EQ(native_calls().size(), 1u);

    native_answer_ = false;
    EXPECT_EQ(call("vael-launcher", "set_surface_regions", report(json::array())), "error: 无法应用关联界面材质区域");
    EXPECT_EQ(call("vael-detail-note-2", "set_surface_regions", report(json::array())), "error: 此窗口不支持关联材质");
    EXPECT_EQ(call("vael-detail-note-2", "get_surface_material"), "error: 此窗口不支持关联材质");
}

TEST_F(Commands, PublishingChecksTheCallerFirstAndCountsOnlyChanges) {
    bound("vael-launcher");
    std::uint64_t before = revision();
    // The launcher's opacity of 1.01 is wrong too, yet the answer is about the caller, which
    // proves the order of the checks. "project-list" starts like a component label but names no
    // component.
    struct Case {
        const char* window;
        double opacity;
        const char* answer;
    } refused[] = {
        {"vael-launcher", 1.01, "error: 只有组件可以发布材质"},
        {"project-list", 0.5, "error: 只有组件可以发布材质"},
        {"note-n", 1.01, "error: 材质浓度无效"},
        {"note-n", -0.01, "error: 材质浓度无效"},
    };
    for (const auto& c : refused)
        EXPECT_EQ(refused_early(c.window, "publish_component_surface",
                                {{"glass", true}, {"light", false}, {"opacity", c.opacity}}),
                  c.answer)
            << c.window << " " << c.opacity;
    EXPECT_EQ(revision(), before);

    app_.clear_events();
    // The opacity is sent as the integer 1 and comes out as 1.0 in the event, because the material
    // holds a floating-point number. The second, equal publish must neither raise the revision nor
    // send an event.
    json args = {{"glass", true}, {"light", true}, {"opacity", 1}};
    EXPECT_EQ(call("main", "publish_component_surface", args), "null");
    EXPECT_EQ(call("main", "publish_component_surface", args), "null");
    EXPECT_EQ(revision(), before + 1);
    EXPECT_EQ(changed_events(),
              std::vector<std::string>{
                  R"(vael-launcher {"componentId":"daily-default","glass":true,"light":true,"opacity":1.0,"revision":2})"})
        << "the launcher follows daily-default until something is activated";
}

TEST_F(Commands, ActivationFromComponentWindowsOnly) {
    bound("vael-launcher");
    add_component("n", "note", R"({"backgroundOpacity":0.7})");
    EXPECT_EQ(call("vael-launcher", "activate_component_surface"), "error: 此窗口不是组件");
    app_.clear_events();
    // The first activation replaces the built-in source with "n" and moves the revision from 1 to
    // 2. Repeating it succeeds but changes nothing, hence the single event below.
    EXPECT_EQ(call("note-n", "activate_component_surface"), "null");
    EXPECT_EQ(call("note-n", "activate_component_surface"), "null");
    EXPECT_EQ(changed_events(),
              std::vector<std::string>{
                  R"(vael-launcher {"componentId":"n","glass":true,"light":false,"opacity":0.7,"revision":2})"});
    // The label has the form of a component's, but the store has no such row. Comparing with the
    // store's own error keeps this test independent of its wording.
    EXPECT_EQ(call("note-gone", "activate_component_surface"),
              "error: " + data::get_component(app_, "gone").error());
}

TEST_F(Commands, BindingTheTaskDetailWindowToItsTasksProject) {
    add_component("p", "project", R"({"backgroundColor":"#FAF7F1","backgroundOpacity":0.5})");
    auto task = data::create_task(app_, "p", "写周报", std::nullopt);
    ASSERT_TRUE(task) << task.error();
    // Left unregistered on purpose: bind_task_surface has to create the binding itself.
    auto detail = window("task-detail-active");
    window("vael-launcher");
    // This launcher takes revision 1, so the first successful bind gets 2. It follows
    // daily-default, and the events below show that it hears nothing of a bind to "p".
    ASSERT_TRUE(register_window(app_, *app_.get_window("vael-launcher"), std::nullopt, LAUNCHER));
    app_.clear_events();
    clear_native();

    json args = {{"taskId", task->id}};
    EXPECT_EQ(refused_early("vael-detail-project-1", "bind_task_surface", args),
              "error: 此窗口不能切换子项目材质来源");
    EXPECT_EQ(call("task-detail-active", "bind_task_surface", {{"taskId", "none"}}),
              "error: 子项目不存在，可能已被删除");

    std::string material = R"({"componentId":"p","glass":true,"light":true,"opacity":0.5,"revision":2})";
    EXPECT_EQ(call("task-detail-active", "bind_task_surface", args), material);
    // Binding to the same project keeps revision 2 but still announces the material and configures
    // the glass again, which is why two events and two native calls are expected.
    EXPECT_EQ(call("task-detail-active", "bind_task_surface", args), material) << "the same project: no new revision";
    EXPECT_EQ(changed_events(), (std::vector<std::string>{"task-detail-active " + material,
                                                          "task-detail-active " + material}));
    // Two calls for the two successful binds, so the refused attempts above never reached the
    // native glass.
    ASSERT_EQ(native_calls().size(), 2u);
    EXPECT_EQ(native_calls()[1].window, *detail->x11_window());
    EXPECT_EQ(native_calls()[1].document, R"({"glass":true,"kind":"panel","light":true,"regions":null})");

    // A native failure is reported, but the binding is not rolled back: the window now follows
    // daily-default at revision 3, and its page can still read that material.
    native_answer_ = false;
    auto other = data::create_task(app_, "daily-default", "买菜", std::nullopt);
    ASSERT_TRUE(other) << other.error();
    EXPECT_EQ(call("task-detail-active", "bind_task_surface", {{"taskId", other->id}}), "error: 无法准备关联界面材质");
    EXPECT_EQ(call("task-detail-active", "get_surface_material"),
              R"({"componentId":"daily-default","glass":true,"light":false,"opacity":0.3,"revision":3})")
        << "the new binding stays";
}

TEST_F(Commands, SavingAComponentsAppearanceEndsTheRegistrysCopyOfIt) {
    add_component("p", "project", R"({"backgroundOpacity":0.2})");
    // This read puts the stored material into the registry. Without it the test would not show
    // that the save drops an existing copy.
    EXPECT_EQ(snapshot(app_, "p")->opacity, 0.2);
    json saved = {{"componentId", "p"}, {"collapsed", false}, {"locked", false},
                  {"appearance", {{"backgroundOpacity", 0.8}, {"materialMode", "transparent"}}}};
    EXPECT_EQ(call("project-p", "update_component_state", saved), "null");
    // Opacity and glass come from the saved appearance, "transparent" giving glass false. The
    // revision is still 0, since neither reading nor saving counts as a change here.
    EXPECT_EQ(*snapshot(app_, "p"), (SurfaceMaterial{"p", false, false, 0.8, 0}));
}

} // namespace
