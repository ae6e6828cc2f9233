#include "circle/UPainterCanvas.h"

#include "circle/UCircleInk.h"

#include <QFontMetrics>
#include <QPainter>
#include <algorithm>
#include <climits>
#include <cstdlib>

namespace vastrel {

TPainterCanvas::TPainterCanvas(QPainter& painter, const QFontMetrics& metrics, int height)
    : m_painter(painter), m_metrics(metrics), m_height(height) {
    applyPen();
    applyBrush();
}

void TPainterCanvas::setDimmed(bool dimmed) {
    if (dimmed == m_dimmed)
        return;
    m_dimmed = dimmed;
    applyPen();
}

void TPainterCanvas::setPenColor(std::uint32_t colour) {
    if (colour == m_penColour)
        return;
    m_penColour = colour;
    applyPen();
}

void TPainterCanvas::setBrushColor(std::uint32_t colour) {
    if (colour == m_brushColour)
        return;
    m_brushColour = colour;
    applyBrush();
}

void TPainterCanvas::setBrushStyle(cBrushStyle style) {
    if (style == m_brushStyle)
        return;
    m_brushStyle = style;
    applyBrush();
}

void TPainterCanvas::fillRect(const cRect& rect) {
    if (m_brushStyle == cBrushStyle::solid)
        m_painter.fillRect(QRect(QPoint(rect.left, rect.top), QPoint(rect.right, rect.bottom))
                               .adjusted(0, 0, -1, -1),
                           toQColor(m_brushColour));
}

void TPainterCanvas::ellipse(const cRect& bounds) {
    // Right and bottom edges lie outside, as for every rectangle of the view; an inverted
    // rectangle is taken the right way round, an empty one draws nothing.
    const std::int64_t left = std::min(bounds.left, bounds.right);
    const std::int64_t top = std::min(bounds.top, bounds.bottom);
    const std::int64_t width = std::llabs(std::int64_t{bounds.right} - bounds.left);
    const std::int64_t height = std::llabs(std::int64_t{bounds.bottom} - bounds.top);
    if (width == 0 || height == 0 || width > INT_MAX || height > INT_MAX)
        return;
    // The painter's outline takes one pixel beyond the rectangle's size.
    m_painter.drawEllipse(QRect(static_cast<int>(left), static_cast<int>(top),
                                static_cast<int>(width - 1), static_cast<int>(height - 1)));
}

void TPainterCanvas::line(cPoint from, cPoint to) {
    m_painter.drawLine(QPoint(from.x, from.y), QPoint(to.x, to.y));
}

void TPainterCanvas::text(int x, int y, std::string_view text) {
    // Labels keep the font's own colour, black, whatever the pen: the outline pen of a
    // selected host is red.
    const QColor textColour = m_dimmed ? dimTextColour : QColor(Qt::black);
    const bool keepPen = penColour() == textColour;
    if (!keepPen)
        m_painter.setPen(textColour);
    // On a box of the brush colour. Only for the text: the opaque mode also changes how the
    // painter outlines ellipses.
    m_painter.setBackgroundMode(Qt::OpaqueMode);
    m_painter.drawText(QPointF(x, static_cast<qreal>(y) + m_metrics.ascent()), toQText(text));
    m_painter.setBackgroundMode(Qt::TransparentMode);
    if (!keepPen)
        applyPen();
}

int TPainterCanvas::textWidth(std::string_view text) const {
    return m_metrics.horizontalAdvance(toQText(text));
}

QColor TPainterCanvas::penColour() const {
    return m_dimmed && m_penColour == colourBlack ? dimColour : toQColor(m_penColour);
}

void TPainterCanvas::applyPen() {
    m_painter.setPen(penColour());
}

void TPainterCanvas::applyBrush() {
    const QColor colour = toQColor(m_brushColour);
    m_painter.setBrush(m_brushStyle == cBrushStyle::solid ? QBrush(colour) : QBrush());
    m_painter.setBackground(colour);
}

const QString& TPainterCanvas::toQText(std::string_view text) const {
    if (text != m_lastText) {
        m_lastText.assign(text);
        m_lastQText = toQString(text);
    }
    return m_lastQText;
}

} // namespace vastrel
