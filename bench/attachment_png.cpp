// The thumbnail of a 36-megapixel attachment (decoded row by row, never held
// whole), against a plain whole decode of the same file.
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

void BM_Thumbnail(benchmark::State& state) {
    const std::string& png = large_png();
    for (auto _ : state) benchmark::DoNotOptimize(screenshot_attachments::png_thumbnail(png));
}

void BM_WholeDecode(benchmark::State& state) {
    const std::string& png = large_png();
    for (auto _ : state) benchmark::DoNotOptimize(screenshot::decode_png(png));
}

BENCHMARK(BM_Thumbnail)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_WholeDecode)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

} // namespace
