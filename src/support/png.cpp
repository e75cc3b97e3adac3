#include "support/png.h"

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <optional>
#include <thread>

#include "support/try.h"

namespace support::png {

namespace {

constexpr std::uint32_t MAX_SIDE = 16384;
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

// What the reader needs to know after the header, in plain values.
struct ReadLayout {
    Format format;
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

// Frees libpng's structures whichever way the caller leaves.
struct ReadStructs {
    Stream& s;
    ~ReadStructs() { png_destroy_read_struct(&s.png, s.info ? &s.info : nullptr, nullptr); }
};

std::unexpected<std::string> unreadable() { return std::unexpected(std::string("图片数据无法解码")); }

// The writer does not go through libpng, so that its rows are filtered and
// deflated in strips on several threads: each strip is a raw deflate stream
// of its own, ended on a byte boundary (a sync flush), and the strips join
// into the one zlib stream of the image. A strip's rows use the SUB filter,
// which looks at nothing above them.
constexpr std::size_t STRIP_BYTES = 512 * 1024;
constexpr unsigned MAX_STRIPS = 8;

struct Strip {
    std::string out;
    uLong adler = adler32(0, nullptr, 0);
    std::size_t length = 0; // the filtered bytes in
    bool ok = false;
};

std::size_t pixel_bytes(const Rows& rows) { return std::size_t(rows.channels) * (rows.depth == 16 ? 2 : 1); }

void deflate_strip(const Rows& rows, std::uint32_t first, std::uint32_t end, bool last, Strip& strip) {
    z_stream z{};
    // zlib's fastest level: screen content compresses well either way, and
    // the user waits for this. (Measured on a 4K screen: other filters and
    // levels cost more time, level 0 only bloats the file.)
    if (deflateInit2(&z, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return;
    std::size_t bpp = pixel_bytes(rows), row_bytes = std::size_t(rows.width) * bpp;
    std::vector<Bytef> line(row_bytes + 1);
    line[0] = 1; // the SUB filter
    std::size_t used = 0;
    bool ok = true;
    for (std::uint32_t y = first; y < end && ok; ++y) {
        const std::uint8_t* row = rows.data + y * rows.stride;
        std::memcpy(&line[1], row, bpp);
        for (std::size_t i = bpp; i < row_bytes; ++i) line[1 + i] = Bytef(row[i] - row[i - bpp]);
        strip.adler = adler32(strip.adler, line.data(), uInt(line.size()));
        strip.length += line.size();
        int flush = y + 1 < end ? Z_NO_FLUSH : last ? Z_FINISH : Z_SYNC_FLUSH;
        z.next_in = line.data();
        z.avail_in = uInt(line.size());
        for (;;) {
            if (strip.out.size() - used < 65536)
                strip.out.resize(std::max(strip.out.size() * 2, used + (std::size_t(1) << 18)));
            z.next_out = reinterpret_cast<Bytef*>(strip.out.data() + used);
            z.avail_out = uInt(strip.out.size() - used);
            int status = deflate(&z, flush);
            used = strip.out.size() - z.avail_out;
            if (status == Z_STREAM_END) break;
            if (status != Z_OK && status != Z_BUF_ERROR) {
                ok = false;
                break;
            }
            // Done with this input once deflate left room it did not need.
            if (z.avail_in == 0 && z.avail_out != 0) break;
        }
    }
    deflateEnd(&z);
    strip.out.resize(used);
    strip.ok = ok;
}

void big_endian(std::string& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>(v >> shift);
}

void chunk(std::string& png, const char* type, std::string_view data) {
    big_endian(png, static_cast<std::uint32_t>(data.size()));
    std::size_t at = png.size();
    png.append(type, 4);
    png.append(data);
    big_endian(png, static_cast<std::uint32_t>(
                        crc32(0, reinterpret_cast<const Bytef*>(png.data() + at), uInt(png.size() - at))));
}

std::unexpected<std::string> unwritable() { return std::unexpected(std::string("无法生成 PNG 图片")); }

// A reader with its structures, freed whichever way the caller leaves.
struct Reader {
    Stream s;
    std::optional<ReadStructs> owned;
    std::expected<void, std::string> open(std::string_view bytes) {
        s.in = bytes;
        s.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &s, on_error, on_warning);
        if (!s.png) return std::unexpected(std::string("内存不足"));
        owned.emplace(s);
        s.info = png_create_info_struct(s.png);
        if (!s.info) return std::unexpected(std::string("内存不足"));
        return {};
    }
};

} // namespace

std::expected<void, std::string> decode_rows(std::string_view bytes,
                                                 const std::function<void(const Format&)>& format,
                                                 const std::function<void(const std::uint16_t*)>& row) {
    Reader reader;
    TRY(reader.open(bytes));
    Stream& s = reader.s;

    ReadLayout layout;
    if (!read_header(s, layout)) return unreadable();
    const Format& f = layout.format;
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

std::expected<Pixels, std::string> decode(std::string_view png) {
    Pixels pixels;
    auto decoded = decode_rows(
        png,
        [&](const Format& f) {
            pixels.format = f;
            pixels.samples.reserve(std::size_t{f.width} * f.height * f.channels);
        },
        [&](const std::uint16_t* row) {
            pixels.samples.insert(pixels.samples.end(), row, row + std::size_t{pixels.format.width} * pixels.format.channels);
        });
    if (!decoded) return std::unexpected(decoded.error());
    return pixels;
}

std::expected<Rgba, std::string> decode_rgba(std::string_view png) {
    Rgba out;
    Format f;
    auto decoded = decode_rows(
        png,
        [&](const Format& format) {
            f = format;
            out.width = f.width;
            out.height = f.height;
            out.pixels.reserve(std::size_t{f.width} * f.height * 4);
        },
        [&](const std::uint16_t* from) {
            auto eight = [&](std::uint16_t v) { return std::uint8_t(f.depth == 16 ? (v + 128) / 257 : v); };
            bool colour = f.channels >= 3, alpha = f.channels % 2 == 0;
            for (std::uint32_t x = 0; x < f.width; ++x, from += f.channels) {
                out.pixels.push_back(eight(from[0]));
                out.pixels.push_back(eight(from[colour ? 1 : 0]));
                out.pixels.push_back(eight(from[colour ? 2 : 0]));
                out.pixels.push_back(alpha ? eight(from[f.channels - 1]) : 255);
            }
        });
    if (!decoded) return std::unexpected(decoded.error());
    return out;
}


std::expected<std::pair<std::uint32_t, std::uint32_t>, std::string> size(std::string_view png) {
    Reader reader;
    TRY(reader.open(png));
    ReadLayout layout;
    if (!read_header(reader.s, layout)) return unreadable();
    return std::pair{layout.format.width, layout.format.height};
}

std::expected<std::string, std::string> encode(const Rows& rows) try {
    static constexpr char TYPES[] = {0, 4, 2, 6}; // grey, grey + alpha, RGB, RGBA
    if (rows.channels < 1 || rows.channels > 4 || (rows.depth != 8 && rows.depth != 16)) return unwritable();
    std::size_t row_bytes = std::size_t(rows.width) * pixel_bytes(rows) + 1;
    std::size_t count = std::clamp<std::size_t>(row_bytes * rows.height / STRIP_BYTES, 1,
                                                std::clamp(std::thread::hardware_concurrency(), 1u, MAX_STRIPS));
    auto per = static_cast<std::uint32_t>((rows.height + count - 1) / count);
    std::vector<Strip> strips((rows.height + per - 1) / per);
    auto run = [&](std::size_t i) {
        deflate_strip(rows, static_cast<std::uint32_t>(i * per),
                      std::min(rows.height, static_cast<std::uint32_t>((i + 1) * per)), i + 1 == strips.size(),
                      strips[i]);
    };
    {
        std::vector<std::jthread> helpers;
        for (std::size_t i = 1; i < strips.size(); ++i) helpers.emplace_back(run, i);
        run(0);
    }
    std::string stream("\x78\x01", 2); // deflate, 32K window, fastest
    uLong adler = adler32(0, nullptr, 0);
    for (const auto& strip : strips) {
        if (!strip.ok) return unwritable();
        stream += strip.out;
        adler = adler32_combine(adler, strip.adler, static_cast<z_off_t>(strip.length));
    }
    big_endian(stream, static_cast<std::uint32_t>(adler));
    std::string header;
    big_endian(header, rows.width);
    big_endian(header, rows.height);
    // Deflate, adaptive filters, no interlace.
    header += {char(rows.depth), TYPES[rows.channels - 1], char(0), char(0), char(0)};
    std::string png("\x89PNG\r\n\x1a\n", 8);
    png.reserve(png.size() + 3 * 12 + header.size() + stream.size());
    chunk(png, "IHDR", header);
    chunk(png, "IDAT", stream);
    chunk(png, "IEND", {});
    return png;
} catch (const std::exception&) {
    // Out of memory, or no thread to be had.
    return unwritable();
}

} // namespace support::png
