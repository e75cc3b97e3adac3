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
#include <functional>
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

namespace panorama {

using Json = nlohmann::json;

// ---------------------------------------------------------------- server ---

// Registered by the application's setup when the server started; the
// management-window opener reads the base address "http://127.0.0.1:{port}/".
struct PanoramaState {
    std::string base_address;
};

// The management windows' answers to their close requests (POST
// /api/management/close-reply) go to the windows that asked, registered at
// setup: the server knows no window. Unregistered, the route answers that
// the close protection is unavailable.
using CloseReply = std::function<std::expected<void, std::string>(
    shell::App& app, const std::string& window_label, const std::string& request_id, bool allow_close)>;
void register_close_reply(const shell::App& app, CloseReply reply);

// The snapshot's `uiPreferences.reduceMotion` comes from the launcher's
// settings (floating.json), read through the function registered at setup;
// its error text is the answer's. Unregistered, motion is not reduced.
using ReduceMotionReader = std::function<std::expected<bool, std::string>(const shell::App& app)>;
void register_reduce_motion(const shell::App& app, ReduceMotionReader reader);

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

// The requests a server has admitted and not yet answered; the installer
// waits until both are 0.
struct AdmittedRequests {
    std::atomic<std::uint64_t> ai{0};     // the five AI routes, limit 2
    std::atomic<std::uint64_t> normal{0}; // everything else, limit 16
};
// Those of the application's own server.
[[nodiscard]] AdmittedRequests& admitted_requests(const shell::App& app);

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

// The application's lock that serialises every read and read-modify-write
// of site-config.json.
[[nodiscard]] WriteLock& config_write(const shell::App& app);
// The same for ai-results.json.
[[nodiscard]] WriteLock& results_write(const shell::App& app);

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
// The same digest of a compact text made beforehand.
[[nodiscard]] std::string sha_text(std::string_view text);
// JSON values equal in type and content; 2026 and 2026.0 differ.
[[nodiscard]] bool json_equal(const Json& a, const Json& b);

// The text written when site-config.json does not exist (906 bytes with the
// default OpenAI base address).
[[nodiscard]] const std::string& default_config_text();

[[nodiscard]] std::expected<Json, std::string> validate_config(Json value);
// `config` with `revision` set to the hash of the rest.
[[nodiscard]] Json config_revision(Json config);
// The caller holds config_write(app).
[[nodiscard]] std::expected<Json, std::string> read_config_unlocked(const shell::App& app);
[[nodiscard]] std::expected<Json, std::string> save_config_unlocked(const shell::App& app, Json config);
// Takes config_write(app) for the read.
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
//
// A key is bound to the origin (scheme, host, port) of the base address it
// was entered for, kept beside it in the item: a key is read back only for
// that origin, so changing the address never sends a saved key to another
// host.
[[nodiscard]] std::expected<void, std::string> store_api_key(const shell::App& app, std::string_view provider_id,
                                                             std::string_view key, std::string_view origin);
[[nodiscard]] std::expected<void, std::string> remove_api_key(const shell::App& app, std::string_view provider_id);
// No key in test mode, for another origin, for a locked or absent service
// and on any failure.
[[nodiscard]] std::optional<std::string> read_api_key(const shell::App& app, std::string_view provider_id,
                                                      std::string_view origin);
// "scheme://host[:port]" of an absolute address; empty when it does not parse.
[[nodiscard]] std::string origin_of(std::string_view base_url);

// `configured` comes from aiCredentialProviders alone: a stored result does
// not prove that a key is still there.
[[nodiscard]] std::expected<Json, std::string> public_ai_state(const shell::App& app, const Json& config);
void mark_credential_configured(Json& config, std::string_view provider_id, bool configured);

// ------------------------------------------------------------------ AI calls ---

// The application's provider calls in flight, whoever started them; never
// above 2. The installer waits for it with the two request counters.
[[nodiscard]] std::atomic<std::uint64_t>& ai_calls_active(const shell::App& app);

// One of the two provider-call slots of ai_calls_active, given back when
// destroyed.
class AiSlot {
public:
    // "AI 任务较多，请稍后再试" when both slots are taken; never waits.
    [[nodiscard]] static std::expected<AiSlot, std::string> take(const shell::App& app);
    AiSlot(AiSlot&& other) noexcept : active_(std::exchange(other.active_, nullptr)) {}
    AiSlot(const AiSlot&) = delete;
    AiSlot& operator=(const AiSlot&) = delete;
    AiSlot& operator=(AiSlot&&) = delete;
    ~AiSlot();

private:
    explicit AiSlot(std::atomic<std::uint64_t>& active) : active_(&active) {}
    std::atomic<std::uint64_t>* active_;
};

// One request to the provider of `settings` (the configuration's `ai`) with
// the key stored for its origin; answers the JSON the model wrote. Blocks
// for up to the provider time limit. The first form takes a slot for the
// call alone; the second runs in a slot its caller holds for longer.
[[nodiscard]] std::expected<Json, std::string> call_ai(const shell::App& app, const Json& settings,
                                                       std::string_view system, std::string_view user,
                                                       std::uint64_t max_tokens);
[[nodiscard]] std::expected<Json, std::string> call_ai(const shell::App& app, const AiSlot& slot,
                                                       const Json& settings, std::string_view system,
                                                       std::string_view user, std::uint64_t max_tokens);
// The JSON value in a model's answer text (fences and prose around one
// object allowed); "模型返回的 JSON 无法解析".
[[nodiscard]] std::expected<Json, std::string> extract_json(std::string_view text);

// -------------------------------------------------------------- AI inputs ---

[[nodiscard]] Json project_context(const Json& project);
// The enabled modules of the configuration for `year`, in order.
[[nodiscard]] Json module_context(const Json& config, std::int64_t year);
// "未找到该项目"
[[nodiscard]] std::expected<Json, std::string> project_ai_input(const Json& config, const Json& snapshot,
                                                                std::string_view project_id, std::int64_t year);
// "当前年度还没有设置重点模块"
[[nodiscard]] std::expected<Json, std::string> annual_ai_input(const Json& config, const Json& snapshot,
                                                               std::int64_t year);
// `request` holds periodType, periodKey, startAt and endAt.
[[nodiscard]] std::expected<Json, std::string> period_review_input(const Json& config, const Json& snapshot,
                                                                   const Json& request);

// ---------------------------------------------------- AI results and runs ---

// ai-results.json: the four sections, each an object.
inline constexpr std::string_view RESULTS_DEFAULT_TEXT =
    R"({"classifications":{},"analyses":{},"annualAnalyses":{},"periodReviews":{}})";
inline constexpr std::array<const char*, 4> RESULT_SECTIONS = {"classifications", "analyses", "annualAnalyses",
                                                               "periodReviews"};

// The model's answer cleaned against the section's schema; `modules` are the
// module contexts offered to the model.
[[nodiscard]] std::expected<Json, std::string> validate_ai_result(std::string_view section, const Json& answer,
                                                                  const Json& modules);
// Takes no lock: the file is replaced by rename, so a reader sees it whole.
[[nodiscard]] std::expected<Json, std::string> read_results_checked(const shell::App& app);
// Under results_write(app); refused while an update installs.
[[nodiscard]] std::expected<Json, std::string> save_result(const shell::App& app, std::string_view section,
                                                           const std::string& key, Json record);
// The answer of GET /api/ai/results: the stored sections (damaged ones as
// empty objects, counted in formatIssueCount) and each record's freshness.
[[nodiscard]] std::expected<Json, std::string> results_with_freshness(const shell::App& app);

// One AI run from a request body to the stored record. Each holds its
// provider slot from the call to the end of the save.
[[nodiscard]] std::expected<Json, std::string> run_project_ai(const shell::App& app, const Json& body,
                                                              std::string_view section);
[[nodiscard]] std::expected<Json, std::string> run_annual_ai(const shell::App& app, const Json& body);
[[nodiscard]] std::expected<Json, std::string> run_period_review_ai(const shell::App& app, const Json& body);

// The launcher's commands.
[[nodiscard]] std::expected<Json, std::string> get_launcher_ai_results(const shell::App& app);
[[nodiscard]] std::expected<Json, std::string> analyze_launcher_project(const shell::App& app,
                                                                        const std::string& project_id,
                                                                        std::int64_t year);

// -------------------------------------------------------- project snapshot ---

// {projects, revision, syncedAt} from the current database; never writes it.
[[nodiscard]] std::expected<Json, std::string> read_snapshot(const shell::App& app);
// The compact JSON text of `projects` and its digest, the revision.
struct SnapshotText {
    std::string projects;
    std::string revision;
};
[[nodiscard]] std::expected<SnapshotText, std::string> read_snapshot_text(const shell::App& app);
// The revision of the last snapshot read, when the database has not changed
// since; none when that cannot be known without reading it again.
[[nodiscard]] std::optional<std::string> known_snapshot_revision(const shell::App& app);
// RFC 3339 in UTC with "+00:00" and 0, 3, 6 or 9 fraction digits.
[[nodiscard]] std::string rfc3339_now();

} // namespace panorama
