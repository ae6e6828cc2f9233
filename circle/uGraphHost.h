#pragma once

#include "model/uAddress.h"
#include "model/uAddressOrderedList.h"
#include "model/uHost.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

namespace vastrel {

class cConnexion;

// Edges in pixels; right and bottom lie just outside.
struct cRect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;

    friend bool operator==(const cRect&, const cRect&) = default;
};

struct cPoint {
    int x = 0;
    int y = 0;

    friend bool operator==(const cPoint&, const cPoint&) = default;
};

// Colours in the byte order $00BBGGRR.
constexpr std::uint32_t colourWhite = 0xFFFFFF;
constexpr std::uint32_t colourBlack = 0x000000;
constexpr std::uint32_t colourRed = 0x0000FF;

enum class cBrushStyle { solid, clear };

// What the circle view draws on. The control implements it over its toolkit, which keeps this
// module and its tests free of the toolkit.
class cCanvas {
public:
    virtual ~cCanvas() = default;

    virtual void setPenColor(std::uint32_t colour) = 0;
    virtual void setBrushColor(std::uint32_t colour) = 0;
    virtual void setBrushStyle(cBrushStyle style) = 0;
    virtual void fillRect(const cRect& rect) = 0;
    // The ellipse inscribed in the rectangle, outlined with the pen, filled with the brush.
    virtual void ellipse(const cRect& bounds) = 0;
    virtual void line(cPoint from, cPoint to) = 0;
    // Writes the text with its top-left corner at (x, y), over the brush colour.
    virtual void text(int x, int y, std::string_view text) = 0;
    virtual int textWidth(std::string_view text) const = 0;
    // Height of the drawing surface.
    virtual int height() const = 0;
};

// One host placed on the ellipse: its box on the control and its angle. Refers to its host
// without owning it.
class cGraphHost {
public:
    explicit cGraphHost(const cHost& host) : m_host(&host) {}

    int left() const { return m_left; }
    int top() const { return m_top; }
    // Width and height are plain fields: writing them leaves the box as it is.
    int width() const { return m_width; }
    void setWidth(int width) { m_width = width; }
    int height() const { return m_height; }
    void setHeight(int height) { m_height = height; }
    // The box's centre; writing it moves the box.
    int x() const;
    void setX(int x);
    int y() const;
    void setY(int y);
    long double angle() const { return m_angle; }
    void setAngle(long double angle) { m_angle = angle; }
    const cHost* host() const { return m_host; }
    ipv4 address() const { return m_host->address(); }

    const cRect& box() const { return m_box; }
    void updateBox();
    // Left and top edges inside, right and bottom edges outside.
    bool contains(int x, int y) const;

    // The ellipse inscribed in the box, with the canvas's current pen and brush.
    void drawShape(cCanvas& canvas) const;
    // The host's name on white, 20 pixels above the centre when it lies in the upper half of
    // the surface, else 20 pixels below.
    void drawLabel(cCanvas& canvas) const;

private:
    int m_left = -1;
    int m_top = -1;
    int m_width = 0;
    int m_height = 0;
    long double m_angle = 0;
    cRect m_box;
    const cHost* m_host;
};

// The graph hosts of the circle view; owns them. Index order is ascending address order,
// except that the graph host added last stays at the end until the next search by address.
class cGraphHostsList {
public:
    std::size_t count() const { return m_items.count(); }
    bool sorted() const { return m_items.sorted(); }
    // The graph host at that index; none at or past the end.
    cGraphHost* get(std::size_t index) const { return m_items.get(index); }
    // Every graph host (cGraphHost*) in index order; valid until the list next changes.
    auto items() const { return m_items.items(); }

    void sort() { m_items.sort(); }
    // The graph host of that address, or none; sorts first.
    cGraphHost* find(ipv4 address) { return m_items.find(address); }
    // The same without sorting, for readers.
    const cGraphHost* lookup(ipv4 address) const { return m_items.lookup(address); }
    // Appends a new graph host for the host; false, and nothing appended, when one with its
    // address is present.
    bool add(const cHost& host);
    // Writes "delete host <address> from hostslist", then frees the graph host if present.
    void remove(ipv4 address);
    // The first graph host in index order whose box contains the point, or none.
    cGraphHost* findAt(int x, int y) const;

private:
    cAddressOrderedList<cGraphHost> m_items;
};

// Rounds to the nearest integer, halves to the even neighbour, whatever the floating-point
// rounding mode. NaN gives 0; values beyond the int range give the nearest of +-INT_MAX.
int roundToInt(long double value);

// Geometry of the ellipse on a control of width x height pixels. At 100 pixels or less either way
// the ellipse is empty or inverted; the operations still give finite places and angles.

// The control inset by 50 pixels on every side.
cRect ellipseRect(int width, int height);
cRect fullRect(int width, int height);
// Moves the graph host to the point of the ellipse at its angle: 0 the left end, pi/2 the
// bottom, pi the right end, 3*pi/2 the top.
void placeFromAngle(cGraphHost& graphHost, int width, int height);
// Gives every graph host the size 20 by 20 and angles at equal steps from 0, in index order,
// and places it.
void spreadEvenly(cGraphHostsList& graphHosts, int width, int height);
void placeAllFromAngles(cGraphHostsList& graphHosts, int width, int height);
// Moves the graph host to where the ray from the centre through the point meets the ellipse;
// the angle stays as it was.
void projectOnEllipse(cPoint point, cGraphHost& graphHost, int width, int height);
// Sets the angle from the graph host's place, in (-pi/2, 3*pi/2].
void angleFromPlace(cGraphHost& graphHost, int width, int height);
// Rounded distance from the point to the straight line through the centres of the connexion's
// two graph hosts; none when either has no graph host.
std::optional<int> distanceToConnexion(const cGraphHostsList& graphHosts,
                                       const cConnexion& connexion, cPoint point);
// The same for the straight line through two centres: B is nudged by a pixel where it shares
// A's column or row, so that the slope stays finite.
int distanceToLine(cPoint a, cPoint b, cPoint point);
// Where a label of that width starts for a host centred at (x, y) on a surface of that height:
// 20 pixels above the centre in the upper half, else 20 pixels below, centred on it.
cPoint labelOrigin(int x, int y, int textWidth, int surfaceHeight);

} // namespace vastrel
