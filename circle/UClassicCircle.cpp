/*
 * Decides whether a frame is light enough for plain drawing, and draws such a frame through a
 * canvas that wraps the painter. The test and the drawing share no state: both read the frame's
 * scene and places, and take label positions from the same function. The drawing does not run the
 * test itself, so a caller asks first, with the same font metrics. It paints from back to front:
 * white surface, ring, lines, then hosts with their labels.
 */
#include "circle/UClassicCircle.h"

#include "circle/UCircleInk.h"
#include "circle/UPainterCanvas.h"
#include "circle/uLabelLayout.h"

#include <QFontMetrics>
#include <QPainter>
#include <vector>

namespace vastrel {

// Three tests, each ending the work at its first failure: the number of hosts, the ink of the
// lines, then the overlap of labels, which compares pairs and so comes last.
bool isClassic(const TCircleFrame& frame, const QFontMetrics& metrics) {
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
        // Checked before adding, so 300 hosts pass and the 301st fails. That bounds the label loop
        // below at 44,850 comparisons.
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
        // A label without width covers nothing, so it must not count as overlapping.
        if (width == 0)
            continue;
        // Has to match the origin used in drawHost, or the boxes tested here are not where the
        // texts land.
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

void drawClassic(QPainter& painter, const TCircleFrame& frame, const QFontMetrics& metrics) {
    const int w = frame.size.width();
    const int h = frame.size.height();
    TPainterCanvas canvas(painter, metrics, h);
    canvas.setBrushColor(colourWhite);
    // The canvas fills rectangles with a solid brush and skips them with a clear one, so this
    // comes before the style changes for the ring.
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
        if (frame.isMarked(host)) {
            canvas.setBrushColor(colourRed);
            canvas.setPenColor(colourRed);
        }
        canvas.ellipse(place.box());
        // The canvas puts text on a box of the brush colour: left red, a marked host's label would
        // stand on red. The pen stays red, and the loop below resets it.
        canvas.setBrushColor(colourWhite);
        const std::string_view name = scene.name(host);
        const cPoint origin = labelOrigin(place.x, place.y, canvas.textWidth(name), h);
        canvas.text(origin.x, origin.y, name);
        canvas.setDimmed(false);
    };
    const auto lines = scene.lines();
    const auto present = [&](std::uint32_t host) {
        // The comparison with none comes first, as none is no index into places.
        return host != TCircleFrame::none && places[host].present;
    };
    // The selected connexion's line and the selected host's lines are red.
    const auto isRed = [&](std::uint32_t index) {
        const cCircleScene::Line& line = lines[index];
        return index == frame.selectedLine ||
               (frame.selectedHost != TCircleFrame::none &&
                (line.a == frame.selectedHost || line.b == frame.selectedHost));
    };
    // Every line first, the red ones over the black, so that hosts and labels cover them all.
    for (const bool red : {false, true}) {
        canvas.setPenColor(red ? colourRed : colourBlack);
        for (std::uint32_t index = 0; index < lines.size(); ++index)
            if (isRed(index) == red && present(lines[index].a) && present(lines[index].b))
                canvas.line(centreOf(places[lines[index].a]), centreOf(places[lines[index].b]));
    }
    // In list order, each host drawn again for every connexion it is in.
    for (const cCircleScene::Line& line : lines) {
        // Reset for each line: the brush is still clear from the ring on the first turn, which
        // would let lines show through the hosts, and the pen may be red from the line pass or a
        // marked host.
        canvas.setBrushColor(colourWhite);
        canvas.setPenColor(colourBlack);
        canvas.setBrushStyle(cBrushStyle::solid);
        if (present(line.a))
            drawHost(line.a);
        canvas.setPenColor(colourBlack);
        canvas.setBrushStyle(cBrushStyle::solid);
        if (present(line.b))
            drawHost(line.b);
    }
}

} // namespace vastrel
