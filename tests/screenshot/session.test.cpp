// The capture state machine: starting, the editor handshake, the ready
// timer, cancelling, and the end of a capture with the focus given back.
#include <unistd.h>

#include "capture_fixture.h"
#include "windows/main_thread.h"

namespace {

using namespace capture_test;
using screenshot::EDITOR_READY_TIMEOUT;

TEST_F(CaptureTest, StartWithABootedEditorPlacesItAndShowsItOnlyOnReady) {
    // With the boot reported first, the start can announce its session at once. Clearing the
    // events afterwards leaves only the notices of the start itself.
    ASSERT_TRUE(run([&] { return screenshot::screenshot_editor_booted(app, "screenshot-editor"); }));
    app.clear_events();
    ASSERT_TRUE(start("window", screenshot::CaptureTarget{"project-1", std::nullopt}));

    auto s = state();
    ASSERT_TRUE(s.active && s.session);
    EXPECT_EQ(s.generation, 1u);
    EXPECT_EQ(nlohmann::ordered_json(*s.session)["target"].dump(), R"({"componentId":"project-1","taskId":null})");
    EXPECT_EQ(s.session->mode, "window");
    ASSERT_EQ(fake_bridge::configured.size(), 1u);
    // The editor is laid over the captured display, which begins at x = 1920, so a lost origin
    // would show here.
    EXPECT_EQ(fake_bridge::configured[0], (std::array<double, 4>{1920, 0, 1920, 1080}));
    EXPECT_EQ(notices(), (std::vector<json>{{{"generation", 1}, {"sessionId", s.session->id}}}));
    // The session is announced while the window is still hidden. It appears only when the page
    // reports that it is ready.
    EXPECT_FALSE(editor()->visible);

    auto session = run([&] { return screenshot::screenshot_session(app, std::nullopt); });
    ASSERT_TRUE(session);
    EXPECT_EQ(session->windows.size(), 2u);

    // This call has the right session but the wrong window, the next one the right window but the
    // wrong session. Neither may show the editor.
    EXPECT_EQ(run([&] { return screenshot::screenshot_editor_ready(app, "todo-list", s.session->id, std::nullopt); }),
              std::unexpected(std::string("只有截图编辑器可以完成准备")));
    EXPECT_EQ(run([&] { return screenshot::screenshot_editor_ready(app, "screenshot-editor", "other", std::nullopt); }),
              std::unexpected(std::string("截图会话已经结束或切换")));
    ASSERT_TRUE(run([&] {
        return screenshot::screenshot_editor_ready(app, "screenshot-editor", s.session->id,
                                                   screenshot::EditorTimings{1, 2, 3});
    }));
    EXPECT_TRUE(editor()->visible);
    EXPECT_TRUE(editor()->focused);
    EXPECT_TRUE(state().editor_shown);
    // A timer left running would later cancel a capture the user is working in.
    EXPECT_FALSE(state().ready_timer);
    // A second ready report changes nothing.
    editor()->calls.clear();
    ASSERT_TRUE(run([&] { return screenshot::screenshot_editor_ready(app, "screenshot-editor", s.session->id, {}); }));
    EXPECT_TRUE(editor()->calls.empty());
}

TEST_F(CaptureTest, StartRefusesBadModesAndIgnoresABusyCapture) {
    // Mode names are case-sensitive. The generation still being 0 afterwards shows that a bad mode
    // is refused before the state is touched.
    for (const char* mode : {"Region", "", "full"})
        EXPECT_EQ(start(mode), std::unexpected(std::string("截图模式无效"))) << mode;
    EXPECT_EQ(state().generation, 0u);

    fake_bridge::Gate gate;
    fake_bridge::answer = [&gate](const json&) -> std::optional<std::string> {
        gate.wait();
        return fake_bridge::ok(fake_bridge::capture_result());
    };
    // The gate holds the bridge, so the start runs on its own thread while this one serves the
    // main loop. The pump's condition is never true; it simply runs the loop for 5 ms at a time.
    auto first = std::async(std::launch::async, [&] { return screenshot::screenshot_start(app, "region", {}); });
    while (fake_bridge::requests_with_op("capture").empty()) app.pump_until([] { return false; }, 5ms);
    // A start during a running capture reports success but does nothing: the generation stays 1,
    // and the bridge sees a single capture request.
    EXPECT_TRUE(run([&] { return screenshot::screenshot_start(app, "region", {}); }));
    EXPECT_EQ(state().generation, 1u);
    gate.open();
    // The loop is pumped until the start has returned. A plain get() would block this thread and
    // with it the work posted to it.
    ASSERT_TRUE(app.pump_until([&] { return first.wait_for(0s) == std::future_status::ready; }));
    EXPECT_TRUE(first.get());
    EXPECT_EQ(fake_bridge::requests_with_op("capture").size(), 1u);
    EXPECT_EQ(fake_bridge::requests_with_op("capture")[0], (json{{"op", "capture"}, {"diagnostic", false}}));
}

TEST_F(CaptureTest, AFailedCaptureEndsTheStartWithANullNotice) {
    fake_bridge::answer = [](const json&) -> std::optional<std::string> { return fake_bridge::failed("截图超时，请重试。"); };
    EXPECT_EQ(start(), std::unexpected(std::string("截图超时，请重试。")));
    auto s = state();
    EXPECT_FALSE(s.active);
    // The start raised the generation to 1 and the end of the failed capture to 2. The second
    // failure below goes through 3 to 4 in the same way.
    EXPECT_EQ(s.generation, 2u);
    EXPECT_EQ(notices(), (std::vector<json>{{{"generation", 2}, {"sessionId", nullptr}}}));

    // A success without a result reaches the record reader as null and is refused there, so this
    // failure comes after the bridge has answered.
    fake_bridge::answer = [](const json&) -> std::optional<std::string> { return R"({"ok":true})"; };
    auto unreadable = start();
    ASSERT_FALSE(unreadable);
    EXPECT_TRUE(unreadable.error().starts_with("屏幕数据无效：")) << unreadable.error();
    EXPECT_EQ(state().generation, 4u);
}

TEST_F(CaptureTest, ACaptureEndedWhileTheBridgeWorksStoresNothing) {
    fake_bridge::Gate gate;
    fake_bridge::answer = [&gate](const json&) -> std::optional<std::string> {
        gate.wait();
        return fake_bridge::ok(fake_bridge::capture_result());
    };
    auto started = std::async(std::launch::async, [&] { return screenshot::screenshot_start(app, "region", {}); });
    while (fake_bridge::requests_with_op("capture").empty()) app.pump_until([] { return false; }, 5ms);
    // No session id exists yet while the bridge is working, so the cancel names none.
    ASSERT_TRUE(run([&] { return screenshot::screenshot_cancel(app, std::nullopt); }));
    gate.open();
    ASSERT_TRUE(app.pump_until([&] { return started.wait_for(0s) == std::future_status::ready; }));
    // The start that was overtaken is no error for its caller. It must only drop what the bridge
    // brought: no session is stored and no editor is placed.
    EXPECT_TRUE(started.get());
    EXPECT_FALSE(state().session);
    EXPECT_TRUE(fake_bridge::configured.empty());
}

TEST_F(CaptureTest, AStaleReadyTimerNeverEndsTheNewerCapture) {
    ASSERT_TRUE(start()); // capture A, never ready
    ASSERT_TRUE(run([&] { return screenshot::screenshot_cancel(app, std::nullopt); }));
    fake_bridge::restored.clear();
    // With T as the time-out, A's timer is due at T. B starts at T - 5000 ms and is due at 2T -
    // 5000 ms. The next step of 5000 ms reaches A's time but not B's, and the step of a full T
    // after that passes B's.
    app.advance_clock(EDITOR_READY_TIMEOUT - 5000ms);
    ASSERT_TRUE(start()); // capture B
    std::string b = state().session->id;
    app.advance_clock(5000ms); // A's timer falls due
    // What a due timer does may be queued for the main thread, so the queue is emptied before the
    // state is read.
    app.drain_main();
    EXPECT_TRUE(state().active);
    EXPECT_TRUE(app.messages.empty());

    app.advance_clock(EDITOR_READY_TIMEOUT); // B's own timer
    app.drain_main();
    EXPECT_FALSE(state().active);
    // An editor that never became ready is destroyed and not merely hidden, so the next capture
    // gets a new one.
    EXPECT_TRUE(destroyed_editor());
    ASSERT_EQ(app.messages.size(), 1u);
    EXPECT_EQ(app.messages[0].message, "截图编辑器准备超时，已取消本次截图。请重试。");
    EXPECT_TRUE(fake_bridge::restored.empty()); // no focus given back on a time-out
    EXPECT_EQ(run([&] { return screenshot::screenshot_editor_ready(app, "screenshot-editor", b, {}); }),
              std::unexpected(std::string("截图会话已经结束或切换")));
}

TEST_F(CaptureTest, TheNextStartAfterALostEditorBuildsANewOneAndWaitsForItsBoot) {
    app.destroy_window("screenshot-editor");
    app.clear_events();
    ASSERT_TRUE(start());
    ASSERT_NE(editor(), nullptr);
    // The editor that was lost was build 1. The number tells its replacement apart, although both
    // have the same label.
    EXPECT_EQ(state().editor_build, 2u);
    // The new page has not booted and could not hear a notice yet. The announcement is held back
    // until the boot report.
    EXPECT_TRUE(notices().empty());
    ASSERT_TRUE(run([&] { return screenshot::screenshot_editor_booted(app, "screenshot-editor"); }));
    EXPECT_EQ(notices(), (std::vector<json>{{{"generation", 1}, {"sessionId", state().session->id}}}));
    EXPECT_EQ(run([&] { return screenshot::screenshot_editor_booted(app, "main"); }),
              std::unexpected(std::string("只有截图编辑器可以报告准备状态")));
}

TEST_F(CaptureTest, OnlyTheCurrentEditorsDestructionEndsTheCapture) {
    // The first editor goes, and its announcement comes late: after a new
    // editor was built and a capture started.
    app.remove_window("screenshot-editor");
    ASSERT_TRUE(start());
    // The late event carries the same label as the new editor, so the label alone cannot decide
    // whose end it tells. Ending the capture on it would close a working editor.
    app.emit(shell::WINDOW_DESTROYED_EVENT, shell::Json{{"label", "screenshot-editor"}});
    EXPECT_TRUE(state().active);

    app.destroy_window("screenshot-editor");
    EXPECT_FALSE(state().active);
    EXPECT_FALSE(state().editor_booted);

    // Destroyed while idle: only the boot flag changes.
    auto generation = state().generation;
    // The editor is built through the main thread, and run() keeps this thread serving the loop
    // while the call waits.
    auto rebuilt = run([&] {
        return windows::run_on_main_thread(app, [&] { return screenshot::ensure_editor(app); });
    });
    ASSERT_TRUE(rebuilt);
    app.destroy_window("screenshot-editor");
    // With no capture running there is nothing to end, so the generation must not move.
    EXPECT_EQ(state().generation, generation);
}

TEST_F(CaptureTest, EditorFailuresEndTheCaptureWithTheirDialog) {
    struct Case {
        std::string error;
        std::string dialog;
    } cases[] = {
        {" \n ", "截图编辑器加载失败，本次截图已取消：图像未能完成绘制"},
        {std::string(450, 'x'), "截图编辑器加载失败，本次截图已取消：" + std::string(400, 'x')},
    };
    // A message of nothing but white space is replaced by a default text, and 450 characters are
    // cut to 400 before they go into the dialog.
    for (const auto& c : cases) {
        app.messages.clear();
        ASSERT_TRUE(start());
        std::string id = state().session->id;
        ASSERT_TRUE(run([&] { return screenshot::screenshot_editor_failed(app, "screenshot-editor", id, c.error); }));
        EXPECT_FALSE(state().active);
        EXPECT_TRUE(destroyed_editor()); // never shown: a fresh editor next time
        ASSERT_EQ(app.messages.size(), 1u);
        EXPECT_EQ(app.messages[0].message, c.dialog);
        EXPECT_EQ(app.messages[0].title, "Nimbrett待办 · 截图");
    }
    // After the editor was shown, it stays for reuse and the focus returns.
    fake_bridge::frontmost = 4242;
    std::string id = editing();
    // 4242 was in front when the capture started. Our own process is put in front now, so only the
    // value remembered at the start can lead back to 4242.
    fake_bridge::frontmost = ::getpid();
    ASSERT_TRUE(run([&] { return screenshot::screenshot_editor_failed(app, "screenshot-editor", id, "坏图"); }));
    ASSERT_NE(editor(), nullptr);
    EXPECT_FALSE(editor()->visible);
    EXPECT_EQ(fake_bridge::restored, (std::vector<std::int32_t>{4242}));
}

TEST_F(CaptureTest, CancelEndsOnlyItsOwnCapture) {
    ASSERT_TRUE(run([&] { return screenshot::screenshot_cancel(app, std::nullopt); }));
    EXPECT_EQ(state().generation, 0u); // nothing was active

    std::string id = editing();
    // A cancel for another session is not an error, but it leaves the running capture alone, so a
    // late request cannot end a newer one.
    ASSERT_TRUE(run([&] { return screenshot::screenshot_cancel(app, std::string("older")); }));
    EXPECT_TRUE(state().active);

    // The flag is set by hand to stand for an output in progress. It has to be cleared again, or
    // the cancel below would be refused as well.
    screenshot::state_of(app)->capture.finishing = true;
    EXPECT_EQ(run([&] { return screenshot::screenshot_cancel(app, id); }),
              std::unexpected(std::string("正在输出截图，请稍候")));
    screenshot::state_of(app)->capture.finishing = false;

    app.clear_events();
    ASSERT_TRUE(run([&] { return screenshot::screenshot_cancel(app, id); }));
    EXPECT_FALSE(state().active);
    EXPECT_FALSE(editor()->visible);
    // The start took generation 1 and the cancel takes 2, so the notice can be told from any that
    // belongs to the capture just ended.
    EXPECT_EQ(notices(), (std::vector<json>{{{"generation", 2}, {"sessionId", nullptr}}}));
    EXPECT_EQ(run([&] { return screenshot::screenshot_session(app, id); }),
              std::unexpected(std::string("截图会话已结束，请重新截图")));
}

TEST_F(CaptureTest, EndWhileIdleStillRaisesTheGenerationAndTellsTheEditor) {
    // Unlike screenshot_cancel, which leaves the generation at 0 when idle, a direct end always
    // counts and sends its notice.
    screenshot::end_capture(app, true);
    EXPECT_EQ(state().generation, 1u);
    EXPECT_EQ(notices(), (std::vector<json>{{{"generation", 1}, {"sessionId", nullptr}}}));
}

TEST_F(CaptureTest, FocusReturnsWhereTheCaptureFoundIt) {
    const std::int32_t own = ::getpid();
    // Started from another application: it is activated again.
    fake_bridge::frontmost = 4242;
    std::string id = editing();
    fake_bridge::frontmost = own;
    ASSERT_TRUE(run([&] { return screenshot::screenshot_cancel(app, id); }));
    EXPECT_EQ(fake_bridge::restored, (std::vector<std::int32_t>{4242}));

    // Started from one of our own windows: that window gets the focus.
    fake_bridge::restored.clear();
    auto note = app.add_window("note-1");
    // The note has to be visible and focused before the start, since that is when the window to
    // return to is noted.
    note->visible = note->focused = true;
    id = editing();
    EXPECT_EQ(state().focused_window, "note-1");
    // The focus is taken away by hand, so the last check can pass only if the cancel gives it
    // back.
    note->focused = false;
    ASSERT_TRUE(run([&] { return screenshot::screenshot_cancel(app, id); }));
    // The focus stays within our own process, so no other application may be activated.
    EXPECT_TRUE(fake_bridge::restored.empty());
    EXPECT_TRUE(note->focused);
}

} // namespace
