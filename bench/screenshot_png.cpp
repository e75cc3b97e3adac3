// PNG work of a capture: encoding a 3840 × 2160 screen at the bridge's
// settings against gdk-pixbuf's encoder at its defaults (time, and the size
// as the counter "bytes"), a region of it cut from the grabbed pixels and
// encoded as a copy does it, the portal's picture of it decoded as a Wayland
// capture's start does on a worker, and checking plus saving a 36 MB PNG.
#include <benchmark/benchmark.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <filesystem>
#include <random>

#include "bridges/capture/capture_portal.h"
#include "bridges/capture/capture_x11.h"
#include "screenshot/screenshot.h"
#include "support/fake_app.h"

namespace {

namespace capture = bridges::capture;

// Something like a desktop: flat panels and page backgrounds, a gradient
// wallpaper, and rows of small glyph-like marks.
capture::Pixels screen(std::uint32_t width, std::uint32_t height) {
    capture::Pixels p{width, height, false, std::vector<std::uint8_t>(std::size_t(width) * height * 3)};
    std::mt19937 random(7);
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x) {
            std::uint8_t* px = &p.data[(std::size_t(y) * width + x) * 3];
            bool window = x > width / 8 && x < width * 5 / 8 && y > height / 8 && y < height * 7 / 8;
            if (window) {
                bool glyph = (y % 24) < 14 && (x % 9) < 6 && (random() % 3 == 0);
                px[0] = px[1] = px[2] = glyph ? 40 : 250;
            } else {
                px[0] = static_cast<std::uint8_t>(x * 255 / width);
                px[1] = static_cast<std::uint8_t>(y * 255 / height);
                px[2] = 160;
            }
        }
    return p;
}

const capture::Pixels& uhd() {
    static const capture::Pixels p = screen(3840, 2160);
    return p;
}

void encode_bridge(benchmark::State& state) {
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto png = capture::encode_png(uhd());
        bytes = png->size();
        benchmark::DoNotOptimize(png);
    }
    state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(encode_bridge)->Unit(benchmark::kMillisecond);

void encode_gdk_pixbuf(benchmark::State& state) {
    const auto& p = uhd();
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(p.data.data(), GDK_COLORSPACE_RGB, FALSE, 8, p.width, p.height,
                                                 p.width * 3, nullptr, nullptr);
    gsize bytes = 0;
    for (auto _ : state) {
        gchar* buffer = nullptr;
        gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &bytes, "png", nullptr, nullptr);
        g_free(buffer);
    }
    g_object_unref(pixbuf);
    state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(encode_gdk_pixbuf)->Unit(benchmark::kMillisecond);

// A region of width × height in the middle of the screen: 1600 × 900, and
// nine tenths of the screen either way.
void crop_region(benchmark::State& state) {
    const auto& screen = uhd();
    auto width = static_cast<std::uint32_t>(state.range(0)), height = static_cast<std::uint32_t>(state.range(1));
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto png = capture::encode_png(screen.rows((screen.width - width) / 2, (screen.height - height) / 2, width, height));
        if (!png) state.SkipWithError(png.error().c_str());
        else bytes = png->size();
    }
    state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(crop_region)->Args({1600, 900})->Args({3456, 1944})->Unit(benchmark::kMillisecond);

void decode_portal_picture(benchmark::State& state) {
    std::string png = capture::encode_png(uhd()).value();
    for (auto _ : state) {
        auto pixels = capture::portal::decode(png);
        if (!pixels) state.SkipWithError(pixels.error().c_str());
        benchmark::DoNotOptimize(pixels);
    }
}
BENCHMARK(decode_portal_picture)->Unit(benchmark::kMillisecond);

// Noise does not compress: 3460 × 3460 RGB makes a PNG of about 36 MB.
void validate_and_save_36mb(benchmark::State& state) {
    capture::Pixels p{3460, 3460, false, std::vector<std::uint8_t>(std::size_t(3460) * 3460 * 3)};
    std::mt19937 random(11);
    for (auto& b : p.data) b = static_cast<std::uint8_t>(random());
    std::string png = capture::encode_png(p).value();
    test_support::TempDir dir;
    for (auto _ : state) {
        auto size = screenshot::validate_png_bytes(png);
        if (!size) state.SkipWithError(size.error().c_str());
        auto saved = screenshot::save_png(png, dir.path() / "big.png");
        if (!saved) state.SkipWithError(saved.error().c_str());
    }
    state.counters["bytes"] = static_cast<double>(png.size());
}
BENCHMARK(validate_and_save_36mb)->Unit(benchmark::kMillisecond);

} // namespace
