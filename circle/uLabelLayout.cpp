/*
 * Decides which host labels can be shown without covering one another, and where each one goes.
 * cLabelPlacer remembers the boxes taken so far in a grid of square cells, so that testing a box
 * looks only at those near it. placeLabels goes through the leading hosts and then the general
 * order, giving earlier hosts the first choice of room, and returns the labels sorted by anchor,
 * as placedBox needs for its search. labelRank and leadingLabels build such lists of host indices
 * from a scene.
 */
#include "circle/uLabelLayout.h"

#include <absl/container/flat_hash_map.h>
#include <algorithm>
#include <climits>
#include <optional>
#include <utility>

namespace vastrel {

namespace {

constexpr int cellSize = 64;

// Rounds up, so 65 pixels take 2 cells; 0 pixels still give 1, which keeps the grid from being
// empty and the clamps in take() valid.
int cellCount(int pixels) {
    return std::max(1, (pixels + cellSize - 1) / cellSize);
}

} // namespace

// Right and bottom edges lie outside a box, so boxes that merely touch do not overlap: one ending
// at 10 leaves room for one starting at 10.
bool overlaps(const cRect& one, const cRect& other) {
    return one.left < other.right && other.left < one.right && one.top < other.bottom &&
           other.top < one.bottom;
}

// The grid's size is worked out from m_width and m_height, so these must be declared before
// m_columns and m_rows, and those before m_cells.
cLabelPlacer::cLabelPlacer(int width, int height, int centreX, int lineHeight)
    : m_width(std::max(0, width)), m_height(std::max(0, height)), m_centreX(centreX),
      m_lineHeight(lineHeight), m_columns(cellCount(m_width)), m_rows(cellCount(m_height)),
      m_cells(static_cast<std::size_t>(m_columns) * static_cast<std::size_t>(m_rows)) {}

// The places come in order of preference: above or below the circle, beside it away from the
// middle, beside it towards the middle. With the middle at 300, a centre of (100, 200), a width of
// 30 and a line height of 14, the second box spans 58 to 88 and the third 112 to 142, both from
// 193 down. placeLabels relies on the same index meaning the same place whatever the width.
std::array<cRect, 3> cLabelPlacer::candidates(cPoint centre, int textWidth) const {
    const cPoint usual = labelOrigin(centre.x, centre.y, textWidth, m_height);
    const int top = centre.y - m_lineHeight / 2;
    const int leftOfCircle = centre.x - 12 - textWidth;
    const int rightOfCircle = centre.x + 12;
    const bool onTheLeft = centre.x < m_centreX;
    const int outward = onTheLeft ? leftOfCircle : rightOfCircle;
    const int inward = onTheLeft ? rightOfCircle : leftOfCircle;
    return {cRect{usual.x, usual.y, usual.x + textWidth, usual.y + m_lineHeight},
            cRect{outward, top, outward + textWidth, top + m_lineHeight},
            cRect{inward, top, inward + textWidth, top + m_lineHeight}};
}

// A box that is empty or reaches past the surface is never free. Refusing those first also keeps
// the cell numbers below from being negative.
bool cLabelPlacer::isFree(const cRect& box) const {
    if (box.left < 0 || box.top < 0 || box.right > m_width || box.bottom > m_height ||
        box.left >= box.right || box.top >= box.bottom)
        return false;
    // The right edge is outside the box, hence the 1 taken off: a box ending at 64 stays in column
    // 0.
    const int lastColumn = std::min(m_columns - 1, (box.right - 1) / cellSize);
    const int lastRow = std::min(m_rows - 1, (box.bottom - 1) / cellSize);
    for (int row = box.top / cellSize; row <= lastRow; ++row)
        for (int column = box.left / cellSize; column <= lastColumn; ++column)
            for (const std::uint32_t index : cell(column, row))
                if (overlaps(m_placed[index], box))
                    return false;
    return true;
}

// Enters the box in every cell it touches, so that isFree() need only look at the cells of its own
// box. One from 60 to 130 goes into columns 0 to 2. The box is not tested here and may reach past
// the surface, which is why the cell numbers are clamped.
void cLabelPlacer::take(const cRect& box) {
    const auto index = static_cast<std::uint32_t>(m_placed.size());
    m_placed.push_back(box);
    const int firstColumn = std::clamp(box.left / cellSize, 0, m_columns - 1);
    const int firstRow = std::clamp(box.top / cellSize, 0, m_rows - 1);
    const int lastColumn = std::clamp((box.right - 1) / cellSize, 0, m_columns - 1);
    const int lastRow = std::clamp((box.bottom - 1) / cellSize, 0, m_rows - 1);
    for (int row = firstRow; row <= lastRow; ++row)
        for (int column = firstColumn; column <= lastColumn; ++column)
            cell(column, row).push_back(index);
}

std::vector<cPlacedLabel> placeLabels(std::uint32_t count,
                                      const std::function<cLabelAnchor(std::uint32_t)>& anchor,
                                      std::span<const std::uint32_t> leading,
                                      std::span<const std::uint32_t> order, bool firstAlways,
                                      cLabelPlacer& placer,
                                      const std::function<int(std::uint32_t)>& roughWidth,
                                      const std::function<int(std::uint32_t)>& exactWidth) {
    std::vector<cPlacedLabel> labels;
    std::vector<bool> placed(count);
    // Labels are only ever added, so a box that is not free never becomes free, and a wider
    // label holds a narrower one at each of its places: a guess of some width that fitted
    // nowhere around a centre rules out every guess as wide for the hosts on the same pixel.
    absl::flat_hash_map<std::uint64_t, int> failedWidths;
    // This is also the key of centre (-1, -1), which does no harm: INT_MAX says that nothing
    // failed there, and the map is still empty.
    std::uint64_t lastKey = ~std::uint64_t{0};
    int lastFailed = INT_MAX;
    const auto place = [&](std::uint32_t index, bool always) {
        // A host may be in both lists, or twice in one; it gets one label at most.
        if (index >= count || placed[index])
            return;
        const cLabelAnchor at = anchor(index);
        if (!at.shown)
            return;
        const cPoint centre = at.centre;
        const auto keep = [&](const cRect& box) {
            placer.take(box);
            placed[index] = true;
            labels.push_back({index, box});
        };
        if (always) {
            // The usual place is the fallback when none of the three is free.
            cRect box = placer.candidates(centre, exactWidth(index)).front();
            for (const cRect& candidate : placer.candidates(centre, exactWidth(index)))
                if (placer.isFree(candidate)) {
                    box = candidate;
                    break;
                }
            // Kept on the surface where it can be read, even over other labels.
            const auto [width, height] = placer.size();
            // A box from 450 to 520 on a surface 500 wide moves by -20. For a box wider than the
            // surface the left edge wins, so the start of the text stays visible.
            const int dx = std::max(-box.left, std::min(0, width - box.right));
            const int dy = std::max(-box.top, std::min(0, height - box.bottom));
            keep({box.left + dx, box.top + dy, box.right + dx, box.bottom + dy});
            return;
        }
        // Each coordinate goes through 32 unsigned bits, as a negative y would otherwise spread
        // its sign over the half that holds x.
        const std::uint64_t key = static_cast<std::uint64_t>(static_cast<std::uint32_t>(centre.x))
                                      << 32 |
                                  static_cast<std::uint32_t>(centre.y);
        // The hosts on one pixel mostly come one after another: the last centre's width is
        // kept at hand.
        if (key != lastKey) {
            const auto failed = failedWidths.find(key);
            lastKey = key;
            lastFailed = failed == failedWidths.end() ? INT_MAX : failed->second;
        }
        // Reached only with a width below the one recorded, so the map keeps the smallest that
        // failed at each centre.
        const auto fail = [&](int width) {
            failedWidths[key] = width;
            lastFailed = width;
        };
        // A label of any width holds the one-pixel label of its place: where none of those is
        // free, no label fits, and its width need not be worked out.
        if (lastFailed <= 1)
            return;
        // Where some width failed already, the guess, cheaper than looking at the one-pixel
        // labels, comes first.
        std::optional<int> rough;
        // After a failure at 40, a guess of 55 is dropped here, while one of 30 goes on to be
        // tested.
        if (lastFailed != INT_MAX) {
            rough = roughWidth(index);
            if (*rough >= lastFailed)
                return;
        }
        const auto fitsNowhere = [&placer](const std::array<cRect, 3>& boxes) {
            return std::none_of(boxes.begin(), boxes.end(),
                                [&placer](const cRect& box) { return placer.isFree(box); });
        };
        if (fitsNowhere(placer.candidates(centre, 1))) {
            fail(1);
            return;
        }
        if (!rough)
            rough = roughWidth(index);
        const std::array<cRect, 3> guesses = placer.candidates(centre, *rough);
        if (fitsNowhere(guesses)) {
            fail(*rough);
            return;
        }
        // The guess only picks the places worth an exact measurement. An exact width that does not
        // fit is not recorded as failed, because it was not tried at the places where the guess
        // was blocked.
        for (std::size_t k = 0; k < guesses.size(); ++k) {
            if (!placer.isFree(guesses[k]))
                continue;
            const cRect exact = placer.candidates(centre, exactWidth(index))[k];
            if (placer.isFree(exact)) {
                keep(exact);
                return;
            }
        }
    };
    // Only the very first leading entry can be forced; the others compete like the rest, just
    // earlier.
    for (std::size_t position = 0; position < leading.size(); ++position)
        place(leading[position], firstAlways && position == 0);
    for (const std::uint32_t index : order)
        place(index, false);
    std::sort(labels.begin(), labels.end(), [](const cPlacedLabel& one, const cPlacedLabel& other) {
        return one.anchor < other.anchor;
    });
    return labels;
}

// Lists the hosts by falling number of peers, equal ones by rising index, without the dimmed ones.
// A null list dims nothing, and neither does one too short to reach a host.
std::vector<std::uint32_t> labelRank(const cCircleScene& scene, const std::vector<bool>* dimmed) {
    // Counted into place, as a host has fewer peers than there are hosts.
    const auto hosts = scene.hosts();
    const auto left = [dimmed](std::uint32_t host) {
        return dimmed != nullptr && host < dimmed->size() && (*dimmed)[host];
    };
    std::uint32_t most = 0;
    for (const cCircleScene::Host& host : hosts)
        most = std::max(most, host.peers);
    // Peer counts run from 0 to most, and each is tallied one slot late, hence the two extra
    // slots. For hosts with 2, 5 and 2 peers, slot 1 gets 1 and slot 4 gets 2; the sums then start
    // the 5 at position 0 and the 2s at position 1, giving hosts 1, 0, 2.
    std::vector<std::size_t> starts(std::size_t{most} + 2, 0);
    std::size_t kept = 0;
    for (std::uint32_t host = 0; host < hosts.size(); ++host)
        if (!left(host)) {
            ++starts[most - hosts[host].peers + 1];
            ++kept;
        }
    for (std::size_t index = 1; index < starts.size(); ++index)
        starts[index] += starts[index - 1];
    std::vector<std::uint32_t> rank(kept);
    for (std::uint32_t host = 0; host < hosts.size(); ++host)
        if (!left(host))
            rank[starts[most - hosts[host].peers]++] = host;
    return rank;
}

// The selected host comes first, then the marked ones, then the selected one's peers; a selected
// index past the end means none, and then the first entry is not a selected host. Dimming leaves
// out peers only. A host both marked and a peer is listed twice, which placeLabels tolerates.
std::vector<std::uint32_t> leadingLabels(const cCircleScene& scene, std::uint32_t selected,
                                         const std::vector<bool>* marked,
                                         const std::vector<bool>* dimmed) {
    const auto count = static_cast<std::uint32_t>(scene.hosts().size());
    std::vector<std::uint32_t> leading;
    if (selected < count)
        leading.push_back(selected);
    if (marked != nullptr)
        for (std::uint32_t host = 0; host < std::min<std::size_t>(count, marked->size()); ++host)
            if ((*marked)[host] && host != selected)
                leading.push_back(host);
    if (selected < count)
        for (const std::uint32_t index : scene.linesOf(selected)) {
            const cCircleScene::Line& line = scene.lines()[index];
            const std::uint32_t peer = line.a == selected ? line.b : line.a;
            if (peer < count && !(dimmed != nullptr && peer < dimmed->size() && (*dimmed)[peer]))
                leading.push_back(peer);
        }
    return leading;
}

// The labels must be in ascending anchor order, as placeLabels returns them. The result points
// into the caller's labels and lasts no longer than they do; it is null for a host without a
// label.
const cRect* placedBox(std::span<const cPlacedLabel> labels, std::uint32_t anchor) {
    const auto found = std::lower_bound(
        labels.begin(), labels.end(), anchor,
        [](const cPlacedLabel& label, std::uint32_t index) { return label.anchor < index; });
    return found != labels.end() && found->anchor == anchor ? &found->box : nullptr;
}

} // namespace vastrel
