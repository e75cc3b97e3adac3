// The registry: what a component's material is, who the source of a window
// is, when the revision rises, and what reaches pages and the native glass.
#include <gtest/gtest.h>

#include "data/data.h"
#include "surface_test.h"

namespace {

using namespace surface_material;
using surface_test::SurfaceTest;

TEST(ComponentId, OfWindowLabels) {
    struct Case {
        std::string_view label;
        std::optional<std::string> id;
    } cases[] = {
        {"main", "daily-default"},
        {"note-a1-b2-c3", "a1-b2-c3"},
        {"project-p", "p"},
        {"todo-t", "t"},
        {"project-list", std::nullopt},
        {"note-list", std::nullopt},
        {"vael-launcher", std::nullopt},
        {"task-detail-active", std::nullopt},
        {"component-context-menu", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(component_id(c.label), c.id) << c.label;
}

TEST(Texts, ExactBytesOfBothScriptsAndTheNativeDocument) {
    // The quotes in the id check that it is escaped both inside the JSON and inside the script
    // built around it. The members are component id, glass, light, opacity and revision, in that
    // order.
    SurfaceMaterial material{"note-\"x\"", true, false, 0.45, 7};
    std::string json = R"({"componentId":"note-\"x\"","glass":true,"light":false,"opacity":0.45,"revision":7})";
    EXPECT_EQ(initialization_script_text(material), "window.__feskSurfaceMaterial=" + json + ";");
    // Sets the global and also fires the event with the same material, so a page that is already
    // running learns of the change. The initialization script above does just the first half.
    EXPECT_EQ(management_script(material),
              "window.__feskSurfaceMaterial=" + json +
                  ";window.dispatchEvent(new CustomEvent('fesk-surface-material',{detail:" + json + "}));");

    // Without regions the document says null, while the empty list below gives []. The two must
    // stay distinct: null means none were given, [] that there are none. Neither the component id,
    // the opacity nor the revision goes into the document.
    EXPECT_EQ(native_document(material, {std::nullopt, "management"}, std::nullopt),
              R"({"glass":true,"kind":"management","light":false,"regions":null})");
    SurfaceRegion region{.x = -4, .y = 2.5, .width = 106, .height = 60, .radius = 12, .alpha = 1,
                         .shape_width = 100, .shape_height = 40, .rotation = 12};
    EXPECT_EQ(native_document({"p", false, true, 1, 0}, {"p", "launcher"}, std::vector{region}),
              R"({"glass":false,"kind":"launcher","light":true,"regions":[{"alpha":1.0,"height":60.0,"radius":12.0,)"
              R"("rotation":12.0,"shapeHeight":40.0,"shapeWidth":100.0,"width":106.0,"x":-4.0,"y":2.5}]})");
    EXPECT_EQ(native_document(material, {std::nullopt, "menu"}, std::vector<SurfaceRegion>{}),
              R"({"glass":true,"kind":"menu","light":false,"regions":[]})");
}

// TEST_F takes the suite name from the class, so this empty subclass groups the tests under
// Registry.
class Registry : public SurfaceTest {};

TEST_F(Registry, StoredAppearanceNormalised) {
    // Opacity is clamped to 0..1, so 1.7 gives 1 and -0.2 gives 0, but a value that is no number,
    // such as "0.9" in quotes, falls back to 0.3. The mode is matched exactly: "Transparent" with
    // a capital leaves the glass on. The light colour is recognised as "#FAF7F1" and no longer
    // with "ff" appended.
    struct Case {
        const char* appearance;
        bool glass;
        bool light;
        double opacity;
    } cases[] = {
        {R"({})", true, false, 0.3},
        {R"({"backgroundOpacity":1.7})", true, false, 1},
        {R"({"backgroundOpacity":-0.2})", true, false, 0},
        {R"({"backgroundOpacity":"0.9"})", true, false, 0.3},
        {R"({"backgroundOpacity":1})", true, false, 1},
        {R"({"materialMode":"transparent"})", false, false, 0.3},
        {R"({"materialMode":"Transparent"})", true, false, 0.3},
        {R"({"backgroundColor":"#FAF7F1"})", true, true, 0.3},
        {R"({"backgroundColor":"#faf7f1ff"})", true, false, 0.3},
        {R"({"backgroundColor":"#09121e","materialMode":"glass","backgroundOpacity":0.55})", true, false, 0.55},
    };
    int n = 0;
    for (const auto& c : cases) {
        // A fresh id per case, so every case reads a row of its own.
        std::string id = "n" + std::to_string(n++);
        add_component(id, "note", c.appearance);
        auto read = read_source(app_, id);
        ASSERT_TRUE(read) << read.error();
        EXPECT_EQ(*read, (SurfaceMaterial{id, c.glass, c.light, c.opacity, 0})) << c.appearance;
    }
    EXPECT_EQ(read_source(app_, "gone").error(), data::get_component(app_, "gone").error());
}

TEST_F(Registry, SnapshotFollowsSourceThenActiveThenTheBuiltInList) {
    add_component("p", "project", R"({"backgroundOpacity":0.6})");
    // With no source given and nothing activated yet, the built-in list is the fallback.
    EXPECT_EQ(snapshot(app_, std::nullopt)->component_id, "daily-default");
    EXPECT_EQ(snapshot(app_, "p")->opacity, 0.6);

    window("project-p");
    ASSERT_TRUE(activate(app_, "project-p"));
    // The same call now gives "p", because an activated component comes before the fallback.
    EXPECT_EQ(*snapshot(app_, std::nullopt), (SurfaceMaterial{"p", true, false, 0.6, 1}));
    // The revision belongs to the registry as a whole, so a component that did not change carries
    // the new number as well. An explicit source also wins over the active one.
    EXPECT_EQ(snapshot(app_, "daily-default")->revision, 1u);
    EXPECT_EQ(activate(app_, "vael-launcher").error(), "此窗口不是组件");
}

TEST_F(Registry, PublishCountsOnlyChanges) {
    // Publishes directly on the registry while holding its lock, without the command's caller
    // checks or any notification. The result tells whether anything changed.
    auto publish = [&](SurfaceMaterial m, bool activate) {
        return state_->with([&](SurfaceRegistry& r) { return r.publish(m, activate); }).value();
    };
    SurfaceMaterial a{"a", true, false, 0.3, 0}, b{"b", true, false, 0.3, 0};
    EXPECT_TRUE(publish(a, false));
    EXPECT_FALSE(publish(a, false)) << "equal material";
    EXPECT_EQ(revision(), 1u);
    // The material is the same, but the active source moves from none to "a", which counts as a
    // change: revision 2.
    EXPECT_TRUE(publish(a, true)) << "the activation changes the active source";
    EXPECT_FALSE(publish(a, true)) << "already active and unchanged";
    // A new material and a new active source in one publish raise the revision once, from 2 to 3,
    // not twice.
    EXPECT_TRUE(publish(b, true)) << "another source with an equal material";
    EXPECT_EQ(revision(), 3u);
    SurfaceMaterial a_light = a;
    a_light.light = true;
    EXPECT_TRUE(publish(a_light, false));
    // Both values are taken in one hold of the lock, so they describe the same state.
    auto held = state_->with([](SurfaceRegistry& r) { return std::pair{r.active, r.materials.at("a").light}; });
    EXPECT_EQ(held->first, "b") << "a publish without activation leaves the active source";
    EXPECT_TRUE(held->second);
    EXPECT_EQ(revision(), 4u);
}

TEST_F(Registry, ActivatingNotifiesOnlyWhenSomethingChanged) {
    add_component("p", "project", R"({})");
    window("main");
    window("project-p");
    auto launcher = window("vael-launcher");
    ASSERT_TRUE(register_window(app_, *launcher, std::nullopt, LAUNCHER));
    app_.clear_events();

    // The launcher already showed daily-default as the fallback, yet making it the active source
    // is a change, so revision 2 is announced. The repeat is silent.
    ASSERT_TRUE(activate(app_, "main"));
    ASSERT_TRUE(activate(app_, "main"));
    // A component with an empty appearance has the same glass, light and opacity as daily-default.
    // Only the source differs, and that alone is enough for revision 3 and an event.
    ASSERT_TRUE(activate(app_, "project-p")); // same material as main, new source
    EXPECT_EQ(changed_events(),
              (std::vector<std::string>{
                  R"(vael-launcher {"componentId":"daily-default","glass":true,"light":false,"opacity":0.3,"revision":2})",
                  R"(vael-launcher {"componentId":"p","glass":true,"light":false,"opacity":0.3,"revision":3})"}));
}

TEST_F(Registry, RegisteringCountsNewOrChangedBindings) {
    add_component("p", "project", R"({})");
    auto panel = window("vael-detail-project-1");
    // A binding is its source and kind together. A new binding gives 1 and repeating it stays at
    // 1; changing the kind gives 2, the source "p" 3, and daily-default 4.
    struct Step {
        std::optional<std::string> source;
        std::string_view kind;
        std::uint64_t revision;
    } steps[] = {
        {std::nullopt, PANEL, 1}, {std::nullopt, PANEL, 1}, {std::nullopt, LAUNCHER, 2},
        {"p", LAUNCHER, 3},       {"p", LAUNCHER, 3},       {"daily-default", LAUNCHER, 4},
    };
    for (const auto& s : steps) {
        // Emptied per step to show that even a step that leaves the revision alone configures the
        // glass once.
        clear_native();
        ASSERT_TRUE(register_window(app_, *panel, s.source, s.kind));
        EXPECT_EQ(revision(), s.revision) << s.kind << " " << s.source.value_or("-");
        ASSERT_EQ(native_calls().size(), 1u) << "re-applied every time";
        EXPECT_EQ(native_calls()[0].window, *panel->x11_window());
    }
    EXPECT_EQ(get_surface_material(app_, "vael-detail-project-1")->revision, 4u);
}

TEST_F(Registry, RegisteringFailsWhenTheNativeGlassCannotBePrepared) {
    auto menu = window("component-context-menu");
    native_answer_ = false;
    EXPECT_EQ(register_window(app_, *menu, std::nullopt, MENU).error(), "无法准备关联界面材质");
    // The failed registration still left its binding behind, so the page can read the material
    // although the glass was not prepared.
    EXPECT_TRUE(get_surface_material(app_, "component-context-menu")) << "the binding stays";

    native_answer_ = true;
    // Added through app_ directly, because window() would give it an X11 id. This one has none and
    // must fail before the native call.
    auto unrealized = app_.add_window("vael-launcher");
    EXPECT_EQ(register_window(app_, *unrealized, std::nullopt, LAUNCHER).error(), "无法准备关联界面材质");
    // The one recorded call is the menu's from above; nothing has been cleared since.
    EXPECT_TRUE(native_calls().size() == 1u) << "no native call without an X11 window";

    auto management = window("vael-management-home");
    // A management window receives its material as a script run in its page. When that fails, the
    // error text is passed on unchanged.
    management->failing["eval"] = "webview gone";
    EXPECT_EQ(register_window(app_, *management, std::nullopt, MANAGEMENT).error(), "webview gone");
    EXPECT_EQ(register_window(app_, *menu, "missing", MENU).error(), data::get_component(app_, "missing").error());
}

TEST_F(Registry, NotifyReachesEachBoundWindowItsWayAndPrunesClosedOnes) {
    add_component("p", "project", R"({"backgroundColor":"#faf7f1"})");
    auto launcher = window("vael-launcher");
    auto task = window("task-detail-active");
    auto management = window("vael-management-home");
    auto closing = window("vael-detail-note-9");
    ASSERT_TRUE(register_window(app_, *launcher, std::nullopt, LAUNCHER));
    ASSERT_TRUE(register_window(app_, *task, "p", PANEL));
    ASSERT_TRUE(register_window(app_, *management, std::nullopt, MANAGEMENT));
    // The fourth binding, so the revision is 4. Closing the window afterwards does not lower or
    // raise it, as the payloads below show.
    ASSERT_TRUE(register_window(app_, *closing, std::nullopt, PANEL));
    app_.destroy_window("vael-detail-note-9");
    app_.clear_events();
    clear_native();
    // Registering already ran a script in this window, which would otherwise be counted with the
    // one from notify().
    management->scripts.clear();

    notify(app_);

    std::string daily = R"({"componentId":"daily-default","glass":true,"light":false,"opacity":0.3,"revision":4})";
    std::string project = R"({"componentId":"p","glass":true,"light":true,"opacity":0.3,"revision":4})";
    auto events = changed_events();
    // The test does not depend on the order in which the windows are told.
    std::ranges::sort(events);
    EXPECT_EQ(events, (std::vector<std::string>{"task-detail-active " + project, "vael-launcher " + daily}));
    // The launcher and the task window get an event for their pages and no native call. The
    // management window gets the reverse: a native call and a script, but no event.
    ASSERT_EQ(native_calls().size(), 1u) << "only the management window's glass is configured here";
    EXPECT_EQ(native_calls()[0].window, *management->x11_window());
    EXPECT_EQ(native_calls()[0].document, R"({"glass":true,"kind":"management","light":false,"regions":null})");
    EXPECT_EQ(management->scripts, std::vector<std::string>{management_script(*snapshot(app_, std::nullopt))});

    EXPECT_EQ(get_surface_material(app_, "vael-detail-note-9").error(), "此窗口不支持关联材质");
    // Reuses the label of the closed window. If notify() had left the old binding in place, this
    // new window would inherit it.
    window("vael-detail-note-9");
    EXPECT_EQ(get_surface_material(app_, "vael-detail-note-9").error(), "此窗口不支持关联材质")
        << "a window under the old label must register again";
}

TEST_F(Registry, InitializationScriptCarriesTheSnapshot) {
    add_component("n", "note", R"({"backgroundOpacity":0.5,"materialMode":"transparent"})");
    // The revision is 0 because nothing has been bound, published or activated. Reading a stored
    // material is not a change.
    EXPECT_EQ(*initialization_script(app_, "n"),
              R"(window.__feskSurfaceMaterial={"componentId":"n","glass":false,"light":false,"opacity":0.5,"revision":0};)");
    EXPECT_EQ(initialization_script(app_, "none").error(), data::get_component(app_, "none").error());
}

// A window bound to a component whose page never published reads the store
// once, not on every snapshot, until the component publishes or its stored
// appearance changes.
TEST_F(Registry, StoredMaterialIsReadOnceUntilTheComponentChanges) {
    add_component("p", "project", R"({"backgroundOpacity":0.2})");
    EXPECT_EQ(snapshot(app_, "p")->opacity, 0.2);
    // Writes the row with SQL, so the registry is not told. That is what makes the copy visible:
    // the answer remains 0.2.
    set_appearance("p", R"({"backgroundOpacity":0.8})");
    EXPECT_EQ(snapshot(app_, "p")->opacity, 0.2) << "served from the registry";

    forget_stored(app_, "p");
    EXPECT_EQ(snapshot(app_, "p")->opacity, 0.8);

    (void)state_->with([](SurfaceRegistry& r) { return r.publish({"p", true, false, 0.4, 0}, false); });
    set_appearance("p", R"({"backgroundOpacity":0.1})");
    // Drops what was read from the store but must leave what was published, so the answer is 0.4
    // and not the 0.1 just stored.
    forget_stored(app_, "p");
    EXPECT_EQ(snapshot(app_, "p")->opacity, 0.4) << "a published material outranks the store";
}

TEST_F(Registry, BrokenLockRefusesEverythingAndNotifyDoesNothing) {
    auto launcher = window("vael-launcher");
    ASSERT_TRUE(register_window(app_, *launcher, std::nullopt, LAUNCHER));
    app_.clear_events();
    // Once a holder of the lock has thrown, the registry may be half changed, so every later
    // access is refused, even read_source() for a component that exists.
    break_lock();
    EXPECT_EQ(snapshot(app_, std::nullopt).error(), "材质状态暂不可用");
    EXPECT_EQ(read_source(app_, "daily-default").error(), "材质状态暂不可用");
    EXPECT_EQ(get_surface_material(app_, "vael-launcher").error(), "材质状态暂不可用");
    EXPECT_EQ(register_window(app_, *launcher, std::nullopt, LAUNCHER).error(), "材质状态暂不可用");
    EXPECT_EQ(activate(app_, "main").error(), "材质状态暂不可用");
    // Has no result to report the broken lock with, so it must return quietly without sending an
    // event to the launcher.
    notify(app_);
    EXPECT_TRUE(changed_events().empty());
}

} // namespace
