// The management server's request cost as a page sees it: GET /api/health,
// GET /api/snapshot (200 projects, 5,000 tasks) and GET /api/ai/results (10
// and 1,000 stored results) on one keep-alive connection against a new
// connection per request; and the snapshot answer built in process, the
// earlier way (rows into JSON values, hashed and then written again) beside
// the present one (rows written as text once); the same for the AI results
// answer. Reports p50 and p99.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <unordered_map>
#include <optional>

#include <benchmark/benchmark.h>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "panorama/server.h"
#include "panorama/panorama.h"
#include "storage/storage.h"
#include "support/fake_app.h"

namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;

// The data and server that all benchmarks here share: a database of 200 projects with 25 tasks
// each, served on `port`.
struct Site {
    test_support::TempDir dir;
    test_support::FakeApp* app = nullptr;
    std::uint16_t port = 0;

    Site() {
        app = new test_support::FakeApp(); // outlives the server threads
        app->set_test_data_dir(dir.path());
        if (!storage::ensure_current_database(*app)) std::abort();
        auto db = storage::open_current_database(*app);
        // One transaction holds all 5,200 inserts, so they are committed together instead of one
        // by one, which keeps the setup short.
        if (!db || !db->exec("BEGIN")) std::abort();
        auto project = db->prepare("INSERT INTO components (id, kind, title, display_order) VALUES (?1, 'project', ?2, ?3)");
        auto task = db->prepare(
            "INSERT INTO tasks (id, component_id, content, sort_order, description, notes) VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
        for (int p = 0; p < 200; ++p) {
            std::string id = "project-" + std::to_string(p);
            // The two statements are prepared once and reused; SQLite refuses new bindings on a
            // statement that has run until it is reset.
            project->reset();
            // The project's row goes in before its tasks, which name it in component_id.
            if (!project->bind_all(id, "项目 " + std::to_string(p), p) || !project->run()) std::abort();
            for (int t = 0; t < 25; ++t) {
                task->reset();
                if (!task->bind_all(id + "-task-" + std::to_string(t), id, "任务内容 " + std::to_string(t), t,
                                    "任务说明，写得稍长一些，像真实的描述那样。", "备注") ||
                    !task->run())
                    std::abort();
            }
        }
        // Committed before the server starts, so the first request already finds every row.
        if (!db->exec("COMMIT")) std::abort();
        // The handler keeps `this`, so the Site must live as long as the server does; site() never
        // deletes it.
        auto started = panorama::serve([this](panorama::Request& r) { return panorama::handle_request(*app, r); },
                                       panorama::admitted_requests(*app));
        if (!started) std::abort();
        port = *started;
    }
};

Site& site() {
    static Site* s = new Site;
    return *s;
}

// A blocking client for one connection, with one request under way at a time. Constructing it
// connects, and destroying it closes the socket, which is how get() below chooses between
// keep-alive and a new connection.
class Client {
public:
    explicit Client(std::uint16_t port) : socket_(io_) {
        socket_.connect({asio::ip::make_address_v4("127.0.0.1"), port});
        // Turns off Nagle's algorithm, so a small request is sent at once and no such delay enters
        // the timings.
        socket_.set_option(asio::ip::tcp::no_delay(true));
    }
    std::size_t get(const std::string& request) {
        asio::write(socket_, asio::buffer(request));
        http::response_parser<http::string_body> parser;
        // Beast limits a response body by default and reports an error beyond that; a large
        // snapshot or results answer must not be cut off by it.
        parser.body_limit(std::numeric_limits<std::uint64_t>::max());
        // `buffer_` is a member because a read may take in more than one message's bytes, and the
        // next call must find what was left over.
        http::read(socket_, buffer_, parser);
        if (parser.get().result() != http::status::ok) std::abort();
        return parser.get().body().size();
    }

private:
    asio::io_context io_;
    asio::ip::tcp::socket socket_;
    boost::beast::flat_buffer buffer_;
};

// Times whole requests over HTTP. With keep_alive the client made in the first iteration serves
// all the rest, so only the first sample includes a connect; without it each sample includes
// connecting and closing.
void get(benchmark::State& state, const std::string& target, bool keep_alive) {
    auto port = site().port;
    std::string host = "127.0.0.1:" + std::to_string(port);
    std::string request = "GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\n" +
                          std::string(panorama::SECRET_HEADER) + ": " + std::string(panorama::launch_secret()) +
                          "\r\n" + (keep_alive ? "" : "Connection: close\r\n") + "\r\n";
    std::vector<double> micros;
    std::optional<Client> client;
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        if (!client) client.emplace(port);
        bytes = client->get(request);
        // Done before the sample is taken, so the cost of closing counts towards the
        // new-connection figures.
        if (!keep_alive) client.reset();
        micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(micros.begin(), micros.end());
    // Indexes into the sorted samples: 5,000 requests give 2,500 for p50 and 4,950 for p99. At
    // least one iteration is needed, or there is no element to read.
    state.counters["p50_us"] = micros[micros.size() / 2];
    state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
    state.counters["answer_bytes"] = static_cast<double>(bytes);
}

// The in-process counterpart of get(), with the same counters, so the two can be read side by
// side. `work` returns a size, which becomes answer_bytes; for the unchanged polls that is only
// the length of the revision.
void timed(benchmark::State& state, const std::function<std::size_t()>& work) {
    std::vector<double> micros;
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        bytes = work();
        micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(micros.begin(), micros.end());
    state.counters["p50_us"] = micros[micros.size() / 2];
    state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
    state.counters["answer_bytes"] = static_cast<double>(bytes);
}

// The stored results: `count` analyses spread over the 200 projects and
// five years, each with a current input hash.
void store_results(int count) {
    auto path = panorama::results_path(*site().app);
    if (!path) std::abort();
    nlohmann::json analyses = nlohmann::json::object();
    for (int i = 0; i < count; ++i) {
        std::string id = "project-" + std::to_string(i % 200);
        // The year moves on after each round of 200 projects, so no key repeats: record 199 is
        // project-199 in 2026, record 200 is project-0 in 2027, and record 999 is project-199 in
        // 2030.
        int year = 2026 + i / 200;
        analyses[id + ":" + std::to_string(year)] = {
            {"projectId", id}, {"year", year}, {"summary", "概括"}, {"inputHash", "0"}};
    }
    // Replaces whatever an earlier benchmark stored, so each one starts with its own count. The
    // temporary stream closes at the end of this statement, so the file is written out before
    // anything reads it.
    std::ofstream(*path, std::ios::trunc)
        << nlohmann::json{{"analyses", analyses}, {"classifications", nlohmann::json::object()}}.dump();
}

void results(benchmark::State& state, int count) {
    store_results(count);
    get(state, "/api/ai/results", true);
}

// The results answer's earlier body: every record's input built again from
// the configuration and the snapshot, serialised and hashed on each call.
nlohmann::json results_answer_before() {
    auto& app = *site().app;
    auto path = panorama::results_path(app);
    if (!path) std::abort();
    auto results = panorama::read_json_file(*path, panorama::RESULTS_DEFAULT_TEXT);
    auto config = panorama::read_config(app);
    auto snapshot = panorama::read_snapshot(app);
    if (!results || !config || !snapshot) std::abort();
    std::uint64_t issues = 0;
    // A section of the wrong type counts as an issue, while a missing one does not; both become an
    // empty object, so the loop below can go through every section. The count has to come before
    // the replacement.
    for (const char* section : panorama::RESULT_SECTIONS) {
        auto it = results->find(section);
        if (it != results->end() && !it->is_object()) ++issues;
        if (it == results->end() || !it->is_object()) (*results)[section] = nlohmann::json::object();
    }
    (*results)["formatIssueCount"] = issues;
    nlohmann::json freshness = nlohmann::json::object();
    for (const char* section : panorama::RESULT_SECTIONS) {
        nlohmann::json flags = nlohmann::json::object();
        for (auto& [key, record] : (*results)[section].items()) {
            std::string_view name = section;
            std::int64_t year = record.value("year", 0);
            // Annual analyses depend on the year alone; records of the other sections also need
            // their project's id to build the input.
            auto input = name == "annualAnalyses"
                             ? panorama::annual_ai_input(*config, *snapshot, year)
                             : panorama::project_ai_input(*config, *snapshot, record.value("projectId", ""), year);
            // True marks a record as out of date: its input can no longer be built, or the input's
            // hash differs from the one stored with it.
            flags[key] = !input || record.value("inputHash", "") != panorama::sha(*input);
        }
        freshness[section] = std::move(flags);
    }
    (*results)["freshness"] = std::move(freshness);
    return std::move(*results);
}

// In process, the earlier way against the present one; both answer the same
// document.
void results_built_before(benchmark::State& state, int count) {
    store_results(count);
    timed(state, [] { return results_answer_before().dump().size(); });
}
void results_built_now(benchmark::State& state, int count) {
    store_results(count);
    // Checked once before the timing: the two ways must give equal JSON values, or comparing their
    // speed would mean nothing.
    auto now = panorama::results_with_freshness(*site().app);
    if (!now || *now != results_answer_before()) std::abort();
    timed(state, [] { return panorama::results_with_freshness(*site().app)->dump().size(); });
}

// The snapshot route's earlier body: every row into a JSON value, the
// projects hashed through one serialisation and answered through another.
std::string snapshot_answer_before() {
    using storage::sqlite::ColumnType;
    using storage::sqlite::Statement;
    auto db = storage::open_current_database(*site().app);
    if (!db) std::abort();
    // Any column that doesn't hold text, such as the NULL of a date not set, becomes a JSON null.
    auto text = [](const Statement& row, int c) -> nlohmann::json {
        if (row.column_type(c) != ColumnType::text) return nullptr;
        return row.column_text(c);
    };
    nlohmann::json projects = nlohmann::json::array();
    // `closed_at IS NOT NULL` is 0 for open projects and 1 for closed ones, so the open ones come
    // first.
    auto s = db->prepare("SELECT id,title,start_date,due_date,closed_at,created_at,updated_at FROM components WHERE "
                         "kind='project' ORDER BY (closed_at IS NOT NULL),display_order,created_at");
    if (!s) std::abort();
    while (s->step().value_or(false))
        projects.push_back({{"id", text(*s, 0)}, {"title", text(*s, 1)}, {"startDate", text(*s, 2)},
                            {"dueDate", text(*s, 3)}, {"closedAt", text(*s, 4)}, {"createdAt", text(*s, 5)},
                            {"updatedAt", text(*s, 6)}, {"tasks", nlohmann::json::array()}});
    std::unordered_map<std::string, nlohmann::json> tasks;
    s = db->prepare("SELECT t.id,t.component_id,t.content,t.sort_order,t.completed_at,t.created_at,t.updated_at,"
                    "t.description,t.notes FROM tasks t JOIN components c ON c.id=t.component_id WHERE "
                    "c.kind='project' ORDER BY t.component_id,t.sort_order,t.created_at");
    if (!s) std::abort();
    while (s->step().value_or(false)) {
        // try_emplace makes the list at a project's first task and leaves it alone afterwards, so
        // rows add up in sort order. The join drops tasks with a NULL component_id, for which
        // get<std::string> would throw.
        auto [list, _] = tasks.try_emplace(text(*s, 1).get<std::string>(), nlohmann::json::array());
        list->second.push_back({{"id", text(*s, 0)}, {"componentId", text(*s, 1)}, {"content", text(*s, 2)},
                                {"sortOrder", s->column_int64(3)}, {"completedAt", text(*s, 4)},
                                {"createdAt", text(*s, 5)}, {"updatedAt", text(*s, 6)}, {"description", text(*s, 7)},
                                {"notes", text(*s, 8)}});
    }
    // Tasks are matched by id because the two queries sort differently. A project without tasks
    // keeps the empty array it was given above.
    for (auto& project : projects)
        if (auto found = tasks.find(project["id"].get<std::string>()); found != tasks.end())
            project["tasks"] = std::move(found->second);
    // Hashed before the answer is built, since the next statement moves `projects` away. The tasks
    // must already be in place, so that a changed task changes the revision too.
    std::string revision = panorama::sha(projects);
    nlohmann::json answer = {{"projects", std::move(projects)},
                             {"revision", revision},
                             {"syncedAt", panorama::rfc3339_now()},
                             {"uiPreferences", {{"reduceMotion", false}}}};
    // The replace handler puts U+FFFD in place of invalid UTF-8, where the default one would
    // throw.
    return answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// `projects` is already JSON text, so it is joined in as it stands, without parsing or escaping.
std::string snapshot_answer_now() {
    auto text = panorama::read_snapshot_text(*site().app);
    if (!text) std::abort();
    return "{\"projects\":" + text->projects + ",\"revision\":\"" + text->revision + "\",\"syncedAt\":\"" +
           panorama::rfc3339_now() + "\",\"uiPreferences\":{\"reduceMotion\":false}}";
}

void snapshot_built_before(benchmark::State& state) {
    // Both ways answer the same document.
    auto before = nlohmann::json::parse(snapshot_answer_before());
    auto now = nlohmann::json::parse(snapshot_answer_now());
    // Only these two members are compared, because syncedAt is the time of each call. Equal
    // revisions also show that both ways hash to the same value, so a client's `since` means the
    // same to either.
    if (before["projects"] != now["projects"] || before["revision"] != now["revision"]) std::abort();
    timed(state, [] { return snapshot_answer_before().size(); });
}
void snapshot_built_now(benchmark::State& state) {
    timed(state, [] { return snapshot_answer_now().size(); });
}
// A poll whose `since` is current: before, the whole snapshot was read and
// hashed to learn the revision; now the data version tells.
void unchanged_poll_before(benchmark::State& state) {
    timed(state, [] { return panorama::read_snapshot_text(*site().app)->revision.size(); });
}
void unchanged_poll_now(benchmark::State& state) {
    // Reads the snapshot once, outside the timing, because the loop below uses the known revision
    // without checking that there is one.
    if (!panorama::read_snapshot_text(*site().app)) std::abort();
    timed(state, [] { return panorama::known_snapshot_revision(*site().app)->size(); });
}

// Takes the revision before the loop and sends it with every request. These benchmarks write only
// the results file once the site is set up, so the revision stays current throughout. Unlike
// unchanged_poll_now, this includes the HTTP round trip.
void snapshot_since_current(benchmark::State& state) {
    auto revision = panorama::read_snapshot_text(*site().app)->revision;
    get(state, "/api/snapshot?since=" + revision, true);
}

// A fixed iteration count makes the library call each function once, without trial runs to find a
// count, so the setup before the loop isn't repeated.
BENCHMARK(snapshot_built_before)->Iterations(200)->UseRealTime();
BENCHMARK(snapshot_built_now)->Iterations(200)->UseRealTime();
BENCHMARK(unchanged_poll_before)->Iterations(200)->UseRealTime();
BENCHMARK(unchanged_poll_now)->Iterations(2000)->UseRealTime();
BENCHMARK(snapshot_since_current)->Iterations(2000)->UseRealTime();
BENCHMARK_CAPTURE(results, ten, 10)->Iterations(300)->UseRealTime();
// With 30 samples the p99 index is 30 * 99 / 100 = 29, the last one, so p99 here is simply the
// slowest request.
BENCHMARK_CAPTURE(results, thousand, 1000)->Iterations(30)->UseRealTime();
BENCHMARK_CAPTURE(results_built_before, ten, 10)->Iterations(300)->UseRealTime();
BENCHMARK_CAPTURE(results_built_now, ten, 10)->Iterations(300)->UseRealTime();
BENCHMARK_CAPTURE(results_built_before, thousand, 1000)->Iterations(30)->UseRealTime();
BENCHMARK_CAPTURE(results_built_now, thousand, 1000)->Iterations(30)->UseRealTime();
// Real time matters for these, because the server works on other threads and the CPU time of the
// benchmark's own thread would leave that work out.
BENCHMARK_CAPTURE(get, health_keep_alive, "/api/health", true)->Iterations(5000)->UseRealTime();
BENCHMARK_CAPTURE(get, health_new_connection, "/api/health", false)->Iterations(5000)->UseRealTime();
BENCHMARK_CAPTURE(get, snapshot_keep_alive, "/api/snapshot", true)->Iterations(300)->UseRealTime();
BENCHMARK_CAPTURE(get, snapshot_new_connection, "/api/snapshot", false)->Iterations(300)->UseRealTime();

} // namespace
