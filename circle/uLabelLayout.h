#pragma once

#include "circle/uCircleScene.h"
#include "circle/uGraphHost.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace vastrel {

// Labels placed one after another where they cover no label placed before them and stay on
// the surface. A label is tried at the host's usual place (centred, 20 pixels above or below),
// then beside the circle away from the ellipse's centre, then beside it towards the centre.
class cLabelPlacer {
public:
    // On a surface of that size, the ellipse centred at centreX, labels lineHeight high.
    cLabelPlacer(int width, int height, int centreX, int lineHeight);

    // The places a label of that width may take for a host centred at the point, best first.
    std::array<cRect, 3> candidates(cPoint centre, int textWidth) const;
    // Inside the surface and clear of every label placed.
    bool isFree(const cRect& box) const;
    void take(const cRect& box);
    std::span<const cRect> placed() const { return m_placed; }
    std::pair<int, int> size() const { return {m_width, m_height}; }

private:
    std::vector<std::uint32_t>& cell(int column, int row) {
        return m_cells[static_cast<std::size_t>(row) * m_columns + column];
    }
    const std::vector<std::uint32_t>& cell(int column, int row) const {
        return m_cells[static_cast<std::size_t>(row) * m_columns + column];
    }

    int m_width;
    int m_height;
    int m_centreX;
    int m_lineHeight;
    int m_columns;
    int m_rows;
    // The labels placed, and for each cell of a coarse grid those that reach into it.
    std::vector<cRect> m_placed;
    std::vector<std::vector<std::uint32_t>> m_cells;
};

struct cLabelAnchor {
    cPoint centre;
    // Whether the host has a label to place at all.
    bool shown = true;
};

// A label placed: the index of its anchor, and its box.
struct cPlacedLabel {
    std::uint32_t anchor = 0;
    cRect box;
};

// Places the labels of the anchors taken in order: those of `leading`, then those of `order`;
// an anchor placed already is passed over. With `firstAlways`, the first of `leading` is placed
// whatever it covers (the selected host's label, always shown), clamped onto the surface when
// it has no free place. `anchor` gives the anchor of an index below `count`; `roughWidth` may
// guess a width cheaply (a guess that does not fit spares the exact measure); `exactWidth`
// gives the width drawn. Returns the labels placed, in anchor order.
std::vector<cPlacedLabel> placeLabels(std::uint32_t count,
                                      const std::function<cLabelAnchor(std::uint32_t)>& anchor,
                                      std::span<const std::uint32_t> leading,
                                      std::span<const std::uint32_t> order, bool firstAlways,
                                      cLabelPlacer& placer,
                                      const std::function<int(std::uint32_t)>& roughWidth,
                                      const std::function<int(std::uint32_t)>& exactWidth);

// The order the hosts' labels are placed in after the leading ones: most peers first, index
// order among equals. Hosts that the filter leaves out (`dimmed`, one per host, or none) have no
// place in it: their room goes to the hosts it keeps.
std::vector<std::uint32_t> labelRank(const cCircleScene& scene, const std::vector<bool>* dimmed);
// The labels placed before all others: the selected host's (noHost for none), the other marked
// hosts' (`marked`, one per host, or none) in index order, then the selected host's peers' that
// the filter keeps.
std::vector<std::uint32_t> leadingLabels(const cCircleScene& scene, std::uint32_t selected,
                                         const std::vector<bool>* marked,
                                         const std::vector<bool>* dimmed);

// The box of that anchor's label among labels in anchor order; none when it has none.
const cRect* placedBox(std::span<const cPlacedLabel> labels, std::uint32_t anchor);

// Two boxes share at least one pixel (right and bottom edges outside).
bool overlaps(const cRect& one, const cRect& other);

} // namespace vastrel
