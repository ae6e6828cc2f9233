#include "circle/uPngEncoder.h"

#include <bit>
#include <new>
#include <png.h>
#include <vector>
#include <zlib.h>

namespace vastrel {

namespace {

// Where libpng writes, and what it failed with.
struct cOutput {
    std::string& png;
    std::string failure;
};

void onError(png_structp png, png_const_charp message) {
    auto* const output = static_cast<cOutput*>(png_get_error_ptr(png));
    try {
        output->failure = message;
    } catch (const std::bad_alloc&) {
        // The message is lost; the failure is not.
    }
    png_longjmp(png, 1);
}

// libpng's warnings are about what it writes on its own; the file is whole all the same.
void onWarning(png_structp, png_const_charp) {}

void onWrite(png_structp png, png_bytep data, std::size_t length) {
    auto* const output = static_cast<cOutput*>(png_get_io_ptr(png));
    bool written = true;
    try {
        output->png.append(reinterpret_cast<const char*>(data), length);
    } catch (const std::bad_alloc&) {
        written = false;
    }
    // Out of the handler first: libpng's failures jump back over whatever is on the way.
    if (!written)
        png_error(png, "mémoire insuffisante");
}

void onFlush(png_structp) {}

bool isGrey(const cPngImage& image) {
    for (int y = 0; y < image.height; ++y) {
        const std::uint32_t* const row = image.bits + y * image.stride;
        // Red against green and green against blue, without a branch per pixel.
        std::uint32_t colour = 0;
        for (int x = 0; x < image.width; ++x)
            colour |= (row[x] ^ (row[x] >> 8)) & 0xFFFF;
        if (colour != 0)
            return false;
    }
    return true;
}

// Writes the file between setjmp and whatever libpng fails with: nothing here needs
// destroying, since a failure jumps back over it. `greyRow` holds a row of one channel.
bool writeImage(png_structp png, png_infop info, const cPngImage& image, bool grey,
                unsigned char* greyRow) {
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_set_IHDR(png, info, static_cast<png_uint_32>(image.width),
                 static_cast<png_uint_32>(image.height), 8,
                 grey ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (image.dotsPerMeterX > 0 && image.dotsPerMeterY > 0)
        png_set_pHYs(png, info, static_cast<png_uint_32>(image.dotsPerMeterX),
                     static_cast<png_uint_32>(image.dotsPerMeterY), PNG_RESOLUTION_METER);
    // Mostly white with few shades: runs, lightly deflated and unfiltered, are several times
    // faster than the defaults, and smaller.
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    png_set_compression_level(png, 1);
    png_set_compression_strategy(png, Z_RLE);
    png_write_info(png, info);
    if (!grey) {
        // The pixels as they lie in memory, their unused byte left out.
        if constexpr (std::endian::native == std::endian::little) {
            png_set_bgr(png);
            png_set_filler(png, 0, PNG_FILLER_AFTER);
        } else {
            png_set_filler(png, 0, PNG_FILLER_BEFORE);
        }
    }
    for (int y = 0; y < image.height; ++y) {
        const std::uint32_t* const row = image.bits + y * image.stride;
        if (grey) {
            for (int x = 0; x < image.width; ++x)
                greyRow[x] = static_cast<unsigned char>(row[x]);
            png_write_row(png, greyRow);
        } else {
            png_write_row(png, reinterpret_cast<png_const_bytep>(row));
        }
    }
    png_write_end(png, nullptr);
    return true;
}

} // namespace

bool encodePng(const cPngImage& image, std::string& png, std::string& error) {
    png.clear();
    cOutput output{png, {}};
    try {
        const bool grey = isGrey(image);
        std::vector<unsigned char> greyRow(grey ? static_cast<std::size_t>(image.width) : 0);
        png_structp writer =
            png_create_write_struct(PNG_LIBPNG_VER_STRING, &output, onError, onWarning);
        png_infop info = writer ? png_create_info_struct(writer) : nullptr;
        if (info == nullptr) {
            png_destroy_write_struct(&writer, nullptr);
            error = "mémoire insuffisante";
            return false;
        }
        png_set_write_fn(writer, &output, onWrite, onFlush);
        const bool written = writeImage(writer, info, image, grey, greyRow.data());
        png_destroy_write_struct(&writer, &info);
        if (!written) {
            error = output.failure.empty() ? "libpng" : output.failure;
            return false;
        }
    } catch (const std::bad_alloc&) {
        error = "mémoire insuffisante";
        return false;
    }
    return true;
}

} // namespace vastrel
