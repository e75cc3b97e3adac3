// The capture bridge's wire: the real entry's answers to malformed requests,
// and the wrapper's reading of whatever a bridge replies.
#include <gtest/gtest.h>

#include <cstdlib>

#include "fake_bridge.h"
#include "screenshot/screenshot.h"
#include "support/fake_app.h"

namespace {

using nlohmann::json;

// Goes to the real entry, not the fake bridge. The reply belongs to the entry and has to go back
// through quorvan_capture_free; that is done after parsing, when the json holds its own copy.
json real_request(const std::string& text) {
    char* reply = quorvan_capture_request(text.c_str());
    json out = json::parse(reply);
    quorvan_capture_free(reply);
    return out;
}

// Runs with DISPLAY unset, as on a desktop without an X11 session.
class NoDisplay {
public:
    NoDisplay() {
        // The value is copied before unsetenv, because the pointer from getenv need not stay valid
        // after it.
        if (const char* d = std::getenv("DISPLAY")) saved_ = d;
        ::unsetenv("DISPLAY");
    }
    // Runs also when a failed assertion leaves the test early, so later tests find the environment
    // as it was. A variable that was not set before stays unset and does not become an empty one.
    ~NoDisplay() {
        if (saved_) ::setenv("DISPLAY", saved_->c_str(), 1);
    }

private:
    std::optional<std::string> saved_;
};

// The requests in the table get the same answer with or without a display. In the clipboard cases
// the JSON escape puts a real line break into the base64 text, and "iVBORw" lacks its fill
// characters.
TEST(CaptureEntry, MalformedRequestsAndUnknownOps) {
    struct Case {
        const char* request;
        const char* error;
    } cases[] = {
        {"[1, 2]", "截图请求格式错误。"},
        {R"("capture")", "截图请求格式错误。"},
        {"not json", "截图请求格式错误。"},
        {R"({"op":"permissionStatus","verify":"yes"})", "截图请求格式错误。"},
        {R"({"op":"permissionStatus","verify":null})", "截图请求格式错误。"},
        {R"({"op":"clipboard","pngBase64":"iVBO\nRw=="})", "剪贴板图片数据无效。"},
        {R"({"op":"clipboard","pngBase64":"iVBORw"})", "剪贴板图片数据无效。"},
    };
    for (const auto& c : cases) {
        json reply = real_request(c.request);
        EXPECT_EQ(reply, (json{{"ok", false}, {"error", c.error}})) << c.request;
    }
    // Without an X session a capture is refused for that before its keys are read.
    if (std::getenv("DISPLAY")) {
        EXPECT_EQ(real_request(R"({"op":"capture","diagnostic":[]})")["error"], "截图请求格式错误。");
        EXPECT_EQ(real_request(R"({"op":"record"})")["error"], "不支持的截图操作。");
        // A request without an op counts as an unsupported one, not as a malformed one.
        EXPECT_EQ(real_request(R"({"verify":true})")["error"], "不支持的截图操作。");
    }
}

// Booleans read as true/false, numbers (non-zero is true) or the four texts.
TEST(CaptureEntry, BooleanKeysFollowTheirFixedRule) {
    struct Case {
        json verify;
        bool truth;
    } cases[] = {{true, true}, {false, false}, {1, true}, {0, false}, {0.5, true}, {"true", true},
                 {"1", true},  {"false", false}, {"0", false}, {"", false}};
    for (const auto& c : cases) {
        // 0.5 is in the table because a conversion to an integer would make it 0 and so false.
        json reply = real_request(json{{"op", "permissionStatus"}, {"verify", c.verify}}.dump());
        ASSERT_TRUE(reply["ok"].get<bool>()) << c.verify;
        const json& status = reply["result"];
        // verified also depends on whether capturing is supported here. Taking supported into the
        // expectation lets the test hold on machines with and without a display.
        EXPECT_EQ(status["verified"].get<bool>(), c.truth && status["supported"].get<bool>()) << c.verify;
    }
}

TEST(CaptureEntry, WithoutAnX11SessionOnlyTheStatusAnswers) {
    NoDisplay none;
    json status = real_request(R"({"op":"permissionStatus","verify":true})");
    ASSERT_TRUE(status["ok"].get<bool>());
    // The status call itself succeeds. The absent session shows only in the flags, not as an
    // error.
    for (const char* key : {"supported", "preflightGranted", "verified", "needsRestart"})
        EXPECT_FALSE(status["result"][key].get<bool>()) << key;
    EXPECT_FALSE(status["result"].contains("error"));
    EXPECT_FALSE(status["result"]["appPath"].get<std::string>().empty());
    // Even the unknown op gets the message about the session, so the display is checked before the
    // op's name.
    for (const char* request : {R"({"op":"capture"})", R"({"op":"window","windowId":5})", R"({"op":"other"})"})
        EXPECT_EQ(real_request(request)["error"], "内嵌截图需要 X11 图形会话，便笺的其他功能可以继续使用。")
            << request;
    EXPECT_EQ(real_request(R"({"op":"permissions"})"), (json{{"ok", true}, {"result", json::object()}}));
}

class Wrapper : public ::testing::Test {
protected:
    void SetUp() override { fake_bridge::install(app); }
    void reply_with(std::optional<std::string> text) {
        // The text is captured by value, because the answer is called after this function has
        // returned. An empty optional stands for a bridge that returns no reply at all.
        fake_bridge::answer = [text](const json&) { return text; };
    }
    test_support::FakeApp app;
};

TEST_F(Wrapper, RepliesReadAsResultOrFailureAndAreAlwaysReleased) {
    struct Case {
        std::optional<std::string> reply;
        std::expected<json, std::string> expected;
    } cases[] = {
        {R"({"ok":true,"result":{"a":1}})", json{{"a", 1}}},
        {R"({"ok":true})", json(nullptr)},
        {R"({"ok":false})", std::unexpected(std::string("截图失败"))},
        {R"({"ok":false,"error":""})", std::unexpected(std::string())},
        {R"({"ok":1,"result":{}})", std::unexpected(std::string("截图失败"))},
        {R"({"ok":"true","error":"坏了"})", std::unexpected(std::string("坏了"))},
        {R"({"ok":false,"error":7})", std::unexpected(std::string("截图失败"))},
        {std::nullopt, std::unexpected(std::string("原生截图没有返回结果"))},
    };
    // Only a boolean true counts as success; 1 and "true" are failures. An error is passed on when
    // it is a text, even an empty one, and anything else gets the default message. A success
    // without a result reads as null.
    for (const auto& c : cases) {
        reply_with(c.reply);
        auto got = screenshot::native(app, json{{"op", "capture"}});
        EXPECT_EQ(got, c.expected) << c.reply.value_or("null");
        // Checked after each call, so a reply that is not released is blamed on its own case,
        // failures included.
        EXPECT_EQ(fake_bridge::replies_out.load(), 0) << c.reply.value_or("null");
    }
    // Each call has to go through one blocking task, so that waiting for the bridge does not hold
    // up the caller's thread.
    EXPECT_EQ(app.spawned_blocking.load(), static_cast<int>(std::size(cases)));
}

TEST_F(Wrapper, UnreadableRepliesAreReportedAndReleased) {
    // The text is 11 characters long, so the parser meets its end at column 12, which the message
    // names.
    reply_with("{\"ok\":true,");
    auto got = screenshot::native(app, json{{"op", "capture"}});
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), "截图响应无效：内容在第 1 行第 12 列意外结束");
    EXPECT_EQ(fake_bridge::replies_out.load(), 0);

    // Invalid UTF-8 in the reply is replaced, not a parse failure.
    reply_with("{\"ok\":false,\"error\":\"\xff\"}");
    // EF BF BD is the UTF-8 form of U+FFFD, the replacement character. The rest of the reply is
    // still read.
    EXPECT_EQ(screenshot::native(app, json{{"op", "capture"}}), std::unexpected(std::string("\xEF\xBF\xBD")));
}

TEST(CaptureRecords, AllFieldsRequiredAndStrictlyTyped) {
    json good = fake_bridge::capture_result();
    auto read = screenshot::read_native_capture(good);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->origin_x, 1920);
    ASSERT_EQ(read->windows.size(), 2u);
    EXPECT_EQ(read->windows[0].title, "编辑器");

    // Each change is made to a fresh copy of a good record, so a refusal comes from that one
    // fault.
    auto broken = [&](auto change) {
        json copy = good;
        change(copy);
        return screenshot::read_native_capture(copy).has_value();
    };
    EXPECT_FALSE(broken([](json& j) { j.erase("originY"); }));
    EXPECT_FALSE(broken([](json& j) { j["pixelWidth"] = 2.5; }));
    EXPECT_FALSE(broken([](json& j) { j["pixelWidth"] = -1; }));
    // 4294967296 is 2^32, one more than 32 bits can hold. Cut down to 32 bits it would silently
    // become 0.
    EXPECT_FALSE(broken([](json& j) { j["pixelHeight"] = 4294967296ll; }));
    EXPECT_FALSE(broken([](json& j) { j["windows"][1].erase("title"); }));
    EXPECT_FALSE(broken([](json& j) { j["logicalWidth"] = "1920"; }));
    EXPECT_FALSE(screenshot::read_native_capture(json(nullptr)).has_value());
    // Only the shape of the record is checked at this point: "x" is no PNG data URL and is still
    // accepted.
    EXPECT_TRUE(screenshot::read_capture_image(json{{"imageDataUrl", "x"}, {"pixelWidth", 1}, {"pixelHeight", 2}}));
}

TEST(CaptureRecords, TargetsReadFromObjectOrPair) {
    using screenshot::CaptureTarget;
    // A null taskId reads as no task, and the unknown key "more" is ignored.
    EXPECT_EQ(json({{"componentId", "p"}, {"taskId", nullptr}, {"more", 1}}).get<CaptureTarget>(),
              (CaptureTarget{"p", std::nullopt}));
    EXPECT_EQ(json::array({"p", "t"}).get<CaptureTarget>(), (CaptureTarget{"p", "t"}));
    EXPECT_THROW((void)json({{"taskId", "t"}}).get<CaptureTarget>(), std::exception);
    EXPECT_THROW((void)json({{"componentId", 3}}).get<CaptureTarget>(), std::exception);
    // The pair form needs both elements, while the object form needs only componentId.
    EXPECT_THROW((void)json::array({"p"}).get<CaptureTarget>(), std::exception);
    // A missing task is written out as null, so the key is present for the reader either way.
    EXPECT_EQ(nlohmann::ordered_json(CaptureTarget{"p", std::nullopt}).dump(), R"({"componentId":"p","taskId":null})");
}

} // namespace
