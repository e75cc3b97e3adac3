// Check, download and verification of a 100 MB update package from a
// loopback HTTPS server (the package is read from a file as it is sent, so
// the server holds no copy): wall time, and the process's peak resident
// memory above what it used before the transfer. One copy of the package is
// a peak of about 100 MB.
//
// Baseline, side by side in the same run: the bare transfer of the same
// package with libcurl into one buffer reserved from its length, with no
// signature or package check and no update status.
#include <benchmark/benchmark.h>

#include <curl/curl.h>
#include <sodium.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app_update/download.h"
#include "app_update/status.h"
#include "app_update/updater.h"
#include "context/build_settings.h"
#include "support/fake_app.h"
#include "support/https_server.h"
#include "support/minisign_signer.h"
#include "support/update_package.h"

namespace {

using namespace app_update;
using test_support::https::Body;
using test_support::https::Reply;

constexpr std::size_t EXECUTABLE_BYTES = 100 * 1000 * 1000;
constexpr const char* SETTINGS = "vael-detail-settings-bench";
// PACKAGE_URL below is built from this string, so the two must stay in this order: globals of one
// source file are initialized from top to bottom.
const std::string HOST(context::build::UPDATE_HOST);
const std::string PACKAGE_URL = "https://" + HOST + "/package.tar.gz";

// Kibibytes of a /proc/self/status line ("VmHWM:", "VmRSS:").
double status_kib(const std::string& key) {
    // The key has to include the colon. For a line "VmRSS:    51200 kB", substr leaves "    51200
    // kB", and stod skips the blanks and stops at the unit, giving 51200. A key that isn't found
    // gives 0.
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.starts_with(key)) return std::stod(line.substr(key.size()));
    return 0;
}

// Starts a new high-water mark at the current resident size.
bool reset_peak() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    // The digit sits in the stream's buffer until it is flushed, so without this a write refused
    // by the kernel would not yet show in the state returned below. A file that cannot be opened
    // gives false too.
    clear.flush();
    return bool(clear);
}

// Builds the signed package once, keeps it on disk and serves it with its manifest. The server's
// handler holds a pointer to this object, so a Fixture must stay at its address while the server
// lives.
struct Fixture {
    std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                   ("bench-update-download-" + std::to_string(::getpid()));
    std::filesystem::path package_file = folder / "package.tar.gz";
    std::uint64_t package_size = 0;
    test_support::MinisignSigner signer{7};
    std::string signature;
    std::unique_ptr<test_support::https::Server> server;

    Fixture() {
        std::filesystem::create_directories(folder);
        {
            // The executable and the package, about 200 MB together, live only inside this block.
            // Were they still held during the measurements, they would be part of the resident
            // size that both benchmarks start from.
            std::string executable(EXECUTABLE_BYTES, '\0');
            randombytes_buf(executable.data(), executable.size()); // does not compress
            auto package = test_support::update_package("0.3.0", executable);
            package_size = package.size();
            signature = signer.sign(package);
            // The stream is a temporary, so it is flushed and closed at the end of this statement,
            // and the file is complete before the server can read it.
            std::ofstream(package_file, std::ios::binary)
                .write(reinterpret_cast<const char*>(package.data()), std::streamsize(package.size()));
        }
        const std::string manifest = nlohmann::json{{"version", "0.3.0"},
                                                    {"notes", "bench"},
                                                    {"url", PACKAGE_URL},
                                                    {"signature", signature}}
                                         .dump();
        // The handler copies the manifest, because that local ends with the constructor, and
        // reaches the package's path and size through this.
        server = std::make_unique<test_support::https::Server>(
            folder,
            [this, manifest](const std::string& path) {
                // Only the update endpoint gets the manifest. Any other path is answered with the
                // package.
                if (path == std::string(context::build::UPDATE_ENDPOINT_PATH)) return Reply{200, {}, manifest};
                Reply reply;
                reply.length = package_size;
                reply.stream = [this](Body& body) {
                    std::ifstream in(package_file, std::ios::binary);
                    std::string piece(1 << 20, '\0');
                    // The last read is usually short: it fails, yet gcount still tells how many
                    // bytes arrived, and the second condition sends them. A file of 100,000,000
                    // bytes goes out as 95 pieces of 1,048,576 and a tail of 385,280; the read
                    // after that has a gcount of 0 and ends the loop. A failed write ends it
                    // early.
                    while (in.read(piece.data(), std::streamsize(piece.size())) || in.gcount() > 0)
                        if (!body.write(std::string_view(piece.data(), std::size_t(in.gcount())))) return;
                };
                return reply;
            },
            std::vector<std::string>{HOST});
    }
    ~Fixture() {
        // The server goes first, since its handler reads the package from the folder removed next.
        server.reset();
        std::filesystem::remove_all(folder);
    }
    [[nodiscard]] Transport transport() const { return {{server->connect_to(HOST)}, server->ca_file()}; }
};

Fixture& fixture() {
    // Built on the first call and shared by both benchmarks. Each calls it before its timing loop,
    // so making and signing the package is not timed.
    static Fixture f;
    return f;
}

void report_peak(benchmark::State& state, double baseline_kib, double peak_kib, std::uint64_t package) {
    // Both readings are in KiB. A baseline of 51,200 and a peak of 149,856 differ by 98,656 KiB,
    // or 96.3 MiB; for a package of 100,000,000 bytes that is 1.01 copies.
    double delta_mib = (peak_kib - baseline_kib) / 1024;
    state.counters["peak_above_start_MiB"] = delta_mib;
    state.counters["package_MiB"] = double(package) / (1024 * 1024);
    state.counters["copies"] = delta_mib * 1024 * 1024 / double(package);
}

void BM_CheckDownloadVerify(benchmark::State& state) {
    auto& f = fixture();
    test_support::FakeApp app;
    // The service gets the key of the signer that signed the package, and the transport that leads
    // HOST to the loopback server. With another key the signature in the manifest would not match.
    app.manage(std::make_shared<UpdaterService>(UpdaterService{f.signer.key(), f.transport()}));
    app.add_window(SETTINGS);
    for (auto _ : state) {
        app.manage(std::make_shared<UpdateState>());
        app.clear_events();
        // The reset comes directly before the baseline is read, so the high-water mark and the
        // baseline start from the same resident size.
        if (!reset_peak()) state.SkipWithError("the peak memory cannot be reset here");
        double baseline = status_kib("VmRSS:");
        auto checked = app_update_check(app, SETTINGS);
        // The download runs only after a successful check. Otherwise the check's own error is
        // carried on, so the message reported below is that of the first step that failed.
        auto downloaded = checked ? app_update_download(app, SETTINGS) : checked;
        // VmHWM keeps the maximum since the reset, so buffers already freed by now still count.
        double peak = status_kib("VmHWM:");
        if (!downloaded) state.SkipWithError(downloaded.error().c_str());
        auto held = app.try_state<UpdateState>()->with("", [](Inner& inner) { return inner.package; });
        if (!held || !*held || (*held)->size() != f.package_size) state.SkipWithError("no package held");
        report_peak(state, baseline, peak, f.package_size);
    }
}

size_t collect(char* data, size_t size, size_t count, void* user) {
    auto& bytes = *static_cast<std::vector<char>*>(user);
    // BM_BareTransfer reserves the whole package size beforehand, so appending does not
    // reallocate. A growing vector would hold its old and new buffers at once and raise the peak.
    bytes.insert(bytes.end(), data, data + size * count);
    // libcurl takes any other count than the one it passed in as a write error and aborts the
    // transfer.
    return size * count;
}

void BM_BareTransfer(benchmark::State& state) {
    auto& f = fixture();
    curl_global_init(CURL_GLOBAL_DEFAULT);
    for (auto _ : state) {
        if (!reset_peak()) state.SkipWithError("the peak memory cannot be reset here");
        double baseline = status_kib("VmRSS:");
        // Created after the baseline is read, so this one buffer is part of the measured growth.
        std::vector<char> bytes;
        bytes.reserve(f.package_size);
        CURL* curl = curl_easy_init();
        curl_slist* connect_to = curl_slist_append(nullptr, f.server->connect_to(HOST).c_str());
        curl_easy_setopt(curl, CURLOPT_URL, PACKAGE_URL.c_str());
        curl_easy_setopt(curl, CURLOPT_CONNECT_TO, connect_to);
        curl_easy_setopt(curl, CURLOPT_CAINFO, f.server->ca_file().c_str());
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &bytes);
        CURLcode code = curl_easy_perform(curl);
        curl_easy_cleanup(curl);
        // libcurl does not copy the list given to CURLOPT_CONNECT_TO, so it may be freed only once
        // the handle is done with it.
        curl_slist_free_all(connect_to);
        double peak = status_kib("VmHWM:");
        if (code != CURLE_OK || bytes.size() != f.package_size) state.SkipWithError(curl_easy_strerror(code));
        report_peak(state, baseline, peak, f.package_size);
    }
}

// Real time is used because a transfer spends part of its time waiting for the server, which CPU
// time would miss. With one iteration per repetition, each set of memory counters belongs to a
// single transfer.
BENCHMARK(BM_BareTransfer)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(5);
BENCHMARK(BM_CheckDownloadVerify)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(5);

} // namespace
