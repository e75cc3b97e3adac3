/*
 * Runs the update check and the package download as two blocking steps joined by the shared update
 * state. The check publishes its result only after a found release has passed the address and
 * version tests, and the download works from a copy of that release, so a check has to come first.
 * Each step calls begin before it touches the network; from then on a failure goes through
 * recorded, which puts the text in the status and also hands it to the caller. A package is
 * published only after a last look at the cancel flag and a validation of its contents.
 */
#include "app_update/download.h"

#include <chrono>
#include <ctime>
#include <limits>
#include <optional>

#include "app_update/package.h"
#include "app_update/release.h"
#include "app_update/status.h"
#include "app_update/updater.h"
#include "context/build_settings.h"
#include "context/identity.h"
#include "context/semver.h"

namespace app_update {

namespace {

using Clock = std::chrono::steady_clock;

// The least time between two progress reports: a chunk 40 ms after the last report is only
// counted, unless the size is over the limit, which is reported at once.
constexpr auto PROGRESS_INTERVAL = std::chrono::milliseconds(100);

std::string feed_address() {
    return "https://" + std::string(context::build::UPDATE_HOST) + std::string(context::build::UPDATE_ENDPOINT_PATH);
}

std::string local_minute() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[32];
    std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &local);
    return std::string(text, length);
}

// Every failure past the start is recorded before it is answered.
std::unexpected<std::string> recorded(shell::App& app, std::string text) {
    // fail has to read the text before the next line moves it away.
    fail(app, text);
    return std::unexpected(std::move(text));
}

std::expected<Updater, std::string> build_updater(shell::App& app) {
    auto service = updater_service(app);
    if (!service) return std::unexpected(service.error());
    return Updater::build(std::move(*service), {feed_address()}, Limits{.request_timeout = std::chrono::seconds(20)});
}

// Stops at the maximum instead of wrapping, so a huge length cannot bring the total back under the
// limit. With a five below the maximum and b = 10, b exceeds the room left and the maximum is
// returned.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

} // namespace

std::expected<void, std::string> app_update_check(shell::App& app, std::string_view caller) {
    if (auto allowed = require_settings_caller(caller); !allowed) return allowed;
    if (auto started = begin(app, Phase::checking, "正在检查更新…"); !started) return started;

    auto updater = build_updater(app);
    if (!updater) return recorded(app, updater.error());
    auto found = updater->check(context::running_version());
    if (!found) return recorded(app, std::string(CHECK_FAILED) + found.error());
    if (const auto& release = *found) {
        if (!allowed_download(release->url, context::build::UPDATE_HOST))
            return recorded(app, std::string(ADDRESS_REFUSED));
        auto offered = context::SemVer::parse(release->version);
        if (!offered) return recorded(app, std::string(VERSION_INVALID));
        auto running = context::SemVer::parse(context::running_version());
        if (running && !newer(*offered, *running)) return recorded(app, std::string(NOT_NEWER));
    }
    // A check that found no release is published too, with its time.
    if (auto published = publish(app, change::CheckResult{std::move(*found), local_minute()}); !published)
        return recorded(app, published.error());
    return {};
}

std::expected<void, std::string> app_update_download(shell::App& app, std::string_view caller) {
    if (auto allowed = require_settings_caller(caller); !allowed) return allowed;
    auto state = app.try_state<UpdateState>();
    if (!state) return std::unexpected(std::string(STATE_UNAVAILABLE));
    // The outer result fails when the state cannot be read; the inner one is empty when no release
    // is known.
    auto known = state->with(STATE_UNAVAILABLE, [](Inner& inner) { return inner.update; });
    if (!known) return std::unexpected(known.error());
    if (!*known) return std::unexpected(std::string(CHECK_FIRST));
    const Release release = std::move(**known);
    if (auto started = begin(app, Phase::downloading, "正在下载，现有功能可以继续使用。"); !started) return started;
    (void)publish(app, change::DownloadStart{});

    auto updater = build_updater(app);
    if (!updater) return recorded(app, updater.error());

    std::uint64_t received = 0;
    auto last_progress = Clock::now();
    auto on_chunk = [&](std::uint64_t length, std::optional<std::uint64_t> announced) {
        received = saturating_add(received, length);
        // The announced size counts as well, so an oversized package is reported at its first
        // chunk.
        bool over = received > PACKAGE_LIMIT || (announced && *announced > PACKAGE_LIMIT);
        auto now = Clock::now();
        if (!over && now - last_progress < PROGRESS_INTERVAL) return;
        (void)publish(app, change::DownloadProgress{received, announced, over});
        last_progress = now;
    };
    auto cancelled = [&]() -> std::expected<bool, std::string> {
        return state->with(STATE_UNAVAILABLE, [](Inner& inner) { return inner.cancel; });
    };
    // A returned text asks the updater to stop, nullopt lets it continue. A state that cannot be
    // read also stops the transfer, since a cancel could no longer be seen.
    auto on_cycle = [&]() -> std::optional<std::string> {
        auto cancel = cancelled();
        if (!cancel) return cancel.error();
        if (*cancel) return std::string(DOWNLOAD_CANCELLED);
        return std::nullopt;
    };

    auto package = updater->download(release, on_chunk, on_cycle);
    if (!package) {
        switch (package.error().kind) {
        case DownloadFailure::Kind::abandoned: return recorded(app, std::move(package.error().text));
        // The progress that crossed the limit asked for the cancel.
        case DownloadFailure::Kind::too_large: return recorded(app, std::string(DOWNLOAD_CANCELLED));
        case DownloadFailure::Kind::failed:
            return recorded(app, std::string(DOWNLOAD_FAILED) + package.error().text);
        }
    }
    // Catches a cancel that arrived after the last cycle, before the package can reach the state.
    auto cancel = cancelled();
    if (!cancel) return recorded(app, cancel.error());
    if (*cancel) {
        package->reset();
        return recorded(app, std::string(DOWNLOAD_CANCELLED));
    }
    if (auto checked = validate_package(**package, release.version, context::build::IDENTIFIER); !checked) {
        package->reset();
        return recorded(app, checked.error());
    }
    if (auto done = publish(app, change::DownloadDone{std::move(*package)}); !done) return recorded(app, done.error());
    return {};
}

} // namespace app_update
