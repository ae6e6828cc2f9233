#include "circle/UCircleRenderer.h"

#include "capture/uCapture.h"
#include "capture/uSaveOutput.h"
#include "circle/uLineRaster.h"
#include "circle/uPngEncoder.h"
#include "model/uThreads.h"

#include <QBuffer>
#include <QFontMetrics>
#include <QPainter>
#include <QSvgGenerator>
#include <absl/container/flat_hash_map.h>
#include <algorithm>
#include <array>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <numbers>
#include <numeric>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

namespace vastrel {

namespace {

constexpr std::uint32_t none = TCircleFrame::none;

// Colours come as $00BBGGRR.
QColor toQColor(std::uint32_t colour) {
    return QColor(colour & 0xFF, (colour >> 8) & 0xFF, (colour >> 16) & 0xFF);
}

const QColor dimColour(190, 190, 190);
const QColor dimTextColour(150, 150, 150);

QString toQString(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The circle view's canvas over a painter.
class TPainterCanvas final : public cCanvas {
public:
    TPainterCanvas(QPainter& painter, const QFontMetrics& metrics, int height)
        : m_painter(painter), m_metrics(metrics), m_height(height) {
        applyPen();
        applyBrush();
    }

    // Labels are written in this colour whatever the pen, and outlines of left-out hosts
    // drawn in the dim colour.
    void setDimmed(bool dimmed) {
        if (dimmed == m_dimmed)
            return;
        m_dimmed = dimmed;
        applyPen();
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

    int textWidth(std::string_view text) const override {
        return m_metrics.horizontalAdvance(toQText(text));
    }

    int height() const override { return m_height; }

private:
    QColor penColour() const {
        return m_dimmed && m_penColour == colourBlack ? dimColour : toQColor(m_penColour);
    }
    void applyPen() { m_painter.setPen(penColour()); }

    void applyBrush() {
        const QColor colour = toQColor(m_brushColour);
        m_painter.setBrush(m_brushStyle == cBrushStyle::solid ? QBrush(colour) : QBrush());
        m_painter.setBackground(colour);
    }

    // A label is measured, then written: one conversion serves both.
    const QString& toQText(std::string_view text) const {
        if (text != m_lastText) {
            m_lastText.assign(text);
            m_lastQText = toQString(text);
        }
        return m_lastQText;
    }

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

bool drawable(const TCircleFrame& frame, const cCircleScene::Line& line) {
    const std::vector<cHostPlace>& places = *frame.places;
    return line.a != none && line.b != none && places[line.a].present && places[line.b].present;
}

bool cancelled(const std::atomic<bool>* cancel) {
    return cancel != nullptr && cancel->load(std::memory_order_relaxed);
}

cPoint centreOf(const cHostPlace& place) {
    return {place.x, place.y};
}

// Whether the rectangle shows anything on a surface of that size.
bool onSurface(const cRect& box, QSize size) {
    return box.right > 0 && box.bottom > 0 && box.left < size.width() && box.top < size.height();
}

// The pixels a one-pixel line takes, as the rasteriser walks it.
std::int64_t inkOf(cPoint a, cPoint b) {
    return std::max(std::llabs(std::int64_t{b.x} - a.x), std::llabs(std::int64_t{b.y} - a.y)) + 1;
}

// The surface pixels inside the ring, or the whole surface when the ring overflows it.
double ringArea(const TCircleFrame& frame) {
    const double rx = (frame.ring.right - frame.ring.left) / 2.0;
    const double ry = (frame.ring.bottom - frame.ring.top) / 2.0;
    const double surface = static_cast<double>(frame.size.width()) * frame.size.height();
    return std::min(std::numbers::pi * std::fabs(rx * ry), surface);
}

void drawRing(QPainter& painter, const cRect& ring) {
    painter.setPen(Qt::black);
    painter.setBrush(Qt::NoBrush);
    const int width = ring.right - ring.left;
    const int height = ring.bottom - ring.top;
    if (width > 0 && height > 0)
        painter.drawEllipse(QRect(ring.left, ring.top, width - 1, height - 1));
}

} // namespace

// Label widths of one scene in one font: a guess from the widths of single characters, each
// measured when first met, and the exact width measured at most once per host. Only the few
// hosts whose guess fits are measured: kept by host, not in a slot for every host.
class TCircleRenderer::Widths {
public:
    Widths(std::shared_ptr<const cCircleScene> scene, const QFont& font)
        : scene(std::move(scene)), font(font) {
        ascii.fill(-1);
    }

    int rough(std::uint32_t host, const QFontMetrics& metrics) {
        const std::string_view name = scene->name(host);
        int width = 0;
        for (const char c : name) {
            const auto code = static_cast<unsigned char>(c);
            if (code >= 128)
                return measure(host, metrics);
            if (ascii[code] < 0)
                ascii[code] = metrics.horizontalAdvance(QChar(code));
            width += ascii[code];
        }
        return width;
    }

    int measure(std::uint32_t host, const QFontMetrics& metrics) {
        const auto [measured, fresh] = exact.try_emplace(host, 0);
        if (fresh)
            measured->second = metrics.horizontalAdvance(toQString(scene->name(host)));
        return measured->second;
    }

    const std::shared_ptr<const cCircleScene> scene;
    const QFont font;

private:
    absl::flat_hash_map<std::uint32_t, int> exact;
    std::array<int, 128> ascii{};
};

TCircleRenderer::TCircleRenderer() = default;
TCircleRenderer::~TCircleRenderer() = default;

// The frame with the dragged host at its place among the others.
const TCircleFrame& withDragged(const TCircleFrame& frame, TCircleFrame& patched) {
    if (frame.draggedHost == none || !frame.hasScene() || frame.draggedHost >= frame.places->size())
        return frame;
    patched = frame;
    auto places = std::make_shared<std::vector<cHostPlace>>(*frame.places);
    (*places)[frame.draggedHost] = frame.draggedPlace;
    patched.places = std::move(places);
    return patched;
}

void TCircleRenderer::prepare(const TCircleFrame& frame, Use use) {
    m_use = use;
    const QSize size = frame.size;
    if (size.isEmpty())
        return;
    m_blank = QImage(size, QImage::Format_RGB32);
    if (use == Use::frames)
        m_spare = QImage(size, QImage::Format_RGB32);
    if (m_blank.isNull() || (use == Use::frames && m_spare.isNull())) {
        m_blank = QImage();
        m_spare = QImage();
        return;
    }
    m_blankRing = frame.ring;
    if (use == Use::frames)
        m_spare.fill(Qt::white);
    m_blank.fill(Qt::white);
    m_blank.setDotsPerMeterX(frame.dotsPerMeterX);
    m_blank.setDotsPerMeterY(frame.dotsPerMeterY);
    {
        QPainter painter(&m_blank);
        drawRing(painter, m_blankRing);
        // The font's engine and glyphs are loaded on first use, which takes a while.
        QImage scratch(16, 16, QImage::Format_RGB32);
        scratch.setDotsPerMeterX(frame.dotsPerMeterX);
        scratch.setDotsPerMeterY(frame.dotsPerMeterY);
        QPainter text(&scratch);
        text.setFont(frame.font);
        text.drawText(QPointF(0, 12), QStringLiteral("0123456789."));
        static_cast<void>(QFontMetrics(frame.font, &m_blank).horizontalAdvance(QLatin1Char('0')));
    }
    m_density.reset(size.width(), size.height());
    m_helperDensity.reset(size.width(), size.height());
    m_taken.assign(static_cast<std::size_t>(size.width()) * size.height(), 0);
}

TCirclePicture TCircleRenderer::render(const TCircleFrame& given, const std::atomic<bool>* cancel) {
    TCircleFrame patched;
    const TCircleFrame& frame = withDragged(given, patched);
    TCirclePicture picture;
    if (frame.size.isEmpty())
        return picture;
    QImage image = m_spare.size() == frame.size ? std::exchange(m_spare, QImage())
                                                : QImage(frame.size, QImage::Format_RGB32);
    if (image.isNull())
        return picture;
    image.setDotsPerMeterX(frame.dotsPerMeterX);
    image.setDotsPerMeterY(frame.dotsPerMeterY);
    const QFontMetrics metrics(frame.font, &image);

    picture.classic = isClassic(frame, metrics);
    if (picture.classic) {
        QPainter painter(&image);
        painter.setFont(frame.font);
        drawClassic(painter, frame, metrics);
        painter.end();
        picture.image = image;
        return picture;
    }

    std::vector<cPlacedLabel> labels;
    if (m_backgroundKey != frame.backgroundKey || m_backgroundScene != frame.scene.get() ||
        m_background.size() != frame.size || m_background.isNull()) {
        const bool blank = m_blank.size() == frame.size && m_blankRing == frame.ring;
        QImage background = blank ? std::exchange(m_blank, QImage()) : QImage(image);
        // The labels need nothing of the background: they are laid out here meanwhile, with
        // the font on this thread; the background touches none of what the labels keep.
        bool drawn = false;
        {
            m_sharing = Sharing::pending;
            const std::jthread drawing =
                startBeside([&] { drawn = drawBackground(background, frame, !blank, cancel); });
            labels = layOutLabels(frame, metrics);
            helpDrawing(cancel);
        }
        if (!drawn)
            return picture;
        m_background = background;
        m_backgroundKey = frame.backgroundKey;
        m_backgroundScene = frame.scene.get();
    } else {
        labels = layOutLabels(frame, metrics);
    }
    // One picture takes its background; frames draw into the image at hand rather than a
    // copy's fresh memory.
    if (m_use == Use::onePicture)
        image = std::exchange(m_background, QImage());
    else if (image.isDetached() && image.size() == m_background.size() &&
             image.format() == m_background.format())
        std::memcpy(image.bits(), m_background.constBits(),
                    static_cast<std::size_t>(m_background.sizeInBytes()));
    else
        image = m_background.copy();
    image.setDotsPerMeterX(frame.dotsPerMeterX);
    image.setDotsPerMeterY(frame.dotsPerMeterY);

    {
        QPainter painter(&image);
        painter.setFont(frame.font);
        drawLabels(painter, frame, labels, metrics);
    }
    // The selection's lines on top of everything but the selected host itself: never hidden.
    const cPixels pixels{reinterpret_cast<std::uint32_t*>(image.bits()), image.width(),
                         image.height(), image.bytesPerLine() / 4};
    const std::uint32_t red = 0xFFFF0000;
    const auto& lines = frame.scene->lines();
    if (frame.selectedHost != none)
        for (const std::uint32_t index : frame.scene->linesOf(frame.selectedHost))
            if (drawable(frame, lines[index]))
                drawLine(pixels, centreOf((*frame.places)[lines[index].a]),
                         centreOf((*frame.places)[lines[index].b]), red);
    if (frame.selectedLine < lines.size() && drawable(frame, lines[frame.selectedLine]))
        drawLine(pixels, centreOf((*frame.places)[lines[frame.selectedLine].a]),
                 centreOf((*frame.places)[lines[frame.selectedLine].b]), red);
    {
        QPainter painter(&image);
        painter.setFont(frame.font);
        drawSelected(painter, frame, labels, metrics);
    }
    picture.image = image;
    return picture;
}

bool TCircleRenderer::paint(QPainter& painter, const TCircleFrame& given) {
    TCircleFrame patched;
    const TCircleFrame& frame = withDragged(given, patched);
    painter.save();
    painter.setFont(frame.font);
    const QFontMetrics metrics(frame.font, painter.device());
    const bool classic = isClassic(frame, metrics);
    if (classic) {
        drawClassic(painter, frame, metrics);
    } else {
        drawVectorBackground(painter, frame);
        const std::vector<cPlacedLabel> labels = layOutLabels(frame, metrics);
        drawLabels(painter, frame, labels, metrics);
        const auto& lines = frame.scene->lines();
        QVector<QLine> red;
        auto addRed = [&](std::uint32_t index) {
            const cHostPlace& a = (*frame.places)[lines[index].a];
            const cHostPlace& b = (*frame.places)[lines[index].b];
            red.append(QLine(a.x, a.y, b.x, b.y));
        };
        if (frame.selectedHost != none)
            for (const std::uint32_t index : frame.scene->linesOf(frame.selectedHost))
                if (drawable(frame, lines[index]))
                    addRed(index);
        if (frame.selectedLine < lines.size() && drawable(frame, lines[frame.selectedLine]))
            addRed(frame.selectedLine);
        painter.setPen(Qt::red);
        painter.drawLines(red);
        drawSelected(painter, frame, labels, metrics);
    }
    painter.restore();
    return classic;
}

bool TCircleRenderer::isClassic(const TCircleFrame& frame, const QFontMetrics& metrics) {
    if (!frame.hasScene())
        return true;
    const cCircleScene& scene = *frame.scene;
    const std::vector<cHostPlace>& places = *frame.places;
    // Hosts with a line are drawn; those whose box shows count.
    std::vector<std::uint32_t> shown;
    for (std::uint32_t host = 0; host < places.size(); ++host) {
        if (!places[host].present || scene.linesOf(host).empty() ||
            !onSurface(places[host].box(), frame.size))
            continue;
        if (shown.size() == classicHostLimit)
            return false;
        shown.push_back(host);
    }
    std::int64_t ink = 0;
    for (const cCircleScene::Line& line : scene.lines())
        if (drawable(frame, line))
            ink += inkOf(centreOf(places[line.a]), centreOf(places[line.b]));
    if (lineOpacity(static_cast<double>(ink), ringArea(frame), sparseLines) < 1)
        return false;
    // Labels where they have always been: at most a few hundred, compared pairwise.
    std::vector<cRect> labels;
    labels.reserve(shown.size());
    for (const std::uint32_t host : shown) {
        const int width = metrics.horizontalAdvance(toQString(scene.name(host)));
        if (width == 0)
            continue;
        const cPoint origin =
            labelOrigin(places[host].x, places[host].y, width, frame.size.height());
        const cRect box{origin.x, origin.y, origin.x + width, origin.y + metrics.height()};
        for (const cRect& other : labels)
            if (overlaps(box, other))
                return false;
        labels.push_back(box);
    }
    return true;
}

void TCircleRenderer::drawClassic(QPainter& painter, const TCircleFrame& frame,
                                  const QFontMetrics& metrics) {
    const int w = frame.size.width();
    const int h = frame.size.height();
    TPainterCanvas canvas(painter, metrics, h);
    canvas.setBrushColor(colourWhite);
    canvas.fillRect(fullRect(w, h));
    // The ring is an outline only, in the canvas's default black one-pixel pen.
    canvas.setBrushStyle(cBrushStyle::clear);
    canvas.ellipse(frame.ring);
    canvas.setBrushColor(colourWhite);
    canvas.setPenColor(colourBlack);
    if (!frame.hasScene() || frame.scene->hosts().empty())
        return;

    const cCircleScene& scene = *frame.scene;
    const std::vector<cHostPlace>& places = *frame.places;
    auto drawHost = [&](std::uint32_t host) {
        const cHostPlace& place = places[host];
        canvas.setDimmed(frame.isDimmed(host));
        if (host == frame.selectedHost) {
            canvas.setBrushColor(colourRed);
            canvas.setPenColor(colourRed);
        }
        canvas.ellipse(place.box());
        canvas.setBrushColor(colourWhite);
        const std::string_view name = scene.name(host);
        const cPoint origin = labelOrigin(place.x, place.y, canvas.textWidth(name), h);
        canvas.text(origin.x, origin.y, name);
        canvas.setDimmed(false);
    };
    // In list order, each host drawn again on top of its lines for every connexion it is in.
    const auto lines = scene.lines();
    for (std::uint32_t index = 0; index < lines.size(); ++index) {
        const cCircleScene::Line& line = lines[index];
        const bool hasA = line.a != none && places[line.a].present;
        const bool hasB = line.b != none && places[line.b].present;
        canvas.setPenColor(index == frame.selectedLine ? colourRed : colourBlack);
        if (hasA && hasB)
            canvas.line(centreOf(places[line.a]), centreOf(places[line.b]));
        canvas.setBrushColor(colourWhite);
        canvas.setPenColor(colourBlack);
        canvas.setBrushStyle(cBrushStyle::solid);
        if (hasA)
            drawHost(line.a);
        canvas.setPenColor(colourBlack);
        canvas.setBrushStyle(cBrushStyle::solid);
        if (hasB)
            drawHost(line.b);
    }
}

std::vector<TCircleRenderer::HostSprite> TCircleRenderer::hostSprites(const TCircleFrame& frame) {
    const std::vector<cHostPlace>& places = *frame.places;
    std::vector<HostSprite> hosts;
    for (const std::uint32_t host : hostsToDraw(frame)) {
        const cHostPlace& place = places[host];
        hosts.push_back(
            {place.box(), &sprite(place.width, place.height, false, frame.isDimmed(host))});
    }
    return hosts;
}

std::vector<std::uint32_t> TCircleRenderer::hostsToDraw(const TCircleFrame& frame) {
    // One host per centre pixel: the many hosts a dense ring puts on one pixel look the same.
    // The first in index order is kept and drawn last, on top, since a press picks the first
    // in index order.
    const cCircleScene& scene = *frame.scene;
    const std::vector<cHostPlace>& places = *frame.places;
    const int width = frame.size.width();
    std::vector<std::uint8_t>& taken = m_taken;
    taken.assign(static_cast<std::size_t>(width) * frame.size.height(), 0);
    std::vector<std::uint32_t> hosts;
    for (std::uint32_t host = 0; host < places.size(); ++host) {
        const cHostPlace& place = places[host];
        if (!place.present || host == frame.draggedHost || scene.linesOf(host).empty() ||
            !onSurface(place.box(), frame.size))
            continue;
        const std::uint8_t mark = frame.isDimmed(host) ? 2 : 1;
        if (place.x >= 0 && place.y >= 0 && place.x < width && place.y < frame.size.height()) {
            std::uint8_t& seen = taken[static_cast<std::size_t>(place.y) * width + place.x];
            if (seen & mark)
                continue;
            seen |= mark;
        }
        hosts.push_back(host);
    }
    std::reverse(hosts.begin(), hosts.end());
    return hosts;
}

bool TCircleRenderer::drawBackground(QImage& image, const TCircleFrame& frame, bool clear,
                                     const std::atomic<bool>* cancel) {
    cLineDensity& density = m_density;
    density.reset(image.width(), image.height());
    const bool grouped = groupSegments(frame, cancel);

    {
        const std::lock_guard lock(m_sharingMutex);
        m_nextSegment = 0;
        m_sharing = grouped ? Sharing::counting : Sharing::counted;
    }
    m_sharingChanged.notify_all();
    if (clear) {
        image.fill(Qt::white);
        QPainter painter(&image);
        drawRing(painter, frame.ring);
    }
    if (grouped) {
        // What the bands are drawn from, made while a helper may be counting already.
        std::int64_t ink = 0;
        for (const Segment& segment : m_segments)
            ink += inkOf(segment.from, segment.to) * segment.lines;
        m_finishing.pixels = {reinterpret_cast<std::uint32_t*>(image.bits()), image.width(),
                              image.height(), image.bytesPerLine() / 4};
        m_finishing.shades.emplace(
            lineOpacity(static_cast<double>(ink), ringArea(frame), sparseLines));
        m_finishing.hosts = hostSprites(frame);
        countSegments(density, cancel);
    }
    bool helped = false;
    {
        std::unique_lock lock(m_sharingMutex);
        m_sharing = Sharing::counted;
        m_sharingChanged.wait(lock, [this] { return m_helpersCounting == 0; });
        helped = std::exchange(m_helped, false);
    }
    const bool finishing = grouped && !cancelled(cancel);
    if (finishing) {
        m_finishing.helped = helped;
        m_nextBand = 0;
    }
    {
        const std::lock_guard lock(m_sharingMutex);
        m_sharing = finishing ? Sharing::finishing : Sharing::closed;
    }
    m_sharingChanged.notify_all();
    if (finishing)
        finishBands(cancel);
    {
        std::unique_lock lock(m_sharingMutex);
        m_sharing = Sharing::closed;
        m_sharingChanged.wait(lock, [this] { return m_helpersFinishing == 0; });
    }
    // Cancelled in between, some of the helper's counts may be left: they go, so that the
    // next background starts from none.
    if (helped && (!finishing || cancelled(cancel)))
        density.absorb(m_helperDensity);
    return finishing && !cancelled(cancel);
}

void TCircleRenderer::finishBands(const std::atomic<bool>* cancel) {
    // Bands a few times smaller than half the surface, so that both threads end about
    // together.
    constexpr int bandRows = 32;
    const Finishing& job = m_finishing;
    const cPixels& pixels = job.pixels;
    for (;;) {
        if (cancelled(cancel))
            return;
        const int top = m_nextBand.fetch_add(1, std::memory_order_relaxed) * bandRows;
        if (top >= pixels.height)
            return;
        const int bottom = std::min(top + bandRows, pixels.height);
        if (job.helped)
            m_density.absorbRows(m_helperDensity, top, bottom);
        m_density.shadeRows(pixels, *job.shades, top, bottom);
        // An image of the band's rows alone: a painter of its own, on the same pixels.
        QImage band(reinterpret_cast<uchar*>(pixels.bits + top * pixels.stride), pixels.width,
                    bottom - top, pixels.stride * 4, QImage::Format_RGB32);
        QPainter painter(&band);
        for (const HostSprite& host : job.hosts)
            if (host.box.top < bottom && host.box.bottom > top)
                painter.drawImage(host.box.left, host.box.top - top, *host.sprite);
    }
}

bool TCircleRenderer::groupSegments(const TCircleFrame& frame, const std::atomic<bool>* cancel) {
    const std::vector<cHostPlace>& places = *frame.places;
    // Hosts next to each other in index order mostly share a pixel, and then a number: a
    // segment is known by its ends' two numbers.
    m_placeIds.resize(places.size());
    m_placeOfId.clear();
    for (std::size_t host = 0; host < places.size(); ++host) {
        const cPoint centre = centreOf(places[host]);
        if (m_placeOfId.empty() || m_placeOfId.back() != centre)
            m_placeOfId.push_back(centre);
        m_placeIds[host] = static_cast<std::uint32_t>(m_placeOfId.size() - 1);
    }
    const std::size_t ids = m_placeOfId.size();
    // The far ends sorted by near end, by counting: two passes over the lines, no hashing.
    const auto lines = frame.scene->lines();
    const auto shown = [&frame](const cCircleScene::Line& line) {
        return drawable(frame, line) && line.a != frame.draggedHost && line.b != frame.draggedHost;
    };
    m_nearStarts.assign(ids + 1, 0);
    for (const cCircleScene::Line& line : lines)
        if (shown(line))
            ++m_nearStarts[m_placeIds[line.a] + 1];
    if (cancelled(cancel))
        return false;
    std::partial_sum(m_nearStarts.begin(), m_nearStarts.end(), m_nearStarts.begin());
    m_farEnds.resize(m_nearStarts.back());
    // Each near end's start serves as its cursor, which leaves it at the next one's start.
    for (const cCircleScene::Line& line : lines)
        if (shown(line))
            m_farEnds[m_nearStarts[m_placeIds[line.a]]++] = m_placeIds[line.b];
    if (cancelled(cancel))
        return false;
    m_segments.clear();
    constexpr std::uint32_t unseen = std::numeric_limits<std::uint32_t>::max();
    m_lastSeen.assign(ids, {unseen, 0});
    std::uint32_t begin = 0;
    for (std::uint32_t near = 0; near < ids; ++near) {
        const std::uint32_t end = m_nearStarts[near];
        for (std::uint32_t index = begin; index < end; ++index) {
            auto& [seenWith, segment] = m_lastSeen[m_farEnds[index]];
            if (seenWith != near) {
                seenWith = near;
                segment = static_cast<std::uint32_t>(m_segments.size());
                m_segments.push_back({m_placeOfId[near], m_placeOfId[m_farEnds[index]], 0});
            }
            ++m_segments[segment].lines;
        }
        begin = end;
    }
    return true;
}

void TCircleRenderer::countSegments(cLineDensity& density, const std::atomic<bool>* cancel) {
    // Runs long enough that taking one costs nothing beside walking it, short enough that both
    // threads end about together.
    constexpr std::size_t run = 64;
    for (;;) {
        if (cancelled(cancel))
            return;
        const std::size_t first = m_nextSegment.fetch_add(run, std::memory_order_relaxed);
        if (first >= m_segments.size())
            return;
        const std::size_t last = std::min(first + run, m_segments.size());
        for (std::size_t index = first; index < last; ++index)
            density.add(m_segments[index].from, m_segments[index].to, m_segments[index].lines);
    }
}

void TCircleRenderer::helpDrawing(const std::atomic<bool>* cancel) {
    std::unique_lock lock(m_sharingMutex);
    m_sharingChanged.wait(lock, [this] { return m_sharing != Sharing::pending; });
    if (m_sharing == Sharing::counting) {
        ++m_helpersCounting;
        m_helped = true;
        lock.unlock();
        if (m_helperDensity.width() != m_density.width() ||
            m_helperDensity.height() != m_density.height())
            m_helperDensity.reset(m_density.width(), m_density.height());
        countSegments(m_helperDensity, cancel);
        lock.lock();
        --m_helpersCounting;
        m_sharingChanged.notify_all();
    }
    m_sharingChanged.wait(
        lock, [this] { return m_sharing == Sharing::finishing || m_sharing == Sharing::closed; });
    if (m_sharing == Sharing::closed)
        return;
    ++m_helpersFinishing;
    lock.unlock();
    finishBands(cancel);
    lock.lock();
    --m_helpersFinishing;
    m_sharingChanged.notify_all();
}

void TCircleRenderer::drawVectorBackground(QPainter& painter, const TCircleFrame& frame) {
    painter.fillRect(QRect(QPoint(0, 0), frame.size), Qt::white);
    drawRing(painter, frame.ring);
    const std::vector<cHostPlace>& places = *frame.places;
    QVector<QLine> lines;
    std::int64_t ink = 0;
    for (const cCircleScene::Line& line : frame.scene->lines()) {
        if (!drawable(frame, line))
            continue;
        const cHostPlace& a = places[line.a];
        const cHostPlace& b = places[line.b];
        ink += inkOf(centreOf(a), centreOf(b));
        lines.append(QLine(a.x, a.y, b.x, b.y));
    }
    const double opacity = lineOpacity(static_cast<double>(ink), ringArea(frame), sparseLines);
    painter.setPen(QColor(0, 0, 0, std::max(1, static_cast<int>(std::lround(opacity * 255)))));
    painter.drawLines(lines);
    for (const std::uint32_t host : hostsToDraw(frame)) {
        const cHostPlace& place = places[host];
        const cRect box = place.box();
        painter.setPen(frame.isDimmed(host) ? dimColour : QColor(Qt::black));
        painter.setBrush(Qt::white);
        painter.drawEllipse(QRect(box.left, box.top, place.width - 1, place.height - 1));
    }
}

std::vector<cPlacedLabel> TCircleRenderer::layOutLabels(const TCircleFrame& frame,
                                                        const QFontMetrics& metrics) {
    const cCircleScene& scene = *frame.scene;
    const std::vector<cHostPlace>& places = *frame.places;
    if (!m_widths || m_widths->scene != frame.scene || m_widths->font != frame.font)
        m_widths = std::make_unique<Widths>(frame.scene, frame.font);
    if (m_rankScene != frame.scene || m_rankDimmed != frame.dimmed) {
        // Most peers first, left-out hosts after the others, index order among equals: counted
        // into place, as a host has fewer peers than there are hosts.
        const auto hosts = scene.hosts();
        std::uint32_t most = 0;
        for (const cCircleScene::Host& host : hosts)
            most = std::max(most, host.peers);
        const auto bucket = [&](std::uint32_t host) {
            return (frame.isDimmed(host) ? std::size_t{most} + 1 : 0) + (most - hosts[host].peers);
        };
        std::vector<std::size_t> starts(2 * (std::size_t{most} + 1) + 1, 0);
        for (std::uint32_t host = 0; host < hosts.size(); ++host)
            ++starts[bucket(host) + 1];
        for (std::size_t index = 1; index < starts.size(); ++index)
            starts[index] += starts[index - 1];
        m_rank.resize(hosts.size());
        for (std::uint32_t host = 0; host < hosts.size(); ++host)
            m_rank[starts[bucket(host)]++] = host;
        m_rankScene = frame.scene;
        m_rankDimmed = frame.dimmed;
    }

    // The selected host's label first, whatever it covers, then its peers', then the rest.
    const bool selected = frame.selectedHost < places.size() && places[frame.selectedHost].present;
    std::vector<std::uint32_t> leading;
    if (selected) {
        leading.push_back(frame.selectedHost);
        for (const std::uint32_t index : scene.linesOf(frame.selectedHost)) {
            const cCircleScene::Line& line = scene.lines()[index];
            leading.push_back(line.a == frame.selectedHost ? line.b : line.a);
        }
    }
    const auto anchor = [&](std::uint32_t host) {
        const cHostPlace& place = places[host];
        return cLabelAnchor{centreOf(place), (selected && host == frame.selectedHost) ||
                                                 (place.present && !scene.linesOf(host).empty() &&
                                                  onSurface(place.box(), frame.size))};
    };
    const int centreX = (frame.ring.left + frame.ring.right) / 2;
    cLabelPlacer placer(frame.size.width(), frame.size.height(), centreX, metrics.height());
    return placeLabels(
        static_cast<std::uint32_t>(places.size()), anchor, leading, m_rank, selected, placer,
        [&](std::uint32_t host) { return m_widths->rough(host, metrics); },
        [&](std::uint32_t host) { return m_widths->measure(host, metrics); });
}

void TCircleRenderer::drawLabels(QPainter& painter, const TCircleFrame& frame,
                                 const std::vector<cPlacedLabel>& labels,
                                 const QFontMetrics& metrics) {
    for (const auto& [host, box] : labels) {
        if (host == frame.selectedHost)
            continue;
        painter.fillRect(QRect(box.left, box.top, box.right - box.left, box.bottom - box.top),
                         Qt::white);
        painter.setPen(frame.isDimmed(host) ? dimTextColour : QColor(Qt::black));
        painter.drawText(QPointF(box.left, box.top + metrics.ascent()),
                         toQString(frame.scene->name(host)));
    }
}

void TCircleRenderer::drawSelected(QPainter& painter, const TCircleFrame& frame,
                                   const std::vector<cPlacedLabel>& labels,
                                   const QFontMetrics& metrics) {
    const std::vector<cHostPlace>& places = *frame.places;
    // A host dragged without being selected any more is drawn as any other.
    if (frame.draggedHost < places.size() && frame.draggedHost != frame.selectedHost &&
        places[frame.draggedHost].present) {
        const cHostPlace& place = places[frame.draggedHost];
        const cRect box = place.box();
        painter.setPen(Qt::black);
        painter.setBrush(Qt::white);
        painter.drawEllipse(QRect(box.left, box.top, place.width - 1, place.height - 1));
    }
    if (frame.selectedHost >= places.size() || !places[frame.selectedHost].present)
        return;
    // Drawn last, its label on a framed white box, so that it shows whatever is around it.
    const cHostPlace& place = places[frame.selectedHost];
    const cRect box = place.box();
    painter.setPen(Qt::red);
    painter.setBrush(Qt::red);
    painter.drawEllipse(QRect(box.left, box.top, place.width - 1, place.height - 1));
    const cRect* const labelBox = placedBox(labels, frame.selectedHost);
    if (!labelBox)
        return;
    const cRect& label = *labelBox;
    const QRect frameRect(label.left - 2, label.top - 1, label.right - label.left + 3,
                          label.bottom - label.top + 1);
    painter.setPen(Qt::black);
    painter.setBrush(Qt::white);
    painter.drawRect(frameRect);
    painter.drawText(QPointF(label.left, label.top + metrics.ascent()),
                     toQString(frame.scene->name(frame.selectedHost)));
}

const QImage& TCircleRenderer::sprite(int width, int height, bool selected, bool dimmed) {
    QImage& image = m_sprites[{width, height, selected, dimmed}];
    if (image.isNull() && width > 0 && height > 0) {
        image = QImage(width, height, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        const QColor outline = selected ? QColor(Qt::red) : dimmed ? dimColour : QColor(Qt::black);
        painter.setPen(outline);
        painter.setBrush(selected ? QColor(Qt::red) : QColor(Qt::white));
        painter.drawEllipse(QRect(0, 0, width - 1, height - 1));
    }
    return image;
}

TCircleFrame emptyFrame(QSize size, const QFont& font, int dotsPerInch) {
    TCircleFrame frame;
    frame.size = size;
    frame.font = font;
    frame.dotsPerMeterX = qRound(dotsPerInch / 0.0254);
    frame.dotsPerMeterY = frame.dotsPerMeterX;
    frame.ring = ellipseRect(size.width(), size.height());
    return frame;
}

std::shared_ptr<const cCircleScene> initialScene(const cCapture& capture) {
    return std::make_shared<const cCircleScene>(capture.hosts(), capture.connexions());
}

std::shared_ptr<const std::vector<cHostPlace>> initialPlaces(std::size_t count, QSize size) {
    // The graph hosts a control makes take the host list's order (see setCapture) and are
    // spread as spreadEvenly does; here each is placed in passing, without keeping one.
    auto places = std::make_shared<std::vector<cHostPlace>>(count);
    if (count > 0) {
        // Where a graph host goes depends on its angle and size alone.
        const cHost anyHost(0);
        cGraphHost graphHost(anyHost);
        const double step = static_cast<double>(std::numbers::pi_v<long double> * 2 /
                                                static_cast<long double>(count));
        double sum = 0;
        for (cHostPlace& place : *places) {
            graphHost.setAngle(sum);
            graphHost.setWidth(20);
            graphHost.setHeight(20);
            placeFromAngle(graphHost, size.width(), size.height());
            place = {graphHost.x(), graphHost.y(), 20, 20, true};
            sum = step + sum;
        }
    }
    return places;
}

TCircleFrame initialFrame(std::shared_ptr<const cCircleScene> scene,
                          std::shared_ptr<const std::vector<cHostPlace>> places, QSize size,
                          const QFont& font, int dotsPerInch) {
    TCircleFrame frame = emptyFrame(size, font, dotsPerInch);
    frame.scene = std::move(scene);
    frame.places = std::move(places);
    return frame;
}

TCircleFrame initialFrame(const cCapture& capture, QSize size, const QFont& font, int dotsPerInch) {
    return initialFrame(initialScene(capture), initialPlaces(capture.hosts().count(), size), size,
                        font, dotsPerInch);
}

namespace {

// The image (opaque, 32 bits a pixel) as a PNG; false with the reason in `error`.
bool encodeImage(const QImage& given, std::string& png, QString& error) {
    const QImage image = given.format() == QImage::Format_RGB32
                             ? given
                             : given.convertToFormat(QImage::Format_RGB32);
    const cPngImage pixels{reinterpret_cast<const std::uint32_t*>(image.constBits()),
                           image.width(),
                           image.height(),
                           image.bytesPerLine() / 4,
                           image.dotsPerMeterX(),
                           image.dotsPerMeterY()};
    std::string failure;
    if (!encodePng(pixels, png, failure)) {
        error = QString::fromStdString(failure);
        return false;
    }
    return true;
}

bool endsWithSvg(std::string_view path) {
    constexpr std::string_view suffix = ".svg";
    if (path.size() < suffix.size())
        return false;
    return std::equal(suffix.begin(), suffix.end(), path.end() - suffix.size(),
                      [](char wanted, char given) {
                          return wanted == std::tolower(static_cast<unsigned char>(given));
                      });
}

} // namespace

bool writeCirclePicture(TCircleRenderer& renderer, const TCircleFrame& frame,
                        const std::string& path, QString& error) {
    // Made whole in memory first, then saved as a capture is: a failure leaves any old file
    // whole, and a device or a pipe is written to, not replaced.
    std::string bytes;
    if (endsWithSvg(path)) {
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        QSvgGenerator svg;
        svg.setOutputDevice(&buffer);
        svg.setSize(frame.size);
        svg.setViewBox(QRect(QPoint(0, 0), frame.size));
        svg.setResolution(qRound(frame.dotsPerMeterX * 0.0254));
        svg.setTitle(QStringLiteral("Vastrel"));
        QPainter painter;
        if (!painter.begin(&svg)) {
            error = QStringLiteral("SVG impossible à créer");
            return false;
        }
        renderer.paint(painter, frame);
        painter.end();
        bytes = buffer.data().toStdString();
    } else {
        const QImage image = renderer.render(frame).image;
        if (image.isNull()) {
            error = QStringLiteral("image vide");
            return false;
        }
        if (!encodeImage(image, bytes, error))
            return false;
    }
    std::string failure;
    std::string warning;
    if (!saveWhole(path, bytes, failure, warning)) {
        error = QString::fromStdString(failure);
        return false;
    }
    return true;
}

TCircleRenderWorker::TCircleRenderWorker(Delivery deliver)
    : m_deliver(std::move(deliver)), m_thread([this] { run(); }) {}

TCircleRenderWorker::~TCircleRenderWorker() {
    {
        const std::lock_guard lock(m_mutex);
        m_stop = true;
        m_cancel = true;
    }
    m_wake.notify_one();
    m_thread.join();
}

void TCircleRenderWorker::submit(std::uint64_t generation, TCircleFrame frame) {
    {
        const std::lock_guard lock(m_mutex);
        // The background being drawn is wasted only when the new frame needs another one.
        if (m_drawingKey && *m_drawingKey != frame.backgroundKey)
            m_cancel = true;
        m_pending.emplace(generation, std::move(frame));
    }
    m_wake.notify_one();
}

void TCircleRenderWorker::run() {
    for (;;) {
        std::pair<std::uint64_t, TCircleFrame> job;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stop || m_pending; });
            if (m_stop)
                return;
            job = std::move(*m_pending);
            m_pending.reset();
            m_drawingKey = job.second.backgroundKey;
            m_cancel = false;
        }
        TCirclePicture picture = m_renderer.render(job.second, &m_cancel);
        {
            const std::lock_guard lock(m_mutex);
            m_drawingKey.reset();
            if (m_stop)
                return;
        }
        if (!picture.image.isNull())
            m_deliver(job.first, std::move(picture));
    }
}

} // namespace vastrel
