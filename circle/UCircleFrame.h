#pragma once

#include "circle/uCircleScene.h"
#include "circle/uGraphHost.h"

#include <QFont>
#include <QImage>
#include <QSize>
#include <cstdint>
#include <memory>
#include <vector>

namespace vastrel {

class cCapture;
class cCircleWorker;

// Everything one picture of the circle is drawn from, copied or shared read-only, so that it
// can be drawn on any thread while the capture and the control go on changing.
struct TCircleFrame {
    static constexpr std::uint32_t none = cCircleScene::noHost;

    std::shared_ptr<const cCircleScene> scene;
    // One per scene host.
    std::shared_ptr<const std::vector<cHostPlace>> places;
    // One per scene host, true for a host that the filter leaves out; none when none is.
    std::shared_ptr<const std::vector<bool>> dimmed;
    // One per scene host, true for a host marked red beside the selected one; none when none
    // is.
    std::shared_ptr<const std::vector<bool>> marked;
    QSize size;
    // Device pixels per pixel of `size`: a picture drawn as the circle always was comes out
    // at that many, sharp on a scaled screen.
    double pixelRatio = 1;
    QFont font;
    // The surface's resolution, so that labels come out the size they have on the control.
    int dotsPerMeterX = 3780;
    int dotsPerMeterY = 3780;
    // The ring, on the surface.
    cRect ring;
    std::uint32_t selectedHost = none;
    std::uint32_t selectedLine = none;
    // Left out of the background while it moves; drawn with the selection, at draggedPlace
    // whatever `places` says, so that a step of the drag need not copy every place.
    std::uint32_t draggedHost = none;
    cHostPlace draggedPlace;
    // Changes whenever anything the background shows changes: all but the selection and the
    // dragged host.
    std::uint64_t backgroundKey = 0;

    bool hasScene() const { return scene && places && places->size() == scene->hosts().size(); }
    bool isDimmed(std::uint32_t host) const {
        return dimmed && host < dimmed->size() && (*dimmed)[host];
    }
    bool isMarked(std::uint32_t host) const {
        return host == selectedHost || (marked && host < marked->size() && (*marked)[host]);
    }
};

struct TCirclePicture {
    QImage image;
    // Drawn as the circle always was: every label fits without overlap and lines are sparse.
    bool classic = true;
};

// The frame with the dragged host at its place among the others: the frame itself, or
// `patched` made from it.
const TCircleFrame& withDragged(const TCircleFrame& frame, TCircleFrame& patched);

// A frame of that size with no scene: the ring of a control of that size, the font and the
// resolution.
TCircleFrame emptyFrame(QSize size, const QFont& font, int dotsPerInch);

// The scene of a capture as a control shows it once the capture is handed to it, partly made
// on the helper when there is one. Best made on the thread that indexed the capture, right
// after: that thread's processor still holds much of what it reads, and its allocator the
// memory the indexing let go of (about 5 ms against 25 ms on a thread started afterwards, for
// 100,000 connexions).
std::shared_ptr<const cCircleScene> initialScene(const cCapture& capture,
                                                 cCircleWorker* helper = nullptr);

// Where a control of that size first puts that many hosts: spread evenly, in index order.
std::shared_ptr<const std::vector<cHostPlace>> initialPlaces(std::size_t count, QSize size);
// The frame of the scene and its places on a control of that size: nothing selected, the whole
// ellipse.
TCircleFrame initialFrame(std::shared_ptr<const cCircleScene> scene,
                          std::shared_ptr<const std::vector<cHostPlace>> places, QSize size,
                          const QFont& font, int dotsPerInch);
// The frame of a capture as a control of that size shows it once the capture is handed to it.
TCircleFrame initialFrame(const cCapture& capture, QSize size, const QFont& font, int dotsPerInch);

} // namespace vastrel
