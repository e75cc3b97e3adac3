// The updater service: reads the release feed over HTTPS, compares the
// release it offers with the running version, and downloads a package into
// memory, handing it out only after its signature matched the pinned key.
//
// Every failure is a short reason in the user's words (what failed: no
// network, host not found, refused, certificate, the server's status, the
// feed's contents); the commands put their own sentence in front of it.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app_update/status.h"
#include "context/identity.h"
#include "shell/app.h"

namespace app_update {

// The feed names the package of this build under this platform key.
inline constexpr std::string_view TARGET_PLATFORM = "linux-x86_64";

// Where the transfers actually go. Empty in production. In tests: curl
// "connect to" entries ("HOST:PORT:ADDRESS:PORT") that reach a loopback
// server while the addresses keep the release host (so every address check
// stays as it is), and the certificate file to trust for it.
struct Transport {
    std::vector<std::string> connect_to;
    std::string ca_file;
};

// The service as the application configures it once: the pinned key and
// the transport. Registered as a state object; without one, the commands
// use the build's own settings (see `updater_service`).
struct UpdaterService {
    context::MinisignPublicKey key;
    Transport transport;
};

// What one check or download may take. A check is one request with a
// limit on its whole duration; a download has no such limit (large
// packages on slow links) but ends when it makes no progress for a while.
struct Limits {
    std::chrono::milliseconds request_timeout{20'000};
    std::chrono::milliseconds connect_timeout{30'000};
    std::chrono::seconds stall_time{60};
};

// One chunk of a download arrived: its length and the length the transfer
// announced, if it did.
using ChunkCallback = std::function<void(std::uint64_t length, std::optional<std::uint64_t> announced)>;
// Called every 100 ms while a download runs, whatever the transfer does; a
// text abandons the transfer, and the download answers with it.
using CycleCallback = std::function<std::optional<std::string>()>;

struct DownloadFailure {
    enum class Kind {
        abandoned,  // the cycle callback's text
        too_large,  // more than PACKAGE_LIMIT bytes arrived; nothing beyond it was kept
        failed,     // transfer, HTTP status, time-out or signature
    };
    Kind kind;
    std::string text;
};

class Updater {
public:
    // Checks every endpoint (https addresses only); the first that does not
    // parse is the failure.
    [[nodiscard]] static std::expected<Updater, std::string> build(std::shared_ptr<const UpdaterService> service,
                                                                    std::vector<std::string> endpoints,
                                                                    Limits limits = {});

    // Reads the feed: no release when the offered version is not newer than
    // `running`. A version that does not parse is passed on for the caller
    // to refuse. Redirects are never followed.
    [[nodiscard]] std::expected<std::optional<Release>, std::string> check(std::string_view running) const;

    // Downloads the release's package into one buffer (reserved from the
    // announced length), stops taking bytes past PACKAGE_LIMIT, and verifies
    // the signature before handing the buffer over. `on_chunk` and
    // `on_cycle` run on the calling thread.
    [[nodiscard]] std::expected<Package, DownloadFailure> download(const Release& release, const ChunkCallback& on_chunk,
                                                                   const CycleCallback& on_cycle) const;

private:
    Updater(std::shared_ptr<const UpdaterService> service, std::vector<std::string> endpoints, Limits limits)
        : service_(std::move(service)), endpoints_(std::move(endpoints)), limits_(limits) {}

    std::shared_ptr<const UpdaterService> service_;
    std::vector<std::string> endpoints_;
    Limits limits_;
};

// The transport a test asks for in `<test folder>/update-transport.json`:
// {"connectTo": ["HOST:PORT:ADDRESS:PORT", ...], "caFile": "/path"}. Read
// only in test mode; otherwise, and when the file is absent, nothing.
[[nodiscard]] std::expected<Transport, std::string> test_transport(const shell::App& app);

// The key a test signs its packages with, from the same file's "publicKey"
// (the base64 of a two-line minisign public-key file, as the build setting
// holds it). Only in test mode; a key that does not decode is refused with
// the file's path.
[[nodiscard]] std::expected<std::optional<context::MinisignPublicKey>, std::string>
test_public_key(const shell::App& app);

// The registered service, or one made from the build's key (in test mode
// replaced by the test key when the file names one) and, in test mode, the
// test transport.
[[nodiscard]] std::expected<std::shared_ptr<const UpdaterService>, std::string> updater_service(const shell::App& app);

} // namespace app_update
