// The check and the download through the real command table, against a
// loopback HTTPS server that answers for the release host: what the feed
// offers, which addresses are refused, the size limit, cancelling, the
// signature, and the progress the settings windows see.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio.hpp>
#include <sodium.h>

#include "app/dispatch.h"
#include "app/reply.h"
#include "app_update/download.h"
#include "app_update/package.h"
#include "app_update/status.h"
#include "app_update/updater.h"
#include "context/build_settings.h"
#include "support/fake_app.h"
#include "support/https_server.h"
#include "support/minisign_signer.h"
#include "support/update_package.h"

namespace {

using namespace app_update;
using nlohmann::json;
using test_support::https::Body;
using test_support::https::Reply;
using test_support::https::Server;
using ::testing::StartsWith;
using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The update commands are called under this window label. The same download call from "main" is
// refused, as DownloadBeforeAnyCheckIsRefused shows.
constexpr const char* SETTINGS = "vael-detail-settings-1";
// Host, path and version come from the build, so address and version rules are tested on the
// values the program uses. The transport's connect_to entry is what leads connections for this
// host to the loopback server.
const std::string HOST(context::build::UPDATE_HOST);
const std::string FEED(context::build::UPDATE_ENDPOINT_PATH);
const std::string RUNNING(context::build::VERSION);
// Has to stay above RUNNING: once the build's version reaches it, checks that expect "available"
// would answer "current".
const std::string NEWER = "0.3.0"; // the release after every pre-release of it
const std::string PACKAGE_URL = "https://" + HOST + "/p.tar.gz";

// The flat form of the feed, with url and signature at the top level. The form with a "platforms"
// object is written out in the test that needs it.
std::string manifest(const std::string& version, const std::string& url, const std::string& signature,
                     const json& notes = "新功能") {
    return json{{"version", version}, {"notes", notes}, {"pub_date", "2026-12-01T08:00:00Z"},
                {"url", url}, {"signature", signature}}
        .dump();
}

Bytes random_bytes(std::size_t size) {
    Bytes out(size);
    randombytes_buf(out.data(), out.size());
    return out;
}

// A view, not a copy: it is valid only while the vector lives and keeps its size.
std::string_view text_of(const Bytes& bytes) { return {reinterpret_cast<const char*>(bytes.data()), bytes.size()}; }

class UpdateDownload : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and test name keep test processes that run side by side apart. Leftovers
        // of an earlier run with the same name are removed first.
        folder = std::filesystem::temp_directory_path() /
                 ("update-download-" + std::to_string(::getpid()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        // Created before the service below, which needs the server's port mapping and CA file. The
        // callback runs while the test thread is pumping, so route must not assume it is on the
        // main thread.
        server = std::make_unique<Server>(folder, [this](const std::string& path) { return route(path); },
                                          std::vector<std::string>{HOST});
        fresh_state();
        app.manage(std::make_shared<UpdaterService>(
            UpdaterService{signer.key(), Transport{{server->connect_to(HOST)}, server->ca_file()}}));
        app.add_window(SETTINGS);
    }
    // The server goes first, as it was given this folder and calls back into the fixture.
    void TearDown() override {
        server.reset();
        std::filesystem::remove_all(folder);
    }

    // Starts over with an idle state while the server and the updater service stay. Draining comes
    // before clearing: publications still queued would otherwise turn up later among the events of
    // the next case.
    void fresh_state() {
        app.manage(std::make_shared<UpdateState>());
        app.drain_main();
        app.clear_events();
    }
    // The handlers run under the lock, so they should only describe a reply. Slow sending belongs
    // in Reply::stream, which is used after route has returned; a pause in the handler itself
    // would block the next serve_feed or serve_package. A path with no handler set gets a 404.
    Reply route(const std::string& path) {
        std::lock_guard lock(mutex);
        if (path == FEED && feed) return feed();
        if (path == "/p.tar.gz" && package) return package();
        return Reply{404, {}, "not here"};
    }
    void serve_feed(std::string body) {
        std::lock_guard lock(mutex);
        feed = [body] { return Reply{200, {"Content-Type: application/json"}, body}; };
    }
    // For replies that are more than a fixed JSON body: other status codes, a closed connection or
    // a stream that stalls. The function is called anew for each request.
    void serve_feed(std::function<Reply()> reply) {
        std::lock_guard lock(mutex);
        feed = std::move(reply);
    }
    void serve_package(std::function<Reply()> reply) {
        std::lock_guard lock(mutex);
        package = std::move(reply);
    }
    // A release of `bytes` with their signature, paced so the transfer
    // takes a while when `pause` is given.
    void offer(const Bytes& bytes, std::string signature, std::chrono::milliseconds pause = 0ms,
               const std::string& version = NEWER) {
        serve_feed(manifest(version, PACKAGE_URL, std::move(signature)));
        // The handler outlives this call, so it needs bytes of its own. Sharing them spares a copy
        // of the package for each request.
        auto shared = std::make_shared<const Bytes>(bytes);
        serve_package([shared, pause] {
            Reply reply;
            reply.length = shared->size();
            reply.stream = [shared, pause](Body& body) {
                // Pieces of 32 KiB, where substr shortens the last one: 70,000 bytes go out as
                // 32,768, 32,768 and 4,464.
                for (std::size_t at = 0; at < shared->size(); at += 32 * 1024) {
                    // A false from write or pause ends the stream early, so a cancelled download
                    // does not leave the server sending the rest.
                    if (!body.write(text_of(*shared).substr(at, 32 * 1024))) return;
                    if (pause > 0ms && !body.pause(pause)) return;
                }
            };
            return reply;
        });
    }

    // The page's call from the settings window: null, or "error: <text>".
    json call(const std::string& command, std::chrono::milliseconds timeout = 10s, const char* window = SETTINGS) {
        auto reply = std::make_shared<app_test::Reply>();
        EXPECT_TRUE(run::dispatch_command(app, app_test::request(command, json::object(), reply, window)));
        // The answer may need work queued for the main thread, so the test pumps that queue while
        // it waits instead of sleeping.
        EXPECT_TRUE(app.pump_until([&] { return reply->answered(); }, timeout)) << command;
        // After a timeout there is no value to read. This text matches no expected answer, so the
        // caller's comparison fails too.
        if (!reply->answered()) return "no answer";
        return reply->ok ? reply->value : json("error: " + reply->value.get<std::string>());
    }
    json status() { return call("app_update_status"); }
    // Looks into the state itself, because a status tells only that a package is ready, not its
    // bytes. The result is null while none is held.
    Package held() {
        return app.try_state<UpdateState>()->with("damaged", [](Inner& inner) { return inner.package; }).value();
    }
    // Publications pass through the main thread's queue, so it is drained before the events are
    // read. The list covers the time since the last clear_events.
    std::vector<json> published() {
        app.drain_main();
        std::vector<json> out;
        for (auto& e : app.events_named("app-update-state")) out.push_back(e.payload);
        return out;
    }

    std::filesystem::path folder;
    test_support::MinisignSigner signer{7};
    // Guards feed and package, which a test replaces while the server may be calling route.
    std::mutex mutex;
    std::function<Reply()> feed, package;
    // Declared after the mutex and the handlers that route uses, so it is destroyed before them
    // even if TearDown did not run.
    std::unique_ptr<Server> server;
    test_support::FakeApp app;
};

TEST_F(UpdateDownload, CheckTable) {
    struct Row {
        std::string version;
        std::string url;
        json answer;
        std::string phase;
    };
    const std::string refused = "error: " + std::string(ADDRESS_REFUSED);
    // An address passes only with https, the release host, no user part, and either no port or
    // 443. A refused address or version ends in the "error" phase even though the feed itself was
    // read. A version equal to or below the running one is "current" and not an error.
    const Row rows[] = {
        {RUNNING, PACKAGE_URL, nullptr, "current"},
        {"0.2.9", PACKAGE_URL, nullptr, "current"},
        {RUNNING + "+build.2", PACKAGE_URL, nullptr, "available"}, // build metadata breaks the tie
        {NEWER, PACKAGE_URL, nullptr, "available"},
        {NEWER, "https://" + HOST + ":443/p.tar.gz", nullptr, "available"},
        {NEWER, "http://" + HOST + "/p.tar.gz", refused, "error"},
        {NEWER, "https://downloads.example.org/p.tar.gz", refused, "error"},
        {NEWER, "https://user@" + HOST + "/p.tar.gz", refused, "error"},
        {NEWER, "https://user:secret@" + HOST + "/p.tar.gz", refused, "error"},
        {NEWER, "https://" + HOST + ":8443/p.tar.gz", refused, "error"},
        {"v1.2.3", PACKAGE_URL, "error: " + std::string(VERSION_INVALID), "error"},
    };
    // regex_match needs the whole text to fit, so a time with seconds or a zone suffix would fail.
    const std::regex minute(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2})");
    for (const auto& row : rows) {
        SCOPED_TRACE(row.version + " " + row.url);
        fresh_state();
        // A check does not judge the signature. That happens in the download, as
        // PackagesThatAreNotOursAreNeverHeld shows with one that cannot be read.
        serve_feed(manifest(row.version, row.url, "c2ln"));
        // One server records the requests of all rows, so the count taken here marks where this
        // row's requests start.
        std::size_t before = server->requests().size();
        EXPECT_EQ(call("app_update_check"), row.answer);
        auto now = status();
        EXPECT_EQ(now["phase"], row.phase);
        if (row.phase == "current") {
            EXPECT_EQ(now["message"], "当前已是最新版。");
            // A check that ended well records its time. The refused rows below expect lastChecked
            // to stay null.
            EXPECT_TRUE(std::regex_match(now["lastChecked"].get<std::string>(), minute)) << now["lastChecked"];
            EXPECT_EQ(now["version"], nullptr);
        } else if (row.phase == "available") {
            EXPECT_EQ(now["message"], "发现新版本，可查看说明后下载。");
            EXPECT_EQ(now["version"], row.version);
            EXPECT_EQ(now["notes"], "新功能");
        } else {
            // The status carries the same text as the command's answer, without the prefix that
            // call() adds.
            EXPECT_EQ("error: " + now["message"].get<std::string>(), row.answer);
            EXPECT_EQ(now["lastChecked"], nullptr);
        }
        // Only the feed was asked: nothing is downloaded by a check.
        auto paths = server->paths();
        // The slice from "before" on must be exactly one request, to the feed.
        EXPECT_EQ(std::vector<std::string>(paths.begin() + long(before), paths.end()), std::vector<std::string>{FEED});
    }
}

TEST_F(UpdateDownload, ThePlatformEntryOfThisBuildIsTheOneUsed) {
    // The darwin entry points to a foreign host, so choosing it by mistake would end in a refused
    // address rather than pass unnoticed.
    serve_feed(json{{"version", NEWER},
                    {"platforms",
                     {{"darwin-aarch64", {{"url", "https://elsewhere.example/x"}, {"signature", "x"}}},
                      {"linux-x86_64", {{"url", PACKAGE_URL}, {"signature", "c2ln"}}}}}}
                   .dump());
    EXPECT_EQ(call("app_update_check"), nullptr);
    // This feed has no notes, which the status shows as null.
    EXPECT_EQ(status()["notes"], nullptr);
    // The chosen address is not checked through the status but read from the stored release.
    auto release = app.try_state<UpdateState>()->with("damaged", [](Inner& inner) { return inner.update; }).value();
    ASSERT_TRUE(release);
    EXPECT_EQ(release->url, PACKAGE_URL);

    // With entries for other platforms only, the check fails and names the missing platform; it
    // does not fall back to an entry that exists.
    serve_feed(json{{"version", NEWER}, {"platforms", {{"darwin-aarch64", {{"url", PACKAGE_URL}, {"signature", "x"}}}}}}
                   .dump());
    EXPECT_EQ(call("app_update_check"),
              "error: " + std::string(CHECK_FAILED) + "更新信息没有提供 linux-x86_64 的安装包");
}

TEST_F(UpdateDownload, AFailedCheckKeepsTheReleaseKnownBefore) {
    serve_feed(manifest(NEWER, PACKAGE_URL, "c2ln"));
    ASSERT_EQ(call("app_update_check"), nullptr);
    // Kept to show that the failures below leave the time of the last good check alone.
    const auto checked = status()["lastChecked"];

    struct Row {
        const char* what;
        Reply reply;
        std::string service_text;
    };
    Reply hang_up;
    hang_up.hang_up = true;
    // Each row fails at a different stage: the connection, the status code, a redirect, the JSON
    // syntax and a required field. All of them share the CHECK_FAILED prefix, followed by the
    // reason given here.
    const Row rows[] = {
        {"no answer at all", hang_up, "服务器没有回应"},
        {"not found", Reply{404, {}, "gone"}, "更新服务器返回了 HTTP 404"},
        {"a redirect", Reply{302, {"Location: https://" + HOST + "/elsewhere.json"}, ""},
         "更新服务器返回了 HTTP 302（不跟随重定向）"},
        {"not JSON", Reply{200, {}, "<html>"}, "更新信息格式不正确"},
        {"no version", Reply{200, {}, R"({"url":"x","signature":"y"})"}, "更新信息缺少 version"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        serve_feed([reply = row.reply] { return reply; });
        auto answer = call("app_update_check");
        ASSERT_TRUE(answer.is_string());
        EXPECT_THAT(answer.get<std::string>(), StartsWith("error: " + std::string(CHECK_FAILED)));
        // Cuts off "error: ", which is 7 bytes, and the common prefix, leaving the reason. Both
        // lengths are in bytes, which is what substr counts, so the Chinese text is not split.
        std::string service = answer.get<std::string>().substr(7 + CHECK_FAILED.size());
        if (row.service_text.empty()) EXPECT_FALSE(service.empty());
        else EXPECT_EQ(service, row.service_text);
        auto now = status();
        // The failure changes the message only: phase, version and notes still describe the
        // release found first, so it can still be downloaded.
        EXPECT_EQ(now["phase"], "available");
        EXPECT_EQ("error: " + now["message"].get<std::string>(), answer);
        EXPECT_EQ(now["version"], NEWER);
        EXPECT_EQ(now["notes"], "新功能");
        EXPECT_EQ(now["lastChecked"], checked);
    }
    auto paths = server->paths();
    // The server would have recorded this path if the redirect had been followed.
    EXPECT_EQ(std::count(paths.begin(), paths.end(), "/elsewhere.json"), 0);
}

// What the user reads when the feed cannot be reached names what failed, in
// their words, never the network library's English.
TEST_F(UpdateDownload, ATransferFailureNamesWhatFailed) {
    // Port 0 lets the system choose a free port. The acceptor is closed when the lambda returns,
    // so nothing listens on the number it gives back.
    std::uint16_t closed = [] {
        boost::asio::io_context io;
        boost::asio::ip::tcp::acceptor probe(io, {boost::asio::ip::make_address_v4("127.0.0.1"), 0});
        return probe.local_endpoint().port();
    }();
    struct Row {
        const char* what;
        Transport transport;
        std::string reason;
    };
    // A transport entry reads host, port, then the address and port really dialled. The first row
    // leads to the closed port. The second reaches the test's server but is not given its CA file,
    // so the connection opens and the certificate check fails.
    const Row rows[] = {
        {"nothing listens", {{HOST + ":443:127.0.0.1:" + std::to_string(closed)}, server->ca_file()}, "服务器拒绝了连接"},
        {"a certificate no one vouches for", {{server->connect_to(HOST)}, ""}, "服务器证书无法验证"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // Takes the place of the service from SetUp, so the command below uses this row's
        // transport.
        app.manage(std::make_shared<UpdaterService>(UpdaterService{signer.key(), row.transport}));
        fresh_state();
        EXPECT_EQ(call("app_update_check"), "error: " + std::string(CHECK_FAILED) + row.reason);
        EXPECT_EQ("error: " + status()["message"].get<std::string>(), "error: " + std::string(CHECK_FAILED) + row.reason);
    }
}

TEST_F(UpdateDownload, AFeedThatStallsEndsAtTheRequestLimit) {
    serve_feed([] {
        // Promises 100 bytes and sends none, so the client has a response under way that never
        // completes.
        Reply reply;
        reply.length = 100;
        reply.stream = [](Body& body) { body.pause(10s); };
        return reply;
    });
    // Built directly, because the command takes no limits and the test needs a short one.
    auto updater = Updater::build(app.try_state<UpdaterService>(), {"https://" + HOST + FEED},
                                  Limits{.request_timeout = 300ms});
    ASSERT_TRUE(updater) << updater.error();
    auto started = Clock::now();
    auto found = updater->check(RUNNING);
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error(), "连接超时");
    // Well above the 300 ms limit and well below the server's 10 s pause, so it must be the limit
    // that ended the request.
    EXPECT_LT(Clock::now() - started, 3s);

    // The address is refused when the updater is built, before any request is made.
    EXPECT_EQ(Updater::build(app.try_state<UpdaterService>(), {"http://" + HOST + FEED}).error(),
              "更新地址不是 HTTPS 地址：http://" + HOST + FEED);
}

TEST_F(UpdateDownload, DownloadBeforeAnyCheckIsRefused) {
    EXPECT_EQ(call("app_update_download"), "error: " + std::string(CHECK_FIRST));
    // The window is judged before the state: from "main" the answer is about the window, not about
    // the missing check.
    EXPECT_EQ(call("app_update_download", 5s, "main"), "error: 请从应用设置中操作软件更新");
    EXPECT_EQ(status()["phase"], "idle");
    // Refused calls must not touch the state, so its revision is still 0 and the server was never
    // asked.
    EXPECT_EQ(status()["revision"], 0);
    EXPECT_TRUE(server->requests().empty());
}

TEST_F(UpdateDownload, DownloadsVerifiesAndHoldsThePackageWithPacedProgress) {
    // Random bytes do not compress, so the package stays near 3 MiB. In 32 KiB pieces that is
    // about 96 writes, and with 6 ms after each the transfer takes over half a second, long enough
    // for several progress publications.
    const Bytes bytes = test_support::update_package(NEWER, text_of(random_bytes(3 * 1024 * 1024)));
    offer(bytes, signer.sign(bytes), 6ms);
    ASSERT_EQ(call("app_update_check"), nullptr);
    // Drained first and cleared after, so that the events read later belong to the download alone.
    app.drain_main(); // the check's own publication
    app.clear_events();

    auto started = Clock::now();
    ASSERT_EQ(call("app_update_download", 30s), nullptr);
    auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);

    auto now = status();
    EXPECT_EQ(now["phase"], "ready");
    EXPECT_EQ(now["message"], "下载与校验完成。可现在更新，也可关闭设置稍后处理。");
    EXPECT_EQ(now["downloaded"], bytes.size());
    EXPECT_EQ(now["total"], bytes.size());
    auto package = held();
    ASSERT_TRUE(package);
    EXPECT_TRUE(*package == bytes);

    // Progress: rising, at most one publication per 100 ms, and the last
    // publication shows the whole package.
    auto events = published();
    ASSERT_GE(events.size(), 3u);
    // The start is published before any bytes count, which tells the settings window that the
    // download was accepted.
    EXPECT_EQ(events.front()["message"], "正在下载，现有功能可以继续使用。");
    std::uint64_t last = 0;
    int progress = 0;
    for (const auto& e : events) {
        // Leaves out the start, where nothing has arrived yet, and the phases after the transfer,
        // so only real progress is counted.
        if (e["phase"] != "downloading" || e["downloaded"] == 0) continue;
        ++progress;
        // Strictly greater: a publication that repeats the same count would be a needless one.
        EXPECT_GT(e["downloaded"].get<std::uint64_t>(), last);
        last = e["downloaded"];
        EXPECT_EQ(e["total"], bytes.size());
    }
    EXPECT_GE(progress, 2) << "a transfer of " << elapsed.count() << " ms";
    // One for each full 100 ms and one more for the first: a transfer of 640 ms allows 6 + 1 = 7.
    EXPECT_LE(progress, elapsed.count() / 100 + 1);
    EXPECT_EQ(events.back()["phase"], "ready");
    EXPECT_EQ(events.back()["downloaded"], events.back()["total"]);
    EXPECT_EQ(events.back()["downloaded"], bytes.size());
}

TEST_F(UpdateDownload, SizeLimitIsInclusive) {
    // Zeros without a length: the limit is met while the bytes arrive.
    auto zeros = [](std::uint64_t size) {
        // Returns a handler, which builds a fresh reply for each request. The size is captured by
        // value, since the stream runs after this function has returned.
        return [size] {
            Reply reply;
            reply.stream = [size](Body& body) {
                const std::string piece(1024 * 1024, '\0');
                // Sends one shared 1 MiB piece again and again, so a body as large as the limit is
                // never held in memory here. The last piece is cut to what is left: 2.5 MiB goes
                // out as 1, 1 and 0.5 MiB.
                for (std::uint64_t left = size; left > 0;) {
                    auto n = std::min<std::uint64_t>(left, piece.size());
                    if (!body.write(std::string_view(piece).substr(0, n))) return;
                    left -= n;
                }
            };
            return reply;
        };
    };
    auto signature_of_zeros = [&](std::uint64_t size) {
        // Signs piece by piece for the same reason. The signature has to be genuine, or the row at
        // the limit would fail on it and not show that the size was accepted.
        test_support::MinisignSigner::Digest digest(signer);
        const std::string piece(1024 * 1024, '\0');
        for (std::uint64_t left = size; left > 0;) {
            auto n = std::min<std::uint64_t>(left, piece.size());
            digest.update(std::string_view(piece).substr(0, n));
            left -= n;
        }
        return digest.signature();
    };
    // Past the limit and the signature, the package check has its say.
    const std::string not_a_package = validate_package(Bytes(64 * 1024, 0), NEWER, "com.quorvan.fesk").error();

    struct Row {
        std::uint64_t size;
        std::string answer;
    };
    // The answers tell the two cases apart. Exactly at the limit the transfer completes and only
    // the package check objects; one byte more and the transfer is stopped, which is answered as a
    // cancelled download.
    const Row rows[] = {{PACKAGE_LIMIT, "error: " + not_a_package},
                        {PACKAGE_LIMIT + 1, "error: " + std::string(DOWNLOAD_CANCELLED)}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.size);
        // Also clears the events, so the search for the size message below sees only this row's.
        fresh_state();
        serve_feed(manifest(NEWER, PACKAGE_URL, signature_of_zeros(row.size)));
        serve_package(zeros(row.size));
        ASSERT_EQ(call("app_update_check"), nullptr);
        EXPECT_EQ(call("app_update_download", 120s), row.answer);
        auto now = status();
        EXPECT_EQ(now["phase"], "available");
        EXPECT_FALSE(held());
        bool size_message = false;
        // The size text is looked for in all publications, because the command's own answer only
        // says that the download was cancelled.
        for (const auto& e : published()) size_message |= e["message"] == std::string(SIZE_LIMIT_TEXT);
        EXPECT_EQ(size_message, row.size > PACKAGE_LIMIT);
    }
}

TEST_F(UpdateDownload, AnAnnouncedTotalAboveTheLimitEndsAtTheFirstCycle) {
    serve_feed(manifest(NEWER, PACKAGE_URL, "c2ln"));
    serve_package([] {
        Reply reply;
        // One byte too many by announcement alone; only 16 KiB are ever sent.
        reply.length = PACKAGE_LIMIT + 1;
        reply.stream = [](Body& body) {
            if (body.write(std::string(16 * 1024, 'x'))) body.pause(20s);
        };
        return reply;
    });
    ASSERT_EQ(call("app_update_check"), nullptr);
    auto started = Clock::now();
    EXPECT_EQ(call("app_update_download", 10s), "error: " + std::string(DOWNLOAD_CANCELLED));
    // The server pauses for 20 s after its first bytes, so an end this early cannot come from the
    // transfer finishing or from the amount received.
    EXPECT_LT(Clock::now() - started, 3s);
    auto events = published();
    // The publication with the size text also carries the announced total, so the window can show
    // what was too large.
    auto over = std::find_if(events.begin(), events.end(), [](const json& e) { return e["message"] == std::string(SIZE_LIMIT_TEXT); });
    ASSERT_NE(over, events.end());
    EXPECT_EQ((*over)["total"], PACKAGE_LIMIT + 1);
    EXPECT_EQ(status()["phase"], "available");
    EXPECT_FALSE(held());
}

TEST_F(UpdateDownload, CancelEndsAStalledDownloadWithinAboutATenthOfASecond) {
    serve_feed(manifest(NEWER, PACKAGE_URL, "c2ln"));
    serve_package([] {
        Reply reply;
        // The length has to stay within PACKAGE_LIMIT, or the download would end by itself before
        // the cancel.
        reply.length = 50 * 1024 * 1024;
        reply.stream = [](Body& body) {
            if (body.write(std::string(64 * 1024, 'x'))) body.pause(30s);
        };
        return reply;
    });
    ASSERT_EQ(call("app_update_check"), nullptr);

    // Dispatched by hand, since call() would wait for the answer and the test needs the download
    // to be still running.
    auto download = std::make_shared<app_test::Reply>();
    ASSERT_TRUE(run::dispatch_command(app, app_test::request("app_update_download", json::object(), download, SETTINGS)));
    // back() is valid here because the check has already left one path in the list.
    ASSERT_TRUE(app.pump_until([&] { return server->paths().back() == "/p.tar.gz"; }));
    // The condition is never met, so this pumps for the full 300 ms.
    app.pump_until([] { return false; }, 300ms); // the first bytes are in, then nothing moves

    // A second operation is turned away while the download runs, and the next line shows that the
    // refusal leaves the phase as it was.
    EXPECT_EQ(call("app_update_check"), "error: " + std::string(ALREADY_BUSY));
    EXPECT_EQ(status()["phase"], "downloading");
    auto asked = Clock::now();
    EXPECT_EQ(call("app_update_cancel_download"), nullptr);
    ASSERT_TRUE(app.pump_until([&] { return download->answered(); }, 5s));
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - asked);
    // Leaves room above the tenth of a second in the test's name for a slow machine, yet stays far
    // below the server's 30 s pause.
    EXPECT_LT(took, 400ms);
    std::printf("cancel answered after %lld ms\n", static_cast<long long>(took.count()));

    EXPECT_FALSE(download->ok);
    EXPECT_EQ(download->value, std::string(DOWNLOAD_CANCELLED));
    auto now = status();
    // Cancelling goes back to the known release, so the download can be started again without
    // another check.
    EXPECT_EQ(now["phase"], "available");
    EXPECT_EQ(now["message"], std::string(DOWNLOAD_CANCELLED));
    EXPECT_EQ(now["version"], NEWER);
    EXPECT_FALSE(held());
}

TEST_F(UpdateDownload, PackagesThatAreNotOursAreNeverHeld) {
    const Bytes bytes = test_support::update_package(NEWER, "#!/bin/sh\n");
    Bytes other = bytes;
    // Flips one bit in the last byte: same size, different content, so a signature of it cannot
    // fit the package.
    other.back() ^= 1;
    // The fixture's signer was also made with 7, so other_key shares its key id but has a key of
    // its own, while other_id differs in the id as well. The two cases are reported with different
    // texts.
    test_support::MinisignSigner other_key(7), other_id(9);
    const std::string failed = "error: " + std::string(DOWNLOAD_FAILED);
    struct Row {
        const char* what;
        Bytes served;
        std::string signature;
        std::string answer;
    };
    // The rows go from the signature to the content. The last one is signed correctly and fails
    // only because the version inside the package, 0.3.1, is not the 0.3.0 that the feed
    // announced.
    const Row rows[] = {
        {"signature of other bytes", bytes, signer.sign(other), failed + "更新包与签名不符"},
        {"another key with our key id", bytes, other_key.sign(bytes), failed + "更新包与签名不符"},
        {"another key id", bytes, other_id.sign(bytes), failed + "更新包不是用本应用的发布密钥签名的"},
        {"not a signature", bytes, "bm90IGEgc2lnbmF0dXJl", failed + "签名格式不正确"},
        {"signed, but for another version", test_support::update_package("0.3.1", "#!/bin/sh\n"),
         signer.sign(test_support::update_package("0.3.1", "#!/bin/sh\n")),
         "error: 更新包的应用身份或版本与发布说明不符，已停止更新。"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        offer(row.served, row.signature);
        ASSERT_EQ(call("app_update_check"), nullptr);
        EXPECT_EQ(call("app_update_download"), row.answer);
        auto now = status();
        EXPECT_EQ(now["phase"], "available");
        EXPECT_EQ("error: " + now["message"].get<std::string>(), row.answer);
        EXPECT_FALSE(held());
    }

    // Only the package handler changes. The release from the last row's check is still known after
    // its failed download, so no new check is needed before this one.
    serve_package([] { return Reply{404, {}, "gone"}; });
    EXPECT_EQ(call("app_update_download"), failed + "下载服务器返回了 HTTP 404");

    // A package that passes everything replaces nothing until then, and a
    // later check drops it again.
    offer(bytes, signer.sign(bytes));
    ASSERT_EQ(call("app_update_check"), nullptr);
    ASSERT_EQ(call("app_update_download"), nullptr);
    EXPECT_TRUE(held());
    // The feed offers the same release again, and the held package is dropped all the same: a
    // package belongs to the check that came before it.
    ASSERT_EQ(call("app_update_check"), nullptr);
    EXPECT_FALSE(held());
}

TEST_F(UpdateDownload, AStalledTransferEndsAtTheStallLimitNotBefore) {
    // Made by hand, so no feed is needed. The signature plays no part, since the transfer never
    // gets as far as being verified.
    Release release{NEWER, std::nullopt, PACKAGE_URL, "c2ln"};
    serve_package([] {
        Reply reply;
        // The 15 writes of 512 bytes bring 7,680 of the promised 1,048,576 bytes in about 1.5 s,
        // longer than the stall limit of 1 s. A limit on the total time would end the transfer in
        // that phase.
        reply.length = 1024 * 1024;
        reply.stream = [](Body& body) {
            // Slow but moving for longer than the stall limit, then stalled.
            for (int i = 0; i < 15; ++i)
                if (!body.write(std::string(512, 'x')) || !body.pause(100ms)) return;
            body.pause(20s);
        };
        return reply;
    });
    auto updater = Updater::build(app.try_state<UpdaterService>(), {"https://" + HOST + FEED},
                                  Limits{.stall_time = 1s});
    ASSERT_TRUE(updater);
    auto started = Clock::now();
    // The second callback returns an empty optional each time, so the caller never asks for a
    // stop, and the kind must be "failed".
    auto done = updater->download(release, [](std::uint64_t, std::optional<std::uint64_t>) {},
                                  [] { return std::optional<std::string>(); });
    auto took = Clock::now() - started;
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().kind, DownloadFailure::Kind::failed);
    EXPECT_EQ(done.error().text, "连接超时");
    // The speed is averaged over the last seconds: the end comes a few
    // seconds after the stall limit.
    EXPECT_GT(took, 2s);
    // Still below the server's 20 s pause, so the client gave up before the server did.
    EXPECT_LT(took, 15s);
}

TEST_F(UpdateDownload, TheTestTransportFileIsReadOnlyInTestMode) {
    const auto file = folder / "update-transport.json";
    // The stream is a temporary and closes at the end of the statement, so the file is complete
    // before anything reads it. The same holds for the later writes in this test.
    std::ofstream(file) << json{{"connectTo", {server->connect_to(HOST)}}, {"caFile", server->ca_file()}}.dump();

    // This app is given the folder with the file, but no test data directory is set on it.
    test_support::FakeApp plain(folder);
    // Outside test mode the result is an empty transport and not an error, so a file left behind
    // has no effect.
    auto ignored = test_transport(plain);
    ASSERT_TRUE(ignored);
    EXPECT_TRUE(ignored->connect_to.empty());
    EXPECT_TRUE(ignored->ca_file.empty());

    // Without a registered service, the build's key and the file's transport.
    test_support::FakeApp testing;
    // This is what switches test mode on, and it also names the folder where the file is looked
    // for.
    testing.set_test_data_dir(folder);
    testing.manage(std::make_shared<UpdateState>());
    auto service = updater_service(testing);
    ASSERT_TRUE(service) << service.error();
    EXPECT_EQ((*service)->transport.connect_to, std::vector<std::string>{server->connect_to(HOST)});
    EXPECT_EQ((*service)->key.key,
              context::decode_minisign_public_key(context::build::UPDATE_PUBKEY).value().key);
    serve_feed(manifest(NEWER, PACKAGE_URL, "c2ln"));
    // Called as a function with the window label, past the command table: this app has no service
    // registered, so the check must build one from the file to reach the loopback server.
    EXPECT_TRUE(app_update_check(testing, SETTINGS));
    EXPECT_EQ(app_update_status(testing, SETTINGS)->phase, Phase::available);

    // Opening the stream truncates the file, so the earlier valid content is gone.
    std::ofstream(file) << R"({"connectTo": "not a list"})";
    // In test mode a malformed file is an error that names the path, not a silent return to the
    // default transport.
    EXPECT_EQ(test_transport(testing).error(), file.string() + ": connectTo is not a list");
}

TEST_F(UpdateDownload, TheTestTransportFileMayNameTheKeyInTestModeOnly) {
    const auto file = folder / "update-transport.json";
    test_support::MinisignSigner own{11};
    std::ofstream(file) << json{{"connectTo", {server->connect_to(HOST)}},
                                {"caFile", server->ca_file()},
                                {"publicKey", own.public_key_file_base64()}}
                               .dump();
    // The key expected whenever the file's publicKey must not count.
    const auto build_key = context::decode_minisign_public_key(context::build::UPDATE_PUBKEY).value().key;

    // Has the same file in its folder but no test mode, so the build's key has to win.
    test_support::FakeApp plain(folder);
    auto ignored = updater_service(plain);
    ASSERT_TRUE(ignored) << ignored.error();
    EXPECT_EQ((*ignored)->key.key, build_key);

    test_support::FakeApp testing;
    testing.set_test_data_dir(folder);
    testing.manage(std::make_shared<UpdateState>());
    auto service = updater_service(testing);
    ASSERT_TRUE(service) << service.error();
    // Both parts are compared: the id selects the key a signature claims, and the key itself
    // proves it.
    EXPECT_EQ((*service)->key.key, own.key().key);
    EXPECT_EQ((*service)->key.key_id, own.key().key_id);

    // A package signed with that key passes the real download.
    auto bytes = test_support::update_package(NEWER, "#!/bin/sh\n");
    // Signed with the key from the file. The fixture's signer has a different key, so the download
    // below passes only if the service really took its key from the file.
    offer(bytes, own.sign(bytes));
    auto updater = Updater::build(*service, {"https://" + HOST + FEED});
    ASSERT_TRUE(updater) << updater.error();
    // The running version is given outright, so the result does not depend on the build's version.
    auto found = updater->check("0.2.0");
    // The result has two layers: the outer one fails with an error, and the inner one is empty
    // when the feed offers nothing newer.
    ASSERT_TRUE(found && *found) << (found ? "not newer" : found.error());
    auto done = updater->download(**found, [](std::uint64_t, std::optional<std::uint64_t>) {},
                                  [] { return std::optional<std::string>(); });
    ASSERT_TRUE(done) << done.error().text;
    EXPECT_TRUE(**done == bytes);

    // A publicKey that is present but unusable must fail. Falling back to the build's key would
    // hide the mistake, and correctly signed test packages would then be refused for no visible
    // reason.
    for (const auto& [value, why] : std::vector<std::pair<json, std::string>>{
             {json(42), "publicKey is not text"},
             {json("bm90IGEga2V5"), "publicKey: update public key is not a two-line minisign key file"}}) {
        // The file now holds the key alone, without connectTo and caFile, and the error is still
        // about the key.
        std::ofstream(file) << json{{"publicKey", value}}.dump();
        auto refused = updater_service(testing);
        ASSERT_FALSE(refused) << why;
        EXPECT_EQ(refused.error(), file.string() + ": " + why);
    }
}

} // namespace
