#pragma once

#include "circle/uCircleScene.h"
#include "circle/uLabelLayout.h"
#include "circle/uLineRaster.h"

#include <QFont>
#include <QImage>
#include <QSize>
#include <QString>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

class QFontMetrics;
class QPainter;

namespace vastrel {

// Everything one picture of the circle is drawn from, copied or shared read-only, so that it
// can be drawn on any thread while the capture and the control go on changing.
struct TCircleFrame {
    static constexpr std::uint32_t none = cCircleScene::noHost;

    std::shared_ptr<const cCircleScene> scene;
    // One per scene host.
    std::shared_ptr<const std::vector<cHostPlace>> places;
    // One per scene host, true for a host that the filter leaves out; none when none is.
    std::shared_ptr<const std::vector<bool>> dimmed;
    QSize size;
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
};

struct TCirclePicture {
    QImage image;
    // Drawn as the circle always was: every label fits without overlap and lines are sparse.
    bool classic = true;
};

// Draws frames, one thread at a time. A dense picture keeps its background (ring, lines and
// hosts) for the next frame of the same key, so that a new selection or a dragged host costs
// only what is drawn over it; label widths are measured once per scene.
class TCircleRenderer {
public:
    // Lines per pixel up to which lines are drawn opaque.
    static constexpr double sparseLines = 0.25;
    // Beyond this many hosts on the surface, labels cannot all fit.
    static constexpr std::size_t classicHostLimit = 300;

    TCircleRenderer();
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

    bool isClassic(const TCircleFrame& frame, const QFontMetrics& metrics);
    void drawClassic(QPainter& painter, const TCircleFrame& frame, const QFontMetrics& metrics);
    // Draws on a white surface with the ring, which it first makes unless `clear` is false.
    // False when cancelled. Another thread may help meanwhile (helpDrawing).
    bool drawBackground(QImage& image, const TCircleFrame& frame, bool clear,
                        const std::atomic<bool>* cancel);
    // Groups the frame's lines into m_segments; false when cancelled.
    bool groupSegments(const TCircleFrame& frame, const std::atomic<bool>* cancel);
    // Counts segments not yet taken into the density, a run at a time, until none is left.
    void countSegments(cLineDensity& density, const std::atomic<bool>* cancel);
    // Counts, on the calling thread, part of the lines of the background being drawn, if its
    // counting is still to come or under way, then shades part of its rows and draws their
    // hosts.
    void helpDrawing(const std::atomic<bool>* cancel);
    // Shades bands of rows not yet taken and draws the hosts on them, until none is left.
    void finishBands(const std::atomic<bool>* cancel);
    void drawVectorBackground(QPainter& painter, const TCircleFrame& frame);
    std::vector<std::uint32_t> hostsToDraw(const TCircleFrame& frame);
    // Each host to draw with its sprite, made beforehand for the threads that share them.
    struct HostSprite {
        cRect box;
        const QImage* sprite = nullptr;
    };
    std::vector<HostSprite> hostSprites(const TCircleFrame& frame);
    std::vector<cPlacedLabel> layOutLabels(const TCircleFrame& frame, const QFontMetrics& metrics);
    void drawLabels(QPainter& painter, const TCircleFrame& frame,
                    const std::vector<cPlacedLabel>& labels, const QFontMetrics& metrics);
    void drawSelected(QPainter& painter, const TCircleFrame& frame,
                      const std::vector<cPlacedLabel>& labels, const QFontMetrics& metrics);
    const QImage& sprite(int width, int height, bool selected, bool dimmed);

    std::unique_ptr<Widths> m_widths;
    Use m_use = Use::frames;
    // From prepare: a white surface with the ring, and one more of the same size, taken by the
    // next background and picture of that size.
    QImage m_blank;
    cRect m_blankRing;
    QImage m_spare;
    // Kept from one background to the next: drawing them anew each time costs fresh memory.
    cLineDensity m_density{0, 0};
    // Where hosts outnumber the ring's pixels, many lines join the same two pixels: each such
    // segment is walked once, with its count.
    struct Segment {
        cPoint from;
        cPoint to;
        std::uint32_t lines = 0;
    };
    std::vector<Segment> m_segments;
    // A host's place by a number it shares with the hosts on the same pixel before it; the
    // lines' far ends grouped by their near end's number, and for each number of a far end the
    // near end it was last seen with and its segment then.
    std::vector<std::uint32_t> m_placeIds;
    std::vector<cPoint> m_placeOfId;
    std::vector<std::uint32_t> m_nearStarts;
    std::vector<std::uint32_t> m_farEnds;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> m_lastSeen;
    // A background's drawing, shared by the drawing thread and a helping one: the segments'
    // counting, each with its own counts, then bands of rows, where the helper's counts are
    // added to the drawing thread's, the rows shaded and the hosts drawn.
    enum class Sharing { pending, counting, counted, finishing, closed };
    std::mutex m_sharingMutex;
    std::condition_variable m_sharingChanged;
    Sharing m_sharing = Sharing::closed;
    int m_helpersCounting = 0;
    int m_helpersFinishing = 0;
    bool m_helped = false;
    std::atomic<std::size_t> m_nextSegment = 0;
    cLineDensity m_helperDensity{0, 0};
    // What the bands are drawn from, set before finishing opens.
    struct Finishing {
        cPixels pixels;
        std::optional<cLineShades> shades;
        std::vector<HostSprite> hosts;
        bool helped = false;
    };
    Finishing m_finishing;
    std::atomic<int> m_nextBand = 0;
    std::vector<std::uint8_t> m_taken;
    QImage m_background;
    std::uint64_t m_backgroundKey = 0;
    const cCircleScene* m_backgroundScene = nullptr;
    // Hosts by how much their label is worth: busiest first, left-out hosts last.
    std::vector<std::uint32_t> m_rank;
    std::shared_ptr<const cCircleScene> m_rankScene;
    std::shared_ptr<const std::vector<bool>> m_rankDimmed;
    std::map<std::tuple<int, int, bool, bool>, QImage> m_sprites;
};

class cCapture;

// A frame of that size with no scene: the ring of a control of that size, the font and the
// resolution.
TCircleFrame emptyFrame(QSize size, const QFont& font, int dotsPerInch);

// The scene of a capture as a control shows it once the capture is handed to it. Best made on
// the thread that indexed the capture, right after: that thread's processor still holds much
// of what it reads, and its allocator the memory the indexing let go of (about 5 ms against
// 25 ms on a thread started afterwards, for 100,000 connexions).
std::shared_ptr<const cCircleScene> initialScene(const cCapture& capture);

// Where a control of that size first puts that many hosts: spread evenly, in index order.
std::shared_ptr<const std::vector<cHostPlace>> initialPlaces(std::size_t count, QSize size);
// The frame of the scene and its places on a control of that size: nothing selected, the whole
// ellipse.
TCircleFrame initialFrame(std::shared_ptr<const cCircleScene> scene,
                          std::shared_ptr<const std::vector<cHostPlace>> places, QSize size,
                          const QFont& font, int dotsPerInch);
// The frame of a capture as a control of that size shows it once the capture is handed to it.
TCircleFrame initialFrame(const cCapture& capture, QSize size, const QFont& font, int dotsPerInch);

// Writes the frame's picture to a PNG file, or an SVG one when the path ends in ".svg", the
// way a capture is saved (see cSaveOutput); false, with the reason in `error`, when the file
// could not be written. The path is the file name's bytes.
bool writeCirclePicture(TCircleRenderer& renderer, const TCircleFrame& frame,
                        const std::string& path, QString& error);

// Draws frames on a thread of its own; the caller never waits for a picture. A newer frame
// replaces one still waiting, and stops one being drawn whose background it does not share.
class TCircleRenderWorker {
public:
    // Told on the worker's thread of each finished picture.
    using Delivery = std::function<void(std::uint64_t generation, TCirclePicture picture)>;

    explicit TCircleRenderWorker(Delivery deliver);
    // Stops the drawing under way and waits for the thread.
    ~TCircleRenderWorker();
    TCircleRenderWorker(const TCircleRenderWorker&) = delete;
    TCircleRenderWorker& operator=(const TCircleRenderWorker&) = delete;

    void submit(std::uint64_t generation, TCircleFrame frame);

private:
    void run();

    Delivery m_deliver;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::optional<std::pair<std::uint64_t, TCircleFrame>> m_pending;
    // The background key of the frame being drawn; only with m_mutex held.
    std::optional<std::uint64_t> m_drawingKey;
    bool m_stop = false;
    std::atomic<bool> m_cancel = false;
    // Used on the worker's thread only.
    TCircleRenderer m_renderer;
    std::thread m_thread;
};

} // namespace vastrel
