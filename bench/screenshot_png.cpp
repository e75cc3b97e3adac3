// PNG work of attachments at their largest: checking a 36-megapixel file and
// making its thumbnail (decoded row by row), against a plain whole decode.
#include <benchmark/benchmark.h>

#include <random>

#include "screenshot/png.h"
#include "screenshot_attachments/thumbnail.h"

namespace {

// 6000 × 6000 RGBA with a little noise, so the file is of realistic size.
const std::string& large_png() {
    static const std::string png = [] {
        std::mt19937 random(7);
        screenshot::Pixels pixels{{6000, 6000, 4, 8}, {}};
        pixels.samples.resize(std::size_t{6000} * 6000 * 4);
        for (std::size_t i = 0; i < pixels.samples.size(); ++i)
            pixels.samples[i] = i % 4 == 3 ? 255 : std::uint16_t((i / 4 % 6000) / 24 + random() % 4);
        return screenshot::encode_png(pixels).value();
    }();
    return png;
}

void BM_ValidatePng(benchmark::State& state) {
    const std::string& png = large_png();
    for (auto _ : state) benchmark::DoNotOptimize(screenshot::validate_png_bytes(png));
    state.counters["MB"] = png.size() / 1e6;
}

void BM_Thumbnail(benchmark::State& state) {
    const std::string& png = large_png();
    for (auto _ : state) benchmark::DoNotOptimize(screenshot_attachments::png_thumbnail(png));
}

void BM_WholeDecode(benchmark::State& state) {
    const std::string& png = large_png();
    for (auto _ : state) benchmark::DoNotOptimize(screenshot::decode_png(png));
}

BENCHMARK(BM_ValidatePng)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_Thumbnail)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_WholeDecode)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

} // namespace
