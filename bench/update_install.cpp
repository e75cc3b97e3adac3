// The install of an update on a large data folder: 10,000 tasks whose texts
// make a database of about 50 MB, 200 PNG attachments of about 512 KiB each, and a
// bundle holding this build's executable. InstallSaved times the whole
// backup and replacement (package check, write test, data backup, bundle
// copy, records, unpack and swap); the baseline CopyDataAndBundle is a plain
// recursive copy of the same data folder and bundle, the least any backup
// of them costs.
//
// Run: bench_update_install (median_ms per benchmark).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <random>

#include "app_update/install.h"
#include "app_update/package.h"
#include "app_update/status.h"
#include "context/build_settings.h"
#include "data/data.h"
#include "screenshot/png.h"
#include "storage/storage.h"
#include "support/fake_app.h"
#include "support/text_file.h"
#include "support/update_package.h"
#include "support/uuid.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

// With 4,800 letters of notes each, the tasks hold 48,000,000 bytes of text, nearly all of the
// database.
constexpr int TASKS = 10000;
constexpr int ATTACHMENTS = 200;
// The package, the published release and the ValidatePackage call all use this one version, so
// they agree.
constexpr const char* NEW_VERSION = "9.0.0";

Bytes package_of(const std::string& program) {
    // libarchive's default gzip level, as a release is packed.
    return test_support::update_package(NEW_VERSION, program, "com.quorvan.fesk", 6);
}

// The member order matters: data, apps, bundle and app are initialized from the paths before them,
// and package from program. The hook set at the end of the constructor captures this, so the
// object must not move.
struct Installation {
    test_support::TempDir dir;
    fs::path data = dir.path() / "data";
    fs::path apps = dir.path() / "apps";
    fs::path bundle = apps / "Nimbrett待办.app";
    test_support::FakeApp app{data};
    std::string program = test_support::read_text(QV_APP_EXECUTABLE);
    app_update::Package package = std::make_shared<const Bytes>(package_of(program));

    Installation() {
        auto db = storage::open_current_database(app);
        std::string list = data::create_project_record(*db)->id;
        // The fixed seed gives the same letters and noise on each run, so timings of different
        // runs compare the same data.
        std::mt19937 random(7);
        auto text = [&](size_t n) {
            std::string s(n, ' ');
            for (char& c : s) c = static_cast<char>('a' + random() % 26);
            return s;
        };
        // One transaction covers the tasks and the attachment rows. Without it SQLite would commit
        // each of the 10,200 inserts by itself, which makes the setup far slower.
        auto tx = storage::sqlite::Transaction::begin(*db);
        auto task = db->prepare(
            "INSERT INTO tasks (id, component_id, content, notes, sort_order) VALUES (?1, ?2, ?3, ?4, ?5)");
        for (int i = 0; i < TASKS; ++i) {
            task->reset();
            (void)task->bind_all("task-" + std::to_string(i), list, "任务 " + std::to_string(i), text(4800),
                                 std::int64_t{i});
            (void)task->run();
        }
        auto attachment = db->prepare("INSERT INTO screenshot_attachments (id, component_id, relative_path, file_name, "
                                      "width, height, byte_size) VALUES (?1, ?2, ?3, 'x.png', 1, 1, ?4)");
        fs::create_directories(data / "截图附件");
        // Noise does not compress: 256 × 512 RGBA makes a PNG of about 512 KiB.
        screenshot::Pixels noise{{256, 512, 4, 8}, {}};
        // 256 × 512 pixels of 4 channels are 524,288 samples. At 8 bits each that is 512 KiB
        // before encoding, and the remainder by 256 below keeps each sample within 8 bits.
        noise.samples.resize(std::size_t(256) * 512 * 4);
        for (auto& sample : noise.samples) sample = static_cast<std::uint16_t>(random() % 256);
        // Encoded once: the 200 files have the same bytes under different names, about 100 MiB in
        // all.
        std::string png = screenshot::encode_png(noise).value();
        for (int i = 0; i < ATTACHMENTS; ++i) {
            std::string id = support::new_uuid();
            // The row stores this path relative to the data folder, and the file is written below
            // under the same path, so rows and files match.
            std::string relative = "截图附件/" + id + ".png";
            attachment->reset();
            (void)attachment->bind_all(id, list, relative, static_cast<std::int64_t>(png.size()));
            (void)attachment->run();
            std::ofstream(data / relative, std::ios::binary) << png;
        }
        (void)tx->commit();
        // Publishing a check result and then a finished download puts the release and its package
        // into the update state without any network. install_saved is handed nothing but the app,
        // so what it installs has to be there already.
        app.manage(std::make_shared<app_update::UpdateState>());
        (void)app_update::publish(app, app_update::change::CheckResult{
                                           app_update::Release{NEW_VERSION, std::nullopt, "https://h/p", "s"}, "t"});
        (void)app_update::publish(app, app_update::change::DownloadDone{package});
        // The install is told that the running program is the one inside the test bundle, not this
        // benchmark's own binary. The path is worked out at each call.
        app_update::install_system(app).executable = [this] {
            return std::expected<fs::path, std::string>(bundle / "Contents" / "MacOS" / "quorvan_fesk");
        };
    }
    // The old bundle in place again, and no backup left from the last run.
    void reset() {
        // The bundle is removed whole before it is rebuilt: copy_file below fails when its target
        // exists, and nothing of the version installed by an earlier iteration may remain.
        fs::remove_all(bundle);
        // An old backup left here would also be copied by CopyDataAndBundle, which takes the whole
        // data folder, and would make its later samples slower.
        fs::remove_all(data / "updates");
        fs::create_directories(bundle / "Contents" / "MacOS");
        std::ofstream(bundle / "Contents" / "Info.plist") << test_support::info_plist(context::build::VERSION);
        fs::copy_file(QV_APP_EXECUTABLE, bundle / "Contents" / "MacOS" / "quorvan_fesk");
    }
};

Installation& installation() {
    // Shared by all the benchmarks here and built on the first call, which each makes before its
    // timing loop. The costly setup is therefore done once and not timed.
    static Installation s;
    return s;
}

void report(benchmark::State& state, std::vector<double> ms) {
    // The list is taken by value, so sorting leaves the caller's order alone. Five samples give
    // index 2, the third smallest; an even count gives the upper of the two middle ones. Without
    // samples no counter is set.
    std::sort(ms.begin(), ms.end());
    if (!ms.empty()) state.counters["median_ms"] = ms[ms.size() / 2];
}

void InstallSaved(benchmark::State& state) {
    Installation& s = installation();
    std::vector<double> ms;
    for (auto _ : state) {
        state.PauseTiming();
        s.reset();
        state.ResumeTiming();
        // The library reports a mean over the iterations, so each one is also timed by hand to get
        // a median. The clock starts after the reset, which neither figure includes.
        auto start = Clock::now();
        auto done = app_update::install_saved(s.app);
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        if (!done) {
            state.SkipWithError(done.error().c_str());
            break;
        }
    }
    report(state, ms);
}

void CopyDataAndBundle(benchmark::State& state) {
    Installation& s = installation();
    std::vector<double> ms;
    for (auto _ : state) {
        state.PauseTiming();
        s.reset();
        fs::path target = s.dir.path() / "copy";
        fs::remove_all(target);
        // A recursive copy creates the last folder of its target but not the parents, so the
        // target has to exist first. It lies beside the data folder, not in it, so the copy cannot
        // run into itself.
        fs::create_directories(target);
        state.ResumeTiming();
        auto start = Clock::now();
        fs::copy(s.data, target / "data", fs::copy_options::recursive);
        fs::copy(s.bundle, target / "Nimbrett待办.app", fs::copy_options::recursive);
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        // Deleting the copy is kept out of the library's time; the hand-timed sample has already
        // been taken.
        state.PauseTiming();
        fs::remove_all(target);
        state.ResumeTiming();
    }
    report(state, ms);
}

// The parts of InstallSaved that dominate it, timed alone.
template <class F> void timed(benchmark::State& state, F&& step) {
    // Each iteration gives the step a restored bundle and an empty scratch folder beside the data,
    // so no step meets the output of the one before. The step returns whether it succeeded, and a
    // failure ends the loop.
    Installation& s = installation();
    std::vector<double> ms;
    for (auto _ : state) {
        state.PauseTiming();
        s.reset();
        fs::path scratch = s.dir.path() / "scratch";
        fs::remove_all(scratch);
        fs::create_directories(scratch);
        state.ResumeTiming();
        auto start = Clock::now();
        if (!step(s, scratch)) state.SkipWithError("the step failed");
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        if (state.error_occurred()) break;
    }
    report(state, ms);
}

void ValidatePackage(benchmark::State& state) {
    timed(state, [](Installation& s, const fs::path&) {
        // The identifier has to be the one package_of puts into the package.
        return app_update::validate_package(*s.package, NEW_VERSION, "com.quorvan.fesk").has_value();
    });
}

void UnpackPackage(benchmark::State& state) {
    timed(state, [](Installation& s, const fs::path& scratch) {
        return app_update::unpack_package(*s.package, scratch / "staging").has_value();
    });
}

void BackupForUpdate(benchmark::State& state) {
    timed(state, [](Installation& s, const fs::path& scratch) {
        return storage::backup_for_update(s.app, scratch).has_value();
    });
}

void CopyBundle(benchmark::State& state) {
    timed(state, [](Installation& s, const fs::path& scratch) {
        // Copies just the bundle, so its share can be set against CopyDataAndBundle, which copies
        // the data as well.
        return app_update::copy_bundle(s.bundle, scratch / "Nimbrett待办.app").has_value();
    });
}

} // namespace

// A fixed count gives each benchmark exactly five samples for its median. Otherwise the library
// would choose the count from the measured time, and the untimed resets would be repeated as
// often.
BENCHMARK(ValidatePackage)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(UnpackPackage)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BackupForUpdate)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(CopyBundle)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(CopyDataAndBundle)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(InstallSaved)->Unit(benchmark::kMillisecond)->Iterations(5);
