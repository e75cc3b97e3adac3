// The two rich-text commands on the main thread, each through its own
// connection as the pages call them: saving a document at the 2,000,000-byte
// limit (mostly marks: 100,000 characters of text in short styled runs), and
// reading the formats of a project with 500 formatted tasks.
//
// Run: bench_text_format --benchmark_repetitions=5
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "data/data.h"
#include "storage/storage.h"
#include "support/fake_app.h"
#include "text_format/text_format.h"

namespace {

using Json = nlohmann::json;

constexpr int TASKS = 500;

Json run_of(const std::string& text) {
    Json style = {{"type", "textStyle"}, {"attrs", {{"color", "#a1b2c3"}, {"fontSize", "16px"}}}};
    return {{"type", "text"}, {"text", text}, {"marks", Json::array({Json{{"type", "bold"}}, style})}};
}

// A doc of styled five-character runs, ten to a paragraph, as large as the
// limit allows; its text goes with it.
std::pair<Json, std::string> largest_document() {
    Json paragraphs = Json::array();
    std::string plain;
    std::size_t bytes = 0, scalars = 0;
    const std::string five = "五个汉字啊";
    for (;;) {
        Json paragraph = {{"type", "paragraph"}, {"content", Json::array()}};
        for (int i = 0; i < 10; ++i) paragraph["content"].push_back(run_of(five));
        std::size_t size = paragraph.dump().size() + 1;
        if (bytes + size + 40 > text_format::MAX_DOCUMENT_BYTES || scalars + 51 > text_format::MAX_PLAIN_SCALARS) break;
        bytes += size;
        scalars += 51;
        if (!plain.empty()) plain += '\n';
        for (int i = 0; i < 10; ++i) plain += five;
        paragraphs.push_back(std::move(paragraph));
    }
    return {Json{{"type", "doc"}, {"content", std::move(paragraphs)}}, plain};
}

struct Store {
    test_support::TempDir dir;
    test_support::FakeApp app{dir.path()};
    std::string note;
    std::string project;

    Store() {
        ::unsetenv("QUOR_VAN_TEST_DATA_DIR");
        auto db = storage::open_current_database(app);
        note = data::create_note_record(*db)->id;
        project = data::create_project_record(*db)->id;
        for (int i = 0; i < TASKS; ++i) {
            std::string content = "子项目 " + std::to_string(i);
            auto task = data::create_task(app, project, content, std::nullopt);
            Json document = {{"type", "doc"},
                             {"content", Json::array({Json{{"type", "paragraph"},
                                                           {"content", Json::array({run_of(content)})}}})}};
            (void)text_format::save_formatted_text(app, task->id, "content", content, document);
        }
        app.clear_events();
    }
};

Store& store() {
    static Store s;
    return s;
}

void BM_SaveLargestDocument(benchmark::State& state) {
    Store& s = store();
    static const auto [document, plain] = largest_document();
    state.counters["document_bytes"] = static_cast<double>(document.dump().size());
    for (auto _ : state) {
        if (!text_format::save_formatted_text(s.app, s.note, "body", plain, document))
            state.SkipWithError("save failed");
        s.app.clear_events();
    }
}
BENCHMARK(BM_SaveLargestDocument)->Unit(benchmark::kMillisecond);

void BM_GetFormatsOf500Tasks(benchmark::State& state) {
    Store& s = store();
    for (auto _ : state) {
        auto formats = text_format::get_text_formats(s.app, s.project);
        if (!formats || formats->size() != TASKS) state.SkipWithError("read failed");
        benchmark::DoNotOptimize(formats);
    }
}
BENCHMARK(BM_GetFormatsOf500Tasks)->Unit(benchmark::kMillisecond);

} // namespace
