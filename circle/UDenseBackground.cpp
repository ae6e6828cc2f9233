#include "circle/UDenseBackground.h"

#include "circle/UCircleInk.h"
#include "circle/UClassicCircle.h"

#include <QPainter>
#include <algorithm>
#include <limits>
#include <numeric>

namespace vastrel {

void TDenseBackground::prepare(QSize size) {
    m_density.reset(size.width(), size.height());
    m_helperDensity.reset(size.width(), size.height());
    m_taken.assign(static_cast<std::size_t>(size.width()) * size.height(), 0);
}

void TDenseBackground::expect() {
    const std::lock_guard lock(m_sharingMutex);
    m_sharing = Sharing::pending;
}

std::vector<TDenseBackground::HostSprite> TDenseBackground::hostSprites(const TCircleFrame& frame) {
    const std::vector<cHostPlace>& places = *frame.places;
    std::vector<HostSprite> hosts;
    for (const std::uint32_t host : hostsToDraw(frame)) {
        const cHostPlace& place = places[host];
        hosts.push_back(
            {place.box(), &sprite(place.width, place.height, false, frame.isDimmed(host))});
    }
    return hosts;
}

std::vector<std::uint32_t> TDenseBackground::hostsToDraw(const TCircleFrame& frame) {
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

bool TDenseBackground::draw(QImage& image, const TCircleFrame& frame, bool clear,
                            const std::atomic<bool>* cancel) {
    cLineDensity& density = m_density;
    density.reset(image.width(), image.height());
    const bool grouped = groupSegments(frame, cancel);
    double opacity = 1;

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
        opacity = lineOpacity(static_cast<double>(ink), ringArea(frame), sparseLines);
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
        // The shades scale to the densest pixel, known once every line is counted.
        m_finishing.shades.emplace(opacity, m_density.densest(helped ? &m_helperDensity : nullptr));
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

void TDenseBackground::finishBands(const std::atomic<bool>* cancel) {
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

bool TDenseBackground::groupSegments(const TCircleFrame& frame, const std::atomic<bool>* cancel) {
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

void TDenseBackground::countSegments(cLineDensity& density, const std::atomic<bool>* cancel) {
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

void TDenseBackground::help(const std::atomic<bool>* cancel) {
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

const QImage& TDenseBackground::sprite(int width, int height, bool selected, bool dimmed) {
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

} // namespace vastrel
