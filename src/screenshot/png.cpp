#include "screenshot/png.h"

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>

#include "support/base64.h"
#include "support/try.h"

namespace screenshot {

namespace {

constexpr std::uint32_t MAX_SIDE = 16384;
constexpr std::uint64_t MAX_PIXELS = 36000000;
constexpr std::size_t MAX_DATA_URL_PAYLOAD = 50331648;
constexpr std::string_view DATA_URL_PREFIX = "data:image/png;base64,";
constexpr unsigned char SIGNATURE[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
// No single ancillary chunk may make the decoder allocate more than this.
constexpr png_alloc_size_t MAX_CHUNK_BYTES = 8 * 1024 * 1024;

// libpng reports errors by a long jump back into the function that set it;
// everything with a destructor in that function is created before the jump
// point is set.
struct Io {
    std::string_view in;
    std::size_t at = 0;
    std::string out;
    char message[256] = "";
    std::jmp_buf jump;
};

void on_error(png_structp png, png_const_charp message) {
    auto* io = static_cast<Io*>(png_get_error_ptr(png));
    std::snprintf(io->message, sizeof io->message, "%s", message);
    std::longjmp(io->jump, 1);
}

void on_warning(png_structp, png_const_charp) {}

void on_read(png_structp png, png_bytep out, png_size_t length) {
    auto* io = static_cast<Io*>(png_get_io_ptr(png));
    if (io->in.size() - io->at < length) png_error(png, "unexpected end of file");
    std::memcpy(out, io->in.data() + io->at, length);
    io->at += length;
}

void on_write(png_structp png, png_bytep data, png_size_t length) {
    static_cast<Io*>(png_get_io_ptr(png))->out.append(reinterpret_cast<const char*>(data), length);
}

void on_flush(png_structp) {}

std::uint32_t big_endian(std::string_view bytes, std::size_t at) {
    auto b = [&](std::size_t i) { return std::uint32_t(static_cast<unsigned char>(bytes[at + i])); };
    return b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
}

} // namespace

std::expected<void, std::string> decode_png_rows(std::string_view bytes,
                                                 const std::function<void(const PngFormat&)>& format,
                                                 const std::function<void(const std::uint16_t*)>& row) {
    Io io{bytes};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &io, on_error, on_warning);
    if (!png) return std::unexpected(std::string("out of memory"));
    png_infop info = png_create_info_struct(png);
    std::vector<png_byte> raw;       // one row, or the whole image when interlaced
    std::vector<png_bytep> rows;     // into `raw`, when interlaced
    std::vector<std::uint16_t> line; // one row as samples
    PngFormat f;
    if (!info || setjmp(io.jump)) {
        png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
        return std::unexpected(std::string(info ? io.message : "out of memory"));
    }
    png_set_user_limits(png, MAX_SIDE, MAX_SIDE);
    png_set_chunk_malloc_max(png, MAX_CHUNK_BYTES);
    png_set_read_fn(png, &io, on_read);
    png_read_info(png, info);

    int type = png_get_color_type(png, info);
    if (type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if (type == PNG_COLOR_TYPE_GRAY && png_get_bit_depth(png, info) < 8) png_set_expand_gray_1_2_4_to_8(png);
    if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
    int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);

    f = {png_get_image_width(png, info), png_get_image_height(png, info), png_get_channels(png, info),
         png_get_bit_depth(png, info)};
    format(f);
    std::size_t stride = png_get_rowbytes(png, info);
    std::size_t samples = std::size_t{f.width} * f.channels;
    line.resize(samples);
    auto deliver = [&](const png_byte* from) {
        if (f.depth == 16)
            for (std::size_t i = 0; i < samples; ++i) line[i] = std::uint16_t(from[2 * i] << 8 | from[2 * i + 1]);
        else
            for (std::size_t i = 0; i < samples; ++i) line[i] = from[i];
        row(line.data());
    };
    if (passes == 1) {
        raw.resize(stride);
        for (std::uint32_t y = 0; y < f.height; ++y) {
            png_read_row(png, raw.data(), nullptr);
            deliver(raw.data());
        }
    } else {
        raw.resize(stride * f.height);
        rows.resize(f.height);
        for (std::uint32_t y = 0; y < f.height; ++y) rows[y] = raw.data() + stride * y;
        png_read_image(png, rows.data());
        for (std::uint32_t y = 0; y < f.height; ++y) deliver(rows[y]);
    }
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return {};
}

std::expected<Pixels, std::string> decode_png(std::string_view png) {
    Pixels pixels;
    auto decoded = decode_png_rows(
        png,
        [&](const PngFormat& f) {
            pixels.format = f;
            pixels.samples.reserve(std::size_t{f.width} * f.height * f.channels);
        },
        [&](const std::uint16_t* row) {
            pixels.samples.insert(pixels.samples.end(), row, row + std::size_t{pixels.format.width} * pixels.format.channels);
        });
    if (!decoded) return std::unexpected(decoded.error());
    return pixels;
}

std::expected<std::string, std::string> encode_png(const Pixels& pixels) {
    static constexpr int TYPES[] = {PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_GRAY_ALPHA, PNG_COLOR_TYPE_RGB,
                                    PNG_COLOR_TYPE_RGB_ALPHA};
    const PngFormat& f = pixels.format;
    Io io;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &io, on_error, on_warning);
    if (!png) return std::unexpected(std::string("out of memory"));
    png_infop info = png_create_info_struct(png);
    std::size_t samples = std::size_t{f.width} * f.channels;
    std::vector<png_byte> row(samples * (f.depth / 8));
    if (!info || setjmp(io.jump)) {
        png_destroy_write_struct(&png, info ? &info : nullptr);
        return std::unexpected(std::string(info ? io.message : "out of memory"));
    }
    png_set_write_fn(png, &io, on_write, on_flush);
    png_set_IHDR(png, info, f.width, f.height, f.depth, TYPES[f.channels - 1], PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (std::uint32_t y = 0; y < f.height; ++y) {
        const std::uint16_t* from = &pixels.samples[y * samples];
        if (f.depth == 16) {
            for (std::size_t i = 0; i < samples; ++i) {
                row[2 * i] = png_byte(from[i] >> 8);
                row[2 * i + 1] = png_byte(from[i] & 0xff);
            }
        } else {
            for (std::size_t i = 0; i < samples; ++i) row[i] = png_byte(from[i]);
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return std::move(io.out);
}

std::expected<PngSize, std::string> validate_png_bytes(std::string_view png) {
    if (png.size() > MAX_PNG_BYTES) return std::unexpected(std::string("截图超过 36 MB，请缩小选区后重试"));
    if (png.size() < 24 || std::memcmp(png.data(), SIGNATURE, sizeof SIGNATURE) != 0)
        return std::unexpected(std::string("仅支持有效的 PNG 截图"));
    std::uint32_t width = big_endian(png, 16), height = big_endian(png, 20);
    if (width == 0 || height == 0 || width > MAX_SIDE || height > MAX_SIDE ||
        std::uint64_t{width} * height > MAX_PIXELS)
        return std::unexpected(std::string("截图尺寸无效或超过 3600 万像素，请缩小选区"));
    PngFormat decoded;
    auto whole = decode_png_rows(png, [&](const PngFormat& f) { decoded = f; }, [](const std::uint16_t*) {});
    if (!whole) return std::unexpected("PNG 截图已损坏：" + whole.error());
    return PngSize{decoded.width, decoded.height};
}

std::expected<ValidatedPng, std::string> validate_png_data_url(std::string_view data_url) {
    if (data_url.size() < DATA_URL_PREFIX.size() || !data_url.starts_with(DATA_URL_PREFIX))
        return std::unexpected(std::string("仅支持 PNG 图片数据"));
    std::string_view payload = data_url.substr(DATA_URL_PREFIX.size());
    if (payload.size() > MAX_DATA_URL_PAYLOAD) return std::unexpected(std::string("截图文件过大，请缩小选区"));
    auto bytes = support::base64::decode(payload);
    if (!bytes) return std::unexpected(std::string("PNG 图片编码无效"));
    auto size = TRY(validate_png_bytes(*bytes));
    return ValidatedPng{std::move(*bytes), size.width, size.height};
}

} // namespace screenshot
