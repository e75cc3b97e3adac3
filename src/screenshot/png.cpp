#include "screenshot/png.h"

#include <png.h>

#include <csetjmp>
#include <cstring>
#include <new>

#include "support/base64.h"
#include "support/try.h"

namespace screenshot {

namespace {

constexpr std::uint32_t MAX_SIDE = 16384;
constexpr std::uint64_t MAX_PIXELS = 36000000;
constexpr unsigned char SIGNATURE[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
// No single ancillary chunk may make the decoder allocate more than this.
constexpr png_alloc_size_t MAX_CHUNK_BYTES = 8 * 1024 * 1024;

// libpng reports an error by a long jump back to the last setjmp. Every call
// that can jump sits in one of the small functions below, each setting its
// own jump point: their frames hold only plain values and they return false
// after a jump. The code that owns buffers and callbacks only calls them and
// never lives across a jump.
struct Stream {
    png_structp png = nullptr;
    png_infop info = nullptr;
    std::string_view in;
    std::size_t at = 0;
    std::string* out = nullptr;
    std::jmp_buf jump;
};

// libpng's own English ("IDAT: CRC error") is not for the user: the
// failure is told as a damaged or unwritable image.
void on_error(png_structp png, png_const_charp) {
    auto* stream = static_cast<Stream*>(png_get_error_ptr(png));
    std::longjmp(stream->jump, 1);
}

void on_warning(png_structp, png_const_charp) {}

void on_read(png_structp png, png_bytep out, png_size_t length) {
    auto* stream = static_cast<Stream*>(png_get_io_ptr(png));
    if (stream->in.size() - stream->at < length) png_error(png, "unexpected end of file");
    std::memcpy(out, stream->in.data() + stream->at, length);
    stream->at += length;
}

void on_write(png_structp png, png_bytep data, png_size_t length) {
    bool appended = true;
    try {
        static_cast<Stream*>(png_get_io_ptr(png))->out->append(reinterpret_cast<const char*>(data), length);
    } catch (const std::bad_alloc&) {
        appended = false;
    }
    if (!appended) png_error(png, "out of memory");
}

void on_flush(png_structp) {}

// What the reader needs to know after the header, in plain values.
struct ReadLayout {
    PngFormat format;
    int passes = 1;
    std::size_t stride = 0;
};

bool read_header(Stream& s, ReadLayout& layout) {
    if (setjmp(s.jump)) return false;
    png_set_user_limits(s.png, MAX_SIDE, MAX_SIDE);
    png_set_chunk_malloc_max(s.png, MAX_CHUNK_BYTES);
    png_set_read_fn(s.png, &s, on_read);
    png_read_info(s.png, s.info);
    int type = png_get_color_type(s.png, s.info);
    if (type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(s.png);
    if (type == PNG_COLOR_TYPE_GRAY && png_get_bit_depth(s.png, s.info) < 8) png_set_expand_gray_1_2_4_to_8(s.png);
    if (png_get_valid(s.png, s.info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(s.png);
    layout.passes = png_set_interlace_handling(s.png);
    png_read_update_info(s.png, s.info);
    layout.format = {png_get_image_width(s.png, s.info), png_get_image_height(s.png, s.info),
                     png_get_channels(s.png, s.info), png_get_bit_depth(s.png, s.info)};
    layout.stride = png_get_rowbytes(s.png, s.info);
    return true;
}

bool read_row(Stream& s, png_bytep row) {
    if (setjmp(s.jump)) return false;
    png_read_row(s.png, row, nullptr);
    return true;
}

bool read_image(Stream& s, png_bytepp rows) {
    if (setjmp(s.jump)) return false;
    png_read_image(s.png, rows);
    return true;
}

bool read_end(Stream& s) {
    if (setjmp(s.jump)) return false;
    png_read_end(s.png, nullptr);
    return true;
}

bool write_header(Stream& s, const PngFormat& f) {
    static constexpr int TYPES[] = {PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_GRAY_ALPHA, PNG_COLOR_TYPE_RGB,
                                    PNG_COLOR_TYPE_RGB_ALPHA};
    if (setjmp(s.jump)) return false;
    png_set_write_fn(s.png, &s, on_write, on_flush);
    png_set_IHDR(s.png, s.info, f.width, f.height, f.depth, TYPES[f.channels - 1], PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(s.png, s.info);
    return true;
}

bool write_row(Stream& s, png_const_bytep row) {
    if (setjmp(s.jump)) return false;
    png_write_row(s.png, row);
    return true;
}

bool write_end(Stream& s) {
    if (setjmp(s.jump)) return false;
    png_write_end(s.png, nullptr);
    return true;
}

// Frees libpng's structures whichever way the caller leaves.
struct ReadStructs {
    Stream& s;
    ~ReadStructs() { png_destroy_read_struct(&s.png, s.info ? &s.info : nullptr, nullptr); }
};

std::unexpected<std::string> unreadable() { return std::unexpected(std::string("图片数据无法解码")); }
std::unexpected<std::string> unwritable() { return std::unexpected(std::string("无法编码 PNG 图片")); }

// One PNG written row by row into `out`, from samples widened to 16 bits as
// Pixels holds them.
class Writer {
public:
    explicit Writer(std::string& out) { s_.out = &out; }
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;
    ~Writer() { png_destroy_write_struct(&s_.png, s_.info ? &s_.info : nullptr); }

    std::expected<void, std::string> begin(const PngFormat& f) {
        s_.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &s_, on_error, on_warning);
        if (!s_.png) return std::unexpected(std::string("内存不足"));
        s_.info = png_create_info_struct(s_.png);
        if (!s_.info) return std::unexpected(std::string("内存不足"));
        if (!write_header(s_, f)) return unwritable();
        samples_ = std::size_t{f.width} * f.channels;
        wide_ = f.depth == 16;
        row_.resize(samples_ * (wide_ ? 2 : 1));
        return {};
    }
    std::expected<void, std::string> row(const std::uint16_t* from) {
        if (wide_) {
            for (std::size_t i = 0; i < samples_; ++i) {
                row_[2 * i] = png_byte(from[i] >> 8);
                row_[2 * i + 1] = png_byte(from[i] & 0xff);
            }
        } else {
            for (std::size_t i = 0; i < samples_; ++i) row_[i] = png_byte(from[i]);
        }
        if (!write_row(s_, row_.data())) return unwritable();
        return {};
    }
    std::expected<void, std::string> end() {
        if (!write_end(s_)) return unwritable();
        return {};
    }

private:
    Stream s_;
    std::size_t samples_ = 0;
    bool wide_ = false;
    std::vector<png_byte> row_;
};

std::uint32_t big_endian(std::string_view bytes, std::size_t at) {
    auto b = [&](std::size_t i) { return std::uint32_t(static_cast<unsigned char>(bytes[at + i])); };
    return b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
}

} // namespace

std::expected<void, std::string> decode_png_rows(std::string_view bytes,
                                                 const std::function<void(const PngFormat&)>& format,
                                                 const std::function<void(const std::uint16_t*)>& row) {
    Stream s;
    s.in = bytes;
    s.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &s, on_error, on_warning);
    if (!s.png) return std::unexpected(std::string("内存不足"));
    ReadStructs owned{s};
    s.info = png_create_info_struct(s.png);
    if (!s.info) return std::unexpected(std::string("内存不足"));

    ReadLayout layout;
    if (!read_header(s, layout)) return unreadable();
    const PngFormat& f = layout.format;
    format(f);
    std::size_t samples = std::size_t{f.width} * f.channels;
    std::vector<std::uint16_t> line(samples);
    auto deliver = [&](const png_byte* from) {
        if (f.depth == 16)
            for (std::size_t i = 0; i < samples; ++i) line[i] = std::uint16_t(from[2 * i] << 8 | from[2 * i + 1]);
        else
            for (std::size_t i = 0; i < samples; ++i) line[i] = from[i];
        row(line.data());
    };
    if (layout.passes == 1) {
        std::vector<png_byte> raw(layout.stride);
        for (std::uint32_t y = 0; y < f.height; ++y) {
            if (!read_row(s, raw.data())) return unreadable();
            deliver(raw.data());
        }
    } else {
        // Interlaced rows are complete only after the last pass.
        std::vector<png_byte> raw(layout.stride * f.height);
        std::vector<png_bytep> rows(f.height);
        for (std::uint32_t y = 0; y < f.height; ++y) rows[y] = raw.data() + layout.stride * y;
        if (!read_image(s, rows.data())) return unreadable();
        for (std::uint32_t y = 0; y < f.height; ++y) deliver(rows[y]);
    }
    if (!read_end(s)) return unreadable();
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
    const PngFormat& f = pixels.format;
    std::string out;
    Writer writer(out);
    TRY(writer.begin(f));
    std::size_t samples = std::size_t{f.width} * f.channels;
    for (std::uint32_t y = 0; y < f.height; ++y) TRY(writer.row(&pixels.samples[y * samples]));
    TRY(writer.end());
    return out;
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
    if (data_url.size() < PNG_DATA_URL_PREFIX.size() || !data_url.starts_with(PNG_DATA_URL_PREFIX))
        return std::unexpected(std::string("仅支持 PNG 图片数据"));
    std::string_view payload = data_url.substr(PNG_DATA_URL_PREFIX.size());
    if (payload.size() > MAX_PNG_BASE64) return std::unexpected(std::string("截图文件过大，请缩小选区"));
    auto bytes = support::base64::decode(payload);
    if (!bytes) return std::unexpected(std::string("PNG 图片编码无效"));
    auto size = TRY(validate_png_bytes(*bytes));
    return ValidatedPng{std::move(*bytes), size.width, size.height};
}

} // namespace screenshot
