#pragma once

#include "circle/UCircleFrame.h"
#include "circle/UDenseBackground.h"
#include "circle/uCircleScene.h"
#include "circle/uLabelLayout.h"

#include <QImage>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

class QFontMetrics;
class QPainter;

namespace vastrel {

class cCircleWorker;

// Draws frames, one thread at a time. A dense picture keeps its background (ring, lines and
// hosts) for the next frame of the same key, so that a new selection or a dragged host costs
// only what is drawn over it; its background is drawn on the helper while the labels are laid
// out here. Label widths are measured once per scene.
class TCircleRenderer {
public:
    // The helper, borrowed, outlives the renderer.
    explicit TCircleRenderer(cCircleWorker& helper);
    ~TCircleRenderer();
    TCircleRenderer(const TCircleRenderer&) = delete;
    TCircleRenderer& operator=(const TCircleRenderer&) = delete;

    // What the pictures are for: frames one after another, which keep their background for the
    // next, or one picture, which takes its background as it is (no copy, no second surface).
    enum class Use { frames, onePicture };

    // Gets ready for frames of that frame's size, ring, font and resolution, before their scene
    // exists: the font's first measures, the blank surface with its ring, the memory the
    // drawing takes. Pictures stay the same; they only come sooner.
    void prepare(const TCircleFrame& frame, Use use = Use::frames);

    // The picture on an image of the frame's size; a null image when `cancel` was raised.
    TCirclePicture render(const TCircleFrame& frame, const std::atomic<bool>* cancel = nullptr);
    // The same picture with the painter's own lines, circles and texts, for surfaces that are
    // not images (SVG). Returns whether it was drawn as the circle always was.
    bool paint(QPainter& painter, const TCircleFrame& frame);

private:
    class Widths;

    void drawVectorBackground(QPainter& painter, const TCircleFrame& frame);
    std::vector<cPlacedLabel> layOutLabels(const TCircleFrame& frame, const QFontMetrics& metrics);
    void drawLabels(QPainter& painter, const TCircleFrame& frame,
                    const std::vector<cPlacedLabel>& labels, const QFontMetrics& metrics);
    void drawSelected(QPainter& painter, const TCircleFrame& frame,
                      const std::vector<cPlacedLabel>& labels, const QFontMetrics& metrics);

    cCircleWorker& m_helper;
    std::unique_ptr<Widths> m_widths;
    Use m_use = Use::frames;
    // From prepare: a white surface with the ring, and one more of the same size, taken by the
    // next background and picture of that size.
    QImage m_blank;
    cRect m_blankRing;
    QImage m_spare;
    TDenseBackground m_dense;
    // The last dense background, and what it was drawn for.
    QImage m_background;
    std::uint64_t m_backgroundKey = 0;
    const cCircleScene* m_backgroundScene = nullptr;
    // Hosts by how much their label is worth: busiest first, left-out hosts last.
    std::vector<std::uint32_t> m_rank;
    std::shared_ptr<const cCircleScene> m_rankScene;
    std::shared_ptr<const std::vector<bool>> m_rankDimmed;
};

} // namespace vastrel
