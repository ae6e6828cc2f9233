#include "circle/uLineRaster.h"

#include <cmath>

namespace vastrel {

bool clipFar(cPoint& from, cPoint& to) {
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
    const cPoint start = from;
    from = {static_cast<int>(std::lround(start.x + enter * dx)),
            static_cast<int>(std::lround(start.y + enter * dy))};
    to = {static_cast<int>(std::lround(start.x + leave * dx)),
          static_cast<int>(std::lround(start.y + leave * dy))};
    return true;
}

cLineDensity::cLineDensity(int width, int height)
    : m_width(std::max(0, width)), m_height(std::max(0, height)),
      m_counts(static_cast<std::size_t>(m_width) * static_cast<std::size_t>(m_height), 0) {}

void cLineDensity::reset(int width, int height) {
    m_width = std::max(0, width);
    m_height = std::max(0, height);
    m_counts.assign(static_cast<std::size_t>(m_width) * static_cast<std::size_t>(m_height), 0);
}

void cLineDensity::add(cPoint from, cPoint to, std::uint32_t lines) {
    std::uint32_t* const counts = m_counts.data();
    const std::size_t width = static_cast<std::size_t>(m_width);
    rasterLine(from, to, m_width, m_height, [counts, width, lines](int x, int y) {
        counts[static_cast<std::size_t>(y) * width + x] += lines;
    });
}

void cLineDensity::absorbRows(cLineDensity& other, int firstRow, int endRow) {
    const std::size_t width = static_cast<std::size_t>(m_width);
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

cLineShades::cLineShades(double alpha) {
    alpha = std::clamp(alpha, 0.0, 1.0);
    for (double share = 1; m_kept.size() < 65536; share *= 1 - alpha) {
        m_kept.push_back(static_cast<std::uint32_t>(std::lround(share * 256)));
        if (m_kept.back() == 0)
            break;
    }
}

void cLineDensity::shade(const cPixels& pixels, double alpha) const {
    shadeRows(pixels, cLineShades(alpha), 0, m_height);
}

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
    if (!(area > 0) || !(ink > 0))
        return 1;
    const double density = ink / area;
    if (density <= sparse)
        return 1;
    return std::max(sparse / density, 1.0 / 64);
}

} // namespace vastrel
