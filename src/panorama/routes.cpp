// The request handler: the install flag, the URL, then the API routes or the
// embedded site files; and the server's start.
#include <iostream>
#include <mutex>

#include "panorama/server.h"
#include "panorama/url.h"
#include "preferences/preferences.h"
#include "shell/app.h"
#include "storage/storage.h"
#include "support/try.h"
#include "surface_material/surface_material.h"

namespace panorama {
namespace {

// Both the text the user sees and the marker status_of looks for, so a route that has nothing to
// answer must return exactly this constant to become a 404.
constexpr std::string_view NOT_FOUND = "未找到该本地接口";
// A route error has to equal this text byte for byte to be answered with 429; any other wording
// falls through to 400.
constexpr std::string_view AI_BUSY = "AI 任务较多，请稍后再试";

using Query = std::map<std::string, std::string>;
using RouteResult = std::expected<Json, std::string>;

// What the routes ask of the windows above them, registered at setup.
struct RouteHooks {
    // Guards both callbacks below. It is held only while one is copied or replaced, not while one
    // runs.
    std::mutex mutex;
    CloseReply close_reply;
    ReduceMotionReader reduce_motion;
};

// Hands out a copy made under the lock, so the caller runs the callback with the mutex free.
// Running it under the lock would deadlock as soon as the callback registered a new one, since
// std::mutex is not recursive.
CloseReply registered_close_reply(const shell::App& app) {
    auto& hooks = app.module_state<RouteHooks>();
    std::lock_guard lock(hooks.mutex);
    return hooks.close_reply;
}

// The inner block ends the lock before the reader is called, for the same reason as in
// registered_close_reply.
std::expected<bool, std::string> reduce_motion(const shell::App& app) {
    ReduceMotionReader reader;
    {
        auto& hooks = app.module_state<RouteHooks>();
        std::lock_guard lock(hooks.mutex);
        reader = hooks.reduce_motion;
    }
    // Before a reader is registered the answer is a plain false, not an error, so the snapshot
    // route works without one.
    if (!reader) return false;
    return reader(app);
}

// Only the last path segment is searched for a dot, so a dot in a directory name is not taken for
// an extension: "a.b/file" gives application/octet-stream, while "assets/app.min.js" gives "js"
// and text/javascript. The comparison is case-sensitive, so "HTML" is not recognised.
std::string_view content_type(std::string_view path) {
    auto slash = path.rfind('/');
    auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos) return "application/octet-stream";
    auto ext = name.substr(dot + 1);
    if (ext == "html" || ext == "htm") return "text/html";
    if (ext == "js") return "text/javascript";
    if (ext == "css") return "text/css";
    return "application/octet-stream";
}

// Turns a request path into an embedded asset. An unknown name is answered with index.html and
// status 200, not with a 404; only when index.html itself is absent does the request fail, with
// 500.
Response site_file(const std::string& path) {
    std::string name;
    if (path == "/") {
        name = "index.html";
    } else {
        // Asset names carry no leading slash: "//app.js" becomes "app.js", and a path of slashes
        // alone becomes an empty name.
        auto first = path.find_first_not_of('/');
        name = first == std::string::npos ? std::string() : path.substr(first);
    }
    auto asset = SiteAssets::get(name);
    if (!asset) asset = SiteAssets::get("index.html");
    if (!asset) {
        Response missing(http::status::internal_server_error, 11);
        missing.set(http::field::content_type, "text/plain; charset=UTF-8");
        missing.body() = "管理中心资源缺失";
        return missing;
    }
    Response response(http::status::ok, 11);
    // Taken from the asset that was found, not from the requested path, so the index.html fallback
    // for "/foo.js" is still sent as text/html.
    auto type = content_type(asset->path);
    response.set(http::field::content_type, boost::beast::string_view(type.data(), type.size()));
    // Copied by pointer and length, which keeps zero bytes inside binary assets.
    response.body().assign(reinterpret_cast<const char*>(asset->content.data()), asset->content.size());
    return response;
}

// The current configuration travels with the message, so the client can compare its draft with it
// without a second request.
Json conflict(std::string_view message, const Json& current) {
    return Json{{"message", message}, {"currentConfig", current}};
}

// Looks a member up without inserting it or throwing: a value that is no object, or lacks the
// name, gives the shared static null. The result refers into value, so it must not outlive it.
const Json& member(const Json& value, const char* name) {
    static const Json null;
    if (!value.is_object()) return null;
    auto it = value.find(name);
    return it == value.end() ? null : *it;
}

// A missing member and one of the wrong type both end up as an empty string, so callers have one
// case to handle.
std::string text_or_empty(const Json& value) { return value.is_string() ? value.get<std::string>() : std::string(); }

// Under the configuration lock: read, change, save.
template <class Change>
std::expected<Json, ConfigError> update_config(const shell::App& app, Change change) {
    // The guard lives until the function returns, which puts the read, the change and the save in
    // one critical section. Released earlier, two writers could start from the same configuration
    // and the later save would drop the earlier one.
    auto guard = config_write(app).lock("配置写入锁不可用");
    if (!guard) return std::unexpected(ConfigError(guard.error()));
    // The unlocked variants are used here because this function already holds the lock.
    auto current = read_config_unlocked(app);
    if (!current) return std::unexpected(ConfigError(current.error()));
    // The change receives the configuration by value and returns the whole next one. When it
    // returns an error, such as a conflict, nothing is saved.
    std::expected<Json, ConfigError> next = change(std::move(*current));
    if (!next) return next;
    auto saved = save_config_unlocked(app, std::move(*next));
    if (!saved) return std::unexpected(ConfigError(saved.error()));
    return saved;
}

// Replaces the whole configuration, provided the client edited the latest one. If it read revision
// A and another window has since saved revision B, the body still says A and the answer is a
// conflict carrying B's configuration.
Response replace_config(const shell::App& app, Request& request) {
    auto input = body(request);
    if (!input) return config_error_response(input.error());
    auto saved = update_config(app, [&](Json current) -> std::expected<Json, ConfigError> {
        // Compared inside the lock, so no other save through update_config can come between this
        // check and the write.
        if (!json_equal(member(*input, "revision"), current["revision"]))
            return std::unexpected(ConfigError(ConfigConflict{conflict("设置已更新，请重新读取后保存。", current)}));
        // Empties the parsed body, which nothing reads afterwards.
        return std::move(*input);
    });
    if (!saved) return config_error_response(saved.error());
    return json_response(http::status::ok, *saved);
}

// No revision is compared here, unlike in replace_config: the patch is applied to the
// configuration just read under the lock, and an error from patch_config_value is answered without
// saving.
Response patch_config(const shell::App& app, Request& request) {
    auto input = body(request);
    if (!input) return config_error_response(input.error());
    auto saved = update_config(app, [&](Json current) { return patch_config_value(current, *input); });
    if (!saved) return config_error_response(saved.error());
    return json_response(http::status::ok, *saved);
}

// Saves only the "ai" section. The body is validated before update_config is entered, so a
// malformed one is refused without taking the lock.
Response put_ai_settings(const shell::App& app, Request& request) {
    auto input = body(request);
    if (!input) return config_error_response(input.error());
    auto settings = validate_ai(*input);
    if (!settings) return config_error_response(settings.error());
    auto saved = update_config(app, [&](Json current) -> std::expected<Json, ConfigError> {
        // The client sends back the section it started from, and that is what is compared. A save
        // that touched only other parts of the configuration therefore does not refuse this one.
        // baseRevision only has to be a text.
        if (!json_equal(member(*input, "previous"), member(current, "ai")) ||
            !member(*input, "baseRevision").is_string())
            return std::unexpected(
                ConfigError(ConfigConflict{conflict("AI 设置已在其他窗口更改，当前草稿已保留。", current)}));
        current["ai"] = std::move(*settings);
        return current;
    });
    if (!saved) return config_error_response(saved.error());
    // The client gets the public AI state built from what was saved, not the configuration itself.
    auto state = public_ai_state(app, *saved);
    if (!state) return message_response(http::status::bad_request, state.error());
    return json_response(http::status::ok, *state);
}

// Records in the configuration whether a provider has a key; the key itself is not handled here.
// If the change below ever returned a ConfigConflict, the std::get would throw, so it has to keep
// to plain messages.
RouteResult set_credential_mark(const shell::App& app, const std::string& provider_id, bool configured) {
    auto saved = update_config(app, [&](Json current) -> std::expected<Json, ConfigError> {
        mark_credential_configured(current, provider_id, configured);
        return current;
    });
    // Only the message form reaches here: the change itself never conflicts.
    if (!saved) return std::unexpected(std::get<std::string>(saved.error()));
    return Json{{"ok", true}, {"configured", configured}};
}

// The configuration is read before the key is stored, so an unreadable one fails the request with
// nothing stored.
RouteResult put_credential(const shell::App& app, Request& request) {
    auto input = TRY(body(request));
    std::string provider_id = text_or_empty(member(input, "providerId"));
    std::string key = text_or_empty(member(input, "apiKey"));
    // The key is bound to the address it will be sent to: the saved one when
    // the provider is the one in use, else the provider's default.
    auto config = TRY(read_config(app));
    // Stays empty when the provider is neither the one in use nor in the providers() list;
    // origin_of then receives the empty string.
    std::string base_url;
    // Saved settings that fail validation also take the else branch, so the key is then bound to
    // the provider's default address.
    if (auto settings = validate_ai(member(config, "ai")); settings && (*settings)["providerId"] == provider_id)
        base_url = (*settings)["baseUrl"];
    else
        for (auto& p : providers())
            if (p["id"] == provider_id) base_url = p["defaultBaseUrl"];
    // Stored before it is marked: if storing fails, TRY returns here and the configuration does
    // not claim a key that is not there.
    TRY(store_api_key(app, provider_id, key, origin_of(base_url)));
    // A failed save of the list keeps the stored key: the user typed it, and
    // storing it again once the configuration can be saved marks it.
    return set_credential_mark(app, provider_id, true);
}

// Removes the key first and clears the mark second, so a failed removal leaves the provider marked
// as configured. Without a providerId in the query, the empty string is passed on.
RouteResult delete_credential(const shell::App& app, const Query& query) {
    auto it = query.find("providerId");
    std::string provider_id = it == query.end() ? std::string() : it->second;
    TRY(remove_api_key(app, provider_id));
    return set_credential_mark(app, provider_id, false);
}

// The answer's bytes are written around the snapshot's own text, which is
// the text the revision was hashed from.
Response snapshot_route(const shell::App& app, const Query& query) {
    // Read on every request, even one answered as unchanged, because the preference is not part of
    // the revision the client compares.
    auto motion = reduce_motion(app);
    if (!motion) return message_response(http::status::bad_request, motion.error());
    Json ui{{"reduceMotion", *motion}};
    auto since = query.find("since");
    // Moves ui into the answer, so it can run once per request; both places that call it return at
    // once.
    auto unchanged = [&](const std::string& revision) {
        return json_response(http::status::ok, Json{{"unchanged", true},
                                                    {"revision", revision},
                                                    {"syncedAt", rfc3339_now()},
                                                    {"uiPreferences", std::move(ui)}});
    };
    // The cheap path: when the revision already known matches the client's, the snapshot text is
    // not read at all.
    if (since != query.end())
        if (auto known = known_snapshot_revision(app); known && *known == since->second) return unchanged(*known);
    auto snapshot = read_snapshot_text(app);
    if (!snapshot) return message_response(http::status::bad_request, snapshot.error());
    // Second comparison, for when no revision was known or the known one differed: the text just
    // read can still match what the client holds.
    if (since != query.end() && since->second == snapshot->revision) return unchanged(snapshot->revision);
    // json_response supplies the status and headers; its placeholder body is thrown away below.
    Response response = json_response(http::status::ok, Json::object());
    std::string& body = response.body();
    body.clear();
    // The 200 covers everything besides the projects: 54 characters of fixed text, at most 22 for
    // ui ({"reduceMotion":false}), which leaves 124 for the quoted revision and time. A longer
    // text would only cost a reallocation.
    body.reserve(snapshot->projects.size() + 200);
    body += "{\"projects\":";
    body += snapshot->projects;
    body += ",\"revision\":";
    // Going through Json adds the quotes and any escaping that the hand-built text needs.
    body += Json(snapshot->revision).dump();
    body += ",\"syncedAt\":";
    body += Json(rfc3339_now()).dump();
    body += ",\"uiPreferences\":";
    body += ui.dump();
    body += '}';
    return response;
}

// The record's own field order, which a Json value would sort.
Response surface_material_route(shell::App& app) {
    auto material = surface_material::snapshot(app, std::nullopt);
    if (!material) return message_response(http::status::bad_request, material.error());
    Response response = json_response(http::status::ok, Json::object());
    response.body() = shell::Payload(*material).dump();
    return response;
}

RouteResult ai_test(const shell::App& app) {
    auto config = TRY(read_config(app));
    auto answer = TRY(call_ai(app, member(config, "ai"), "只返回 JSON。", R"(返回 {"ok":true,"message":"连接成功"})", 100));
    // Compared with a JSON true, so a missing "ok", the text "true" or the number 1 all fail the
    // test even though the provider answered.
    if (member(answer, "ok") != Json(true)) return std::unexpected(std::string("模型已响应，但未通过格式测试"));
    return answer;
}

// Parses the body and passes it to run; a body that cannot be parsed returns its error and run is
// not called. The parsed value lasts only for the call, so run must not keep a reference to it.
template <class Run>
RouteResult with_body(Request& request, Run run) {
    return run(TRY(body(request)));
}

// Only the type of owner is checked here; which texts are acceptable is left to
// claim_transient_surface.
RouteResult claim_transient(shell::App& app, Request& request) {
    auto input = TRY(body(request));
    const Json& owner = member(input, "owner");
    if (!owner.is_string()) return std::unexpected(std::string("菜单标识无效"));
    TRY(preferences::claim_transient_surface(app, owner.get<std::string>()));
    return Json{{"ok", true}};
}

// The management window's answer to its close request.
RouteResult close_reply(shell::App& app, Request& request) {
    auto input = TRY(body(request));
    const Json& label = member(input, "windowLabel");
    if (!label.is_string()) return std::unexpected(std::string("关闭窗口标识不正确"));
    const Json& request_id = member(input, "requestId");
    if (!request_id.is_string()) return std::unexpected(std::string("关闭请求标识不正确"));
    const Json& allow = member(input, "allowClose");
    // Only a real JSON boolean counts, so a text such as "false" is refused and not read as
    // consent to close.
    if (!allow.is_boolean()) return std::unexpected(std::string("关闭回应格式不正确"));
    // Empty until register_close_reply has run, in which case the client is told the protection is
    // unavailable.
    auto reply = registered_close_reply(app);
    if (!reply) return std::unexpected(std::string("管理窗口关闭保护暂不可用"));
    TRY(reply(app, label.get<std::string>(), request_id.get<std::string>(), allow.get<bool>()));
    return Json{{"ok", true}};
}

// Takes a route that ai_route has already matched. The test route does not read the request body;
// the others need a parsable one.
RouteResult ai_api(const shell::App& app, AiRoute route, Request& request) {
    switch (route) {
    case AiRoute::test:
        return ai_test(app);
    case AiRoute::analyze:
        // The section name selects both the prompt and where run_project_ai stores its record.
        return with_body(request, [&](const Json& b) { return run_project_ai(app, b, "analyses"); });
    case AiRoute::classify:
        return with_body(request, [&](const Json& b) { return run_project_ai(app, b, "classifications"); });
    case AiRoute::period_review:
        return with_body(request, [&](const Json& b) { return run_period_review_ai(app, b); });
    case AiRoute::annual_analysis:
        return with_body(request, [&](const Json& b) { return run_annual_ai(app, b); });
    }
    // Reached only by a route value outside the cases above.
    return std::unexpected(std::string(NOT_FOUND));
}

// Handles the routes whose failure is a plain message; those that build their own Response are
// taken earlier, in handle_request. A known path with the wrong method ends like an unknown path,
// so PUT /api/health answers 404, not 405.
RouteResult api(shell::App& app, http::verb method, const std::string& path, Request& request, const Query& query) {
    if (method == http::verb::get) {
        if (path == "/api/health") return Json{{"ok", true}, {"service", "quorvan-vael"}};
        if (path == "/api/config") return read_config(app);
        if (path == "/api/ai/results") return results_with_freshness(app);
        if (path == "/api/ai/providers") {
            auto config = read_config(app);
            if (!config) return config;
            return public_ai_state(app, *config);
        }
    } else if (method == http::verb::post) {
        // An empty result means the path is no AI route, and the fixed paths below are tried.
        if (auto route = ai_route(method, path)) return ai_api(app, *route, request);
        if (path == "/api/ui/claim-transient") return claim_transient(app, request);
        if (path == "/api/management/close-reply") return close_reply(app, request);
    } else if (method == http::verb::put) {
        if (path == "/api/ai/credential") return put_credential(app, request);
    } else if (method == http::verb::delete_) {
        if (path == "/api/ai/credential") return delete_credential(app, query);
    }
    return std::unexpected(std::string(NOT_FOUND));
}

// Errors carry no code, only text, so the status is derived by comparing the whole message;
// whatever is not listed becomes 400.
http::status status_of(const std::string& message) {
    if (message == NOT_FOUND) return http::status::not_found;
    if (message == AI_BUSY) return http::status::too_many_requests;
    return http::status::bad_request;
}

} // namespace

// A later registration replaces the earlier one, and an empty reply returns close_reply to its
// unavailable answer.
void register_close_reply(const shell::App& app, CloseReply reply) {
    auto& hooks = app.module_state<RouteHooks>();
    std::lock_guard lock(hooks.mutex);
    hooks.close_reply = std::move(reply);
}

// The reader is called for each snapshot request, on whichever thread handles it, so it must
// tolerate that.
void register_reduce_motion(const shell::App& app, ReduceMotionReader reader) {
    auto& hooks = app.module_state<RouteHooks>();
    std::lock_guard lock(hooks.mutex);
    hooks.reduce_motion = std::move(reader);
}

Response handle_request(shell::App& app, Request& request) {
    // Tested before the path is looked at, so site files get the 503 during an installation as
    // well as the API.
    if (storage::update_installing(app).load())
        return message_response(http::status::service_unavailable, "正在安装更新，请稍候。");
    auto target = parse_request_target(request.target());
    if (!target) return message_response(http::status::bad_request, "请求地址无效");
    // The trailing slash matters: "/api" and "/apix" are treated as site paths, and only what
    // starts with "/api/" goes on.
    if (!(target->path.size() >= 5 && target->path.starts_with("/api/"))) return site_file(target->path);

    auto method = request.method();
    const std::string& path = target->path;
    // The three configuration writes are kept out of api() because a conflict must carry the
    // current configuration, and a RouteResult error can hold only a message.
    if (path == "/api/config" && method == http::verb::put) return replace_config(app, request);
    if (path == "/api/config" && method == http::verb::patch) return patch_config(app, request);
    if (path == "/api/ai/settings" && method == http::verb::put) return put_ai_settings(app, request);

    auto query = url::parse_form(target->query);
    if (path == "/api/snapshot" && method == http::verb::get) return snapshot_route(app, query);
    if (path == "/api/ui/surface-material" && method == http::verb::get) return surface_material_route(app);
    auto result = api(app, method, path, request, query);
    if (!result) return message_response(status_of(result.error()), result.error());
    return json_response(http::status::ok, *result);
}

// One counter object per app: start hands this same instance to serve, so other holders of the app
// see the server's own.
AdmittedRequests& admitted_requests(const shell::App& app) { return app.module_state<AdmittedRequests>(); }

// Returns the address of the running server with a trailing slash. The configuration is read
// first, and only for its error: if it cannot be read, no server is started. The handler keeps a
// reference to app, which therefore has to outlive the server.
std::expected<std::string, std::string> start(shell::App& app) {
    TRY(read_config(app));
    auto port =
        TRY(serve([&app](Request& request) { return handle_request(app, request); }, admitted_requests(app)));
    std::string address = "127.0.0.1:" + std::to_string(port);
    std::cerr << "管理中心本地服务：http://" << address << "/" << std::endl;
    return "http://" + address + "/";
}

} // namespace panorama
