/*
 * Turns a PNG or JPEG file into a small JPEG preview without holding the full picture.
 * make_thumbnail sniffs the first bytes and passes the open file to read_png or read_jpeg. Each
 * decoder checks the sizes, then streams rows one at a time into a Shrinker that box-averages
 * them, and encode_jpeg compresses the averaged grid. Both libraries report errors by longjmp to a
 * setjmp in the function that owns the cleanup.
 */
#include "thumbnail.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

// libjpeg's header needs FILE and size_t first.
#include <jpeglib.h>
#include <png.h>

#include <csetjmp>

namespace qs {

namespace {

// Limits on the dimensions a file declares, checked before anything is decoded.
constexpr std::uint32_t MAX_DIMENSION = 30000;
constexpr std::uint64_t MAX_PIXELS = 200ull * 1000 * 1000;
// Pixels the decoder produces, which is what a preview costs: a PNG is read
// whole, a JPEG after the decoder's own shrinking. Forty million is a large
// camera photo; a small file can declare far more.
constexpr std::uint64_t MAX_DECODED_PIXELS = 40ull * 1000 * 1000;

// For a JPEG this is the size after the scale chosen in read_jpeg, so a large photo shrunk by 8
// can pass where its full size would not.
bool affordable(std::uint32_t w, std::uint32_t h) {
    return static_cast<std::uint64_t>(w) * h <= MAX_DECODED_PIXELS;
}

// Box-filters source rows into a small RGB picture as they arrive.
struct Shrinker {
    // The longer side becomes max_side and the shorter keeps the ratio, rounded. The scale is
    // capped at 1, so small pictures keep their size, and each side is at least 1. Example:
    // 4000×3000 at 480 gives scale 0.12, so 480×360; 10000×1 gives 480×1.
    Shrinker(std::uint32_t sw, std::uint32_t sh, int max_side) : sw(sw), sh(sh) {
        const double scale =
            std::min(1.0, static_cast<double>(max_side) / static_cast<double>(std::max(sw, sh)));
        dw = std::max<std::uint32_t>(1, static_cast<std::uint32_t>(sw * scale + 0.5));
        dh = std::max<std::uint32_t>(1, static_cast<std::uint32_t>(sh * scale + 0.5));
        sums.assign(static_cast<std::size_t>(dw) * dh * 3, 0);
        counts.assign(static_cast<std::size_t>(dw) * dh, 0);
    }
    // One row of RGB (3) or RGBA (4) bytes; alpha is laid over white.
    void row(std::uint32_t y, const unsigned char* pixels, int channels) {
        // Source pixel (x, y) falls into cell (x·dw/sw, y·dh/sh), computed in 64 bits; with 4000
        // source and 480 destination columns, columns 0 to 8 land in cell 0.
        const std::size_t dy = static_cast<std::uint64_t>(y) * dh / sh;
        for (std::uint32_t x = 0; x < sw; ++x) {
            const std::size_t dx = static_cast<std::uint64_t>(x) * dw / sw;
            const unsigned char* p = pixels + static_cast<std::size_t>(x) * channels;
            const std::size_t at = dy * dw + dx;
            for (int c = 0; c < 3; ++c) {
                unsigned value = p[c];
                // Blends against white: a black pixel with alpha 128 becomes (0·128 + 255·127)/255
                // = 127.
                if (channels == 4)
                    value = (value * p[3] + 255u * (255u - p[3])) / 255u;
                sums[at * 3 + static_cast<std::size_t>(c)] += value;
            }
            ++counts[at];
        }
    }
    // Averages each cell's sums by its count; a cell that no source pixel reached stays white.
    std::vector<unsigned char> pixels() const {
        std::vector<unsigned char> out(sums.size());
        for (std::size_t i = 0; i < counts.size(); ++i)
            for (int c = 0; c < 3; ++c)
                out[i * 3 + static_cast<std::size_t>(c)] = static_cast<unsigned char>(
                    counts[i] ? sums[i * 3 + static_cast<std::size_t>(c)] / counts[i] : 255);
        return out;
    }

    std::uint32_t sw, sh, dw = 1, dh = 1;
    std::vector<std::uint32_t> sums;
    std::vector<std::uint32_t> counts;
};

bool sane(std::uint32_t w, std::uint32_t h) {
    return w > 0 && h > 0 && w <= MAX_DIMENSION && h <= MAX_DIMENSION &&
           static_cast<std::uint64_t>(w) * h <= MAX_PIXELS;
}

// libpng and libjpeg report errors by longjmp: everything that must be freed
// on that path is held in plain pointers declared before setjmp.
Shrinker* read_png(std::FILE* file, int max_side) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png)
        return nullptr;
    png_infop info = png_create_info_struct(png);
    // volatile keeps these values valid after longjmp returns to the setjmp below, so the error
    // branch frees whatever was allocated by then.
    Shrinker* volatile shrinker = nullptr;
    unsigned char* volatile row = nullptr;
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
        delete shrinker;
        std::free(row);
        return nullptr;
    }
    png_init_io(png, file);
    png_set_user_limits(png, MAX_DIMENSION, MAX_DIMENSION);
    png_read_info(png, info);
    const png_uint_32 w = png_get_image_width(png, info);
    const png_uint_32 h = png_get_image_height(png, info);
    // Interlaced PNGs deliver rows in several passes, which the one-row-at-a-time loop below
    // cannot feed to the Shrinker.
    if (!sane(w, h) || !affordable(w, h) || png_get_interlace_type(png, info) != PNG_INTERLACE_NONE)
        png_error(png, "unsupported");
    const int color = png_get_color_type(png, info);
    // These transforms bring every colour type to 8-bit RGBA, which the row-size check below
    // confirms. Grey and palettes become RGB, tRNS becomes alpha, and pictures without alpha get
    // an opaque one.
    png_set_strip_16(png);
    png_set_packing(png);
    if (color == PNG_COLOR_TYPE_PALETTE)
        png_set_palette_to_rgb(png);
    if (color == PNG_COLOR_TYPE_GRAY || color == PNG_COLOR_TYPE_GRAY_ALPHA)
        png_set_gray_to_rgb(png);
    if (color == PNG_COLOR_TYPE_GRAY)
        png_set_expand_gray_1_2_4_to_8(png);
    if (png_get_valid(png, info, PNG_INFO_tRNS))
        png_set_tRNS_to_alpha(png);
    else if (!(color & PNG_COLOR_MASK_ALPHA))
        png_set_add_alpha(png, 0xff, PNG_FILLER_AFTER);
    png_read_update_info(png, info);
    if (png_get_rowbytes(png, info) != static_cast<std::size_t>(w) * 4)
        png_error(png, "unexpected layout");
    row = static_cast<unsigned char*>(std::malloc(static_cast<std::size_t>(w) * 4));
    shrinker = new Shrinker(w, h, max_side);
    for (png_uint_32 y = 0; y < h; ++y) {
        png_read_row(png, row, nullptr);
        shrinker->row(y, row, 4);
    }
    png_destroy_read_struct(&png, &info, nullptr);
    std::free(row);
    return shrinker;
}

// The libjpeg error manager comes first, so the err pointer that libjpeg hands to jpeg_fail can be
// cast back to the whole struct to reach the jump buffer.
struct JpegError {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

void jpeg_fail(j_common_ptr info) {
    std::longjmp(reinterpret_cast<JpegError*>(info->err)->jump, 1);
}
void jpeg_quiet(j_common_ptr, int) {}

Shrinker* read_jpeg(std::FILE* file, int max_side) {
    jpeg_decompress_struct info{};
    JpegError error{};
    info.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = jpeg_fail;
    error.manager.emit_message = jpeg_quiet;
    Shrinker* volatile shrinker = nullptr;
    if (setjmp(error.jump)) {
        jpeg_destroy_decompress(&info);
        delete shrinker;
        return nullptr;
    }
    jpeg_create_decompress(&info);
    jpeg_stdio_src(&info, file);
    jpeg_read_header(&info, TRUE);
    if (!sane(info.image_width, info.image_height))
        jpeg_fail(reinterpret_cast<j_common_ptr>(&info));
    info.out_color_space = JCS_RGB;
    // Let the decoder shrink by 2, 4 or 8 while staying above the target size.
    const std::uint32_t longer = std::max(info.image_width, info.image_height);
    unsigned denominator = 1;
    // Halves the decoded size while the result still reaches max_side, down to 1/8. Example: a
    // longer side of 4000 at 480 gives 2000, 1000, 500, so 1/8. A side of 1500 gives 750 and stops
    // at 1/2, and the Shrinker does the rest.
    while (denominator < 8 && longer / (denominator * 2) >= static_cast<std::uint32_t>(max_side))
        denominator *= 2;
    info.scale_num = 1;
    info.scale_denom = denominator;
    jpeg_calc_output_dimensions(&info);
    if (!affordable(info.output_width, info.output_height))
        jpeg_fail(reinterpret_cast<j_common_ptr>(&info));
    jpeg_start_decompress(&info);
    // The Shrinker is fed three bytes per pixel, so output that libjpeg does not give as three
    // components is refused.
    if (info.output_components != 3)
        jpeg_fail(reinterpret_cast<j_common_ptr>(&info));
    // Allocated in the image pool, so jpeg_destroy_decompress frees it on both the success and the
    // error path.
    JSAMPARRAY row = (*info.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&info), JPOOL_IMAGE,
                                               info.output_width * 3, 1);
    shrinker = new Shrinker(info.output_width, info.output_height, max_side);
    while (info.output_scanline < info.output_height) {
        const std::uint32_t y = info.output_scanline;
        jpeg_read_scanlines(&info, row, 1);
        shrinker->row(y, row[0], 3);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return shrinker;
}

std::optional<std::string> encode_jpeg(const Shrinker& picture) {
    const std::vector<unsigned char> pixels = picture.pixels();
    jpeg_compress_struct info{};
    JpegError error{};
    info.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = jpeg_fail;
    unsigned long size = 0;
    if (setjmp(error.jump)) {
        jpeg_destroy_compress(&info);
        return std::nullopt;
    }
    jpeg_create_compress(&info);
    unsigned char* out = nullptr;
    jpeg_mem_dest(&info, &out, &size);
    info.image_width = picture.dw;
    info.image_height = picture.dh;
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 82, TRUE);
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        JSAMPROW row = const_cast<unsigned char*>(pixels.data()) +
                       static_cast<std::size_t>(info.next_scanline) * picture.dw * 3;
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    // jpeg_mem_dest allocated out with malloc, so the bytes are copied into the string and the
    // buffer is released with free.
    std::string result(reinterpret_cast<char*>(out), size);
    jpeg_destroy_compress(&info);
    std::free(out);
    return result;
}

} // namespace

std::optional<std::string> make_thumbnail(const std::filesystem::path& source, int max_side,
                                          bool* unusable) {
    std::FILE* file = std::fopen(source.c_str(), "rb");
    if (!file)
        return std::nullopt;
    // Eight bytes cover the PNG signature; the JPEG test needs only the start-of-image marker and
    // the next marker's first byte. rewind lets each decoder start from the beginning.
    unsigned char magic[8] = {};
    const std::size_t got = std::fread(magic, 1, sizeof magic, file);
    std::rewind(file);
    Shrinker* picture = nullptr;
    if (got == 8 && png_sig_cmp(magic, 0, 8) == 0)
        picture = read_png(file, max_side);
    else if (got >= 3 && magic[0] == 0xFF && magic[1] == 0xD8 && magic[2] == 0xFF)
        picture = read_jpeg(file, max_side);
    std::fclose(file);
    // A file that opened but is neither format, or failed to decode, is reported as unusable. A
    // file that cannot be opened returns earlier and leaves the flag alone.
    if (!picture) {
        if (unusable)
            *unusable = true;
        return std::nullopt;
    }
    auto result = encode_jpeg(*picture);
    delete picture;
    return result;
}

} // namespace qs
