/*
 * Drives the management windows through a fake shell: opening them on the local site, placing them
 * clear of each other, and closing them with the page's consent. A close is held while a script
 * carrying a request id is evaluated in the page; the reply comes back through
 * complete_management_close, which accepts the id once and then keeps or destroys the window. The
 * registry ties tickets and counts to a window instance as well as a label, because a label can be
 * reused before the older window's destruction is reported. A pending exit is shared with these
 * steps: it blocks opening, and a refused or failed close drops it.
 */
#include <gtest/gtest.h>

#include <regex>

#include "floating/detail.h"
#include "floating/exit.h"
#include "floating/management.h"
#include "panorama/panorama.h"
#include "support/fake_app.h"
#include "surfaces.h"

using floating::ExitIntent;
using test_support::FakeApp;

namespace {

// Clears the pending exit before and after each test, because one left over would make the next
// attempt to open a window fail. The PanoramaState supplies the base address that opening
// requires.
struct Management : floating_test::WithSurfaces {
    void SetUp() override {
        floating::exit_pending(app) = ExitIntent::none;
        app.manage(std::make_shared<panorama::PanoramaState>(panorama::PanoramaState{"http://127.0.0.1:4321/"}));
    }
    void TearDown() override {
        floating::exit_pending(app) = ExitIntent::none;
    }
    // The request id in the close script last evaluated in the window.
    static std::string request_id_in(const test_support::FakeWindow& window) {
        std::smatch id;
        // The raw string needs its own delimiter because the pattern contains a parenthesis
        // followed by a quote, which would end a plain one. With no script or no match the result
        // is empty, so callers check it before relying on it.
        if (window.scripts.empty() || !std::regex_search(window.scripts.back(), id, std::regex(R"re("requestId":"([^"]+)")re")))
            return {};
        return id[1];
    }
};

} // namespace

TEST(ManagementCloseRequests, TicketsAndInstancesBelongToOneWindowInstance) {
    floating::ManagementCloseRequests r;
    auto window = std::make_shared<test_support::FakeWindow>("vael-management-home");
    r.register_instance("vael-management-home", "one");
    std::string id = r.begin("vael-management-home", "one", window);
    // Asking again for the same label and instance returns the open ticket instead of a new one.
    EXPECT_EQ(r.begin("vael-management-home", "one", window), id);
    EXPECT_NE(r.begin("vael-management-home", "two", window), id) << "another instance gets a new ticket";

    // Has no effect: the ticket under this label now belongs to instance two, and removal needs
    // the instance to match.
    r.remove_request("vael-management-home", "one");
    EXPECT_TRUE(r.requests.contains("vael-management-home"));
    // The late destruction of an older window leaves the newer one alone.
    r.register_instance("vael-management-home", "two");
    EXPECT_FALSE(r.remove_instance("vael-management-home", "one"));
    EXPECT_TRUE(r.instances.contains("vael-management-home"));
    EXPECT_TRUE(r.requests.contains("vael-management-home"));
    // Removing the current instance takes its open ticket along, so both maps end up empty.
    EXPECT_TRUE(r.remove_instance("vael-management-home", "two"));
    EXPECT_TRUE(r.requests.empty());
    EXPECT_TRUE(r.instances.empty());
}

TEST_F(Management, OpensOneFramedWindowPerSectionOnTheLocalSite) {
    // Section names are matched by case, so the capitalised form is unknown; a missing section
    // opens home.
    EXPECT_EQ(floating::open_panorama_management(app, std::string("Home")).error(), "未知的全景管理入口");
    ASSERT_TRUE(floating::open_panorama_management(app, std::nullopt));
    auto home = app.fake_window("vael-management-home");
    ASSERT_TRUE(home);
    EXPECT_EQ(home->options.url, "http://127.0.0.1:4321/?panel=home&native=mac");
    EXPECT_TRUE(home->options.decorations);
    EXPECT_FALSE(home->options.bridge);
    EXPECT_TRUE(home->options.initialization_script.starts_with(
        "window.__quorvanPanoramaSecret = \"" + std::string(panorama::launch_secret()) + "\";"));
    EXPECT_TRUE(home->visible);
    EXPECT_TRUE(home->focused);

    // Home is open already, so this call adds no window; together with ai-settings the count below
    // is two.
    ASSERT_TRUE(floating::open_panorama_management(app, std::string("home")));
    ASSERT_TRUE(floating::open_panorama_management(app, std::string("ai-settings")));
    EXPECT_EQ(app.windows().size(), 2u);
    EXPECT_EQ(app.fake_window("vael-management-ai-settings")->options.url,
              "http://127.0.0.1:4321/?panel=ai-settings&native=mac");

    floating::exit_pending(app) = ExitIntent::quit;
    EXPECT_EQ(floating::open_panorama_management(app, std::string("review")).error(), "应用正在关闭，请稍后重试");
}

// Built centred, a window lands where the earlier ones show; the fake shell
// places it at the work area's corner, so the centred spot is worked out
// here as the real one centres it.
TEST_F(Management, AWindowOpenedOverAnotherMovesClearOfItAndRisesOnlyWhileInUse) {
    shell::Monitor monitor{.size = {1920, 1080}, .work_area_position = {0, 30}, .work_area_size = {1920, 1050},
                           .scale_factor = 1};
    // Puts each new window at the centred spot for an 1180x800 frame: (1920 - 1180) / 2 = 370 and
    // 30 + (1050 - 800) / 2 = 155. Opening then has to move it if that spot is taken.
    app.on_create = [&](test_support::FakeWindow& w) {
        w.xid = 7;
        w.monitor = monitor;
        w.position = {(1920 - 1180) / 2, 30 + (1050 - 800) / 2};
    };
    std::vector<shell::PhysicalPosition> at;
    for (auto section : {"annual-focus", "settings", "review", "ai-settings"}) {
        ASSERT_TRUE(floating::open_panorama_management(app, std::string(section)));
        at.push_back(app.fake_window(std::string("vael-management-") + section)->position);
    }
    // Each window goes 32 further right and down than the one before, until its spot is free.
    EXPECT_EQ(at, (std::vector<shell::PhysicalPosition>{{370, 155}, {402, 187}, {434, 219}, {466, 251}}));
    // A closed one's spot is taken again; a hidden one counts for nothing.
    app.fake_window("vael-management-settings")->visible = false;
    ASSERT_TRUE(floating::open_panorama_management(app, std::string("home")));
    // The centred spot is still held by annual-focus, so home takes the next one, which settings
    // had before it was hidden.
    EXPECT_EQ(app.fake_window("vael-management-home")->position, (shell::PhysicalPosition{402, 187}));

    auto review = app.fake_window("vael-management-review");
    // Keeping on top follows the focus, so an unused window does not stay above the others.
    review->change_focus(true);
    EXPECT_TRUE(review->on_top);
    review->change_focus(false);
    EXPECT_FALSE(review->on_top);
}

TEST_F(Management, WithoutTheLocalServerNothingOpens) {
    // A separate app is needed because the fixture's app already has a PanoramaState.
    FakeApp bare;
    EXPECT_EQ(floating::open_panorama_management(bare, std::nullopt).error(), "全景本地服务尚未启动");
    // The base address must not already have a query, as the panel parameters are added as one.
    // Neither refusal leaves a window behind.
    bare.manage(std::make_shared<panorama::PanoramaState>(panorama::PanoramaState{"http://127.0.0.1:1/?x=1"}));
    EXPECT_FALSE(floating::open_panorama_management(bare, std::nullopt));
    EXPECT_TRUE(bare.windows().empty());
}

TEST_F(Management, ACloseIsHeldAndThePageAskedWithOneRequestIdUntilItAnswers) {
    ASSERT_TRUE(floating::open_panorama_management(app, std::nullopt));
    auto home = app.fake_window("vael-management-home");
    ASSERT_TRUE(home->close_handler);
    // A true result holds the close, so the window stays open while the page decides.
    EXPECT_TRUE(home->close_handler());
    std::string id = request_id_in(*home);
    ASSERT_FALSE(id.empty());
    EXPECT_NE(home->scripts.back().find(R"({"requestId":")" + id + R"(","windowLabel":"vael-management-home"})"),
              std::string::npos);
    EXPECT_NE(home->scripts.back().find("window.__quorvanManagementClose(request)"), std::string::npos);
    EXPECT_TRUE(home->close_handler());
    EXPECT_EQ(request_id_in(*home), id) << "asked again with the same id";

    // The label is checked as well as the id: a window outside management is refused even with a
    // valid id.
    EXPECT_EQ(floating::complete_management_close(app, "vael-detail-x", id, true).error(), "无效的管理窗口");
    EXPECT_EQ(floating::complete_management_close(app, "vael-management-home", "other", true).error(),
              "关闭请求已过期，请重试");

    // A refusal keeps the window and gives up a pending exit.
    floating::exit_pending(app) = ExitIntent::quit;
    ASSERT_TRUE(floating::complete_management_close(app, "vael-management-home", id, false));
    EXPECT_EQ(floating::exit_pending(app).load(), ExitIntent::none);
    EXPECT_FALSE(home->closed);
    // The refusal used up the ticket, so the same id cannot later be turned into consent.
    EXPECT_EQ(floating::complete_management_close(app, "vael-management-home", id, true).error(),
              "关闭请求已过期，请重试")
        << "a replayed reply";

    // Consent destroys it.
    EXPECT_TRUE(home->close_handler());
    std::string next = request_id_in(*home);
    EXPECT_NE(next, id);
    ASSERT_TRUE(floating::complete_management_close(app, "vael-management-home", next, true));
    EXPECT_TRUE(home->closed);
}

TEST_F(Management, APageThatCannotBeAskedLosesItsTicketAndTheExit) {
    ASSERT_TRUE(floating::open_panorama_management(app, std::nullopt));
    auto home = app.fake_window("vael-management-home");
    // Makes the script evaluation fail, so the page never hears the question. The close is still
    // held, but the ticket goes, so a later close starts afresh.
    home->failing["eval"] = "view gone";
    floating::exit_pending(app) = ExitIntent::restart;
    testing::internal::CaptureStderr();
    EXPECT_TRUE(home->close_handler());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "无法请求关闭管理窗口：view gone\n");
    EXPECT_EQ(floating::exit_pending(app).load(), ExitIntent::none);
    EXPECT_TRUE(floating::management_close(app).registry.requests.empty());

    home->failing.clear();
    // Now the page can be asked and consents, but destroying the window fails. The pending exit is
    // dropped here too, since the window is still there.
    home->failing["destroy"] = "stuck";
    EXPECT_TRUE(home->close_handler());
    floating::exit_pending(app) = ExitIntent::quit;
    EXPECT_EQ(floating::complete_management_close(app, "vael-management-home", request_id_in(*home), true).error(),
              "无法关闭管理窗口：stuck");
    EXPECT_EQ(floating::exit_pending(app).load(), ExitIntent::none);
}

TEST_F(Management, ALateDestructionOfAnOlderWindowLeavesTheNewerOneCounted) {
    app.primary = shell::Monitor{{0, 0}, {1920, 1080}, {0, 0}, {1920, 1080}, 1};
    app.on_create = [](test_support::FakeWindow& w) { w.xid = 1; };
    ASSERT_TRUE(floating::open_floating_detail(app, "note", std::string("n"), std::nullopt));
    std::string label = floating::detail_label("note", std::string("n"));
    auto old_window = app.fake_window(label);
    // Copies the handler so it can run after a second window has taken the same label, as a late
    // report of destruction would.
    auto old_destroyed = old_window->destroy_handler;
    app.remove_window(label);
    ASSERT_TRUE(floating::open_floating_detail(app, "note", std::string("n"), std::nullopt));
    app.clear_events();

    // The handler belongs to the older instance, so the registry entry stays and the state event
    // still reports one open window.
    old_destroyed();
    EXPECT_TRUE(floating::management_close(app).registry.instances.contains(label));
    auto states = app.events_named("floating-detail-state");
    ASSERT_EQ(states.size(), 1u);
    EXPECT_EQ(states[0].payload, (shell::Json{{"count", 1}, {"open", true}}));

    // Its own destruction removes it, although the shell may still list it.
    auto current = app.fake_window(label);
    app.clear_events();
    current->destroy_handler();
    EXPECT_FALSE(floating::management_close(app).registry.instances.contains(label));
    EXPECT_EQ(app.events_named("floating-detail-state")[0].payload, (shell::Json{{"count", 0}, {"open", false}}));
}
