#pragma once

// What the units that draw the circle share: its colours, and how lines and hosts meet the
// surface.

#include "circle/UCircleFrame.h"
#include "circle/uLineRaster.h"

#include <QColor>
#include <QPainter>
#include <QRect>
#include <QString>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <numbers>
#include <string_view>

namespace vastrel {

// Colours come as $00BBGGRR.
inline QColor toQColor(std::uint32_t colour) {
    return QColor(colour & 0xFF, (colour >> 8) & 0xFF, (colour >> 16) & 0xFF);
}

// Outlines, and labels, of the hosts that the filter leaves out.
inline const QColor dimColour(190, 190, 190);
inline const QColor dimTextColour(150, 150, 150);

inline QString toQString(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Whether both ends of the line have a place on the surface.
inline bool drawable(const TCircleFrame& frame, const cCircleScene::Line& line) {
    const std::vector<cHostPlace>& places = *frame.places;
    return line.a != TCircleFrame::none && line.b != TCircleFrame::none && places[line.a].present &&
           places[line.b].present;
}

inline bool cancelled(const std::atomic<bool>* cancel) {
    return cancel != nullptr && cancel->load(std::memory_order_relaxed);
}

inline cPoint centreOf(const cHostPlace& place) {
    return {place.x, place.y};
}

// Whether the rectangle shows anything on a surface of that size.
inline bool onSurface(const cRect& box, QSize size) {
    return box.right > 0 && box.bottom > 0 && box.left < size.width() && box.top < size.height();
}

// The pixels a one-pixel line takes, as the rasteriser walks it.
inline std::int64_t inkOf(cPoint a, cPoint b) {
    return std::max(std::llabs(std::int64_t{b.x} - a.x), std::llabs(std::int64_t{b.y} - a.y)) + 1;
}

// The surface pixels inside the ring, or the whole surface when the ring overflows it.
inline double ringArea(const TCircleFrame& frame) {
    const double rx = (frame.ring.right - frame.ring.left) / 2.0;
    const double ry = (frame.ring.bottom - frame.ring.top) / 2.0;
    const double surface = static_cast<double>(frame.size.width()) * frame.size.height();
    return std::min(std::numbers::pi * std::fabs(rx * ry), surface);
}

inline void drawRing(QPainter& painter, const cRect& ring) {
    painter.setPen(Qt::black);
    painter.setBrush(Qt::NoBrush);
    const int width = ring.right - ring.left;
    const int height = ring.bottom - ring.top;
    if (width > 0 && height > 0)
        painter.drawEllipse(QRect(ring.left, ring.top, width - 1, height - 1));
}

} // namespace vastrel
