/*
 * Draws a circle's frame, either into an image at the screen's pixels or through any painter.
 * Small cases go to the classic drawing; the others are built in layers: a dense background of
 * lines and hosts, the selection's red lines, the labels, then the dragged, marked and selected
 * hosts. Between calls the renderer keeps the background, label widths and label ranks, each
 * reused only while what it was made from is unchanged. An optional prepare call, made beforehand,
 * allocates images and loads the font so that the first render has less to do.
 */
#include "circle/UCircleRenderer.h"

#include "circle/UCircleInk.h"
#include "circle/UClassicCircle.h"
#include "circle/uCircleWorker.h"
#include "circle/uLineRaster.h"

#include <QFontMetrics>
#include <QPainter>
#include <absl/container/flat_hash_map.h>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <string_view>
#include <utility>

namespace vastrel {

namespace {

// The size, at least, of the selected and marked hosts' circles.
constexpr int selectedHostSize = 10;

// The frame's surface counted in device pixels: its size, ring and places times the ratio.
TCircleFrame inDevicePixels(const TCircleFrame& frame) {
    const double ratio = frame.pixelRatio;
    // Rounds to the nearest pixel, halves away from zero: at a ratio of 1.5, 101 becomes 151.5 and
    // then 152.
    const auto scaled = [ratio](int value) { return static_cast<int>(std::lround(value * ratio)); };
    const auto scaledPlace = [&](const cHostPlace& place) {
        // A present host keeps at least one pixel each way, even where a small ratio would round
        // its size down to 0.
        return cHostPlace{scaled(place.x), scaled(place.y), std::max(1, scaled(place.width)),
                          std::max(1, scaled(place.height)), place.present};
    };
    // The copy keeps the scene, selection and background key. Its ratio becomes 1 because its
    // coordinates already count device pixels, and scaling them again would misplace everything.
    TCircleFrame device = frame;
    device.pixelRatio = 1;
    device.size = QSize(scaled(frame.size.width()), scaled(frame.size.height()));
    device.ring = {scaled(frame.ring.left), scaled(frame.ring.top), scaled(frame.ring.right),
                   scaled(frame.ring.bottom)};
    device.draggedPlace = scaledPlace(frame.draggedPlace);
    if (frame.places) {
        // The frame's places are shared with other holders, so the scaled ones go into a new
        // vector of the same order, still indexed by host.
        auto places = std::make_shared<std::vector<cHostPlace>>();
        places->reserve(frame.places->size());
        for (const cHostPlace& place : *frame.places)
            places->push_back(scaledPlace(place));
        device.places = std::move(places);
    }
    return device;
}

} // namespace

// Label widths of one scene in one font: a guess from the widths of single characters, each
// measured when first met, and the exact width measured at most once per host. Only the few
// hosts whose guess fits are measured: kept by host, not in a slot for every host.
class TCircleRenderer::Widths {
public:
    Widths(std::shared_ptr<const cCircleScene> scene, const QFont& font)
        : scene(std::move(scene)), font(font) {
        // -1 means not measured yet; 0 would not do, being a width a character can really have.
        ascii.fill(-1);
    }

    // Adds up single-character widths: with 7 for "a" and 6 for "1", "a1" gives 13. What the font
    // does between neighbouring characters is not counted, hence a guess.
    int rough(std::uint32_t host, const QFontMetrics& metrics) {
        const std::string_view name = scene->name(host);
        int width = 0;
        for (const char c : name) {
            const auto code = static_cast<unsigned char>(c);
            // From 128 up a byte is not an ASCII character and has no slot in the table, so the
            // sum so far is dropped and the whole name is measured.
            if (code >= 128)
                return measure(host, metrics);
            if (ascii[code] < 0)
                ascii[code] = metrics.horizontalAdvance(QChar(code));
            width += ascii[code];
        }
        return width;
    }

    int measure(std::uint32_t host, const QFontMetrics& metrics) {
        // One lookup both finds the host and reserves its entry. The 0 is a placeholder, replaced
        // just below when the entry is new.
        const auto [measured, fresh] = exact.try_emplace(host, 0);
        if (fresh)
            measured->second = metrics.horizontalAdvance(toQString(scene->name(host)));
        return measured->second;
    }

    // Owning the scene keeps its address from being reused, so comparing pointers in layOutLabels
    // cannot take a new scene for this one.
    const std::shared_ptr<const cCircleScene> scene;
    const QFont font;

private:
    absl::flat_hash_map<std::uint32_t, int> exact;
    std::array<int, 128> ascii{};
};

TCircleRenderer::TCircleRenderer(cCircleWorker& helper) : m_helper(helper) {}
// Defined here because destroying m_widths needs the complete Widths type, which only this source
// file has.
TCircleRenderer::~TCircleRenderer() = default;

// Does ahead of time what the first render would otherwise do. Render works without it, and
// ignores the prepared images when their size, or the blank's ring, does not match its frame.
void TCircleRenderer::prepare(const TCircleFrame& frame, Use use) {
    m_use = use;
    const QSize size = frame.size;
    if (size.isEmpty())
        return;
    m_blank = QImage(size, QImage::Format_RGB32);
    // The spare becomes the first frame's image, with the blank as its background. A single
    // picture takes over its background instead, so it needs no second image.
    if (use == Use::frames)
        m_spare = QImage(size, QImage::Format_RGB32);
    // Both images or neither: after a failed allocation they are left null, and render makes its
    // own.
    if (m_blank.isNull() || (use == Use::frames && m_spare.isNull())) {
        m_blank = QImage();
        m_spare = QImage();
        return;
    }
    m_blankRing = frame.ring;
    // Writing every pixel now has the memory in place before the first frame. The colour itself is
    // not counted on, as render also accepts an unfilled image here.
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
        // Declared after the scratch image, so destroyed before it: a painter must not outlive
        // what it paints on. The drawn text is thrown away.
        QPainter text(&scratch);
        text.setFont(frame.font);
        text.drawText(QPointF(0, 12), QStringLiteral("0123456789."));
        static_cast<void>(QFontMetrics(frame.font, &m_blank).horizontalAdvance(QLatin1Char('0')));
    }
    m_dense.prepare(size);
}

// Returns a null image when the size is empty, an allocation fails or the background is not
// completed; callers must test for it. The cancel flag reaches only the background's drawing, so a
// classic picture runs to its end. The frame's own size stays in logical pixels throughout.
TCirclePicture TCircleRenderer::render(const TCircleFrame& given, const std::atomic<bool>* cancel) {
    TCircleFrame patched;
    // The frame may refer to the patched copy, which therefore has to live as long as this call.
    const TCircleFrame& frame = withDragged(given, patched);
    TCirclePicture picture;
    if (frame.size.isEmpty())
        return picture;
    // The spare serves once: the exchange leaves it null, and a null image has size 0 by 0, which
    // no frame reaching this line has.
    QImage image = m_spare.size() == frame.size ? std::exchange(m_spare, QImage())
                                                : QImage(frame.size, QImage::Format_RGB32);
    if (image.isNull())
        return picture;
    image.setDotsPerMeterX(frame.dotsPerMeterX);
    image.setDotsPerMeterY(frame.dotsPerMeterY);
    const QFontMetrics metrics(frame.font, &image);

    picture.classic = isClassic(frame, metrics);
    if (picture.classic) {
        if (frame.pixelRatio != 1) {
            // A 400 by 300 frame at ratio 2 gets 800 by 600 pixels. With the ratio set on the
            // image, the painter still takes the frame's logical coordinates.
            image = QImage(frame.size * frame.pixelRatio, QImage::Format_RGB32);
            if (image.isNull())
                return picture;
            image.setDotsPerMeterX(frame.dotsPerMeterX);
            image.setDotsPerMeterY(frame.dotsPerMeterY);
            image.setDevicePixelRatio(frame.pixelRatio);
        }
        QPainter painter(&image);
        painter.setFont(frame.font);
        drawClassic(painter, frame, metrics);
        painter.end();
        picture.image = image;
        return picture;
    }

    // Lines and hosts are drawn at the screen's pixels, labels through the painter's scale.
    TCircleFrame scaled;
    if (frame.pixelRatio != 1) {
        scaled = inDevicePixels(frame);
        image = QImage(scaled.size, QImage::Format_RGB32);
        if (image.isNull())
            return picture;
    }
    const TCircleFrame& device = frame.pixelRatio != 1 ? scaled : frame;
    std::vector<cPlacedLabel> labels;
    if (m_backgroundKey != frame.backgroundKey || m_backgroundScene != frame.scene.get() ||
        m_background.size() != device.size || m_background.isNull()) {
        // The prepared blank already carries white and the ring, so it is taken only when both its
        // size and its ring match. Otherwise draw is told, by its third argument, to start from a
        // plain image.
        const bool blank = m_blank.size() == device.size && m_blankRing == device.ring;
        QImage background = blank ? std::exchange(m_blank, QImage()) : QImage(image);
        // The labels need nothing of the background: they are laid out here meanwhile, with
        // the font on this thread; the background touches none of what the labels keep.
        bool drawn = false;
        {
            // Called before the helper is given the drawing, since this thread may come to help
            // with it as soon as the labels are done.
            m_dense.expect();
            cCircleWorker::cBeside drawing =
                m_helper.beside([&] { drawn = m_dense.draw(background, device, !blank, cancel); });
            // Laid out from the logical frame, not the device one: the painter that draws the
            // labels applies the ratio itself.
            labels = layOutLabels(frame, metrics);
            // A worker still busy with earlier work leaves the background to this thread.
            if (!drawing.takeBack())
                m_dense.help(cancel);
        }
        // Read only after the block has closed, as the helper's task writes it by reference. On
        // failure the kept background, key and scene are left as they were, so they still agree
        // with each other.
        if (!drawn)
            return picture;
        m_background = background;
        // Key and scene are recorded with the image they describe. The reuse test above compares
        // them together with the size, so a change to any one of them redraws the background.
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
    // Set again because the image may by now be the background or its copy. A font sized in points
    // takes its pixel size from this resolution, so the labels must be drawn at the one they were
    // measured at.
    image.setDotsPerMeterX(frame.dotsPerMeterX);
    image.setDotsPerMeterY(frame.dotsPerMeterY);

    // The selection's lines over the other lines and hosts, under the labels.
    const cPixels pixels{reinterpret_cast<std::uint32_t*>(image.bits()), image.width(),
                         image.height(), image.bytesPerLine() / 4};
    // Alpha, red, green, blue from the high byte down; RGB32 expects the high byte to be FF.
    const std::uint32_t red = 0xFFFF0000;
    const auto& lines = frame.scene->lines();
    // Device places, for lines written straight into the pixels: at ratio 2 a centre at 50 is
    // drawn at 100.
    const std::vector<cHostPlace>& places = *device.places;
    if (frame.selectedHost != TCircleFrame::none)
        for (const std::uint32_t index : frame.scene->linesOf(frame.selectedHost))
            if (drawable(frame, lines[index]))
                drawLine(pixels, centreOf(places[lines[index].a]), centreOf(places[lines[index].b]),
                         red);
    // The bound rejects an index past the last line before it is used. Drawn after the selected
    // host's lines, in the same red.
    if (frame.selectedLine < lines.size() && drawable(frame, lines[frame.selectedLine]))
        drawLine(pixels, centreOf(places[lines[frame.selectedLine].a]),
                 centreOf(places[lines[frame.selectedLine].b]), red);
    // Must come before the painter is made. From here on logical coordinates are scaled: at ratio
    // 1.5 a label placed at x 100 lands on pixel 150.
    image.setDevicePixelRatio(frame.pixelRatio);
    {
        QPainter painter(&image);
        painter.setFont(frame.font);
        drawLabels(painter, frame, labels, metrics);
        drawSelected(painter, frame, labels, metrics);
    }
    picture.image = image;
    return picture;
}

// The counterpart of render for any paint device, in the same order of layers but with the
// selection's lines as vector lines. It works in logical coordinates and ignores the pixel ratio.
// The caller's painter state is put back at the end, and the result tells whether the classic
// drawing was used.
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
        const auto& lines = frame.scene->lines();
        // Gathered first, then drawn in one call. A selected line that ends at the selected host
        // is added twice, which only paints it over itself.
        QVector<QLine> red;
        auto addRed = [&](std::uint32_t index) {
            const cHostPlace& a = (*frame.places)[lines[index].a];
            const cHostPlace& b = (*frame.places)[lines[index].b];
            red.append(QLine(a.x, a.y, b.x, b.y));
        };
        if (frame.selectedHost != TCircleFrame::none)
            for (const std::uint32_t index : frame.scene->linesOf(frame.selectedHost))
                if (drawable(frame, lines[index]))
                    addRed(index);
        if (frame.selectedLine < lines.size() && drawable(frame, lines[frame.selectedLine]))
            addRed(frame.selectedLine);
        painter.setPen(Qt::red);
        painter.drawLines(red);
        drawLabels(painter, frame, labels, metrics);
        drawSelected(painter, frame, labels, metrics);
    }
    painter.restore();
    return classic;
}

void TCircleRenderer::drawVectorBackground(QPainter& painter, const TCircleFrame& frame) {
    // A line's shade follows how many lines cross each of its pixels, scaled to the densest,
    // which lines drawn one over the other cannot show: the background is the window's own
    // pixels.
    QImage background(frame.size, QImage::Format_RGB32);
    // The image is new and its pixels undefined, hence true for a plain start; without a cancel
    // flag this drawing cannot be called off. If there is no usable image, the picture falls back
    // to white with the ring alone, and the selection and labels still go on top.
    if (background.isNull() || !m_dense.draw(background, frame, true, nullptr)) {
        painter.fillRect(QRect(QPoint(0, 0), frame.size), Qt::white);
        drawRing(painter, frame.ring);
        return;
    }
    background.setDotsPerMeterX(frame.dotsPerMeterX);
    background.setDotsPerMeterY(frame.dotsPerMeterY);
    painter.drawImage(0, 0, background);
}

// Chooses which hosts get a label and where, for render and paint alike. Widths and ranks outlive
// the call and are rebuilt only when the scene, the font or the dimming changes, so moving hosts
// about reuses them.
std::vector<cPlacedLabel> TCircleRenderer::layOutLabels(const TCircleFrame& frame,
                                                        const QFontMetrics& metrics) {
    const cCircleScene& scene = *frame.scene;
    const std::vector<cHostPlace>& places = *frame.places;
    if (!m_widths || m_widths->scene != frame.scene || m_widths->font != frame.font)
        m_widths = std::make_unique<Widths>(frame.scene, frame.font);
    // The rank depends on the scene and the dimming, not on places. Keeping both shared pointers
    // holds those objects alive, so equal pointers mean the same objects.
    if (m_rankScene != frame.scene || m_rankDimmed != frame.dimmed) {
        m_rank = labelRank(scene, frame.dimmed.get());
        m_rankScene = frame.scene;
        m_rankDimmed = frame.dimmed;
    }

    // The selected host's label first, whatever it covers, then the marked hosts', its peers',
    // then the rest.
    const bool selected = frame.selectedHost < places.size() && places[frame.selectedHost].present;
    const std::vector<std::uint32_t> leading =
        leadingLabels(scene, selected ? frame.selectedHost : TCircleFrame::none, frame.marked.get(),
                      frame.dimmed.get());
    const auto anchor = [&](std::uint32_t host) {
        const cHostPlace& place = places[host];
        // The second value says whether the host may have a label. The selected host always may,
        // even off the surface. Another needs a place, at least one line and a box on the surface,
        // and must not be dimmed unless it is also marked.
        return cLabelAnchor{centreOf(place), (selected && host == frame.selectedHost) ||
                                                 (place.present && !scene.linesOf(host).empty() &&
                                                  onSurface(place.box(), frame.size) &&
                                                  (frame.isMarked(host) || !frame.isDimmed(host)))};
    };
    // The middle of the ring, not of the surface: a ring panned to run from 100 to 500 gives 300,
    // whatever the width.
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
        // Left to drawSelected, which draws this label last and in a frame.
        if (host == frame.selectedHost)
            continue;
        // The right and bottom edges lie just outside the box, so plain differences give its size:
        // 10 to 60 is 50 wide.
        painter.fillRect(QRect(box.left, box.top, box.right - box.left, box.bottom - box.top),
                         Qt::white);
        painter.setPen(frame.isDimmed(host) ? dimTextColour : QColor(Qt::black));
        // Text is positioned by its baseline, so the ascent is added to the top: a top of 40 and
        // an ascent of 11 give 51.
        painter.drawText(QPointF(box.left, box.top + metrics.ascent()),
                         toQString(frame.scene->name(host)));
    }
}

// Goes from the least to the most important, each over the one before: the dragged host, the
// marked ones, then the selected host and its label. It runs after drawLabels so that these
// circles lie over the ordinary labels.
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
        // The outline adds one pixel to the rectangle's size, so a host 10 wide is given 9 and
        // covers 10.
        painter.drawEllipse(QRect(box.left, box.top, place.width - 1, place.height - 1));
    }
    // The marked hosts red, as the selected one; a host shrunk to a dot is drawn larger, so
    // that it shows among the others.
    const auto drawRed = [&painter](cHostPlace place) {
        // The place is a copy, so widening it leaves the frame alone: 3 becomes 10, 14 stays 14.
        // The box is asked for afterwards, to follow the new size.
        place.width = std::max(place.width, selectedHostSize);
        place.height = std::max(place.height, selectedHostSize);
        const cRect box = place.box();
        painter.setPen(Qt::red);
        painter.setBrush(Qt::red);
        painter.drawEllipse(QRect(box.left, box.top, place.width - 1, place.height - 1));
    };
    // Marks and places are separate vectors, so the loop stops at the shorter one. The selected
    // host is left out here, being drawn last below.
    if (frame.marked)
        for (std::uint32_t host = 0; host < std::min(places.size(), frame.marked->size()); ++host)
            if ((*frame.marked)[host] && places[host].present && host != frame.selectedHost)
                drawRed(places[host]);
    if (frame.selectedHost >= places.size() || !places[frame.selectedHost].present)
        return;
    // Drawn last, its label on a framed white box, so that it shows whatever is around it.
    drawRed(places[frame.selectedHost]);
    // Null when no label was placed for the host; its red circle is then drawn without a name.
    const cRect* const labelBox = placedBox(labels, frame.selectedHost);
    if (!labelBox)
        return;
    const cRect& label = *labelBox;
    // For a label from 100 to 150 across and 20 to 34 down, this gives left 98, top 19, width 53,
    // height 15. The outline then runs on columns 98 and 151 and rows 19 and 34, just outside the
    // label's own pixels.
    const QRect frameRect(label.left - 2, label.top - 1, label.right - label.left + 3,
                          label.bottom - label.top + 1);
    painter.setPen(Qt::black);
    painter.setBrush(Qt::white);
    painter.drawRect(frameRect);
    painter.drawText(QPointF(label.left, label.top + metrics.ascent()),
                     toQString(frame.scene->name(frame.selectedHost)));
}

} // namespace vastrel
