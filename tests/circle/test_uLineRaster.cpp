#include "circle/uLineRaster.h"

#include <gtest/gtest.h>
#include <random>
#include <vector>

using namespace vastrel;

namespace {

std::vector<cPoint> pixelsOf(cPoint from, cPoint to, int width, int height) {
    std::vector<cPoint> pixels;
    rasterLine(from, to, width, height, [&](int x, int y) { pixels.push_back({x, y}); });
    return pixels;
}

} // namespace

TEST(LineRaster, OnePixelPerStepAlongTheLongerAxisBothEndsIncluded) {
    EXPECT_EQ(pixelsOf({2, 1}, {5, 1}, 10, 10),
              (std::vector<cPoint>{{2, 1}, {3, 1}, {4, 1}, {5, 1}}));
    EXPECT_EQ(pixelsOf({1, 5}, {1, 2}, 10, 10),
              (std::vector<cPoint>{{1, 2}, {1, 3}, {1, 4}, {1, 5}}));
    EXPECT_EQ(pixelsOf({0, 0}, {4, 2}, 10, 10),
              (std::vector<cPoint>{{0, 0}, {1, 1}, {2, 1}, {3, 2}, {4, 2}}));
    EXPECT_EQ(pixelsOf({3, 3}, {3, 3}, 10, 10), (std::vector<cPoint>{{3, 3}}));
}

TEST(LineRaster, OnlyPixelsOnTheSurfaceWhateverTheEnds) {
    const struct {
        cPoint from;
        cPoint to;
        std::size_t expected;
    } cases[] = {
        {{-5, 2}, {14, 2}, 10},                  // across, both ends off
        {{-100, -100}, {-1, -1}, 0},             // wholly off
        {{-2000000000, 5}, {2000000000, 5}, 10}, // ends far beyond any fixed-point range
        {{5, -2000000000}, {5, 2000000000}, 10},
        {{-2000000000, -2000000000}, {2000000000, 2000000000}, 10}, // the diagonal
        {{0, 12}, {20, -8}, 7}, // shallow, in through the bottom and out through the top
        {{12, 0}, {-8, 20}, 7}, // steep, in and out through the sides
        {{-3, 2}, {30, 40}, 5}, // steep, in through the left, out through the bottom
    };
    for (const auto& line : cases) {
        const std::vector<cPoint> pixels = pixelsOf(line.from, line.to, 10, 10);
        EXPECT_EQ(pixels.size(), line.expected);
        for (const cPoint pixel : pixels) {
            EXPECT_TRUE(pixel.x >= 0 && pixel.x < 10 && pixel.y >= 0 && pixel.y < 10);
        }
    }
}

TEST(LineDensity, CountsTheLinesThroughEachPixelAndShadesByThem) {
    cLineDensity density(4, 3);
    density.add({0, 1}, {3, 1}, 2); // two lines between the same pixels
    density.add({1, 0}, {1, 2});
    EXPECT_EQ(density.at(0, 1), 2u);
    EXPECT_EQ(density.at(1, 1), 3u);
    EXPECT_EQ(density.at(1, 0), 1u);
    EXPECT_EQ(density.at(2, 0), 0u);

    std::vector<std::uint32_t> surface(12, 0xFFFFFFFF);
    density.shadeRows({surface.data(), 4, 3, 4}, cLineShades(0.5), 0, 3);
    EXPECT_EQ(surface[0], 0xFFFFFFFFu); // no line
    EXPECT_EQ(surface[1], 0xFF7F7F7Fu); // one line: half
    EXPECT_EQ(surface[4], 0xFF3F3F3Fu); // two: a quarter
    EXPECT_EQ(surface[5], 0xFF1F1F1Fu); // three: an eighth

    // Counts made apart (on another thread) add up, and leave the other with none.
    cLineDensity other(4, 3);
    other.add({3, 0}, {3, 2});
    other.add({1, 1}, {1, 1});
    density.absorb(other);
    EXPECT_EQ(density.at(1, 1), 4u);
    EXPECT_EQ(density.at(3, 1), 3u);
    EXPECT_EQ(density.at(3, 0), 1u);
    EXPECT_EQ(other.at(3, 0), 0u);
    EXPECT_EQ(other.at(1, 1), 0u);
}

// The counts take every pixel the raster walks, for lines of every length and slope, in and out
// of the surface.
TEST(LineDensity, CountsThePixelsTheRasterWalks) {
    constexpr int width = 37;
    constexpr int height = 23;
    std::mt19937 random(11);
    std::uniform_int_distribution<int> coordinate(-20, 60);
    cLineDensity density(width, height);
    std::vector<std::uint32_t> expected(width * height, 0);
    for (int line = 0; line < 3000; ++line) {
        const cPoint from{coordinate(random), coordinate(random)};
        const cPoint to{coordinate(random), coordinate(random)};
        const std::uint32_t lines = 1 + line % 3;
        density.add(from, to, lines);
        rasterLine(from, to, width, height,
                   [&](int x, int y) { expected[y * width + x] += lines; });
    }
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            ASSERT_EQ(density.at(x, y), expected[y * width + x]) << x << ", " << y;
}

TEST(LineDensity, OpacityStaysFullWhileLinesAreSparse) {
    EXPECT_EQ(lineOpacity(100, 1000, 0.25), 1);
    EXPECT_EQ(lineOpacity(250, 1000, 0.25), 1);
    EXPECT_DOUBLE_EQ(lineOpacity(1000, 1000, 0.25), 0.25);
    EXPECT_DOUBLE_EQ(lineOpacity(1e9, 1000, 0.25), 1.0 / 64);
    EXPECT_EQ(lineOpacity(100, 0, 0.25), 1);
}

// Shades scale to the densest pixel: a mesh's middle, crossed by hundreds of thousands of lines,
// keeps a quarter of its light, and every count below it is lighter than the next.
TEST(LineDensity, ShadesScaleToTheDensestPixel) {
    struct Case {
        const char* name;
        double alpha;
        std::uint32_t densest;
        std::uint32_t oneLine;
        std::uint32_t darkest;
    };
    const Case cases[] = {
        // Opaque lines are black wherever they cross.
        {"sparse", 1, 40, 0, 0},
        // Faint lines that never darken a pixel past a quarter keep their plain shades.
        {"few crossings", 0.25, 4, 192, 81},
        {"500-host mesh", 1.0 / 64, 2000, 238, 64},
        {"432,000 pairs", 1.0 / 64, 432000, 246, 64},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const cLineShades shades(c.alpha, c.densest);
        EXPECT_EQ(shades.kept(0), 256u);
        EXPECT_EQ(shades.kept(1), c.oneLine);
        EXPECT_EQ(shades.kept(c.densest), c.darkest);
        EXPECT_LE(shades.kept(c.densest * 2), c.darkest);
        for (std::uint32_t lines = 1; lines < std::min<std::uint32_t>(c.densest, 3000); ++lines)
            ASSERT_GE(shades.kept(lines), shades.kept(lines + 1)) << lines;
    }
    // A tenth of the densest count is still told apart from the densest.
    const cLineShades mesh(1.0 / 64, 432000);
    EXPECT_GT(mesh.kept(43200), mesh.kept(432000) + 20);
    EXPECT_GT(mesh.kept(4320), mesh.kept(43200) + 20);
}

TEST(LineDensity, DensestCountsBothSurfaces) {
    cLineDensity one(10, 10);
    cLineDensity other(10, 10);
    one.add({0, 5}, {9, 5}, 3);
    other.add({5, 0}, {5, 9}, 4);
    EXPECT_EQ(one.densest(), 3u);
    EXPECT_EQ(one.densest(&other), 7u);
}
