#pragma once

#include "circle/uGraphHost.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <utility>
#include <vector>

namespace vastrel {

// Cuts a line whose ends lie beyond a million pixels down to that square, so that the fixed-point
// walk below cannot overflow; false when nothing of it is left.
bool clipFar(cPoint& from, cPoint& to);

// Calls plot(x, y) for every pixel of the one-pixel line between the two points (both ends
// included) that lies on a surface of width x height pixels: one pixel per step along the
// longer axis, the other coordinate rounded. Points far off the surface cost only the steps
// that reach it.
template <class Plot> void rasterLine(cPoint from, cPoint to, int width, int height, Plot&& plot) {
    if (!clipFar(from, to))
        return;
    std::int64_t x0 = from.x;
    std::int64_t y0 = from.y;
    std::int64_t x1 = to.x;
    std::int64_t y1 = to.y;
    const bool steep = std::llabs(y1 - y0) > std::llabs(x1 - x0);
    // Walked along the longer axis, called u; the other is v.
    if (steep) {
        std::swap(x0, y0);
        std::swap(x1, y1);
    }
    if (x0 > x1) {
        std::swap(x0, x1);
        std::swap(y0, y1);
    }
    const std::int64_t uLimit = steep ? height : width;
    const std::int64_t vLimit = steep ? width : height;
    const std::int64_t du = x1 - x0;
    // 32.32 fixed point: exact enough for any length the surface can show.
    const std::int64_t step = du == 0 ? 0 : ((y1 - y0) * (std::int64_t{1} << 32)) / du;
    std::int64_t first = std::max<std::int64_t>(x0, 0);
    std::int64_t last = std::min<std::int64_t>(x1, uLimit - 1);
    const auto vAt = [&](std::int64_t u) {
        return y0 * (std::int64_t{1} << 32) + (std::int64_t{1} << 31) + step * (u - x0);
    };
    // v moves one way along the line, so the pixels beyond the surface's other side lie at
    // its ends: trimmed first, they leave a walk that tests nothing per pixel.
    const auto onSurface = [vLimit](std::int64_t v) {
        const std::int64_t row = v >> 32;
        return row >= 0 && row < vLimit;
    };
    while (first <= last && !onSurface(vAt(first)))
        ++first;
    while (last >= first && !onSurface(vAt(last)))
        --last;
    std::int64_t v = vAt(first);
    if (steep)
        for (std::int64_t u = first; u <= last; ++u, v += step)
            plot(static_cast<int>(v >> 32), static_cast<int>(u));
    else
        for (std::int64_t u = first; u <= last; ++u, v += step)
            plot(static_cast<int>(u), static_cast<int>(v >> 32));
}

// A surface of 32-bit pixels (0xAARRGGBB) that someone else owns.
struct cPixels {
    std::uint32_t* bits = nullptr;
    int width = 0;
    int height = 0;
    // Pixels from one row to the next.
    std::ptrdiff_t stride = 0;

    std::uint32_t& at(int x, int y) const { return bits[y * stride + x]; }
};

// The share of each channel of a pixel that k lines of that opacity leave, in 1/256ths.
class cLineShades {
public:
    explicit cLineShades(double alpha);
    std::uint32_t kept(std::uint32_t lines) const {
        return m_kept[std::min<std::size_t>(lines, m_kept.size() - 1)];
    }

private:
    // Down to the first that leaves nothing, or 65536 of them.
    std::vector<std::uint32_t> m_kept;
};

// How many lines cross each pixel of a surface. Dense pictures are drawn from it: a pixel
// that many lines cross is darker, so that density reads as shades of grey.
class cLineDensity {
public:
    cLineDensity(int width, int height);

    // No line on a surface of that size; the storage is kept when it fits.
    void reset(int width, int height);
    int width() const { return m_width; }
    int height() const { return m_height; }
    // Counts `lines` lines between the two points.
    void add(cPoint from, cPoint to, std::uint32_t lines = 1);
    std::uint32_t at(int x, int y) const {
        return m_counts[static_cast<std::size_t>(y) * m_width + x];
    }
    // Adds the other's counts, of a surface of the same size, to these, and leaves it with none;
    // the whole surface, or the rows from firstRow up to endRow.
    void absorb(cLineDensity& other) { absorbRows(other, 0, m_height); }
    void absorbRows(cLineDensity& other, int firstRow, int endRow);
    // Darkens every pixel by (1 - alpha) for each line that crosses it.
    void shade(const cPixels& pixels, double alpha) const;
    // The same with the shares worked out once, on the rows from firstRow up to endRow.
    void shadeRows(const cPixels& pixels, const cLineShades& shades, int firstRow,
                   int endRow) const;

private:
    int m_width;
    int m_height;
    std::vector<std::uint32_t> m_counts;
};

// An opaque one-pixel line in that colour.
void drawLine(const cPixels& pixels, cPoint from, cPoint to, std::uint32_t argb);

// How opaque each line is drawn so that the picture keeps about the darkness of `sparse` lines
// per pixel: opaque up to that density, fainter beyond; `ink` is the lines' total length in
// pixels over `area` pixels. Never below 1/64, so that a lone line still shows.
double lineOpacity(double ink, double area, double sparse);

} // namespace vastrel
