// The management center: a loopback HTTP server that serves the embedded
// management site and its JSON API, the workspace configuration and the AI
// results files, the project snapshot read from the local database, the AI
// provider settings and the API keys in the Secret Service.
//
// Every JSON object built, stored or hashed here keeps its members sorted by
// key (nlohmann::json's std::map), so answers, files and digests agree.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include <nlohmann/json.hpp>

#include "support/breakable_lock.h"

namespace shell {
class App;
}
namespace storage::sqlite {
class Statement;
}

namespace panorama {

using Json = nlohmann::json;

// ---------------------------------------------------------------- server ---

// Registered by the application's setup when the server started; the
// management-window opener reads the base address "http://127.0.0.1:{port}/".
struct PanoramaState {
    std::string base_address;
};

// Starts the server: reads (and on first run creates) the workspace
// configuration, binds 127.0.0.1 on a port the system picks, announces the
// address on standard error and starts the request loop thread. Answers the
// base address or the failure text.
[[nodiscard]] std::expected<std::string, std::string> start(shell::App& app);

// Every /api/ request must carry the per-launch secret in this header. The
// secret is 64 lower-case hex digits (32 random bytes), made once per process
// and never written anywhere; management windows receive it through their
// start-of-page script as the page global `window.__quorvanPanoramaSecret`.
inline constexpr std::string_view SECRET_HEADER = "X-Quorvan-Secret";
[[nodiscard]] std::string_view launch_secret();

// Admitted requests in flight; the installer waits until both are 0.
inline std::atomic<std::uint64_t> AI_HTTP_ACTIVE{0};     // the five AI routes, limit 2
inline std::atomic<std::uint64_t> NORMAL_HTTP_ACTIVE{0}; // everything else, limit 16

// The site files embedded by the build, sorted by path.
struct SiteAsset {
    std::string_view path; // relative, no leading slash
    std::span<const std::uint8_t> content;
    std::array<std::uint8_t, 32> sha256;
    std::optional<std::uint64_t> last_modified; // Unix seconds
    std::optional<std::uint64_t> created;
};

class SiteAssets {
public:
    // A backslash in `path` counts as a slash.
    [[nodiscard]] static std::optional<SiteAsset> get(std::string_view path);
    [[nodiscard]] static std::span<const SiteAsset> entries();
};

// ------------------------------------------------- data folder and files ---

// The files' write locks: a holder that leaves by an exception breaks them
// for the rest of the process.
using WriteLock = support::BreakableLock;

// Serialises every read and read-modify-write of site-config.json.
inline WriteLock CONFIG_WRITE;
// The same for ai-results.json.
inline WriteLock RESULTS_WRITE;

// `vael` in the application data folder; created when missing.
[[nodiscard]] std::expected<std::filesystem::path, std::string> data_dir(const shell::App& app);
[[nodiscard]] std::expected<std::filesystem::path, std::string> results_path(const shell::App& app);
// Reads one JSON value; a missing file is first created from `default_text`
// followed by a line feed.
[[nodiscard]] std::expected<Json, std::string> read_json_file(const std::filesystem::path& path,
                                                              std::string_view default_text);
// Replaces the file with the pretty form of `value` through `<name>.tmp`,
// flushed before the rename and the folder after it.
[[nodiscard]] std::expected<void, std::string> write_atomic(const std::filesystem::path& path, const Json& value);

// --------------------------------------------------- workspace configuration ---

// Lower-case hex SHA-256 of the compact JSON text, members sorted by key.
[[nodiscard]] std::string sha(const Json& value);
// JSON values equal in type and content; 2026 and 2026.0 differ.
[[nodiscard]] bool json_equal(const Json& a, const Json& b);

// The text written when site-config.json does not exist (906 bytes with the
// default OpenAI base address).
[[nodiscard]] const std::string& default_config_text();

[[nodiscard]] std::expected<Json, std::string> validate_config(Json value);
// `config` with `revision` set to the hash of the rest.
[[nodiscard]] Json config_revision(Json config);
// The caller holds CONFIG_WRITE.
[[nodiscard]] std::expected<Json, std::string> read_config_unlocked(const shell::App& app);
[[nodiscard]] std::expected<Json, std::string> save_config_unlocked(const shell::App& app, Json config);
// Takes CONFIG_WRITE for the read.
[[nodiscard]] std::expected<Json, std::string> read_config(const shell::App& app);

// A configuration operation fails with a message (answered 400) or a
// conflict object (answered 409 as the whole body).
struct ConfigConflict {
    Json body;
};
using ConfigError = std::variant<std::string, ConfigConflict>;

// Applies a PATCH body ({baseRevision, operations}) to the current
// configuration; answers the validated result with its revision. Writes
// nothing.
[[nodiscard]] std::expected<Json, ConfigError> patch_config_value(const Json& current, const Json& body);

// -------------------------------------------------------------- AI settings ---

// The seven providers {id, name, protocol, defaultBaseUrl, defaultModel}.
[[nodiscard]] const Json& providers();
[[nodiscard]] bool is_provider_id(std::string_view id);
// Reads `providerId`, `model` and `baseUrl` of any value into the normalised
// settings object.
[[nodiscard]] std::expected<Json, std::string> validate_ai(const Json& input);

// ------------------------------------------------- credentials and AI state ---

inline constexpr std::string_view CREDENTIAL_SERVICE = "com.quorvan.vael.ai";

// The Secret Service steps of the credential routes, attribute `service`
// CREDENTIAL_SERVICE and `account` "provider:{id}". In the application's test
// mode they fail with the isolation texts before the key store is touched; a
// store also refuses a key outside 8 to 1,000 bytes and a provider outside
// the catalogue.
[[nodiscard]] std::expected<void, std::string> store_api_key(const shell::App& app, std::string_view provider_id,
                                                             std::string_view key);
[[nodiscard]] std::expected<void, std::string> remove_api_key(const shell::App& app, std::string_view provider_id);
// No key in test mode, for a locked or absent service and on any failure.
[[nodiscard]] std::optional<std::string> read_api_key(const shell::App& app, std::string_view provider_id);

[[nodiscard]] std::expected<Json, std::string> public_ai_state(const shell::App& app, const Json& config);
void mark_credential_configured(Json& config, std::string_view provider_id, bool configured);

// ai-results.json: the four sections, each an object.
inline constexpr std::string_view RESULTS_DEFAULT_TEXT =
    R"({"classifications":{},"analyses":{},"annualAnalyses":{},"periodReviews":{}})";
[[nodiscard]] std::expected<Json, std::string> read_results_checked(const shell::App& app);

// -------------------------------------------------------- project snapshot ---

// {projects, revision, syncedAt} from the current database; never writes it.
[[nodiscard]] std::expected<Json, std::string> read_snapshot(const shell::App& app);
// The column's text when it is stored as TEXT, else null.
[[nodiscard]] Json value_text(const storage::sqlite::Statement& row, int column);
// RFC 3339 in UTC with "+00:00" and 0, 3, 6 or 9 fraction digits.
[[nodiscard]] std::string rfc3339_now();

} // namespace panorama
