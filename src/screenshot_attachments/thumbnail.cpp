/*
 * Scales an image to fit a fixed box without holding the full-size picture when it comes from a
 * PNG. The decoder first reports the format, which fixes the target size and sets up the
 * resampler, then delivers rows that are resized horizontally and gathered vertically. Rows must
 * arrive from top to bottom, and the result may be taken only after the last one. An image already
 * in memory goes through the same resampler. Each axis decides for itself between averaging and
 * blending.
 */
#include "screenshot_attachments/thumbnail.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

namespace screenshot_attachments {

namespace {

constexpr double BOX_WIDTH = 360;
constexpr double BOX_HEIGHT = 220;

// The lower bound of 1 keeps very flat images valid: 4000 × 3 has the factor 0.09, and its height
// of 0.27 would round to 0.
std::uint32_t scaled(std::uint32_t side, double factor) {
    return std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::llround(side * factor)));
}

// How the source positions of one axis make up each target position: for a
// shrink, the whole source pixels mapped onto it; for an enlargement, the two
// neighbours and the weight of the second.
struct Axis {
    std::uint32_t from = 0, to = 0;
    bool shrink = false;
    std::vector<std::uint32_t> target_of; // shrink: source index → target index
    std::vector<std::uint32_t> count;     // shrink: sources per target
    std::vector<std::uint32_t> left;      // enlarge: per target
    std::vector<double> weight;           // enlarge: per target, of left + 1

    // Precomputes the mapping once per axis. Equal sizes take the enlarging branch, where each
    // position falls exactly on its source with weight 0, which is a plain copy.
    Axis(std::uint32_t source, std::uint32_t target) : from(source), to(target), shrink(target < source) {
        if (shrink) {
            target_of.resize(source);
            count.assign(target, 0);
            for (std::uint32_t s = 0; s < source; ++s) {
                // Shrinking 5 to 2 gives targets 0, 0, 0, 1, 1 and counts 3 and 2. As target is
                // below source, no target is skipped, so no count used as a divisor is 0. The
                // product is 64-bit because two 32-bit sides could overflow.
                auto t = static_cast<std::uint32_t>(std::uint64_t{s} * target / source);
                target_of[s] = t;
                ++count[t];
            }
            return;
        }
        left.resize(target);
        weight.resize(target);
        for (std::uint32_t t = 0; t < target; ++t) {
            // Aligns pixel centres, not edges. Enlarging 2 to 4 gives -0.25, 0.25, 0.75 and 1.25,
            // clamped to 0, 0.25, 0.75 and 1.
            double at = (t + 0.5) * source / target - 0.5;
            at = std::clamp(at, 0.0, static_cast<double>(source - 1));
            left[t] = static_cast<std::uint32_t>(at);
            // The last source pixel has no right neighbour; weight 0 tells the users of this table
            // not to read one.
            weight[t] = left[t] + 1 < source ? at - left[t] : 0.0;
        }
    }
};

// Resamples rows as they arrive, so that a large image is never held whole.
class Resampler {
public:
    Resampler(std::uint32_t width, std::uint32_t height, int channels, std::uint32_t to_width,
              std::uint32_t to_height)
        : channels_(channels), x_(width, to_width), y_(height, to_height) {
        std::size_t row = std::size_t{to_width} * channels;
        // A shrinking height needs only one running sum per target row. Otherwise all source rows
        // are kept, already at target width, since blending needs two of them at once.
        if (y_.shrink) sums_.assign(row * to_height, 0.0);
        else rows_.reserve(std::size_t{height} * row);
        line_.resize(row);
    }

    // The row's index is counted here, not passed in, so rows must come in order, each exactly
    // once.
    void add_row(const std::uint16_t* samples) {
        horizontal(samples);
        if (y_.shrink) {
            double* sum = &sums_[std::size_t{y_.target_of[row_]} * line_.size()];
            for (std::size_t i = 0; i < line_.size(); ++i) sum[i] += line_[i];
        } else {
            rows_.insert(rows_.end(), line_.begin(), line_.end());
        }
        ++row_;
    }

    std::vector<std::uint16_t> finish() {
        std::size_t row = line_.size();
        std::vector<std::uint16_t> out(row * y_.to);
        for (std::uint32_t t = 0; t < y_.to; ++t) {
            for (std::size_t i = 0; i < row; ++i) {
                double value;
                if (y_.shrink) {
                    // The sums become averages only here, when every source row has been added.
                    value = sums_[t * row + i] / y_.count[t];
                } else {
                    double a = rows_[std::size_t{y_.left[t]} * row + i];
                    double w = y_.weight[t];
                    // The test on w also guards the access: for the last source row, left + 1
                    // would lie past the end of rows_.
                    value = w > 0 ? a + (rows_[std::size_t{y_.left[t] + 1} * row + i] - a) * w : a;
                }
                // The only rounding; values stay doubles until here. Averages and blends lie
                // between their source samples, so they fit 16 bits.
                out[t * row + i] = static_cast<std::uint16_t>(std::lround(value));
            }
        }
        return out;
    }

private:
    void horizontal(const std::uint16_t* samples) {
        // Needed for the shrinking branch, which adds into the line; the previous row would
        // otherwise leak in.
        std::fill(line_.begin(), line_.end(), 0.0);
        if (x_.shrink) {
            for (std::uint32_t s = 0; s < x_.from; ++s) {
                double* into = &line_[std::size_t{x_.target_of[s]} * channels_];
                for (int c = 0; c < channels_; ++c) into[c] += samples[std::size_t{s} * channels_ + c];
            }
            for (std::uint32_t t = 0; t < x_.to; ++t)
                for (int c = 0; c < channels_; ++c) line_[std::size_t{t} * channels_ + c] /= x_.count[t];
            return;
        }
        for (std::uint32_t t = 0; t < x_.to; ++t) {
            const std::uint16_t* a = &samples[std::size_t{x_.left[t]} * channels_];
            // The right neighbour's sample of the same channel lies channels_ further on, and is
            // read only with a positive weight.
            double w = x_.weight[t];
            for (int c = 0; c < channels_; ++c)
                line_[std::size_t{t} * channels_ + c] = w > 0 ? a[c] + (double(a[channels_ + c]) - a[c]) * w : a[c];
        }
    }

    int channels_;
    Axis x_, y_;
    std::uint32_t row_ = 0;
    std::vector<double> line_, sums_, rows_;
};

} // namespace

// The smaller factor wins, so both sides fit: 1920 × 1080 gives 0.1875 and 360 × 203 (202.5 rounds
// up), 100 × 100 gives 2.2 and 220 × 220. Neither side may be 0, as both are divisors.
std::pair<std::uint32_t, std::uint32_t> thumbnail_size(std::uint32_t width, std::uint32_t height) {
    double factor = std::min(BOX_WIDTH / width, BOX_HEIGHT / height);
    return {scaled(width, factor), scaled(height, factor)};
}

screenshot::Pixels resample(const screenshot::Pixels& source, std::uint32_t width, std::uint32_t height) {
    const screenshot::PngFormat& f = source.format;
    Resampler resampler(f.width, f.height, f.channels, width, height);
    std::size_t row = std::size_t{f.width} * f.channels;
    for (std::uint32_t y = 0; y < f.height; ++y) resampler.add_row(&source.samples[y * row]);
    return {{width, height, f.channels, f.depth}, resampler.finish()};
}

std::expected<std::string, std::string> png_thumbnail(std::string_view png) {
    // Empty until the decoder reports the format, because the sizes it is built with are not known
    // before.
    std::optional<Resampler> resampler;
    screenshot::Pixels thumbnail;
    auto decoded = screenshot::decode_png_rows(
        png,
        [&](const screenshot::PngFormat& f) {
            auto [width, height] = thumbnail_size(f.width, f.height);
            thumbnail.format = {width, height, f.channels, f.depth};
            resampler.emplace(f.width, f.height, f.channels, width, height);
        },
        [&](const std::uint16_t* row) { resampler->add_row(row); });
    // Must be tested before finish(): after a failed decode the resampler may be missing or have
    // only some of its rows.
    if (!decoded) return std::unexpected("无法生成截图缩略图：" + decoded.error());
    thumbnail.samples = resampler->finish();
    auto encoded = screenshot::encode_png(thumbnail);
    if (!encoded) return std::unexpected("无法生成截图缩略图：" + encoded.error());
    return encoded;
}

} // namespace screenshot_attachments
