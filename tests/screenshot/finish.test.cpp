// Finishing a capture: the PNG checks, saving a file, the three outputs, and
// the fresh image of one window.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "capture_fixture.h"
#include "support/atomic_file.h"
#include "support/base64.h"

namespace {

using namespace capture_test;
namespace fs = std::filesystem;

// A PNG with its header claiming width × height; the data behind it is a
// valid 1 × 1 image's, so only the header test can refuse it.
std::string with_header(std::uint32_t width, std::uint32_t height) {
    std::string png = fake_bridge::png_bytes(1, 1);
    // PNG keeps the width in bytes 16 to 19 and the height in bytes 20 to 23, most significant
    // byte first. For 6001 (0x1771) the shifts by 24, 16, 8 and 0 give 00 00 17 71. The header's
    // checksum stays that of the 1 × 1 image.
    for (int i = 0; i < 4; ++i) {
        png[16 + i] = static_cast<char>(width >> (24 - 8 * i));
        png[20 + i] = static_cast<char>(height >> (24 - 8 * i));
    }
    return png;
}

// Wraps PNG bytes and other bytes alike, so a case can get past the prefix and base64 checks and
// be refused by a later one.
std::string url_of(std::string_view bytes) { return "data:image/png;base64," + fake_bridge::base64(bytes); }

// The cases work inwards: prefix, base64 text, signature, claimed size, picture data. Each has one
// fault, so the message tells which check refused it.
TEST(PngChecks, DataUrlsAndFilesAreRefusedWithTheirOwnText) {
    std::string good = fake_bridge::png_bytes(7, 5);
    std::string b64 = fake_bridge::base64(good);
    // The cut takes the 12-byte end chunk and part of what stands before it. Signature and header
    // stay whole, so the 7 × 5 size is accepted and only decoding can notice.
    std::string truncated = good.substr(0, good.size() - 20);
    std::string canonical = fake_bridge::base64("ab"); // "YWI=": the last character carries two spare bits
    std::string loose_bits = canonical;
    // 'I' is 8 (001000) and 'J' is 9 (001001). The second byte ends in the upper four of those six
    // bits, so a lenient decoder would take both texts for "ab".
    loose_bits[2] = 'J'; // "YWJ=" decodes to the same bytes with those bits set
    struct Case {
        std::string name;
        std::string url;
        std::string error; // empty: accepted
    } cases[] = {
        {"valid", url_of(good), ""},
        {"jpeg", "data:image/jpeg;base64," + b64, "仅支持 PNG 图片数据"},
        {"short", "data:image/png", "仅支持 PNG 图片数据"},
        {"missing fill", "data:image/png;base64," + b64.substr(0, b64.size() - 1), "PNG 图片编码无效"},
        {"line break", "data:image/png;base64," + b64.substr(0, 8) + "\n" + b64.substr(8), "PNG 图片编码无效"},
        {"trailing bits", "data:image/png;base64," + loose_bits, "PNG 图片编码无效"},
        {"too long", "data:image/png;base64," + std::string(screenshot::MAX_PNG_BASE64 + 4, 'A'),
         "截图文件过大，请缩小选区"},
        {"23 bytes", url_of(good.substr(0, 23)), "仅支持有效的 PNG 截图"},
        {"not png", url_of(std::string(40, 'x')), "仅支持有效的 PNG 截图"},
        {"6000 x 6001", url_of(with_header(6000, 6001)), "截图尺寸无效或超过 3600 万像素，请缩小选区"},
        {"16385 wide", url_of(with_header(16385, 1)), "截图尺寸无效或超过 3600 万像素，请缩小选区"},
        {"zero high", url_of(with_header(5, 0)), "截图尺寸无效或超过 3600 万像素，请缩小选区"},
        {"truncated data", url_of(truncated), "PNG 截图已损坏："},
    };
    // 6000 × 6001 is 36,006,000 pixels, just over the 36 million of the message. 16385 × 1 is tiny
    // in area, so it takes a limit on the side length to refuse it. The 16384 × 2197 further down
    // is 35,995,648 pixels and stays within both limits.
    for (const auto& c : cases) {
        auto got = screenshot::validate_png_data_url(c.url);
        if (c.error.empty()) {
            ASSERT_TRUE(got) << c.name << ": " << got.error();
            // The accepted bytes are the decoded input itself, not a newly encoded picture.
            EXPECT_EQ(got->bytes, good);
            EXPECT_EQ(got->width, 7u);
            EXPECT_EQ(got->height, 5u);
        } else {
            ASSERT_FALSE(got) << c.name;
            // Only the start is compared, because the text for damaged data ends in a colon and
            // may go on with details of the decoding.
            EXPECT_TRUE(got.error().starts_with(c.error)) << c.name << ": " << got.error();
        }
    }
    // 16384 × 2197 passes the header test and is then decoded: its data
    // does not match the header, which the decoder finds.
    auto large = screenshot::validate_png_bytes(with_header(16384, 2197));
    ASSERT_FALSE(large);
    EXPECT_TRUE(large.error().starts_with("PNG 截图已损坏：")) << large.error();
    // These bytes have no PNG signature either, so getting the size message shows that the length
    // is tested first.
    EXPECT_EQ(screenshot::validate_png_bytes(std::string(screenshot::MAX_PNG_BYTES + 1, '\0')),
              std::unexpected(std::string("截图超过 36 MB，请缩小选区后重试")));
}

// Every sample tells its place and channel.
screenshot::Pixels telling(std::uint32_t width, std::uint32_t height, int channels, int depth) {
    // The factors 7, 13 and 101 make neighbouring columns, rows and channels differ, so a crop
    // that is off by one or swaps channels gives other samples. With 8 bits, x = 20, y = 10 and c
    // = 1 give 140 + 130 + 101 = 371, stored as 115.
    screenshot::Pixels p{{width, height, channels, depth}, {}};
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x)
            for (int c = 0; c < channels; ++c)
                p.samples.push_back(std::uint16_t((x * 7 + y * 13 + c * 101) % (depth == 16 ? 65536 : 256)));
    return p;
}

// The samples of `area` of `p`.
std::vector<std::uint16_t> region(const screenshot::Pixels& p, const screenshot::PixelRect& area) {
    std::vector<std::uint16_t> out;
    std::size_t channels = std::size_t(p.format.channels);
    for (std::uint32_t y = area.y; y < area.y + area.height; ++y) {
        // Rows follow one another with their channels interleaved, as telling() writes them. For a
        // 40-wide picture with 3 channels and the area {7, 3, 20, 11}, the first row starts at
        // sample (3 × 40 + 7) × 3 = 381 and is 60 samples long. The area must lie inside the
        // picture, as nothing here checks it.
        auto row = p.samples.begin() + std::ptrdiff_t((std::size_t(y) * p.format.width + area.x) * channels);
        out.insert(out.end(), row, row + std::ptrdiff_t(area.width * channels));
    }
    return out;
}

// The tests look at all that is left in the directory and not just at the target, so a forgotten
// temporary file shows up whatever its name is.
class SavePng : public ::testing::Test {
protected:
    std::vector<std::string> entries() {
        std::vector<std::string> out;
        for (auto& e : fs::directory_iterator(dir.path())) out.push_back(e.path().filename().string());
        // Directory iteration has no fixed order, so the names are sorted to make the lists
        // comparable.
        std::ranges::sort(out);
        return out;
    }
    test_support::TempDir dir;
    std::string png = fake_bridge::png_bytes(2, 2);
};

TEST_F(SavePng, PathsAreCheckedAndAFileIsReplacedWhole) {
    struct Case {
        fs::path path;
        std::string error;
    } cases[] = {
        {"shot.png", "请选择绝对路径，并以 .png 保存截图"},
        {dir.path() / "shot.jpg", "请选择绝对路径，并以 .png 保存截图"},
        {dir.path() / "shot", "请选择绝对路径，并以 .png 保存截图"},
        {dir.path() / "missing" / "shot.png", "截图保存目录不存在"},
    };
    // The last case has an absolute path and the right suffix, which leaves only the absent
    // directory to refuse. It is reported, not created.
    for (const auto& c : cases) EXPECT_EQ(screenshot::save_png(png, c.path), std::unexpected(c.error)) << c.path;

    // The suffix is accepted in capitals too. The file exists beforehand with other content, so
    // the save has to replace it, and the single entry afterwards shows that nothing was left
    // beside it.
    std::ofstream(dir.path() / "Shot.PNG") << "old";
    ASSERT_TRUE(screenshot::save_png(png, dir.path() / "Shot.PNG"));
    EXPECT_EQ(support::read_file(dir.path() / "Shot.PNG"), png);
    EXPECT_EQ(entries(), std::vector<std::string>{"Shot.PNG"});
}

TEST_F(SavePng, AFailedRenameLeavesNoTemporaryFile) {
    // A directory with the target's name passes the path checks, but a file cannot be renamed over
    // it. The save therefore fails only when the new file is to be put in its place.
    fs::create_directories(dir.path() / "taken.png" / "inside");
    auto saved = screenshot::save_png(png, dir.path() / "taken.png");
    ASSERT_FALSE(saved);
    EXPECT_TRUE(saved.error().starts_with("保存截图失败：")) << saved.error();
    EXPECT_EQ(entries(), std::vector<std::string>{"taken.png"});
}

// The refusals are tried in the order no capture, unknown action, bad image, no path. One capture
// serves all but the first of them, so a refusal that ended it would change the next answer.
TEST_F(CaptureTest, FinishChecksTheActionAndTheImageBeforeAnyOutput) {
    EXPECT_EQ(run([&] { return screenshot::screenshot_finish(app, fake_bridge::data_url(2, 2), "copy", {}, {}); }),
              std::unexpected(std::string("截图会话已结束")));
    std::string id = editing();
    // The image is good here, so the action alone is refused. "Copy" shows that action names are
    // case-sensitive.
    for (const char* action : {"Copy", "attach", ""})
        EXPECT_EQ(run([&] { return screenshot::screenshot_finish(app, fake_bridge::data_url(2, 2), action, {}, {}); }),
                  std::unexpected(std::string("截图输出操作无效")));
    // Both the image and the path are wrong in this call, and the image's message wins, so the
    // image is checked before the path.
    EXPECT_EQ(run([&] { return screenshot::screenshot_finish(app, "data:image/jpeg;base64,", "save", {}, {}); }),
              std::unexpected(std::string("仅支持 PNG 图片数据")));
    EXPECT_EQ(run([&] { return screenshot::screenshot_finish(app, fake_bridge::data_url(2, 2), "save", {}, {}); }),
              std::unexpected(std::string("尚未选择截图保存位置")));
    // The same session must still be open with finishing cleared. If the flag stayed set, the user
    // could neither output this capture nor cancel it.
    auto s = state();
    EXPECT_TRUE(s.active);
    EXPECT_FALSE(s.finishing);
    EXPECT_EQ(s.session->id, id);
    EXPECT_TRUE(fake_bridge::requests_with_op("clipboard").empty());
}

TEST_F(CaptureTest, SaveWritesTheFileAndEndsTheCapture) {
    test_support::TempDir dir;
    editing();
    std::string url = fake_bridge::data_url(9, 4);
    auto path = dir.path() / "out.png";
    ASSERT_TRUE(run([&] { return screenshot::screenshot_finish(app, url, "save", path.string(), {}); }));
    auto bytes = support::read_file(path);
    ASSERT_TRUE(bytes);
    // The saved file is read back through the same checks as incoming images, which proves it is a
    // whole PNG and not just a file of some length.
    EXPECT_EQ(screenshot::validate_png_bytes(*bytes)->width, 9u);
    EXPECT_FALSE(state().active);
    EXPECT_FALSE(editor()->visible);
    // The last notice names no session, which is how the end of a capture is announced.
    EXPECT_EQ(notices().back()["sessionId"], nullptr);
}

TEST_F(CaptureTest, ASecondFinishWaitsItsTurnAndAFailedCopyKeepsTheEditor) {
    editing();
    std::string url = fake_bridge::data_url(3, 3);
    fake_bridge::Gate gate;
    int copies = 0;
    fake_bridge::answer = [&](const json& r) -> std::optional<std::string> {
        // The first request is held until the gate opens and then fails; the next one succeeds.
        // The plain counter needs no lock, because the retry starts only after first.get() has
        // returned. A refused finish that still reached the bridge would be counted here and upset
        // the order.
        if (++copies == 1) {
            gate.wait();
            return fake_bridge::failed("无法将截图写入剪贴板，请重试。");
        }
        EXPECT_EQ(r, (json{{"op", "clipboard"}}));
        return fake_bridge::ok(json::object());
    };
    // This finish blocks inside the bridge and so needs its own thread. The loop after it waits
    // until the request is logged, so the second finish is sure to meet one that is under way.
    auto first = std::async(std::launch::async, [&] { return screenshot::screenshot_finish(app, url, "copy", {}, {}); });
    while (fake_bridge::requests_with_op("clipboard").empty()) std::this_thread::sleep_for(2ms);
    EXPECT_EQ(run([&] { return screenshot::screenshot_finish(app, url, "copy", {}, {}); }),
              std::unexpected(std::string("正在处理截图，请稍候")));
    // The gate has to open before first.get(), which would otherwise wait for ever.
    gate.open();
    EXPECT_EQ(first.get(), std::unexpected(std::string("无法将截图写入剪贴板，请重试。")));
    // A failed output keeps the capture and its editor and clears finishing. The retry below
    // relies on this, as it does not start a new capture.
    EXPECT_TRUE(editor()->visible);
    EXPECT_FALSE(state().finishing);

    ASSERT_TRUE(run([&] { return screenshot::screenshot_finish(app, url, "copy", {}, {}); }));
    EXPECT_FALSE(state().active);
}

TEST(PinSizes, ScaledIntoTheBoxNeverEnlargedNeverTiny) {
    struct Case {
        std::uint32_t w, h;
        double width, height;
    } cases[] = {{1200, 800, 600, 400}, {100, 50, 160, 100}, {3000, 300, 600, 100}, {400, 1000, 176, 440}};
    // The values fit a box of 600 × 440, a scale of at most 1 and a floor of 160 × 100 for each
    // side on its own. 1200 × 800 takes min(0.5, 0.55) = 0.5. 400 × 1000 takes 0.44 and becomes
    // 176 × 440. 3000 × 300 takes 0.2, and its height of 60 is raised to 100. 100 × 50 is not
    // scaled, but both sides are raised. With the floor in play the window no longer has the
    // picture's proportions.
    for (const auto& c : cases) {
        auto size = screenshot::pin_size(c.w, c.h);
        EXPECT_DOUBLE_EQ(size.width, c.width) << c.w << "x" << c.h;
        EXPECT_DOUBLE_EQ(size.height, c.height) << c.w << "x" << c.h;
    }
}

TEST_F(CaptureTest, PinsOutliveTheirCaptureUntilTheirWindowCloses) {
    std::string url = fake_bridge::data_url(1200, 800);
    std::vector<std::string> labels;
    // Pinning ends the capture, so each round starts its own. Both rounds pin the same image and
    // must still give two windows, so pins are told apart by id and not by content.
    for (int i = 0; i < 2; ++i) {
        editing();
        ASSERT_TRUE(run([&] { return screenshot::screenshot_finish(app, url, "pin", {}, {}); }));
    }
    for (auto& w : app.windows())
        if (w->label().starts_with(screenshot::PIN_PREFIX)) labels.push_back(w->label());
    ASSERT_EQ(labels.size(), 2u);
    auto pin = app.fake_window(labels[0]);
    EXPECT_EQ(pin->options.width, 600);
    EXPECT_EQ(pin->options.height, 400);
    EXPECT_TRUE(pin->options.always_on_top);
    // The label is the prefix followed by the pin's id. The page gets the same id in its URL and
    // fetches its image with it, so the three must agree.
    std::string id = labels[0].substr(screenshot::PIN_PREFIX.size());
    EXPECT_EQ(pin->options.url, "index.html?view=screenshot-pin&id=" + id);
    EXPECT_EQ(screenshot::screenshot_pin_image(app, id), url);

    editing(); // a new capture leaves the pins alone
    EXPECT_EQ(state().pins.size(), 2u);
    // Closing the window is what drops the stored image. The other pin has to stay.
    app.destroy_window(labels[0]);
    EXPECT_EQ(screenshot::screenshot_pin_image(app, id), std::unexpected(std::string("贴图已关闭")));
    EXPECT_EQ(state().pins.size(), 1u);
}

TEST_F(CaptureTest, AFailedPinWindowLeavesNoEntryAndTheCaptureOpen) {
    editing();
    // Image and action are good, so the failure comes from creating the window. An entry left
    // behind would stay, since entries go when their window closes and here there is none.
    app.create_window_error = "no more windows";
    EXPECT_EQ(run([&] { return screenshot::screenshot_finish(app, fake_bridge::data_url(2, 2), "pin", {}, {}); }),
              std::unexpected(std::string("无法创建贴图：no more windows")));
    EXPECT_TRUE(state().pins.empty());
    EXPECT_TRUE(state().active);
}

TEST_F(CaptureTest, AWindowImageBelongsToItsSession) {
    std::string id = editing();
    json image{{"imageDataUrl", fake_bridge::data_url(3, 2)}, {"pixelWidth", 3}, {"pixelHeight", 2}};
    fake_bridge::answer = [&](const json&) -> std::optional<std::string> { return fake_bridge::ok(image); };
    auto got = run([&] { return screenshot::screenshot_capture_window(app, 71, id); });
    ASSERT_TRUE(got) << got.error();
    // The order of the keys is checked too. ordered_json keeps the order in which they were
    // written, while plain json would sort pixelHeight before pixelWidth.
    EXPECT_EQ(nlohmann::ordered_json(*got).dump(), R"({"imageDataUrl":")" + image["imageDataUrl"].get<std::string>() +
                                                       R"(","pixelWidth":3,"pixelHeight":2})");
    EXPECT_EQ(fake_bridge::requests_with_op("window").back(), (json{{"op", "window"}, {"windowId", 71}}));

    // The session is the right one here, but window 99 is not in the list taken when the capture
    // started. The next call turns this round: a listed window with another session's id.
    EXPECT_EQ(run([&] { return screenshot::screenshot_capture_window(app, 99, id); }),
              std::unexpected(std::string("该窗口不在本次截图中")));
    EXPECT_EQ(run([&] { return screenshot::screenshot_capture_window(app, 71, std::string("older")); }),
              std::unexpected(std::string("截图会话已经切换")));

    // The capture ends while the bridge grabs the window.
    fake_bridge::answer = [&](const json&) -> std::optional<std::string> {
        // Ending the capture inside the answer puts the end after the checks on entry and before
        // the reply is used. The session must therefore be compared again once the image is back.
        screenshot::end_capture(app, false);
        return fake_bridge::ok(image);
    };
    EXPECT_EQ(run([&] { return screenshot::screenshot_capture_window(app, 71, id); }),
              std::unexpected(std::string("截图会话已经切换")));
}

// A capture of a 40 × 30 display whose pixels tell their place.
class CropTest : public CaptureTest {
protected:
    void SetUp() override {
        CaptureTest::SetUp();
        // URL and sizes are replaced together, because the reported 40 × 30 has to match the
        // picture that crops are cut from.
        json result = fake_bridge::capture_result();
        result["imageDataUrl"] = url_of(grabbed_png);
        result["pixelWidth"] = 40;
        result["pixelHeight"] = 30;
        answer_captures(result);
    }
    std::expected<void, std::string> finish(std::optional<screenshot::PixelRect> crop, const std::string& action,
                                            std::optional<std::string> path = std::nullopt) {
        // No image is passed, so the output can only come from the display grabbed at the start.
        return run([&] { return screenshot::screenshot_finish(app, std::nullopt, action, path, crop); });
    }
    std::string clipboard_png() {
        // The bridge may add copies from another thread, so the list is read under its lock and
        // the last entry is returned by value. The text is empty if nothing was copied.
        std::lock_guard lock(fake_bridge::mutex);
        return fake_bridge::copies.empty() ? std::string() : fake_bridge::copies.back();
    }

    // Must stay above grabbed_png: members are initialised in the order of their declaration, and
    // the PNG is encoded from these samples.
    screenshot::Pixels grabbed = telling(40, 30, 3, 8);
    std::string grabbed_png = screenshot::encode_png(grabbed).value();
};

TEST_F(CropTest, EachOutputHoldsTheRectangleOfTheGrabbedDisplay) {
    // The area covers columns 7 to 26 and rows 3 to 13. It touches no edge of the display and is
    // not square, so a lost offset or swapped sides would show.
    screenshot::PixelRect area{7, 3, 20, 11};
    // Samples are compared instead of PNG bytes, since equal pictures can be encoded differently.
    // A PNG that cannot be decoded gives an empty list, which never equals the 660 samples
    // expected.
    auto pixels_of = [&](const std::string& png) {
        auto decoded = screenshot::decode_png(png);
        return decoded ? decoded->samples : std::vector<std::uint16_t>{};
    };
    test_support::TempDir dir;
    auto path = dir.path() / "crop.png";
    for (const char* action : {"copy", "save", "pin"}) {
        // Each output ends its capture, so every action needs a new one.
        editing();
        ASSERT_TRUE(finish(area, action, path.string())) << action;
        EXPECT_FALSE(state().active) << action;
    }
    EXPECT_EQ(pixels_of(clipboard_png()), region(grabbed, area));
    EXPECT_EQ(pixels_of(support::read_file(path).value()), region(grabbed, area));
    auto pins = state().pins;
    ASSERT_EQ(pins.size(), 1u);
    auto pinned = screenshot::validate_png_data_url(pins.begin()->second);
    ASSERT_TRUE(pinned) << pinned.error();
    EXPECT_EQ(pinned->width, 20u);
    EXPECT_EQ(pixels_of(pinned->bytes), region(grabbed, area));

    // All of the display is the bridge's own PNG, byte for byte.
    editing();
    ASSERT_TRUE(finish(screenshot::PixelRect{0, 0, 40, 30}, "copy"));
    EXPECT_EQ(clipboard_png(), grabbed_png);
}

// The grabbed pixels are held only while their capture runs: the 4K screen
// they may be is not kept once the editor is gone.
// The part the page names for Enter is encoded before the key; a copy takes
// that PNG only for that very part, and a part named since is its own.
TEST_F(CropTest, APartNamedAheadIsCopiedAsItsOwnPixelsAndARenamedPartAsTheNewOne) {
    auto pixels_of = [&](const std::string& png) {
        auto decoded = screenshot::decode_png(png);
        return decoded ? decoded->samples : std::vector<std::uint16_t>{};
    };
    screenshot::PixelRect first{7, 3, 20, 11}, second{1, 2, 9, 5};
    auto name = [&](const std::string& id, const screenshot::PixelRect& area) {
        return screenshot::screenshot_enter_copies(app, "screenshot-editor", id, area, 0);
    };
    struct Case {
        const char* name;
        std::optional<screenshot::PixelRect> renamed;
        screenshot::PixelRect copied;
    } cases[] = {{"the part named", std::nullopt, first}, {"a part named since", second, second}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string id = editing();
        ASSERT_TRUE(name(id, first));
        // The part is encoded in the background. Without this wait the copy could run before any
        // PNG is held, and neither case would test its reuse.
        ASSERT_TRUE(app.pump_until([&] { return state().named_png.has_value(); }));
        if (c.renamed) {
            // This time there is no wait, so the PNG held may still be that of the first part when
            // the copy arrives. The parts differ in size, 20 × 11 against 9 × 5, so taking the
            // wrong one cannot go unnoticed.
            ASSERT_TRUE(name(id, *c.renamed));
        }
        ASSERT_TRUE(finish(c.copied, "copy"));
        EXPECT_EQ(pixels_of(clipboard_png()), region(grabbed, c.copied));
    }
}

TEST_F(CropTest, TheFrozenScreenIsReleasedWhenItsCaptureEnds) {
    for (bool copied : {true, false}) {
        std::string id = editing();
        // A weak pointer watches the picture without keeping it alive. It must be valid at first,
        // or a capture that never held a picture would pass as one that released it.
        std::weak_ptr<const bridges::capture::FrozenScreen> frozen = state().frozen;
        ASSERT_FALSE(frozen.expired());
        if (copied) ASSERT_TRUE(finish(screenshot::PixelRect{3, 2, 5, 7}, "copy"));
        else ASSERT_TRUE(run([&] { return screenshot::screenshot_cancel(app, id); }));
        // The worker that decoded the picture may let go of it a moment later.
        EXPECT_TRUE(app.pump_until([&] { return frozen.expired(); })) << (copied ? "copied" : "cancelled");
    }
}

TEST_F(CropTest, AnAreaOffTheDisplayOrAnUnclearImageIsRefusedBeforeAnyOutput) {
    editing();
    struct Case {
        std::optional<std::string> url;
        std::optional<screenshot::PixelRect> crop;
        std::string error;
    } cases[] = {
        {std::nullopt, screenshot::PixelRect{1, 0, 40, 30}, "截图区域超出屏幕画面，请重新选择"},
        {std::nullopt, screenshot::PixelRect{0, 30, 1, 1}, "截图区域超出屏幕画面，请重新选择"},
        {std::nullopt, screenshot::PixelRect{0, 0, 0, 30}, "截图区域超出屏幕画面，请重新选择"},
        {std::nullopt, std::nullopt, "命令 screenshot_finish 的参数 imageDataUrl 无效：缺少该参数"},
        {fake_bridge::data_url(2, 2), screenshot::PixelRect{0, 0, 2, 2}, "截图图像与截图区域只能提供一个"},
    };
    // {1, 0, 40, 30} has the display's size but ends one column beyond it, {0, 30, 1, 1} starts
    // just below the last row, 29, and {0, 0, 0, 30} is empty. The last two cases give neither
    // image nor area, and both at once.
    for (const auto& c : cases)
        EXPECT_EQ(run([&] { return screenshot::screenshot_finish(app, c.url, "copy", std::nullopt, c.crop); }),
                  std::unexpected(c.error));
    // All five calls share one capture, which must survive every refusal.
    auto s = state();
    EXPECT_TRUE(s.active);
    EXPECT_FALSE(s.finishing);
    EXPECT_TRUE(fake_bridge::requests_with_op("clipboard").empty());
}

} // namespace
