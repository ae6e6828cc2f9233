#pragma once

#include "circle/uGraphHost.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace vastrel {

// Cuts a line whose ends lie beyond a million pixels down to that square, so that the fixed-point
// walk below cannot overflow; false when nothing of it is left.
bool clipFar(cPoint& from, cPoint& to);

// The pixels of the one-pixel line between two points (both ends included) that lie on a surface
// of width x height pixels: one pixel per step along the longer axis, called u, the other
// coordinate, v, rounded. At step k the pixel is u = first + k, v = (start + k * step) >> 32.
struct cLineWalk {
    // u is y, and v is x.
    bool steep = false;
    std::int64_t first = 0;
    std::int64_t count = 0;
    // v in 32.32 fixed point: exact enough for any length the surface can show.
    std::int64_t start = 0;
    std::int64_t step = 0;
};

// The walk of the line's pixels on the surface; false when none lies on it. Points far off the
// surface cost only the steps that reach it.
bool walkLine(cPoint from, cPoint to, int width, int height, cLineWalk& walk);

// Calls plot(x, y) for every pixel of the one-pixel line between the two points that lies on a
// surface of width x height pixels, as walkLine walks them.
template <class Plot> void rasterLine(cPoint from, cPoint to, int width, int height, Plot&& plot) {
    cLineWalk walk;
    if (!walkLine(from, to, width, height, walk))
        return;
    std::int64_t v = walk.start;
    const std::int64_t end = walk.first + walk.count;
    if (walk.steep)
        for (std::int64_t u = walk.first; u < end; ++u, v += walk.step)
            plot(static_cast<int>(v >> 32), static_cast<int>(u));
    else
        for (std::int64_t u = walk.first; u < end; ++u, v += walk.step)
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

// The share of each channel of a pixel that k lines leave, in 1/256ths. Each line of that
// opacity darkens a pixel by (1 - alpha) as long as lines are opaque (sparse) or the densest
// pixel, which `densest` lines cross, keeps darkestShare of its light; past that, the shade follows
// the logarithm of the count, from one line up to darkestShare at the densest pixel, so that a mesh
// reads as structure and never as a black disc.
class cLineShades {
public:
    static constexpr double darkestShare = 0.25;

    explicit cLineShades(double alpha, std::uint32_t densest = 0);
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
    // The most lines that cross one pixel, counting those of `other` (of the same size) too.
    std::uint32_t densest(const cLineDensity* other = nullptr) const;
    // Shades every pixel as cLineShades(alpha, densest()) says.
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
