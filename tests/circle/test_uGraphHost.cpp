/*
 * Checks where graph hosts sit on an ellipse inside a control, how a list orders and finds them,
 * and what they draw. Most tests build a list over hosts held by a local store, place the graph
 * hosts by hand or from angles, then compare whole-pixel centres and boxes with worked values.
 * Angle and place are separate state: one call turns an angle into a place, another reads the
 * angle back, and projection changes the place alone. A size has to be set before a centre,
 * because the left and top edges are derived from both. Drawing is checked as a sequence of
 * recorded texts.
 */
#include "circle/uGraphHost.h"
#include "model/uConnexions.h"
#include "support/TraceCapture.h"

#include <cfenv>
#include <climits>
#include <cmath>
#include <deque>
#include <gtest/gtest.h>
#include <numbers>
#include <string>
#include <vector>

using namespace vastrel;

namespace {

// Kept in long double because angles are stored at that width and some checks compare them for
// exact equality.
constexpr long double pi = std::numbers::pi_v<long double>;

// Hosts outlive the graph hosts that refer to them.
class Hosts {
public:
    // The reference stays good while more hosts are added: growing a deque at its end does not
    // move its elements, as growing a vector could. Tests declare this store before the list so
    // that it is destroyed after it.
    cHost& operator()(ipv4 address) { return m_hosts.emplace_back(address); }

private:
    std::deque<cHost> m_hosts;
};

// Reads by index until get() gives null past the end. It avoids find(), which would sort the list
// and so change the very order being reported.
std::vector<ipv4> order(const cGraphHostsList& list) {
    std::vector<ipv4> result;
    for (std::size_t index = 0; const cGraphHost* graphHost = list.get(index); ++index)
        result.push_back(graphHost->address());
    return result;
}

std::vector<cPoint> centres(const cGraphHostsList& list) {
    std::vector<cPoint> result;
    for (const auto& graphHost : list.items())
        result.push_back({graphHost->x(), graphHost->y()});
    return result;
}

// A list of hosts with addresses 1..n, added in that order.
void fill(cGraphHostsList& list, Hosts& hosts, int n) {
    // Ascending addresses make index and address differ by one: get(0) is address 1, get(2) is
    // address 3.
    for (int address = 1; address <= n; ++address)
        list.add(hosts(static_cast<ipv4>(address)));
}

// A 20 by 20 graph host centred at (x, y).
void placeAt(cGraphHost& graphHost, int x, int y) {
    // The size goes first because writing the centre subtracts half the current size. With x = 50
    // the left edge becomes 50 - 10 = 40; setting x while the width was still 0 would leave it at
    // 50.
    graphHost.setWidth(20);
    graphHost.setHeight(20);
    graphHost.setX(x);
    graphHost.setY(y);
}

// Writes down every call, one text each; text is 7 pixels a byte wide.
class RecordingCanvas : public cCanvas {
public:
    explicit RecordingCanvas(int height) : m_height(height) {}

    // Holds the calls in the order they came, so comparing the whole vector also catches a wrong
    // order or an extra call.
    std::vector<std::string> calls;

    void setPenColor(std::uint32_t colour) override { calls.push_back("pen " + hex(colour)); }
    void setBrushColor(std::uint32_t colour) override { calls.push_back("brush " + hex(colour)); }
    void setBrushStyle(cBrushStyle style) override {
        calls.push_back(style == cBrushStyle::solid ? "solid" : "clear");
    }
    void fillRect(const cRect& r) override { calls.push_back("fill " + rect(r)); }
    void ellipse(const cRect& r) override { calls.push_back("ellipse " + rect(r)); }
    void line(cPoint from, cPoint to) override {
        calls.push_back("line " + std::to_string(from.x) + " " + std::to_string(from.y) + " " +
                        std::to_string(to.x) + " " + std::to_string(to.y));
    }
    void text(int x, int y, std::string_view text) override {
        calls.push_back("text " + std::to_string(x) + " " + std::to_string(y) + " " +
                        std::string(text));
    }
    int textWidth(std::string_view text) const override {
        return 7 * static_cast<int>(text.size());
    }
    int height() const override { return m_height; }

private:
    static std::string hex(std::uint32_t colour) {
        char buffer[16];
        // Pads to six digits, so 0xFF gives 0000FF. A value above 24 bits prints up to eight
        // digits, which the buffer still holds with its terminator.
        std::snprintf(buffer, sizeof buffer, "%06X", colour);
        return buffer;
    }
    // Edges in the order left, top, right, bottom, not a position followed by a size.
    static std::string rect(const cRect& r) {
        return std::to_string(r.left) + " " + std::to_string(r.top) + " " +
               std::to_string(r.right) + " " + std::to_string(r.bottom);
    }

    int m_height;
};

// --- Graph host ---

TEST(GraphHost, StartsAtMinusOneWithAnEmptyBox) {
    cHost host(7);
    const cGraphHost graphHost(host);
    EXPECT_EQ(graphHost.left(), -1);
    EXPECT_EQ(graphHost.top(), -1);
    EXPECT_EQ(graphHost.width(), 0);
    EXPECT_EQ(graphHost.height(), 0);
    EXPECT_EQ(graphHost.angle(), 0);
    EXPECT_EQ(graphHost.box(), cRect{});
    EXPECT_EQ(graphHost.host(), &host);
    EXPECT_EQ(graphHost.address(), 7u);
}

TEST(GraphHost, WritingTheCentreMovesTheBox) {
    cHost host(1);
    cGraphHost graphHost(host);
    graphHost.setWidth(20);
    graphHost.setHeight(20);
    graphHost.setX(100);
    EXPECT_EQ(graphHost.left(), 90);
    // Only x has been written, so the top is still -1 and the bottom is -1 + 20 = 19. The box
    // takes the full size on both axes as soon as either centre is set.
    EXPECT_EQ(graphHost.box(), (cRect{90, -1, 110, 19}));
    EXPECT_EQ(graphHost.x(), 100);
    graphHost.setY(100);
    EXPECT_EQ(graphHost.top(), 90);
    EXPECT_EQ(graphHost.box(), (cRect{90, 90, 110, 110}));
    EXPECT_EQ(graphHost.y(), 100);

    // A size alone leaves the box where it was.
    graphHost.setWidth(30);
    EXPECT_EQ(graphHost.box(), (cRect{90, 90, 110, 110}));
    // x() is worked out from left and width, not from the box: 90 + 30 / 2 = 105, although the box
    // still ends at 110.
    EXPECT_EQ(graphHost.x(), 105);

    // Halving truncates toward zero.
    graphHost.setWidth(-7);
    // -7 / 2 is -3, so left is 0 - (-3) = 3 and right is 3 + (-7) = -4. Reading x back gives 3 +
    // (-3) = 0; halving downward to -4 would put left at 4.
    graphHost.setX(0);
    EXPECT_EQ(graphHost.left(), 3);
    EXPECT_EQ(graphHost.box().right, -4);
    EXPECT_EQ(graphHost.x(), 0);
}

TEST(GraphHost, ContainsTakesLeftAndTopEdgesOnly) {
    cHost host(1);
    cGraphHost graphHost(host);
    placeAt(graphHost, 50, 100);
    ASSERT_EQ(graphHost.box(), (cRect{40, 90, 60, 110}));
    // The right and bottom edges lie outside: 59 is the last column inside and 60 the first beyond
    // it. Boxes that merely touch therefore share no pixel.
    const struct {
        int x, y;
        bool inside;
    } cases[] = {{40, 90, true},   {59, 109, true},  {50, 100, true}, {60, 100, false},
                 {50, 110, false}, {39, 100, false}, {50, 89, false}};
    for (const auto& c : cases)
        EXPECT_EQ(graphHost.contains(c.x, c.y), c.inside) << c.x << ", " << c.y;
}

TEST(GraphHost, DrawShapeDrawsTheEllipseInTheBox) {
    cHost host(1);
    cGraphHost graphHost(host);
    placeAt(graphHost, 50, 100);
    RecordingCanvas canvas(200);
    graphHost.drawShape(canvas);
    // The whole call list is compared, so drawShape must leave the pen and brush to its caller.
    EXPECT_EQ(canvas.calls, (std::vector<std::string>{"ellipse 40 90 60 110"}));
}

TEST(GraphHost, DrawLabelGoesAboveInTheUpperHalfElseBelow) {
    cHost host(1);
    host.setName("alpha"); // 35 pixels wide: half is 17
    cGraphHost graphHost(host);
    // The text starts at 150 - 17 = 133, and its y is 20 above or below the centre. A centre
    // exactly on the half counts as lower. The half is a whole number: for height 201 it is 100,
    // so y = 100 goes below, where a half of 100.5 would have put it above.
    const struct {
        int surfaceHeight, y;
        std::string text;
    } cases[] = {
        {200, 50, "text 133 30 alpha"},   {200, 99, "text 133 79 alpha"},
        {200, 100, "text 133 120 alpha"}, {200, 150, "text 133 170 alpha"},
        {201, 100, "text 133 120 alpha"}, {201, 99, "text 133 79 alpha"},
    };
    for (const auto& c : cases) {
        placeAt(graphHost, 150, c.y);
        // A new canvas for each case, so that the calls of one label do not run into the next.
        RecordingCanvas canvas(c.surfaceHeight);
        graphHost.drawLabel(canvas);
        EXPECT_EQ(canvas.calls, (std::vector<std::string>{"brush FFFFFF", c.text}))
            << "height " << c.surfaceHeight << ", y " << c.y;
    }
}

// --- Graph host list ---

TEST(GraphHostsList, LastAddedStaysLastUntilTheNextFind) {
    Hosts hosts;
    cGraphHostsList list;
    EXPECT_FALSE(list.sorted());
    // Each add finds the earlier entries in order and appends the new one behind them: 3, then 3
    // 1, then 1 3 2. The last entry is out of place until a find sorts it in.
    for (const ipv4 address : {3u, 1u, 2u})
        EXPECT_TRUE(list.add(hosts(address)));
    EXPECT_FALSE(list.sorted());
    EXPECT_EQ(order(list), (std::vector<ipv4>{1, 3, 2}));
    EXPECT_EQ(list.get(3), nullptr);
    ASSERT_NE(list.find(2), nullptr);
    EXPECT_TRUE(list.sorted());
    EXPECT_EQ(order(list), (std::vector<ipv4>{1, 2, 3}));
}

TEST(GraphHostsList, FindsByAddressInUnsignedOrder) {
    Hosts hosts;
    cGraphHostsList list;
    // Read as a signed 32-bit number this address would be negative and sort before 10.0.0.1. The
    // order checked at the end needs an unsigned comparison.
    cHost& high = hosts(0xC8000001); // 200.0.0.1
    cHost& low = hosts(0x0A000001);  // 10.0.0.1
    list.add(high);
    list.add(low);
    ASSERT_NE(list.find(0xC8000001), nullptr);
    EXPECT_EQ(list.find(0xC8000001)->host(), &high);
    ASSERT_NE(list.find(0x0A000001), nullptr);
    EXPECT_EQ(list.find(0x0A000001)->host(), &low);
    EXPECT_EQ(list.find(0x0A000002), nullptr);
    EXPECT_EQ(order(list), (std::vector<ipv4>{0x0A000001, 0xC8000001}));
}

TEST(GraphHostsList, RefusesADuplicateAddress) {
    Hosts hosts;
    cGraphHostsList list;
    list.add(hosts(5));
    list.add(hosts(9));
    // The pointer is kept to show that a refused add leaves the existing graph host where it is
    // instead of replacing it. The second host has an equal address but is another object, so
    // comparing host pointers tells the two apart.
    cGraphHost* const first = list.find(5);
    cHost& other = hosts(5);
    EXPECT_FALSE(list.add(other));
    EXPECT_EQ(list.count(), 2u);
    EXPECT_EQ(list.find(5), first);
    EXPECT_NE(list.find(5)->host(), &other);
}

TEST(GraphHostsList, RemoveWritesItsLineEvenWhenNothingIsThere) {
    Hosts hosts;
    cGraphHostsList list;
    fill(list, hosts, 3);
    // Index 1 is address 2 and index 2 is address 3. The angle 2.5 belongs to the entry that
    // survives, and must still be on it once the removal has shifted its index.
    list.get(1)->setAngle(1.5L);
    list.get(2)->setAngle(2.5L);
    // Set up just before the removals, so that the lines compared are the ones they write. The
    // address is printed with its highest byte first.
    test::TraceCapture trace;
    list.remove(0xC0A80001); // absent
    list.remove(2);
    EXPECT_EQ(trace.lines(), (std::vector<std::string>{"delete host 192.168.0.1 from hostslist",
                                                       "delete host 0.0.0.2 from hostslist"}));
    EXPECT_EQ(order(list), (std::vector<ipv4>{1, 3}));
    EXPECT_EQ(list.find(2), nullptr);
    EXPECT_EQ(list.find(3)->angle(), 2.5L);
}

TEST(GraphHostsList, FindAtTakesTheLowestIndexAmongOverlappingBoxes) {
    Hosts hosts;
    cGraphHostsList list;
    fill(list, hosts, 3);
    // The boxes span x 90 to 110, 100 to 120 and 110 to 130. Column 105 lies in the first two and
    // gives index 0, 115 lies in the last two and gives index 1, and 130 is already past the last
    // box.
    placeAt(*list.get(0), 100, 100);
    placeAt(*list.get(1), 110, 100);
    placeAt(*list.get(2), 120, 100);
    EXPECT_EQ(list.findAt(105, 100), list.get(0));
    EXPECT_EQ(list.findAt(115, 100), list.get(1));
    EXPECT_EQ(list.findAt(129, 109), list.get(2));
    EXPECT_EQ(list.findAt(130, 100), nullptr);
    EXPECT_EQ(cGraphHostsList().findAt(0, 0), nullptr);
}

// --- Geometry ---

TEST(Geometry, RoundToIntTakesHalvesToEvenInAnyRoundingMode) {
    // Ties go to the even neighbour, so 2.5 gives 2 and 3.5 gives 4. Values out of range stop at
    // INT_MAX or -INT_MAX, never INT_MIN, which keeps the result negatable. NaN becomes 0.
    const struct {
        long double value;
        int rounded;
    } cases[] = {{2.5L, 2},
                 {3.5L, 4},
                 {-2.5L, -2},
                 {-3.5L, -4},
                 {0.5L, 0},
                 {-0.5L, 0},
                 {1.5L, 2},
                 {2.4999L, 2},
                 {2.5001L, 3},
                 {-70.7L, -71},
                 {0, 0},
                 {2147483646.5L, 2147483646},
                 {1e30L, INT_MAX},
                 {-1e30L, -INT_MAX},
                 {INFINITY, INT_MAX},
                 {-INFINITY, -INT_MAX},
                 {NAN, 0}};
    // The rounding mode belongs to the whole thread. Without putting it back, later tests would do
    // their arithmetic in the last mode of the loop, toward zero.
    const int previous = std::fegetround();
    for (const int mode : {FE_TONEAREST, FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO}) {
        std::fesetround(mode);
        for (const auto& c : cases)
            EXPECT_EQ(roundToInt(c.value), c.rounded) << c.value << " in mode " << mode;
    }
    std::fesetround(previous);
}

TEST(Geometry, RectanglesFollowTheControl) {
    EXPECT_EQ(ellipseRect(300, 200), (cRect{50, 50, 250, 150}));
    EXPECT_EQ(fullRect(300, 200), (cRect{0, 0, 300, 200}));
    // The margin of 50 is not clamped: 40 - 50 = -10 and 0 - 50 = -50, so the right and bottom
    // edges fall before the left and top ones.
    EXPECT_EQ(ellipseRect(40, 0), (cRect{50, 50, -10, -50}));
}

TEST(Geometry, PlaceFromAngleGoesCounterClockwiseFromTheLeftEnd) {
    // A 300 by 200 control has its centre at (150, 100) with rx 100 and ry 50. x is 150 minus the
    // cosine part and y is 100 plus the sine part. As y grows downward, a quarter turn from the
    // left end reaches the bottom, and pi / 4 gives 150 - 71 = 79 and 100 + 35 = 135.
    const struct {
        long double angle;
        cPoint centre;
    } cases[] = {{0, {50, 100}},
                 {pi / 2, {150, 150}},
                 {pi, {250, 100}},
                 {3 * pi / 2, {150, 50}},
                 {pi / 4, {79, 135}}}; // 100 * 0.7071 = 70.7, 50 * 0.7071 = 35.4
    cHost host(1);
    cGraphHost graphHost(host);
    graphHost.setWidth(20);
    graphHost.setHeight(20);
    for (const auto& c : cases) {
        graphHost.setAngle(c.angle);
        placeFromAngle(graphHost, 300, 200);
        EXPECT_EQ((cPoint{graphHost.x(), graphHost.y()}), c.centre) << c.angle;
        EXPECT_EQ(graphHost.angle(), c.angle);
    }
    graphHost.setAngle(0);
    placeFromAngle(graphHost, 300, 200);
    EXPECT_EQ(graphHost.box(), (cRect{40, 90, 60, 110}));
}

// Places come from the extended-precision sine and cosine, rounded half to even, whatever
// quicker path computes them: checked at every angle of large spreads and at angles where the
// offsets lie on or next to a half.
TEST(Geometry, PlacesRoundAsTheExtendedSineAndCosineGive) {
    // The offset is rounded before it is taken from the whole-number centre. Rounding the sum can
    // differ: with centre 151 and offset 2.5, 151 - 2 is 149, but 148.5 rounds to 148. The radii
    // halve toward zero, so 1001 gives 450, the same as 1000.
    const auto expected = [](long double angle, int width, int height) {
        const std::int64_t rx = (std::int64_t{width} - 100) / 2;
        const std::int64_t ry = (std::int64_t{height} - 100) / 2;
        return cPoint{static_cast<int>(50 + rx - roundToInt(rx * std::cos(angle))),
                      static_cast<int>(50 + ry + roundToInt(ry * std::sin(angle)))};
    };
    const cHost host(1);
    const auto placed = [&host](long double angle, int width, int height) {
        cGraphHost graphHost(host);
        graphHost.setAngle(angle);
        graphHost.setWidth(20);
        graphHost.setHeight(20);
        placeFromAngle(graphHost, width, height);
        return cPoint{graphHost.x(), graphHost.y()};
    };
    // Ordinary radii, odd sizes whose halves are cut, small radii, zero radii at 100 by 100, and
    // negative ones at 60 by 30 (-20 and -35), where the ellipse is inverted.
    const std::vector<std::pair<int, int>> sizes = {{1000, 700}, {1001, 701},    {114, 110},
                                                    {100, 100},  {16384, 16384}, {60, 30}};
    for (const auto& [width, height] : sizes)
        for (const std::size_t count : {3u, 7u, 100001u}) {
            const double step = static_cast<double>(std::numbers::pi_v<long double> * 2 /
                                                    static_cast<long double>(count));
            // The running sum collects rounding error, so its angles are not exact multiples of
            // the step. That is harmless here because both sides get the same double.
            double sum = 0;
            for (std::size_t index = 0; index < count; ++index, sum = step + sum)
                ASSERT_EQ(placed(sum, width, height), expected(sum, width, height))
                    << width << "x" << height << ", " << index << " of " << count;
        }
    // rx 7 and ry 3 with a cosine or sine of about one half: offsets of about 3.5 and 1.5.
    const double third = std::numbers::pi / 3;
    const double sixth = std::numbers::pi / 6;
    // The neighbours one step either side of pi / 3 put the offset just under or just over 3.5. An
    // exact 3.5 rounds to 4 but anything less rounds to 3, so a small loss of precision would move
    // the place by a pixel.
    for (const double angle : {third, -third, sixth, 5 * sixth, std::nextafter(third, 0.0),
                               std::nextafter(third, 4.0), std::numbers::pi / 2, 0.0})
        EXPECT_EQ(placed(angle, 114, 106), expected(angle, 114, 106)) << angle;
    // Angles a double cannot hold, and beyond every reach.
    for (const long double angle : {std::numbers::pi_v<long double> / 3, 1e30L})
        EXPECT_EQ(placed(angle, 1000, 700), expected(angle, 1000, 700));
}

TEST(Geometry, SpreadEvenlyPlacesInIndexOrderAtEqualSteps) {
    // With three hosts the step is 2 pi / 3, whose cosine is -0.5 and sine 0.866. The second host
    // lands at 150 + 50 = 200 and 100 + 43 = 143, and the third mirrors it above the centre at 57.
    const struct {
        int n;
        std::vector<cPoint> centres;
    } cases[] = {
        {1, {{50, 100}}},
        {3, {{50, 100}, {200, 143}, {200, 57}}},
        {6, {{50, 100}, {100, 143}, {200, 143}, {250, 100}, {200, 57}, {100, 57}}},
    };
    for (const auto& c : cases) {
        Hosts hosts;
        cGraphHostsList list;
        fill(list, hosts, c.n);
        spreadEvenly(list, 300, 200);
        EXPECT_EQ(centres(list), c.centres) << c.n << " hosts";
        // fill() sets no size, so the 20 by 20 must come from spreadEvenly itself.
        for (const auto& graphHost : list.items()) {
            EXPECT_EQ(graphHost->width(), 20);
            EXPECT_EQ(graphHost->height(), 20);
        }
        EXPECT_EQ(list.get(0)->angle(), 0);
    }

    cGraphHostsList empty;
    // With no hosts there is no step to work out, and the call must leave the list empty.
    spreadEvenly(empty, 300, 200);
    EXPECT_EQ(empty.count(), 0u);
}

TEST(Geometry, SpreadEvenlyFollowsTheLastAddedAtTheEnd) {
    Hosts hosts;
    cGraphHostsList list;
    for (const ipv4 address : {3u, 1u, 2u})
        list.add(hosts(address));
    // Must run before any find: a find would sort address 2 into second place, and it would then
    // get (200, 143). The finds below do sort the list, but by then each graph host carries its
    // own place.
    spreadEvenly(list, 300, 200);
    // Index order 1, 3, 2: address 2 takes the third place.
    EXPECT_EQ((cPoint{list.find(1)->x(), list.find(1)->y()}), (cPoint{50, 100}));
    EXPECT_EQ((cPoint{list.find(3)->x(), list.find(3)->y()}), (cPoint{200, 143}));
    EXPECT_EQ((cPoint{list.find(2)->x(), list.find(2)->y()}), (cPoint{200, 57}));
}

TEST(Geometry, PlaceAllFromAnglesKeepsAnglesOnANewSize) {
    Hosts hosts;
    cGraphHostsList list;
    fill(list, hosts, 4);
    spreadEvenly(list, 300, 200);
    // The angles left by the spread, quarter turns here, are used again with the new radii. A
    // quarter turn thus moves from the bottom of the old ellipse to (250, 150 + 100).
    placeAllFromAngles(list, 500, 300);
    // ellipse (50, 50, 450, 250): rx 200, ry 100, centre (250, 150)
    EXPECT_EQ(centres(list), (std::vector<cPoint>{{50, 150}, {250, 250}, {450, 150}, {250, 50}}));
    cGraphHostsList empty;
    placeAllFromAngles(empty, 500, 300);
}

TEST(Geometry, ProjectOnEllipseFollowsTheRayFromTheCentre) {
    // For (250, 150) the offset from the centre is (100, 50), one full radius on each axis.
    // Dividing by the square root of 2 brings it onto the ellipse at (71, 35), hence (221, 135). A
    // point on the centre has no ray and goes to the bottom, (150, 150).
    const struct {
        cPoint point;
        cPoint centre;
    } cases[] = {
        {{290, 100}, {250, 100}}, {{10, 100}, {50, 100}},   {{150, 20}, {150, 50}},
        {{150, 100}, {150, 150}}, {{250, 150}, {221, 135}}, {{150, 180}, {150, 150}},
        {{50, 50}, {79, 65}},     {{160, 0}, {155, 50}},
    };
    cHost host(1);
    cGraphHost graphHost(host);
    graphHost.setWidth(20);
    graphHost.setHeight(20);
    graphHost.setAngle(1.25L);
    for (const auto& c : cases) {
        projectOnEllipse(c.point, graphHost, 300, 200);
        EXPECT_EQ((cPoint{graphHost.x(), graphHost.y()}), c.centre)
            << c.point.x << ", " << c.point.y;
    }
    // Projection leaves the angle alone, so a caller that wants it to match the new place has to
    // call angleFromPlace afterwards.
    EXPECT_EQ(graphHost.angle(), 1.25L);
}

TEST(Geometry, AngleFromPlaceInvertsPlaceFromAngle) {
    cHost host(1);
    cGraphHost graphHost(host);
    graphHost.setWidth(20);
    graphHost.setHeight(20);

    graphHost.setX(221);
    graphHost.setY(135);
    angleFromPlace(graphHost, 300, 200);
    // The ideal angle would be 0.75 pi, but the place is already rounded: 71 of 100 across and 35
    // of 50 down give about 0.7523 pi.
    EXPECT_NEAR(static_cast<double>(graphHost.angle() / pi), 0.7523, 0.0001);

    // A full turn comes back as 0, while 3 pi / 2 stays as it is and does not become -pi / 2.
    // These ends fall on whole pixels, which is why the tolerance can be so tight.
    const struct {
        long double angle;
        long double back;
    } ends[] = {{0, 0}, {pi / 2, pi / 2}, {pi, pi}, {3 * pi / 2, 3 * pi / 2}, {2 * pi, 0}};
    for (const auto& c : ends) {
        graphHost.setAngle(c.angle);
        placeFromAngle(graphHost, 300, 200);
        angleFromPlace(graphHost, 300, 200);
        EXPECT_NEAR(static_cast<double>(graphHost.angle()), static_cast<double>(c.back), 1e-12)
            << c.angle;
    }

    // Away from the ends the error is what rounding the place to whole pixels costs.
    for (long double angle = -pi / 2 + 0.05L; angle <= 3 * pi / 2; angle += 0.01L) {
        // The loop starts a little above -pi / 2 because that is the same place as 3 pi / 2: a
        // place rounded onto the top would come back a full turn away. Half a pixel on the shorter
        // radius, 300, is about 0.0017, well within the tolerance.
        graphHost.setAngle(angle);
        placeFromAngle(graphHost, 1000, 700);
        angleFromPlace(graphHost, 1000, 700);
        EXPECT_NEAR(static_cast<double>(graphHost.angle()), static_cast<double>(angle), 0.005)
            << angle;
    }
}

class Distance : public testing::Test {
protected:
    // Meant to be called once in a test, since the list refuses an address it already has. To try
    // another line, move the two graph hosts with placeAt.
    void line(cPoint a, cPoint b) {
        list.add(hosts(1));
        list.add(hosts(2));
        placeAt(*list.find(1), a.x, a.y);
        placeAt(*list.find(2), b.x, b.y);
    }

    // Members are destroyed in reverse order, so the list goes before the hosts that it refers to.
    Hosts hosts;
    cGraphHostsList list;
    const cConnexion connexion{1, 2};
};

TEST_F(Distance, IsToTheWholeLineRounded) {
    // For (150, 130) the line passes at y = 125; the gap of 5 divided by the square root of 1.25
    // is 4.47, which rounds to 4. On the horizontal line the tilt puts y at 100.5 in the middle,
    // so 103 is just under 2.5 away and gives 2, while 96 gives 4.
    const struct {
        cPoint a, b, point;
        int distance;
    } cases[] = {
        {{100, 100}, {200, 150}, {300, 200}, 0}, // on the extension beyond B
        {{100, 100}, {200, 150}, {150, 130}, 4},
        {{100, 100}, {200, 100}, {150, 103}, 2}, // horizontal: computed with y2 = 101
        {{100, 100}, {200, 100}, {150, 96}, 4},
        {{100, 100}, {200, 100}, {150, 95}, 5},
        {{100, 100}, {200, 100}, {500, 103}, 1},
        {{100, 100}, {100, 200}, {103, 150}, 2}, // vertical: computed with x2 = 101
        {{100, 100}, {100, 200}, {97, 150}, 3},
        {{100, 100}, {100, 100}, {110, 110}, 0}, // equal centres: slope 1
        {{100, 100}, {100, 100}, {110, 100}, 7},
    };
    // Only adds the two graph hosts; the loop gives them their real places.
    line({0, 0}, {0, 0});
    for (const auto& c : cases) {
        placeAt(*list.find(1), c.a.x, c.a.y);
        placeAt(*list.find(2), c.b.x, c.b.y);
        EXPECT_EQ(distanceToConnexion(list, connexion, c.point), c.distance)
            << c.point.x << ", " << c.point.y;
    }
}

TEST_F(Distance, IsNoneWithoutBothGraphHosts) {
    list.add(hosts(1));
    placeAt(*list.find(1), 100, 100);
    EXPECT_EQ(distanceToConnexion(list, connexion, {100, 100}), std::nullopt);
    // Here the second end exists and the first is missing, the reverse of the check before it.
    EXPECT_EQ(distanceToConnexion(list, cConnexion(3, 1), {100, 100}), std::nullopt);
    // Both ends on one graph host.
    EXPECT_EQ(distanceToConnexion(list, cConnexion(1, 1), {100, 100}), 0);
}

// Below 101 pixels the ellipse is empty or inverted; every operation must still give finite
// values without undefined behaviour (the sanitizer build checks the conversions).
TEST(Geometry, TinyControlsGiveFiniteResults) {
    // With the radii halved toward zero, a size of 0 gives -50, and both 100 and 101 give 0.
    // Division by a zero radius and inverted ellipses are thus both covered.
    const cPoint sizes[] = {{0, 0},     {100, 100}, {50, 300}, {300, 50},
                            {100, 300}, {1, 1},     {101, 100}};
    // Several points are the exact centre of one of the sizes, such as (25, 150) for 50 by 300,
    // where no ray exists. The INT_MAX and INT_MIN pair would overflow if the centre were
    // subtracted in int.
    const cPoint points[] = {{0, 0},     {50, 50},           {25, 150},
                             {-30, 400}, {INT_MAX, INT_MIN}, {150, 25}};
    for (const cPoint size : sizes) {
        SCOPED_TRACE(testing::Message() << size.x << " x " << size.y);
        Hosts hosts;
        cGraphHostsList list;
        fill(list, hosts, 7);
        spreadEvenly(list, size.x, size.y);
        placeAllFromAngles(list, size.x, size.y);
        const cConnexion connexion(1, 4);
        for (const cPoint point : points) {
            for (const auto& graphHost : list.items()) {
                // Each step feeds the next: the projected place gives the angle, and that angle
                // gives the place again. An angle that was not finite would carry into the sine
                // and cosine of the last call.
                projectOnEllipse(point, *graphHost, size.x, size.y);
                angleFromPlace(*graphHost, size.x, size.y);
                EXPECT_TRUE(std::isfinite(graphHost->angle()));
                placeFromAngle(*graphHost, size.x, size.y);
            }
            // Addresses 1 and 4 are both in the list, so a distance is due even when their centres
            // coincide.
            EXPECT_TRUE(distanceToConnexion(list, connexion, point).has_value());
            // The result is not compared; the call is here to run the hit test with extreme points
            // and odd places.
            list.findAt(point.x, point.y);
        }
    }
}

} // namespace
