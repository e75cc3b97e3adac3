// The state of the self-update: one record behind one lock, the phases it
// passes through, and the three ways every step changes it (begin, publish,
// fail). Every change reaches the settings windows as `app-update-state`.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/app.h"

namespace app_update {

enum class Phase { idle, checking, current, available, downloading, ready, preparing, awaiting_save, installing, error };

[[nodiscard]] std::string_view phase_name(Phase phase);
[[nodiscard]] bool busy(Phase phase);

// What the settings pages see; the keys go out in field order.
struct Status {
    std::string current_version;
    Phase phase = Phase::idle;
    std::optional<std::string> version;
    std::optional<std::string> notes;
    std::uint64_t downloaded = 0;
    std::optional<std::uint64_t> total;
    std::optional<std::string> last_checked;
    std::string message;
    std::optional<std::string> backup_path;
    std::uint64_t revision = 0;
};
void to_json(nlohmann::ordered_json& out, const Status& status);

// A release the feed offered and the check accepted.
struct Release {
    std::string version;
    std::optional<std::string> notes;
    std::string url;
    std::string signature;
};

// The verified package bytes; shared so a copy of the record never copies
// the package.
using Package = std::shared_ptr<const std::vector<std::uint8_t>>;

// A widget window's answer to a save request: none while unanswered, then
// success or its refusal text.
using GuardAnswer = std::optional<std::expected<void, std::string>>;

struct Inner {
    Status status;
    std::optional<Release> update;
    Package package;
    std::string ticket;
    std::map<std::string, GuardAnswer> guards;
    bool cancel = false;
};

class UpdateState {
public:
    // Runs `work` on the record under the lock. A record left damaged by an
    // earlier section that threw is never touched again: the answer is
    // `damaged_text`. A section that throws marks the record damaged.
    template <class F>
    [[nodiscard]] auto with(std::string_view damaged_text, F&& work)
        -> std::expected<std::invoke_result_t<F, Inner&>, std::string> {
        std::lock_guard lock(mutex_);
        if (damaged_) return std::unexpected(std::string(damaged_text));
        try {
            if constexpr (std::is_void_v<std::invoke_result_t<F, Inner&>>) {
                work(inner_);
                return {};
            } else {
                return work(inner_);
            }
        } catch (...) {
            damaged_ = true;
            return std::unexpected(std::string(damaged_text));
        }
    }

private:
    std::mutex mutex_;
    bool damaged_ = false;
    Inner inner_;
};

inline constexpr std::string_view STATE_UNAVAILABLE = "更新状态暂不可用";
inline constexpr std::string_view STATE_UNAVAILABLE_RETRY = "更新状态暂不可用，请重试";
inline constexpr std::string_view NOT_FROM_SETTINGS = "请从应用设置中操作软件更新";
inline constexpr std::string_view ALREADY_BUSY = "已有更新操作进行中";
inline constexpr std::string_view SIZE_LIMIT_TEXT = "更新包超出大小限制，已停止下载。";

// The changes `publish` applies, one per step of the update.
namespace change {
struct CheckResult {
    std::optional<Release> release;
    std::string checked_at; // local "%Y-%m-%d %H:%M"
};
struct DownloadStart {};
struct DownloadProgress {
    std::uint64_t downloaded = 0;
    std::optional<std::uint64_t> total;
    bool over_limit = false; // also asks the download to stop
};
struct DownloadDone {
    Package package;
};
struct SaveRequest {
    std::string ticket;
    std::vector<std::string> widgets;
};
struct AllSaved {};
struct InstallBegins {};
struct BackupMade {
    std::string path;
};
} // namespace change

using Change = std::variant<change::CheckResult, change::DownloadStart, change::DownloadProgress, change::DownloadDone,
                            change::SaveRequest, change::AllSaved, change::InstallBegins, change::BackupMade>;

// Enters a busy phase; of two concurrent starts exactly one succeeds. A
// refusal changes nothing and is the caller's to answer, never to record.
[[nodiscard]] std::expected<void, std::string> begin(shell::App& app, Phase phase, std::string message);
[[nodiscard]] std::expected<Status, std::string> publish(shell::App& app, Change change);
// Falls back to `ready` with a package held, `available` with a release
// known, else `error`, and shows `message`; a damaged record drops it.
void fail(shell::App& app, std::string_view message);

// The windows that hold unsaved work of their own: main and the widgets.
[[nodiscard]] bool widget(std::string_view label);
// Only the settings windows drive an update.
[[nodiscard]] bool settings_window(std::string_view label);
[[nodiscard]] std::expected<void, std::string> require_settings_caller(std::string_view label);

[[nodiscard]] std::expected<Status, std::string> app_update_status(shell::App& app, std::string_view caller);
[[nodiscard]] std::expected<void, std::string> app_update_cancel_download(shell::App& app, std::string_view caller);

} // namespace app_update
