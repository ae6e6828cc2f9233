/*
 * Turns line segments into pixels, either straight onto a picture or first into a count of
 * crossings per pixel that is shaded afterwards. clipFar bounds a segment, and walkLine makes of
 * it a fixed-point walk trimmed to the surface, so the loops that follow the walk write without
 * testing bounds. cLineDensity::add sums such walks, and absorbRows merges counts filled
 * separately. Shading comes last, because the table in cLineShades depends on the densest pixel of
 * the finished counts.
 */
#include "circle/uLineRaster.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>

namespace vastrel {

bool clipFar(cPoint& from, cPoint& to) {
    // The bound leaves the fixed point room: coordinates then differ by at most 2^21, which times
    // 2^32 gives 2^53, whereas the difference of two arbitrary ints could overflow 64 bits.
    constexpr int far = 1 << 20;
    auto inside = [](cPoint point) {
        return point.x >= -far && point.x <= far && point.y >= -far && point.y <= far;
    };
    if (inside(from) && inside(to))
        return true;
    // Liang-Barsky on the square.
    const double dx = static_cast<double>(to.x) - from.x;
    const double dy = static_cast<double>(to.y) - from.y;
    double enter = 0;
    double leave = 1;
    const double p[] = {-dx, dx, -dy, dy};
    const double q[] = {static_cast<double>(from.x) + far, far - static_cast<double>(from.x),
                        static_cast<double>(from.y) + far, far - static_cast<double>(from.y)};
    for (int side = 0; side < 4; ++side) {
        // Parallel to this side: the line is either wholly beyond it or not limited by it, and
        // there is nothing to divide by.
        if (p[side] == 0) {
            if (q[side] < 0)
                return false;
            continue;
        }
        const double t = q[side] / p[side];
        if (p[side] < 0)
            enter = std::max(enter, t);
        else
            leave = std::min(leave, t);
    }
    if (enter > leave)
        return false;
    // Both ends are computed from the old start, which the next assignment overwrites. From (0, 0)
    // to (4194304, 0), leave is 0.25 and the end becomes (1048576, 0).
    const cPoint start = from;
    from = {static_cast<int>(std::lround(start.x + enter * dx)),
            static_cast<int>(std::lround(start.y + enter * dy))};
    to = {static_cast<int>(std::lround(start.x + leave * dx)),
          static_cast<int>(std::lround(start.y + leave * dy))};
    return true;
}

bool walkLine(cPoint from, cPoint to, int width, int height, cLineWalk& walk) {
    if (!clipFar(from, to))
        return false;
    std::int64_t x0 = from.x;
    std::int64_t y0 = from.y;
    std::int64_t x1 = to.x;
    std::int64_t y1 = to.y;
    // With the longer axis as u, v changes by at most one pixel per step, so the walk has no gaps;
    // the second swap makes u grow.
    const bool steep = std::llabs(y1 - y0) > std::llabs(x1 - x0);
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
    // After the swaps du is 0 only when both ends are one point. From (0, 0) to (4, 2) the step is
    // a half: with the half that vAt adds, v runs 0.5, 1, 1.5, 2, 2.5, which gives the rows 0, 1,
    // 1, 2, 2.
    const std::int64_t step = du == 0 ? 0 : ((y1 - y0) * (std::int64_t{1} << 32)) / du;
    std::int64_t first = std::max<std::int64_t>(x0, 0);
    std::int64_t last = std::min<std::int64_t>(x1, uLimit - 1);
    const auto vAt = [&](std::int64_t u) {
        return y0 * (std::int64_t{1} << 32) + (std::int64_t{1} << 31) + step * (u - x0);
    };
    // v moves one way along the line, so the pixels beyond the surface's other side lie at
    // its ends: trimmed first, they leave a walk that tests nothing per pixel.
    const auto onSurface = [vLimit](std::int64_t v) {
        // The shift rounds down below zero too: v = -0.25 gives row -1, off the surface, where a
        // division would give 0.
        const std::int64_t row = v >> 32;
        return row >= 0 && row < vLimit;
    };
    while (first <= last && !onSurface(vAt(first)))
        ++first;
    while (last >= first && !onSurface(vAt(last)))
        --last;
    if (first > last)
        return false;
    walk = {steep, first, last - first + 1, vAt(first), step};
    return true;
}

// Negative sizes become 0, since as size_t they would ask for a huge table.
cLineDensity::cLineDensity(int width, int height)
    : m_width(std::max(0, width)), m_height(std::max(0, height)),
      m_counts(static_cast<std::size_t>(m_width) * static_cast<std::size_t>(m_height), 0) {}

void cLineDensity::reset(int width, int height) {
    m_width = std::max(0, width);
    m_height = std::max(0, height);
    m_counts.assign(static_cast<std::size_t>(m_width) * static_cast<std::size_t>(m_height), 0);
}

void cLineDensity::add(cPoint from, cPoint to, std::uint32_t lines) {
    cLineWalk walk;
    if (!walkLine(from, to, m_width, m_height, walk))
        return;
    // Four pixels a round, each found from the round's start: the adds no longer wait on one
    // another, which takes a third off the time of a dense picture.
    const std::int64_t width = m_width;
    const std::int64_t step = walk.step;
    std::int64_t v = walk.start;
    std::int64_t left = walk.count;
    if (walk.steep) {
        // Down the rows: the pixel's place in its row is v.
        std::uint32_t* row = m_counts.data() + walk.first * width;
        // Ten pixels take two rounds here and leave two to the loop below.
        for (; left >= 4; left -= 4, row += 4 * width, v += 4 * step) {
            row[v >> 32] += lines;
            row[width + ((v + step) >> 32)] += lines;
            row[2 * width + ((v + 2 * step) >> 32)] += lines;
            row[3 * width + ((v + 3 * step) >> 32)] += lines;
        }
        for (; left > 0; --left, row += width, v += step)
            row[v >> 32] += lines;
    } else {
        // Along the columns: the pixel's row is v.
        std::uint32_t* column = m_counts.data() + walk.first;
        for (; left >= 4; left -= 4, column += 4, v += 4 * step) {
            column[(v >> 32) * width] += lines;
            column[((v + step) >> 32) * width + 1] += lines;
            column[((v + 2 * step) >> 32) * width + 2] += lines;
            column[((v + 3 * step) >> 32) * width + 3] += lines;
        }
        for (; left > 0; --left, ++column, v += step)
            column[(v >> 32) * width] += lines;
    }
}

void cLineDensity::absorbRows(cLineDensity& other, int firstRow, int endRow) {
    const std::size_t width = static_cast<std::size_t>(m_width);
    // The smaller table bounds the range, so an endRow past the surface reads nothing outside.
    // Only the given rows are touched, in both tables.
    const std::size_t count = std::min(m_counts.size(), other.m_counts.size());
    const std::size_t first =
        std::min(count, static_cast<std::size_t>(std::max(0, firstRow)) * width);
    const std::size_t end = std::min(count, static_cast<std::size_t>(std::max(0, endRow)) * width);
    std::uint32_t* const counts = m_counts.data();
    std::uint32_t* const others = other.m_counts.data();
    for (std::size_t index = first; index < end; ++index) {
        counts[index] += others[index];
        others[index] = 0;
    }
}

cLineShades::cLineShades(double alpha, std::uint32_t densest) {
    alpha = std::clamp(alpha, 0.0, 1.0);
    constexpr std::size_t most = 65536;
    // With alpha 0.5, two lines leave exactly 0.25 and the powers below serve; three leave 0.125
    // and the logarithm takes over.
    if (alpha < 1 && densest > 1 && std::pow(1 - alpha, densest) < darkestShare) {
        // Counts past the table's end share its last entry, the darkest.
        const std::size_t entries = std::min<std::size_t>(std::size_t{densest} + 1, most);
        // Scaled so that the densest count lands on darkestShare: with densest 99, nine lines keep
        // 1 - 0.75 * ln 10 / ln 100 = 0.625, stored as 160, and 99 lines keep 64.
        const double scale = (1 - darkestShare) / std::log1p(static_cast<double>(densest));
        for (std::size_t lines = 0; lines < entries; ++lines)
            m_kept.push_back(static_cast<std::uint32_t>(
                std::lround((1 - scale * std::log1p(static_cast<double>(lines))) * 256)));
        m_kept.back() = static_cast<std::uint32_t>(std::lround(darkestShare * 256));
        return;
    }
    // Ends at the first entry that rounds to 0, which higher counts then share. Alpha 1 gives 256
    // and 0; alpha 0 fills the whole table with 256.
    for (double share = 1; m_kept.size() < most; share *= 1 - alpha) {
        m_kept.push_back(static_cast<std::uint32_t>(std::lround(share * 256)));
        if (m_kept.back() == 0)
            break;
    }
}

std::uint32_t cLineDensity::densest(const cLineDensity* other) const {
    std::uint32_t most = 0;
    if (other != nullptr && other->m_counts.size() == m_counts.size()) {
        // The maximum of the sums, not the sum of the maxima: the densest pixels of the two may
        // lie apart.
        for (std::size_t index = 0; index < m_counts.size(); ++index)
            most = std::max(most, m_counts[index] + other->m_counts[index]);
    } else {
        for (const std::uint32_t count : m_counts)
            most = std::max(most, count);
    }
    return most;
}

void cLineDensity::shade(const cPixels& pixels, double alpha) const {
    shadeRows(pixels, cLineShades(alpha, densest()), 0, m_height);
}

// Bands of rows match one another only when they share shades built from the densest count of the
// whole surface.
void cLineDensity::shadeRows(const cPixels& pixels, const cLineShades& shades, int firstRow,
                             int endRow) const {
    const int width = std::min(m_width, pixels.width);
    const int end = std::min({m_height, pixels.height, endRow});
    for (int y = std::max(0, firstRow); y < end; ++y) {
        const std::uint32_t* counts = m_counts.data() + static_cast<std::size_t>(y) * m_width;
        std::uint32_t* row = pixels.bits + y * pixels.stride;
        for (int x = 0; x < width; ++x) {
            const std::uint32_t count = counts[x];
            if (count == 0)
                continue;
            const std::uint32_t share = shades.kept(count);
            const std::uint32_t pixel = row[x];
            // A share of 256 keeps the channel exactly; 64 turns 255 into 255 * 64 >> 8 = 63.
            const std::uint32_t red = ((pixel >> 16 & 0xFF) * share) >> 8;
            const std::uint32_t green = ((pixel >> 8 & 0xFF) * share) >> 8;
            const std::uint32_t blue = ((pixel & 0xFF) * share) >> 8;
            row[x] = (pixel & 0xFF000000) | red << 16 | green << 8 | blue;
        }
    }
}

void drawLine(const cPixels& pixels, cPoint from, cPoint to, std::uint32_t argb) {
    rasterLine(from, to, pixels.width, pixels.height,
               [&pixels, argb](int x, int y) { pixels.at(x, y) = argb; });
}

double lineOpacity(double ink, double area, double sparse) {
    // Negated comparisons, so that a NaN ends here too.
    if (!(area > 0) || !(ink > 0))
        return 1;
    const double density = ink / area;
    if (density <= sparse)
        return 1;
    // With sparse 2, ten lines per pixel give 0.2; a thousand would give 0.002 and are held at
    // 1/64.
    return std::max(sparse / density, 1.0 / 64);
}

} // namespace vastrel
