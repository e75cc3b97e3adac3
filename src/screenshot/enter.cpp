// Enter in the capture editor, acted on by the editor window itself: a copy
// of the grabbed pixels starts from the key, and the page hears of it
// afterwards, as it would have shown it had the key reached it first.
#include "screenshot/screenshot.h"

namespace screenshot {
namespace {

constexpr std::string_view UNAVAILABLE = "截图会话暂不可用";

std::unexpected<std::string> fail(std::string_view text) { return std::unexpected(std::string(text)); }

shell::Payload enter_notice(const std::string& session_id, const std::optional<std::string>& error) {
    shell::Payload notice = shell::Payload::object();
    notice["sessionId"] = session_id;
    notice["error"] = error ? shell::Payload(*error) : shell::Payload(nullptr);
    return notice;
}

} // namespace

bool copy_on_enter(shell::App& app, std::uint64_t inputs) {
    auto state = state_of(app);
    PixelRect crop;
    std::string session_id;
    {
        auto guard = state->lock.lock(UNAVAILABLE);
        if (!guard) return false;
        CaptureState& c = state->capture;
        if (!c.active || !c.session || !c.editor_shown) return false;
        // The page is busy with that copy and takes no key meanwhile; nor
        // would it take a repeat of this one.
        if (c.enter_copying) return true;
        if (!c.enter_crop || c.page_inputs != inputs || c.finishing) return false;
        crop = *c.enter_crop;
        c.enter_crop.reset();
        c.enter_copying = true;
        session_id = c.session->id;
    }
    capture_diagnostic("editor.enter.native");
    app.emit_to(EDITOR_LABEL, ENTER_COPY_EVENT, enter_notice(session_id, std::nullopt));
    app.spawn_blocking([&app, crop, session_id] {
        auto copied = copy_here(app, crop);
        if (copied) return;
        auto state = state_of(app);
        {
            auto guard = state->lock.lock(UNAVAILABLE);
            if (!guard || !state->capture.session || state->capture.session->id != session_id) return;
            state->capture.enter_copying = false;
        }
        app.emit_to(EDITOR_LABEL, ENTER_COPY_EVENT, enter_notice(session_id, copied.error()));
    });
    return true;
}

std::expected<void, std::string> screenshot_enter_copies(shell::App& app, const std::string& window,
                                                         const std::string& session_id,
                                                         const std::optional<PixelRect>& crop, std::uint64_t seen) {
    if (window != EDITOR_LABEL) return fail("只有截图编辑器可以设置回车键的操作");
    auto state = state_of(app);
    auto guard = state->lock.lock(UNAVAILABLE);
    if (!guard) return fail(UNAVAILABLE);
    CaptureState& c = state->capture;
    if (!c.session || c.session->id != session_id) return fail("截图会话已经结束或切换");
    if (crop && !crop->within(c.session->pixel_width, c.session->pixel_height))
        return fail("截图区域超出屏幕画面，请重新选择");
    c.enter_crop = crop;
    c.page_inputs = seen;
    c.named_png.reset();
    // The part named is encoded now, before the key: the copy then only
    // hands it over. The whole display is the bridge's PNG already.
    bool whole = crop && *crop == PixelRect{0, 0, c.session->pixel_width, c.session->pixel_height};
    if (crop && !whole && c.frozen)
        app.spawn_blocking([&app, frozen = c.frozen, area = *crop, generation = c.generation] {
            auto png = encode_area(*frozen, area);
            if (!png) return;
            auto state = state_of(app);
            auto guard = state->lock.lock(UNAVAILABLE);
            CaptureState& now = state->capture;
            if (guard && now.generation == generation && now.enter_crop == area)
                now.named_png = CaptureState::EncodedArea{area, std::move(*png)};
        });
    return {};
}

} // namespace screenshot
