#pragma once

#include "circle/uGraphHost.h"

#include <QColor>
#include <QString>
#include <cstdint>
#include <string>
#include <string_view>

class QFontMetrics;
class QPainter;

namespace vastrel {

// The circle view's canvas over a painter, which it borrows.
class TPainterCanvas final : public cCanvas {
public:
    TPainterCanvas(QPainter& painter, const QFontMetrics& metrics, int height);

    // Labels are written in this colour whatever the pen, and outlines of left-out hosts
    // drawn in the dim colour.
    void setDimmed(bool dimmed);

    void setPenColor(std::uint32_t colour) override;
    void setBrushColor(std::uint32_t colour) override;
    void setBrushStyle(cBrushStyle style) override;
    void fillRect(const cRect& rect) override;
    void ellipse(const cRect& bounds) override;
    void line(cPoint from, cPoint to) override;
    void text(int x, int y, std::string_view text) override;
    int textWidth(std::string_view text) const override;
    int height() const override { return m_height; }

private:
    QColor penColour() const;
    void applyPen();
    void applyBrush();
    // A label is measured, then written: one conversion serves both.
    const QString& toQText(std::string_view text) const;

    QPainter& m_painter;
    const QFontMetrics& m_metrics;
    const int m_height;
    std::uint32_t m_penColour = colourBlack;
    std::uint32_t m_brushColour = colourWhite;
    cBrushStyle m_brushStyle = cBrushStyle::solid;
    bool m_dimmed = false;
    mutable std::string m_lastText;
    mutable QString m_lastQText;
};

} // namespace vastrel
