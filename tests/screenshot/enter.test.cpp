// An Enter the editor window acts on before its page hears of it: it copies
// the area the page last named, and only when the page named it after every
// input the window passed on.
#include "capture_fixture.h"

namespace {

using namespace capture_test;

class EnterInTheEditor : public CaptureTest {
protected:
    // Matches the 1920 × 1080 pixels that fake_bridge::capture_result reports, so it is the
    // largest area a page may name.
    const screenshot::PixelRect whole{0, 0, 1920, 1080};

    // Plays the page's report: the area an Enter should copy, or none, and how many inputs the
    // page had heard when it said so.
    std::expected<void, std::string> page_says(const std::string& session, std::optional<screenshot::PixelRect> crop,
                                               std::uint64_t seen, const std::string& window = "screenshot-editor") {
        return screenshot::screenshot_enter_copies(app, window, session, crop, seen);
    }
    // A copy gives one notice with a null error when it is taken on; a failure adds a second one
    // carrying the text. Tests therefore count the notices as well as read them.
    std::vector<json> enter_notices() {
        std::vector<json> out;
        for (auto& e : app.events_named(screenshot::ENTER_COPY_EVENT)) {
            EXPECT_EQ(e.target, "screenshot-editor");
            out.push_back(e.payload);
        }
        return out;
    }
    std::size_t copies() {
        std::lock_guard lock(fake_bridge::mutex);
        return fake_bridge::copies.size();
    }
};

TEST_F(EnterInTheEditor, CopiesTheNamedAreaOnlyWhenThePageHeardEveryInputAndTakesTheRepeatsWhileItCopies) {
    std::string id = editing();
    ASSERT_TRUE(page_says(id, whole, 3));
    struct Case {
        const char* name;
        // The page spoke at 3 inputs, and only an equal count lets the window act. With 4 the page
        // is one behind, and with 2 the counts disagree the other way.
        std::uint64_t inputs;
    } passed_on[] = {{"an input the page has not heard yet", 4}, {"fewer inputs than the page counts", 2}};
    for (const auto& c : passed_on) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(screenshot::copy_on_enter(app, c.inputs));
    }
    // The counts now agree at 4, so the refusal below comes from the missing area alone.
    ASSERT_TRUE(page_says(id, std::nullopt, 4));
    EXPECT_FALSE(screenshot::copy_on_enter(app, 4)) << "the page keeps an Enter it named nothing for";

    ASSERT_TRUE(page_says(id, whole, 4));
    EXPECT_TRUE(screenshot::copy_on_enter(app, 4));
    // While the first copy runs, a repeated Enter is taken but starts nothing, which is why the
    // wait below expects exactly one copy.
    EXPECT_TRUE(screenshot::copy_on_enter(app, 4)) << "a repeat of the key reached the page";
    ASSERT_TRUE(app.pump_until([&] { return copies() == 1 && !state().active; }));
    EXPECT_EQ(enter_notices(), (std::vector<json>{{{"sessionId", id}, {"error", nullptr}}}));
    EXPECT_FALSE(screenshot::copy_on_enter(app, 4)) << "an ended capture still copied";
}

TEST_F(EnterInTheEditor, AFailedCopyIsThePagesToShowAndTheNextWordArmsTheKeyAgain) {
    std::string id = editing();
    // Replaced only after editing(), whose capture needs the usual answer. From here the clipboard
    // request fails and the others succeed.
    fake_bridge::answer = [](const json& r) -> std::optional<std::string> {
        return r["op"] == "clipboard" ? fake_bridge::failed("x") : fake_bridge::ok(json::object());
    };
    ASSERT_TRUE(page_says(id, whole, 0));
    ASSERT_TRUE(screenshot::copy_on_enter(app, 0));
    ASSERT_TRUE(app.pump_until([&] { return enter_notices().size() == 2; }));
    EXPECT_EQ(enter_notices()[1], (json{{"sessionId", id}, {"error", "无法将截图写入剪贴板，请重试。"}}));
    EXPECT_TRUE(state().active);
    // A failure drops the named area though the session stays active, so the page must name one
    // again before Enter copies, even with the input count unchanged at 0.
    EXPECT_FALSE(screenshot::copy_on_enter(app, 0)) << "the failed copy's area was kept";
    ASSERT_TRUE(page_says(id, whole, 0));
    EXPECT_TRUE(screenshot::copy_on_enter(app, 0));
}

TEST_F(EnterInTheEditor, OnlyTheEditorOfTheCurrentSessionNamesAnAreaInsideTheScreen) {
    std::string id = editing();
    // Each case breaks one condition and keeps the others valid. The last area starts at 1900 and
    // is 21 wide, so it ends at 1921, one pixel past the 1920 of the screen.
    struct Case {
        const char* name;
        std::string window, session;
        screenshot::PixelRect crop;
        std::string error;
    } cases[] = {
        {"another window", "main", id, whole, "只有截图编辑器可以设置回车键的操作"},
        {"an ended session", "screenshot-editor", "old", whole, "截图会话已经结束或切换"},
        {"an area past the screen", "screenshot-editor", id, {1900, 0, 21, 10}, "截图区域超出屏幕画面，请重新选择"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto said = page_says(c.session, c.crop, 0, c.window);
        ASSERT_FALSE(said);
        EXPECT_EQ(said.error(), c.error);
        // editing() names no area, so a refused report must leave Enter with nothing to copy.
        EXPECT_FALSE(screenshot::copy_on_enter(app, 0));
    }
}

} // namespace
