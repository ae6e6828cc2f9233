#include "circle/uLabelLayout.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <numbers>
#include <span>
#include <string>
#include <vector>

using namespace vastrel;

namespace {

struct Case {
    const char* name;
    int width;
    int height;
    int hosts;
    int textWidth;
};

// Hosts spread evenly over the ellipse of the control, as the circle places them.
std::vector<cLabelAnchor> ring(const Case& shape) {
    std::vector<cLabelAnchor> anchors;
    const double rx = (shape.width - 100) / 2.0;
    const double ry = (shape.height - 100) / 2.0;
    for (int index = 0; index < shape.hosts; ++index) {
        const double angle = 2 * std::numbers::pi * index / shape.hosts;
        anchors.push_back({{static_cast<int>(50 + rx - std::lround(rx * std::cos(angle))),
                            static_cast<int>(50 + ry + std::lround(ry * std::sin(angle)))}});
    }
    return anchors;
}

class LabelLayout : public testing::TestWithParam<Case> {};

} // namespace

// Each label in turn where its guess and its exact width both fit, tried at each place with
// nothing spared: what placeLabels gives, however it spares the work.
std::vector<cPlacedLabel> plainPlacement(const std::vector<cLabelAnchor>& anchors,
                                         std::span<const std::uint32_t> order, cLabelPlacer& placer,
                                         const std::function<int(std::uint32_t)>& rough,
                                         const std::function<int(std::uint32_t)>& exact) {
    std::vector<cPlacedLabel> labels;
    std::vector<bool> placed(anchors.size());
    for (const std::uint32_t index : order) {
        if (placed[index] || !anchors[index].shown)
            continue;
        const auto guesses = placer.candidates(anchors[index].centre, rough(index));
        const auto boxes = placer.candidates(anchors[index].centre, exact(index));
        for (std::size_t k = 0; k < boxes.size(); ++k)
            if (placer.isFree(guesses[k]) && placer.isFree(boxes[k])) {
                placer.take(boxes[k]);
                placed[index] = true;
                labels.push_back({index, boxes[k]});
                break;
            }
    }
    std::sort(labels.begin(), labels.end(), [](const cPlacedLabel& one, const cPlacedLabel& other) {
        return one.anchor < other.anchor;
    });
    return labels;
}

// However crowded the ellipse and whatever the width guesses, no two labels share a pixel and
// every label lies on the surface; the first of the order always gets its label.
TEST_P(LabelLayout, PlacedLabelsNeverOverlap) {
    const Case shape = GetParam();
    std::vector<cLabelAnchor> anchors = ring(shape);
    // The selected host first, its peers next, then the rest.
    const std::uint32_t selected = static_cast<std::uint32_t>(shape.hosts / 3);
    const std::vector<std::uint32_t> leading{selected, selected + 1, selected};
    std::vector<std::uint32_t> order;
    for (std::uint32_t index = 0; index < anchors.size(); ++index)
        order.push_back(index);
    // Hosts without a label to place get none.
    for (std::uint32_t index = 5; index < anchors.size(); index += 11)
        anchors[index].shown = index == selected;
    cLabelPlacer placer(shape.width, shape.height, shape.width / 2, 15);
    // Guesses a little short of the truth, as a guess from single characters may be.
    const auto exact = [&](std::uint32_t index) { return shape.textWidth + int(index % 7); };
    const auto rough = [&](std::uint32_t index) { return exact(index) - 3; };
    const auto anchor = [&](std::uint32_t index) { return anchors[index]; };
    const std::vector<cPlacedLabel> labels =
        placeLabels(static_cast<std::uint32_t>(anchors.size()), anchor, leading, order, true,
                    placer, rough, exact);

    ASSERT_NE(placedBox(labels, selected), nullptr);
    std::vector<cRect> placed;
    for (std::size_t position = 0; position < labels.size(); ++position) {
        const auto& [index, box] = labels[position];
        if (position > 0) {
            EXPECT_LT(labels[position - 1].anchor, index);
        }
        EXPECT_EQ(placedBox(labels, index), &labels[position].box);
        EXPECT_TRUE(anchors[index].shown);
        EXPECT_EQ(box.right - box.left, exact(index));
        EXPECT_EQ(box.bottom - box.top, 15);
        EXPECT_GE(box.left, 0);
        EXPECT_GE(box.top, 0);
        // Only the selected host's label, wider than the surface, may stick out.
        if (index != selected || exact(index) <= shape.width) {
            EXPECT_LE(box.right, shape.width);
            EXPECT_LE(box.bottom, shape.height);
        }
        for (const cRect& other : placed)
            ASSERT_FALSE(overlaps(box, other)) << shape.name << ": host " << index;
        placed.push_back(box);
    }
    // Few hosts all get their labels; many on a control of the usual size still get some.
    if (shape.hosts <= 8) {
        EXPECT_EQ(placed.size(),
                  std::size_t(std::count_if(anchors.begin(), anchors.end(),
                                            [](const cLabelAnchor& at) { return at.shown; })));
    } else if (shape.width >= 300) {
        EXPECT_GE(placed.size(), std::size_t{8});
    }

    // Past the selected host's, the very labels of a plain placement.
    cLabelPlacer plainPlacer(shape.width, shape.height, shape.width / 2, 15);
    plainPlacer.take(*placedBox(labels, selected));
    std::vector<std::uint32_t> plainOrder(leading.begin() + 1, leading.end());
    plainOrder.insert(plainOrder.end(), order.begin(), order.end());
    std::vector<cLabelAnchor> others = anchors;
    others[selected].shown = false;
    std::vector<cPlacedLabel> plain = plainPlacement(others, plainOrder, plainPlacer, rough, exact);
    plain.push_back({selected, *placedBox(labels, selected)});
    std::sort(plain.begin(), plain.end(), [](const cPlacedLabel& one, const cPlacedLabel& other) {
        return one.anchor < other.anchor;
    });
    ASSERT_EQ(plain.size(), labels.size()) << shape.name;
    for (std::size_t position = 0; position < plain.size(); ++position) {
        EXPECT_EQ(plain[position].anchor, labels[position].anchor) << shape.name;
        EXPECT_EQ(plain[position].box, labels[position].box) << shape.name;
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, LabelLayout,
                         testing::Values(Case{"four on 300x200", 300, 200, 4, 50},
                                         Case{"eight on the form's control", 788, 582, 8, 90},
                                         Case{"forty", 788, 582, 40, 90},
                                         Case{"five hundred", 788, 582, 500, 90},
                                         Case{"hundred thousand", 1000, 700, 100000, 80},
                                         Case{"wide labels on a small control", 200, 150, 30, 400},
                                         Case{"tiny control", 60, 40, 10, 30}),
                         [](const testing::TestParamInfo<Case>& info) {
                             std::string name = info.param.name;
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             return name;
                         });

TEST(LabelPlacer, TriesTheUsualPlaceThenBesideTheCircle) {
    cLabelPlacer placer(300, 200, 150, 15);
    // A host at the left end: usual place below, then outward (left), then inward (right).
    const std::array<cRect, 3> candidates = placer.candidates({50, 100}, 40);
    ASSERT_EQ(candidates.size(), std::size_t{3});
    EXPECT_EQ(candidates[0], (cRect{30, 120, 70, 135}));
    EXPECT_EQ(candidates[1], (cRect{-2, 93, 38, 108}));
    EXPECT_EQ(candidates[2], (cRect{62, 93, 102, 108}));
    // The outward place leaves the surface: the inward one is taken once the usual is.
    placer.take(candidates[0]);
    EXPECT_FALSE(placer.isFree(candidates[1]));
    EXPECT_TRUE(placer.isFree(candidates[2]));
}
