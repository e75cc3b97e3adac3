// The checks of a finished PNG: the data URL, the header's dimensions and a
// full decode under fixed limits, so that a crafted image costs at most a
// bounded amount of memory.
#include <png.h>
#include <sodium.h>

#include <csetjmp>
#include <cstring>

#include "screenshot/screenshot.h"

namespace screenshot {
namespace {

constexpr unsigned char SIGNATURE[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};

std::uint32_t big_endian(const unsigned char* p) {
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

// What libpng's callbacks share; plain data, because a decode error leaves
// through longjmp.
struct Decode {
    const unsigned char* data;
    std::size_t size;
    std::size_t at;
    char error[256];
};

[[noreturn]] void on_error(png_structp png, png_const_charp message) {
    auto* d = static_cast<Decode*>(png_get_error_ptr(png));
    std::snprintf(d->error, sizeof d->error, "%s", message ? message : "unknown error");
    png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

void on_read(png_structp png, png_bytep out, png_size_t length) {
    auto* d = static_cast<Decode*>(png_get_io_ptr(png));
    if (length > d->size - d->at) png_error(png, "unexpected end of file");
    std::memcpy(out, d->data + d->at, length);
    d->at += length;
}

// Decodes every row into one reused row buffer; the pixels are not kept.
bool decode(Decode& d, png_uint_32& width, png_uint_32& height) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &d, on_error, on_warning);
    if (!png) {
        std::snprintf(d.error, sizeof d.error, "out of memory");
        return false;
    }
    png_infop info = png_create_info_struct(png);
    // Set after setjmp and read after a longjmp: volatile keeps them valid.
    png_bytep volatile row = nullptr;
    volatile bool ok = false;
    if (info && setjmp(png_jmpbuf(png)) == 0) {
        png_set_user_limits(png, MAX_PNG_SIDE, MAX_PNG_SIDE);
        png_set_chunk_malloc_max(png, MAX_PNG_DECODE_MEMORY);
        png_set_read_fn(png, &d, on_read);
        png_read_info(png, info);
        width = png_get_image_width(png, info);
        height = png_get_image_height(png, info);
        int passes = png_set_interlace_handling(png);
        png_read_update_info(png, info);
        row = static_cast<png_bytep>(png_malloc(png, png_get_rowbytes(png, info)));
        for (int pass = 0; pass < passes; ++pass)
            for (png_uint_32 y = 0; y < height; ++y) png_read_row(png, row, nullptr);
        png_read_end(png, nullptr);
        ok = true;
    }
    if (row) png_free(png, row);
    png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    return ok;
}

} // namespace

std::expected<PngSize, std::string> validate_png_bytes(std::string_view bytes) {
    if (bytes.size() > MAX_PNG_BYTES) return std::unexpected(std::string("截图超过 36 MB，请缩小选区后重试"));
    auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    if (bytes.size() < 24 || std::memcmp(data, SIGNATURE, sizeof SIGNATURE) != 0)
        return std::unexpected(std::string("仅支持有效的 PNG 截图"));
    std::uint32_t width = big_endian(data + 16), height = big_endian(data + 20);
    if (width == 0 || height == 0 || width > MAX_PNG_SIDE || height > MAX_PNG_SIDE ||
        std::uint64_t(width) * height > MAX_PNG_PIXELS)
        return std::unexpected(std::string("截图尺寸无效或超过 3600 万像素，请缩小选区"));
    Decode d{data, bytes.size(), 0, {}};
    png_uint_32 decoded_width = 0, decoded_height = 0;
    if (!decode(d, decoded_width, decoded_height)) return std::unexpected("PNG 截图已损坏：" + std::string(d.error));
    return PngSize{decoded_width, decoded_height};
}

std::expected<ValidatedPng, std::string> validate_png_data_url(std::string_view data_url) {
    if (!data_url.starts_with(PNG_DATA_URL_PREFIX)) return std::unexpected(std::string("仅支持 PNG 图片数据"));
    std::string_view text = data_url.substr(PNG_DATA_URL_PREFIX.size());
    if (text.size() > MAX_PNG_BASE64) return std::unexpected(std::string("截图文件过大，请缩小选区"));
    std::string bytes(text.size() / 4 * 3 + 3, '\0');
    std::size_t length = 0;
    const char* end = nullptr;
    // Strict: "=" fill required, no white space, zero trailing bits.
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(), text.size(),
                          nullptr, &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size())
        return std::unexpected(std::string("PNG 图片编码无效"));
    bytes.resize(length);
    auto size = validate_png_bytes(bytes);
    if (!size) return std::unexpected(size.error());
    return ValidatedPng{std::move(bytes), size->width, size->height};
}

} // namespace screenshot
