#include "circle/uGraphHost.h"

#include "model/uConnexions.h"
#include "model/uTrace.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <numbers>

namespace vastrel {

namespace {

constexpr long double pi = std::numbers::pi_v<long double>;

// Pixel values are 32-bit and wrap around like the machine's integers; sums are taken in 64
// bits first so that no input is undefined behaviour.
int wrapped(std::int64_t value) {
    return static_cast<int>(value);
}

// The ellipse's integer measures on a control of width x height pixels.
struct Ellipse {
    Ellipse(int width, int height)
        : ew(std::int64_t{width} - 100), eh(std::int64_t{height} - 100), rx(ew / 2), ry(eh / 2),
          centreX(50 + rx), centreY(50 + ry) {}

    std::int64_t ew;
    std::int64_t eh;
    std::int64_t rx;
    std::int64_t ry;
    std::int64_t centreX;
    std::int64_t centreY;
};

} // namespace

int roundToInt(long double value) {
    constexpr long double limit = std::numeric_limits<int>::max();
    if (std::isnan(value))
        return 0;
    // Symmetric bounds, so that the absolute value of a result is always an int.
    if (value >= limit)
        return std::numeric_limits<int>::max();
    if (value <= -limit)
        return -std::numeric_limits<int>::max();
    long double whole = std::floor(value);
    const long double fraction = value - whole; // exact
    if (fraction > 0.5L || (fraction == 0.5L && std::fmod(whole, 2.0L) != 0))
        whole += 1;
    return static_cast<int>(whole);
}

int cGraphHost::x() const {
    return wrapped(std::int64_t{m_left} + m_width / 2);
}

void cGraphHost::setX(int x) {
    m_left = wrapped(std::int64_t{x} - m_width / 2);
    updateBox();
}

int cGraphHost::y() const {
    return wrapped(std::int64_t{m_top} + m_height / 2);
}

void cGraphHost::setY(int y) {
    m_top = wrapped(std::int64_t{y} - m_height / 2);
    updateBox();
}

void cGraphHost::updateBox() {
    m_box = {m_left, m_top, wrapped(std::int64_t{m_left} + m_width),
             wrapped(std::int64_t{m_top} + m_height)};
}

bool cGraphHost::contains(int x, int y) const {
    return m_box.left <= x && x < m_box.right && m_box.top <= y && y < m_box.bottom;
}

void cGraphHost::drawShape(cCanvas& canvas) const {
    canvas.ellipse(m_box);
}

void cGraphHost::drawLabel(cCanvas& canvas) const {
    canvas.setBrushColor(colourWhite);
    const std::string& name = m_host->name();
    const cPoint origin = labelOrigin(x(), y(), canvas.textWidth(name), canvas.height());
    canvas.text(origin.x, origin.y, name);
}

bool cGraphHostsList::add(const cHost& host) {
    // Looking first spares the allocation for a refused host.
    if (count() != 0 && find(host.address()))
        return false;
    return m_items.add(std::make_unique<cGraphHost>(host));
}

void cGraphHostsList::remove(ipv4 address) {
    traceLine({"delete host ", addressToText(address), " from hostslist"});
    m_items.remove(address);
}

cGraphHost* cGraphHostsList::findAt(int x, int y) const {
    for (cGraphHost* const graphHost : m_items.items())
        if (graphHost->contains(x, y))
            return graphHost;
    return nullptr;
}

cRect ellipseRect(int width, int height) {
    return {50, 50, wrapped(std::int64_t{width} - 50), wrapped(std::int64_t{height} - 50)};
}

cRect fullRect(int width, int height) {
    return {0, 0, width, height};
}

namespace {

// The offsets from the centre, rounded as the extended-precision sine and cosine give them.
// A double's sine and cosine are within a few units of the last place of those, so wherever
// the double products lie clearly apart from a half, both round alike; the extended ones,
// several times slower, are taken only near a half.
bool quickOffsets(long double angle, std::int64_t rx, std::int64_t ry, std::int64_t& dx,
                  std::int64_t& dy) {
    constexpr std::int64_t quickLimit = std::int64_t{1} << 24;
    const double narrowed = static_cast<double>(angle);
    if (std::llabs(rx) >= quickLimit || std::llabs(ry) >= quickLimit ||
        static_cast<long double>(narrowed) != angle || !std::isfinite(narrowed))
        return false;
    double sine = 0;
    double cosine = 0;
    ::sincos(narrowed, &sine, &cosine);
    const double x = static_cast<double>(rx) * cosine;
    const double y = static_cast<double>(ry) * sine;
    const auto clearOfHalf = [](double value, std::int64_t radius) {
        const double margin = 1e-9 * static_cast<double>(std::llabs(radius) + 1);
        const double fraction = value - std::floor(value);
        return std::fabs(fraction - 0.5) > margin;
    };
    if (!clearOfHalf(x, rx) || !clearOfHalf(y, ry))
        return false;
    dx = static_cast<std::int64_t>(std::floor(x + 0.5));
    dy = static_cast<std::int64_t>(std::floor(y + 0.5));
    return true;
}

} // namespace

void placeFromAngle(cGraphHost& graphHost, int width, int height) {
    const Ellipse e(width, height);
    std::int64_t dx = 0;
    std::int64_t dy = 0;
    if (!quickOffsets(graphHost.angle(), e.rx, e.ry, dx, dy)) {
        // One argument reduction for both: the same values as cos and sin apart, in about
        // half the time.
        long double sine = 0;
        long double cosine = 0;
        ::sincosl(graphHost.angle(), &sine, &cosine);
        dx = roundToInt(static_cast<long double>(e.rx) * cosine);
        dy = roundToInt(static_cast<long double>(e.ry) * sine);
    }
    graphHost.setX(wrapped(e.centreX - dx));
    graphHost.setY(wrapped(e.centreY + dy));
}

void spreadEvenly(cGraphHostsList& graphHosts, int width, int height) {
    const std::size_t n = graphHosts.count();
    if (n == 0)
        return;
    // A running sum of doubles, not i * step: the last bits of the angles follow from it.
    const double step = static_cast<double>(pi * 2 / static_cast<long double>(n));
    double sum = 0;
    for (cGraphHost* const graphHost : graphHosts.items()) {
        graphHost->setAngle(sum);
        graphHost->setWidth(20);
        graphHost->setHeight(20);
        placeFromAngle(*graphHost, width, height);
        sum = step + sum;
    }
}

void placeAllFromAngles(cGraphHostsList& graphHosts, int width, int height) {
    for (cGraphHost* const graphHost : graphHosts.items())
        placeFromAngle(*graphHost, width, height);
}

void projectOnEllipse(cPoint point, cGraphHost& graphHost, int width, int height) {
    const Ellipse e(width, height);
    const double a = static_cast<double>(e.ew) / 2;
    const double b = static_cast<double>(e.eh) / 2;
    // Offsets from the centre of the whole control, which is the ellipse's centre whenever the
    // ellipse is not empty.
    const double dx = static_cast<double>(std::int64_t{point.x} - width / 2);
    const double dy = static_cast<double>(std::int64_t{point.y} - height / 2);
    long double f = 0;
    long double g = static_cast<long double>(e.ry);
    if (dx != 0) {
        // The ray's crossing with the ellipse, folded into the first quadrant. On an empty
        // ellipse this may be 0/0; rounding takes the NaN to 0.
        const long double ab = static_cast<long double>(a) * b;
        const long double slope = static_cast<long double>(dy) * a / dx;
        f = std::sqrt(ab * ab / (static_cast<long double>(b) * b + slope * slope));
        g = std::fabs(static_cast<long double>(dy) / dx * f);
    }
    if (dx < 0)
        f = -f;
    if (dy < 0)
        g = -g;
    graphHost.setX(wrapped(e.rx + 50 + roundToInt(f)));
    graphHost.setY(wrapped(e.ry + 50 + roundToInt(g)));
}

void angleFromPlace(cGraphHost& graphHost, int width, int height) {
    const Ellipse e(width, height);
    // Infinite or NaN on an ellipse of no width; rounding keeps the angle finite.
    const double ratio = static_cast<double>(e.eh) / static_cast<double>(e.ew);
    const std::int64_t dxi = std::int64_t{graphHost.x()} - 50 - e.rx;
    const std::int64_t dyi = std::int64_t{graphHost.y()} - 50 - e.ry;
    // The vertical offset scaled to the horizontal semi-axis, so that atan2 sees a circle.
    const int sy = roundToInt(static_cast<long double>(dyi) / ratio);
    graphHost.setAngle(std::atan2(static_cast<long double>(dxi), static_cast<long double>(sy)) +
                       pi / 2);
}

cPoint labelOrigin(int x, int y, int textWidth, int surfaceHeight) {
    const int half = surfaceHeight / 2;
    return {wrapped(std::int64_t{x} - textWidth / 2),
            wrapped(y < half ? std::int64_t{y} - 20 : std::int64_t{y} + 20)};
}

std::optional<int> distanceToConnexion(const cGraphHostsList& graphHosts,
                                       const cConnexion& connexion, cPoint point) {
    const cGraphHost* const a = graphHosts.lookup(connexion.addressA);
    const cGraphHost* const b = graphHosts.lookup(connexion.addressB);
    if (!a || !b)
        return std::nullopt;
    return distanceToLine({a->x(), a->y()}, {b->x(), b->y()}, point);
}

int distanceToLine(cPoint a, cPoint b, cPoint point) {
    const std::int64_t x1 = a.x;
    const std::int64_t y1 = a.y;
    std::int64_t x2 = b.x;
    std::int64_t y2 = b.y;
    // Nudging B keeps the slope finite; equal centres give the line of slope 1.
    if (x2 == x1)
        ++x2;
    if (y2 == y1)
        ++y2;
    const double m = static_cast<double>(y2 - y1) / static_cast<double>(x2 - x1);
    const int c = roundToInt(static_cast<long double>(y1) - static_cast<long double>(x1) * m);
    const long double d = (static_cast<long double>(point.x) * m - point.y + c) /
                          std::sqrt(static_cast<long double>(m) * m + 1);
    return std::abs(roundToInt(d));
}

} // namespace vastrel
