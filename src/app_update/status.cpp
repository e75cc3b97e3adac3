/*
 * Applies each step of the update to the shared record and pushes the result to the settings
 * windows. A step starts with begin, which claims a busy phase; publish then feeds one Change to
 * the matching apply overload, and fail picks the phase to fall back to. These three edit the
 * record under its lock, take a stamped copy there, and deliver that copy after the lock is
 * released. The two commands at the end serve the settings pages: one reads the record, the other
 * only raises the cancel flag.
 */
#include "app_update/status.h"

#include "context/identity.h"
#include "windows/windows.h"

namespace app_update {

namespace {

constexpr std::string_view SETTINGS_PREFIX = "vael-detail-settings-";

// Null when no UpdateState is registered, so callers test the pointer before they take the lock.
std::shared_ptr<UpdateState> state_of(shell::App& app) { return app.try_state<UpdateState>(); }

template <class... F> struct Overloaded : F... {
    using F::operator()...;
};

// Replaces whatever an earlier check or download left behind. A package already held goes too,
// because it belonged to the previous release and fail would otherwise still offer it as ready.
void apply(Inner& inner, change::CheckResult&& c) {
    Status& s = inner.status;
    inner.package.reset();
    s.downloaded = 0;
    s.total.reset();
    s.last_checked = std::move(c.checked_at);
    s.version = c.release ? std::optional(c.release->version) : std::nullopt;
    s.notes = c.release ? c.release->notes : std::nullopt;
    s.phase = c.release ? Phase::available : Phase::current;
    s.message = c.release ? "发现新版本，可查看说明后下载。" : "当前已是最新版。";
    // Moved last: the lines above still read the version and notes out of c.release. With no
    // release this clears the known one, so a later failure no longer falls back to available.
    inner.update = std::move(c.release);
}

// Leaves the phase alone. Dropping the old package matters for failures: while it were still held,
// a broken download would end as ready instead of available.
void apply(Inner& inner, change::DownloadStart&&) {
    inner.package.reset();
    inner.status.downloaded = 0;
    inner.status.total.reset();
}

void apply(Inner& inner, change::DownloadProgress&& c) {
    inner.status.downloaded = c.downloaded;
    inner.status.total = c.total;
    if (c.over_limit) {
        // Only the flag and the text change here. The phase stays as it is until a later step
        // publishes or fails.
        inner.cancel = true;
        inner.status.message = SIZE_LIMIT_TEXT;
    }
}

void apply(Inner& inner, change::DownloadDone&& c) {
    // Read before the move on the next line empties c.package. A null package counts as 0 bytes.
    std::uint64_t size = c.package ? c.package->size() : 0;
    inner.package = std::move(c.package);
    inner.status.downloaded = size;
    inner.status.total = size;
    inner.status.phase = Phase::ready;
    inner.status.message = "下载与校验完成。可现在更新，也可关闭设置稍后处理。";
}

void apply(Inner& inner, change::SaveRequest&& c) {
    // A new ticket and a fresh set of guards go in together, so no answer from an earlier request
    // is left under the new ticket. Each widget starts unanswered, and a label listed twice yields
    // one entry.
    inner.ticket = std::move(c.ticket);
    inner.guards.clear();
    for (auto& label : c.widgets) inner.guards.emplace(std::move(label), std::nullopt);
}

void apply(Inner& inner, change::AllSaved&&) {
    inner.status.phase = Phase::awaiting_save;
    inner.status.message = "请处理其他窗口的未保存内容。";
}

void apply(Inner& inner, change::InstallBegins&&) {
    inner.status.phase = Phase::installing;
    inner.status.message = "正在备份并安装更新，请稍候…";
    // A path from an earlier attempt must not be shown for this one; BackupMade fills it in again.
    inner.status.backup_path.reset();
}

void apply(Inner& inner, change::BackupMade&& c) { inner.status.backup_path = std::move(c.path); }

// Stamps the copy the pages get: the running version and the next revision.
Status stamped(Inner& inner) {
    inner.status.current_version = std::string(context::running_version());
    // Raised under the lock, so of two copies the one with the higher revision was taken later,
    // whatever order they arrive in.
    ++inner.status.revision;
    return inner.status;
}

// Window lists are the main thread's; the delivery hops there when needed.
void deliver(shell::App& app, Status status) {
    // The payload is captured by value because a posted closure can run after this call has
    // returned. The app is captured by reference and must outlive the posted work.
    auto send = [&app, payload = shell::Payload(status)] {
        for (const auto& window : app.windows())
            if (settings_window(window->label())) app.emit_to(window->label(), "app-update-state", payload);
    };
    if (app.is_main_thread()) send();
    else app.post_to_main(std::move(send));
}

} // namespace

std::string_view phase_name(Phase phase) {
    switch (phase) {
    case Phase::idle: return "idle";
    case Phase::checking: return "checking";
    case Phase::current: return "current";
    case Phase::available: return "available";
    case Phase::downloading: return "downloading";
    case Phase::ready: return "ready";
    case Phase::preparing: return "preparing";
    case Phase::awaiting_save: return "awaiting-save";
    case Phase::installing: return "installing";
    case Phase::error: return "error";
    }
    // Reached only by a value outside the enumerators.
    return "error";
}

// These are the phases in which begin refuses a new step; from the others, error included, a step
// may start.
bool busy(Phase phase) {
    switch (phase) {
    case Phase::checking:
    case Phase::downloading:
    case Phase::preparing:
    case Phase::awaiting_save:
    case Phase::installing: return true;
    default: return false;
    }
}

void to_json(nlohmann::ordered_json& out, const Status& s) {
    // An empty optional becomes JSON null, so the key is still present in the object.
    auto optional = [](const auto& value) { return value ? nlohmann::ordered_json(*value) : nullptr; };
    out = nlohmann::ordered_json::object();
    out["currentVersion"] = s.current_version;
    out["phase"] = phase_name(s.phase);
    out["version"] = optional(s.version);
    out["notes"] = optional(s.notes);
    out["downloaded"] = s.downloaded;
    out["total"] = optional(s.total);
    out["lastChecked"] = optional(s.last_checked);
    out["message"] = s.message;
    out["backupPath"] = optional(s.backup_path);
    out["revision"] = s.revision;
}

std::expected<void, std::string> begin(shell::App& app, Phase phase, std::string message) {
    auto state = state_of(app);
    if (!state) return std::unexpected(std::string(STATE_UNAVAILABLE));
    // The busy test and the phase change share one locked section; split in two, concurrent
    // callers could both pass the test. The cancel flag is cleared here so that an earlier
    // cancellation does not stop the new step.
    auto entered = state->with(STATE_UNAVAILABLE, [&](Inner& inner) -> std::expected<void, std::string> {
        if (busy(inner.status.phase)) return std::unexpected(std::string(ALREADY_BUSY));
        inner.cancel = false;
        inner.status.phase = phase;
        inner.status.message = std::move(message);
        return {};
    });
    // Two layers of failure: the outer one means the record is damaged, the inner one carries the
    // busy refusal.
    if (!entered) return std::unexpected(entered.error());
    if (!*entered) return std::unexpected(entered->error());
    auto status = state->with(STATE_UNAVAILABLE_RETRY, stamped);
    if (!status) return std::unexpected(status.error());
    deliver(app, std::move(*status));
    return {};
}

std::expected<Status, std::string> publish(shell::App& app, Change change) {
    auto state = state_of(app);
    if (!state) return std::unexpected(std::string(STATE_UNAVAILABLE_RETRY));
    auto status = state->with(STATE_UNAVAILABLE_RETRY, [&](Inner& inner) {
        // The variant picks the apply overload by type, so a new Change alternative needs its own
        // overload to compile.
        std::visit([&](auto&& c) { apply(inner, std::move(c)); }, std::move(change));
        return stamped(inner);
    });
    if (status) deliver(app, *status);
    return status;
}

void fail(shell::App& app, std::string_view message) {
    auto state = state_of(app);
    if (!state) return;
    auto status = state->with(STATE_UNAVAILABLE, [&](Inner& inner) {
        // The order decides the outcome. If a new check fails while a release from an earlier one
        // is still known and no package is held, the phase becomes available, not error.
        inner.status.phase = inner.package ? Phase::ready : inner.update ? Phase::available : Phase::error;
        inner.status.message = std::string(message);
        return stamped(inner);
    });
    if (status) deliver(app, std::move(*status));
}

bool widget(std::string_view label) { return windows::is_component_window(label); }

// The prefix ends in a dash, so "vael-detail-settings-1" matches while "vael-detail-settings" does
// not.
bool settings_window(std::string_view label) { return label.starts_with(SETTINGS_PREFIX); }

std::expected<void, std::string> require_settings_caller(std::string_view label) {
    if (!settings_window(label)) return std::unexpected(std::string(NOT_FROM_SETTINGS));
    return {};
}

std::expected<Status, std::string> app_update_status(shell::App& app, std::string_view caller) {
    if (auto allowed = require_settings_caller(caller); !allowed) return std::unexpected(allowed.error());
    auto state = state_of(app);
    if (!state) return std::unexpected(std::string(STATE_UNAVAILABLE));
    // A plain read: the revision stays put and nothing is delivered. The version is filled in here
    // because the field is empty until the first stamped copy.
    return state->with(STATE_UNAVAILABLE, [](Inner& inner) {
        inner.status.current_version = std::string(context::running_version());
        return inner.status;
    });
}

std::expected<void, std::string> app_update_cancel_download(shell::App& app, std::string_view caller) {
    if (auto allowed = require_settings_caller(caller); !allowed) return std::unexpected(allowed.error());
    auto state = state_of(app);
    if (!state) return {};
    (void)state->with(STATE_UNAVAILABLE, [](Inner& inner) {
        // Sets a request, not a result: the phase remains downloading until the download acts on
        // the flag. In another phase the call changes nothing and still succeeds.
        if (inner.status.phase == Phase::downloading) inner.cancel = true;
    });
    return {};
}

} // namespace app_update
