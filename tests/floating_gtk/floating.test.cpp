// Detail and management windows on the real shell under Xvfb + openbox, with
// the real pages, the real local server and the application's exit flow.
#include <signal.h>

#include <gtest/gtest.h>

#include "child.h"
#include "floating/detail.h"
#include "support/fake_app.h"

namespace {

using namespace shell_test;

struct Probe {
    test_support::TempDir dir;
    Child child{{QV_FLOATING_PROBE}, {{"QUOR_VAN_TEST_DATA_DIR", dir.path().string()}}};
    Probe() { EXPECT_TRUE(child.wait_prefix("ready")) << child.error_text(); }

    std::string ask(const std::string& line, const std::string& answer_prefix) {
        child.send(line);
        return child.wait_prefix(answer_prefix).value_or("no answer to " + line);
    }
    std::string windows() { return ask("windows", "windows"); }
    // Marks the page once its bridge is there, so that a reload would show.
    void mark(const std::string& label) {
        for (int i = 0; i < 100; ++i) {
            child.send("eval " + label +
                       " window.__QV_SHELL__ && (window.__mark = 7, window.__QV_SHELL__.invoke('report', {marked: true}))");
            if (child.wait_prefix("report " + label + " {\"marked\":true}", 200ms)) return;
        }
        ADD_FAILURE() << "the page of " << label << " never answered";
    }
};

const std::string P1 = floating::detail_label("project", std::string("p1"));
const std::string P2 = floating::detail_label("project", std::string("p2"));
const std::string NOTE = floating::detail_label("note", std::string("n1"));

} // namespace

TEST(FloatingWindows, AProjectAgainIsMovedNotReloadedAndAnotherProjectReplacesIt) {
    Probe probe;
    EXPECT_EQ(probe.ask("detail project p1 100 400 40 40", "detail"), "detail ok");
    probe.mark(P1);
    std::string first = probe.ask("position " + P1, "position");

    EXPECT_EQ(probe.ask("detail project p1 1700 300 40 40", "detail"), "detail ok");
    // The window manager moves the frame a moment later.
    std::string moved = first;
    for (int i = 0; i < 50 && moved == first; ++i, std::this_thread::sleep_for(100ms))
        moved = probe.ask("position " + P1, "position");
    EXPECT_NE(moved, first);
    probe.child.send("eval " + P1 + " window.__QV_SHELL__.invoke('report', {mark: window.__mark ?? null})");
    EXPECT_EQ(probe.child.wait_prefix("report " + P1), "report " + P1 + " {\"mark\":7}");
    EXPECT_EQ(probe.windows(), "windows main " + P1);

    // A note stays beside a project; the next project replaces the first.
    EXPECT_EQ(probe.ask("detail note n1 100 400 40 40", "detail"), "detail ok");
    EXPECT_EQ(probe.ask("detail project p2 100 400 40 40", "detail"), "detail ok");
    EXPECT_EQ(probe.windows(), "windows main " + NOTE + " " + P2);

    // SIGTERM with detail windows open: they close, the process ends with 0.
    probe.child.signal(SIGTERM);
    EXPECT_EQ(probe.child.wait_exit(20s), 0) << probe.child.error_text();
}

TEST(FloatingWindows, AManagementPageThatRefusesKeepsTheApplicationRunningAndOneThatAgreesLetsItQuit) {
    Probe probe;
    EXPECT_EQ(probe.ask("management home", "management"), "management ok");
    // Give the site time to mount, then answer as a page with unsaved edits
    // whose user cancels (over the site's own handler, set again in case
    // the site mounts late).
    const std::string refuse =
        "eval vael-management-home window.__quorvanManagementClose = (r) => fetch('/api/management/close-reply', "
        "{method: 'POST', headers: {'content-type': 'application/json', 'X-Quorvan-Secret': "
        "window.__quorvanPanoramaSecret}, body: JSON.stringify({...r, allowClose: false})})";
    for (int i = 0; i < 6; ++i) {
        std::this_thread::sleep_for(500ms);
        probe.child.send(refuse);
    }
    probe.child.signal(SIGTERM);
    EXPECT_FALSE(probe.child.wait_exit(3s)) << "a refusal keeps the program running";
    EXPECT_EQ(probe.windows(), "windows main vael-management-home");
    // The refusal reached the exit flow: no exit is pending any more.
    EXPECT_EQ(probe.ask("detail note n1", "detail"), "detail ok");

    // The site's own handler has nothing to save and agrees.
    probe.child.send("eval vael-management-home location.reload()");
    std::this_thread::sleep_for(3s);
    probe.child.signal(SIGTERM);
    EXPECT_EQ(probe.child.wait_exit(20s), 0) << probe.child.error_text();
}
