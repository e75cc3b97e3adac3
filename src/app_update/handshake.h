// The save handshake before an install: every widget window is asked to
// save (`app-update-prepare` with a fresh ticket) and answers through
// `app_update_guard_reply`; once all have saved, the exit coordination
// closes the other windows with the install intent. A refusal, a time-out or
// a pause from the exit coordination returns the update to `ready` and
// releases the widgets (`app-update-resume`).
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "shell/app.h"

namespace app_update {

// How long the widget windows have to answer, and how often their answers
// are looked at: the application's own, which tests shorten.
struct SaveTiming {
    std::atomic<std::int64_t> timeout_ms{15'000};
    std::atomic<std::int64_t> poll_ms{50};
};
[[nodiscard]] SaveTiming& save_timing(const shell::App& app);

inline constexpr std::string_view NO_PACKAGE = "请先下载新版";
inline constexpr std::string_view PAUSED_TEXT = "更新已暂停，请保存修改后重新点击“重启并更新”。";

// The command `app_update_install`: blocks its worker while the widgets
// answer. Null once the exit has been requested, or when a pause ended the
// handshake first; otherwise the refusal.
[[nodiscard]] std::expected<void, std::string> app_update_install(shell::App& app, std::string_view caller);

// The command `app_update_guard_reply` of a widget window (main thread):
// `error` null means saved, any text (the empty one too) a refusal.
[[nodiscard]] std::expected<void, std::string> app_update_guard_reply(shell::App& app, std::string_view caller,
                                                                      const std::string& ticket,
                                                                      const std::optional<std::string>& error);

// Pauses an install that is preparing or waiting for the windows to close:
// the phase falls back to `ready` and the widgets are released. The phase is
// tested and changed in one section, so a pause and the install's start
// never both succeed. Any thread.
void cancel_prepared(shell::App& app);

// Hands install_after_close and cancel_prepared to the exit flow, which
// carries out an install intent and gives up exits without knowing the
// updater. Part of setup.
void register_exit_continuation(const shell::App& app);

// Sends `app-update-resume` to every window.
void release_guards(shell::App& app);

} // namespace app_update
