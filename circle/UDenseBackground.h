#pragma once

#include "circle/UCircleFrame.h"
#include "circle/uLineRaster.h"

#include <QImage>
#include <QSize>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

namespace vastrel {

// The background of a dense picture: the ring, every line shaded by how many lines cross each
// pixel, and the hosts over them, one per centre pixel. One thread draws it (draw) while
// another may help (help): the lines' counting is shared out by runs, each thread with its own
// counts, then the rows by bands, where the helper's counts are added to the drawing thread's,
// the rows shaded and the hosts drawn.
class TDenseBackground {
public:
    // Takes now the memory that backgrounds of that size count their lines in.
    void prepare(QSize size);

    // Before both draw and help are started: help waits until draw opens the sharing.
    void expect();
    // Draws on a white surface with the ring, which it first makes unless `clear` is false.
    // False when cancelled.
    bool draw(QImage& image, const TCircleFrame& frame, bool clear,
              const std::atomic<bool>* cancel);
    // On another thread than draw: counts part of the lines, if their counting is still to
    // come or under way, then shades part of the rows and draws their hosts. Returns once the
    // drawing no longer needs it.
    void help(const std::atomic<bool>* cancel);

    // The hosts to draw, bottom first: one per centre pixel, as the many hosts a dense ring puts
    // on one pixel look the same.
    std::vector<std::uint32_t> hostsToDraw(const TCircleFrame& frame);

private:
    // Each host to draw with its sprite, made beforehand for the threads that share them.
    struct HostSprite {
        cRect box;
        const QImage* sprite = nullptr;
    };
    // Where hosts outnumber the ring's pixels, many lines join the same two pixels: each such
    // segment is walked once, with its count.
    struct Segment {
        cPoint from;
        cPoint to;
        std::uint32_t lines = 0;
    };
    enum class Sharing { pending, counting, counted, finishing, closed };
    // What the bands are drawn from, set before finishing opens.
    struct Finishing {
        cPixels pixels;
        std::optional<cLineShades> shades;
        std::vector<HostSprite> hosts;
        bool helped = false;
    };

    // Groups the frame's lines into m_segments; false when cancelled.
    bool groupSegments(const TCircleFrame& frame, const std::atomic<bool>* cancel);
    // Counts segments not yet taken into the density, a run at a time, until none is left.
    void countSegments(cLineDensity& density, const std::atomic<bool>* cancel);
    // Shades bands of rows not yet taken and draws the hosts on them, until none is left.
    void finishBands(const std::atomic<bool>* cancel);
    std::vector<HostSprite> hostSprites(const TCircleFrame& frame);
    const QImage& sprite(int width, int height, bool selected, bool dimmed);

    // Kept from one background to the next: drawing them anew each time costs fresh memory.
    cLineDensity m_density{0, 0};
    std::vector<Segment> m_segments;
    // A host's place by a number it shares with the hosts on the same pixel before it; the
    // lines' far ends grouped by their near end's number, and for each number of a far end the
    // near end it was last seen with and its segment then.
    std::vector<std::uint32_t> m_placeIds;
    std::vector<cPoint> m_placeOfId;
    std::vector<std::uint32_t> m_nearStarts;
    std::vector<std::uint32_t> m_farEnds;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> m_lastSeen;
    std::vector<std::uint8_t> m_taken;
    std::map<std::tuple<int, int, bool, bool>, QImage> m_sprites;

    // Shared by the drawing thread and the helping one.
    std::mutex m_sharingMutex;
    std::condition_variable m_sharingChanged;
    Sharing m_sharing = Sharing::closed;
    int m_helpersCounting = 0;
    int m_helpersFinishing = 0;
    bool m_helped = false;
    std::atomic<std::size_t> m_nextSegment = 0;
    cLineDensity m_helperDensity{0, 0};
    Finishing m_finishing;
    std::atomic<int> m_nextBand = 0;
};

} // namespace vastrel
