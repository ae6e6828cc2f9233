#include "circle/UCircleDrawing.h"

#include "capture/uCapture.h"
#include "model/uConnexions.h"

#include <QFontMetrics>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>

namespace vastrel {

namespace {

// Colours come as $00BBGGRR.
QColor toQColor(std::uint32_t colour) {
    return QColor(colour & 0xFF, (colour >> 8) & 0xFF, (colour >> 16) & 0xFF);
}

// The circle view's canvas over a painter on the off-screen image.
class TPainterCanvas final : public cCanvas {
public:
    TPainterCanvas(QPainter& painter, int height)
        : m_painter(painter), m_metrics(painter.fontMetrics()), m_height(height) {
        applyPen();
        applyBrush();
    }

    void setPenColor(std::uint32_t colour) override {
        if (colour == m_penColour)
            return;
        m_penColour = colour;
        applyPen();
    }

    void setBrushColor(std::uint32_t colour) override {
        if (colour == m_brushColour)
            return;
        m_brushColour = colour;
        applyBrush();
    }

    void setBrushStyle(cBrushStyle style) override {
        if (style == m_brushStyle)
            return;
        m_brushStyle = style;
        applyBrush();
    }

    void fillRect(const cRect& rect) override {
        if (m_brushStyle == cBrushStyle::solid)
            m_painter.fillRect(QRect(QPoint(rect.left, rect.top), QPoint(rect.right, rect.bottom))
                                   .adjusted(0, 0, -1, -1),
                               toQColor(m_brushColour));
    }

    void ellipse(const cRect& bounds) override {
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

    void line(cPoint from, cPoint to) override {
        m_painter.drawLine(QPoint(from.x, from.y), QPoint(to.x, to.y));
    }

    void text(int x, int y, std::string_view text) override {
        // Labels keep the font's own colour, black, whatever the pen: the outline pen of a
        // selected host is red.
        const bool blackPen = m_penColour == colourBlack;
        if (!blackPen)
            m_painter.setPen(Qt::black);
        // On a box of the brush colour. Only for the text: the opaque mode also changes how the
        // painter outlines ellipses.
        m_painter.setBackgroundMode(Qt::OpaqueMode);
        m_painter.drawText(QPointF(x, static_cast<qreal>(y) + m_metrics.ascent()), toQString(text));
        m_painter.setBackgroundMode(Qt::TransparentMode);
        if (!blackPen)
            applyPen();
    }

    int textWidth(std::string_view text) const override {
        return m_metrics.horizontalAdvance(toQString(text));
    }

    int height() const override { return m_height; }

private:
    void applyPen() { m_painter.setPen(toQColor(m_penColour)); }

    void applyBrush() {
        const QColor colour = toQColor(m_brushColour);
        m_painter.setBrush(m_brushStyle == cBrushStyle::solid ? QBrush(colour) : QBrush());
        m_painter.setBackground(colour);
    }

    // A label is measured, then written: one conversion serves both.
    const QString& toQString(std::string_view text) const {
        if (text != m_lastText) {
            m_lastText.assign(text);
            m_lastQText = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
        }
        return m_lastQText;
    }

    QPainter& m_painter;
    const QFontMetrics m_metrics;
    const int m_height;
    std::uint32_t m_penColour = colourBlack;
    std::uint32_t m_brushColour = colourWhite;
    cBrushStyle m_brushStyle = cBrushStyle::solid;
    mutable std::string m_lastText;
    mutable QString m_lastQText;
};

} // namespace

TCircleDrawingControl::TCircleDrawingControl(QWidget* owner)
    : QWidget(owner), m_graphHosts(std::make_unique<cGraphHostsList>()) {
    // Each paint covers the whole control, so the toolkit need not clear it first.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

TCircleDrawingControl::~TCircleDrawingControl() = default;

void TCircleDrawingControl::setCapture(const cCapture* capture) {
    // Both belong to the graph hosts and the capture being replaced.
    m_selectedHost = nullptr;
    m_selectedConnexion = nullptr;
    if (m_graphHosts->count() != 0)
        m_graphHosts = std::make_unique<cGraphHostsList>();
    m_capture = capture;
    if (capture == nullptr)
        return;
    const cHostsList& hosts = capture->hosts();
    for (std::size_t index = 0; index < hosts.count(); ++index)
        m_graphHosts->add(*hosts.get(index));
    spreadEvenly(*m_graphHosts, width(), height());
}

void TCircleDrawingControl::placeAllFromAngles() {
    vastrel::placeAllFromAngles(*m_graphHosts, width(), height());
}

void TCircleDrawingControl::paint() {
    // Qt paints a widget only inside its paint event; repaint runs it at once.
    repaint();
}

void TCircleDrawingControl::selectHost(const cHost* host) {
    if (host != nullptr && m_graphHosts->count() != 0)
        m_selectedHost = m_graphHosts->find(host->address());
}

void TCircleDrawingControl::removeHost(ipv4 address) {
    if (m_selectedHost != nullptr && m_selectedHost->address() == address)
        m_selectedHost = nullptr;
    m_graphHosts->remove(address);
    // The capture frees the host's connexions next; a red line of one of them would dangle.
    if (m_selectedConnexion != nullptr &&
        (m_selectedConnexion->addressA == address || m_selectedConnexion->addressB == address))
        m_selectedConnexion = nullptr;
}

const cHost* TCircleDrawingControl::selectedModelHost() const {
    return m_selectedHost == nullptr ? nullptr : m_selectedHost->host();
}

void TCircleDrawingControl::paintEvent(QPaintEvent*) {
    // A control of no area shows nothing, and an image of no area cannot be painted on.
    if (width() <= 0 || height() <= 0)
        return;
    QImage image(size(), QImage::Format_RGB32);
    if (image.isNull())
        return;
    // Labels come out the size the same font has on the control itself.
    image.setDotsPerMeterX(qRound(logicalDpiX() / 0.0254));
    image.setDotsPerMeterY(qRound(logicalDpiY() / 0.0254));
    drawPicture(image);
    QPainter(this).drawImage(0, 0, image);
}

void TCircleDrawingControl::drawPicture(QImage& image) {
    QPainter painter(&image);
    TPainterCanvas canvas(painter, image.height());
    const int w = width();
    const int h = height();

    canvas.setBrushColor(colourWhite);
    canvas.fillRect(fullRect(w, h));
    // The ring is an outline only, in the canvas's default black one-pixel pen.
    canvas.setBrushStyle(cBrushStyle::clear);
    canvas.ellipse(ellipseRect(w, h));
    canvas.setBrushColor(colourWhite);
    canvas.setPenColor(colourBlack);
    if (m_capture == nullptr || m_graphHosts->count() == 0)
        return;

    // In list order, each host drawn again on top of its lines for every connexion it is in.
    const cConnexionsList& connexions = m_capture->connexions();
    for (std::size_t index = 0; index < connexions.count(); ++index) {
        const cConnexion* const connexion = connexions.get(index);
        const cGraphHost* const a = m_graphHosts->find(connexion->addressA);
        const cGraphHost* const b = m_graphHosts->find(connexion->addressB);
        canvas.setPenColor(connexion == m_selectedConnexion ? colourRed : colourBlack);
        if (a != nullptr && b != nullptr)
            canvas.line({a->x(), a->y()}, {b->x(), b->y()});
        canvas.setBrushColor(colourWhite);
        canvas.setPenColor(colourBlack);
        canvas.setBrushStyle(cBrushStyle::solid);
        if (a != nullptr) {
            if (a == m_selectedHost) {
                canvas.setBrushColor(colourRed);
                canvas.setPenColor(colourRed);
            }
            a->drawShape(canvas);
            a->drawLabel(canvas);
        }
        canvas.setPenColor(colourBlack);
        canvas.setBrushStyle(cBrushStyle::solid);
        if (b != nullptr) {
            if (b == m_selectedHost) {
                canvas.setBrushColor(colourRed);
                canvas.setPenColor(colourRed);
            }
            b->drawShape(canvas);
            b->drawLabel(canvas);
        }
    }
}

void TCircleDrawingControl::mousePressEvent(QMouseEvent* event) {
    const QPoint point = event->position().toPoint();
    if (event->button() == Qt::LeftButton)
        m_clickPressed = true;
    CircleMouseDown(event->button(), event->modifiers(), point.x(), point.y());
}

void TCircleDrawingControl::mouseMoveEvent(QMouseEvent* event) {
    const QPoint point = event->position().toPoint();
    CircleMouseMove(event->modifiers(), point.x(), point.y());
}

void TCircleDrawingControl::mouseReleaseEvent(QMouseEvent* event) {
    const QPoint point = event->position().toPoint();
    CircleMouseUp(event->button(), event->modifiers(), point.x(), point.y());
    // A left press and a left release on the control make a click, after the release.
    if (event->button() == Qt::LeftButton && std::exchange(m_clickPressed, false) &&
        rect().contains(point))
        CircleClick(point.x(), point.y());
}

void TCircleDrawingControl::CircleMouseDown(Qt::MouseButton button, Qt::KeyboardModifiers, int X,
                                            int Y) {
    if (button != Qt::LeftButton || m_capture == nullptr)
        return;
    // A press away from every host clears the selection, quietly.
    m_selectedHost = m_graphHosts->findAt(X, Y);
    cGraphHost* const pressed = m_selectedHost;
    if (pressed == nullptr)
        return;
    m_dragging = true;
    repaint();
    if (onHostSelected)
        onHostSelected(pressed->host());
}

void TCircleDrawingControl::CircleMouseMove(Qt::KeyboardModifiers, int X, int Y) {
    if (m_selectedHost == nullptr || !m_dragging)
        return;
    // The angle follows only when the drag ends.
    projectOnEllipse({X, Y}, *m_selectedHost, width(), height());
    repaint();
}

void TCircleDrawingControl::CircleMouseUp(Qt::MouseButton, Qt::KeyboardModifiers, int X, int Y) {
    // Any button ends the drag, also one whose host was taken away meanwhile.
    if (!m_dragging)
        return;
    if (m_selectedHost != nullptr) {
        projectOnEllipse({X, Y}, *m_selectedHost, width(), height());
        angleFromPlace(*m_selectedHost, width(), height());
        repaint();
    }
    m_dragging = false;
}

void TCircleDrawingControl::CircleClick(int X, int Y) {
    // A click whose press landed on a host never selects a connexion.
    if (m_dragging || m_selectedHost != nullptr || m_capture == nullptr)
        return;
    m_selectedConnexion = nullptr;
    const cConnexionsList& connexions = m_capture->connexions();
    for (std::size_t index = 0; index < connexions.count(); ++index) {
        const cConnexion* const connexion = connexions.get(index);
        const std::optional<int> distance = distanceToConnexion(*m_graphHosts, *connexion, {X, Y});
        if (distance && *distance < 5) {
            m_selectedConnexion = connexion;
            repaint();
            return;
        }
    }
    // Nothing in reach: the old red line stays on the screen until the next repaint.
}

} // namespace vastrel
