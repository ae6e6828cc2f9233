#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vastrel {

// Rows of opaque 32-bit pixels (0xAARRGGBB, alpha left out) that someone else owns, and their
// resolution (none when either is 0).
struct cPngImage {
    const std::uint32_t* bits = nullptr;
    int width = 0;
    int height = 0;
    // Pixels from one row to the next.
    std::ptrdiff_t stride = 0;
    int dotsPerMeterX = 0;
    int dotsPerMeterY = 0;
};

// The bytes of a PNG file of the image, by libpng: one grey channel when every pixel is a
// shade of grey, which it then holds exactly, red, green and blue otherwise. False, with
// libpng's reason in `error`, when the image cannot be written (no pixels) or memory runs out.
bool encodePng(const cPngImage& image, std::string& png, std::string& error);

} // namespace vastrel
