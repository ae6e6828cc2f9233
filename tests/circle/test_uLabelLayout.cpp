#include "circle/uLabelLayout.h"

#include <array>
#include <cmath>
#include <gtest/gtest.h>
#include <numbers>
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

// However crowded the ellipse and whatever the width guesses, no two labels share a pixel and
// every label lies on the surface; the first of the order always gets its label.
TEST_P(LabelLayout, PlacedLabelsNeverOverlap) {
    const Case shape = GetParam();
    const std::vector<cLabelAnchor> anchors = ring(shape);
    // The selected host first, its peers next, then the rest.
    std::vector<std::uint32_t> order;
    const std::uint32_t selected = static_cast<std::uint32_t>(shape.hosts / 3);
    order.push_back(selected);
    for (std::uint32_t index = 0; index < anchors.size(); ++index)
        order.push_back(index);
    cLabelPlacer placer(shape.width, shape.height, shape.width / 2, 15);
    // Guesses a little short of the truth, as a guess from single characters may be.
    const auto exact = [&](std::uint32_t index) { return shape.textWidth + int(index % 7); };
    const auto rough = [&](std::uint32_t index) { return exact(index) - 3; };
    const std::vector<std::optional<cRect>> boxes =
        placeLabels(anchors, order, true, placer, rough, exact);

    ASSERT_EQ(boxes.size(), anchors.size());
    ASSERT_TRUE(boxes[selected].has_value());
    std::vector<cRect> placed;
    for (std::uint32_t index = 0; index < boxes.size(); ++index) {
        if (!boxes[index])
            continue;
        const cRect& box = *boxes[index];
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
        EXPECT_EQ(placed.size(), anchors.size());
    } else if (shape.width >= 300) {
        EXPECT_GE(placed.size(), std::size_t{8});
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
