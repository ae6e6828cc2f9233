#pragma once

#include "circle/uGraphHost.h"
#include "model/uAddress.h"

#include <absl/container/flat_hash_map.h>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vastrel {

class cCircleWorker;

// How the circle groups hosts: each block of 2^(32 - prefix) addresses as one node, but for the
// blocks opened, whose hosts show one by one. A prefix of 0 or 32 groups nothing.
struct cHostGrouping {
    int prefix = 0;
    // The opened blocks, by their first address.
    std::vector<ipv4> opened;

    bool groups() const { return prefix > 0 && prefix < 32; }
    ipv4 blockOf(ipv4 address) const {
        return groups() ? address & ~(0xFFFFFFFFu >> prefix) : address;
    }
    bool isOpened(ipv4 block) const;
    // "10.1.2.0/24".
    std::string blockText(ipv4 block) const;

    friend bool operator==(const cHostGrouping&, const cHostGrouping&) = default;
};
class cConnexionsList;

// What the circle shows of a capture, copied out of it: the drawing, on whatever thread, and
// the control's mouse handling read this and never the capture, which may change meanwhile.
// Hosts stand in the graph hosts' index order, lines in the connexion list's order.
class cCircleScene {
public:
    static constexpr std::uint32_t noHost = std::numeric_limits<std::uint32_t>::max();

    // Its name is name(index), kept with the other hosts' names.
    struct Host {
        ipv4 address = 0;
        // Other hosts it has a connexion with.
        std::uint32_t peers = 0;
        // Frames sent or received.
        std::uint64_t frames = 0;
    };
    // A connexion, by the indexes of its two hosts; noHost for an end without a graph host.
    struct Line {
        std::uint32_t a = noHost;
        std::uint32_t b = noHost;
        std::uint64_t frames = 0;
    };

    cCircleScene() = default;
    // A large scene is made partly on the helper, when there is one, while this thread does
    // the rest.
    cCircleScene(const cGraphHostsList& graphHosts, const cConnexionsList& connexions,
                 cCircleWorker* helper = nullptr);
    // The hosts in the order given.
    cCircleScene(std::span<const cHost* const> hosts, const cConnexionsList& connexions,
                 cCircleWorker* helper = nullptr);
    // The hosts of the list, in its order.
    cCircleScene(const cHostsList& hosts, const cConnexionsList& connexions,
                 cCircleWorker* helper = nullptr);

    std::span<const Host> hosts() const { return m_hosts; }
    std::string_view name(std::uint32_t host) const;
    std::span<const Line> lines() const { return m_lines; }
    // The indexes of the lines with that host at either end, in list order. A host without
    // lines is not drawn.
    std::span<const std::uint32_t> linesOf(std::uint32_t host) const;
    // The host with that address, or noHost.
    std::uint32_t indexOf(ipv4 address) const;
    // The first line between the two hosts, either way round, or noHost.
    std::uint32_t lineBetween(std::uint32_t a, std::uint32_t b) const;
    // Gives the host another name, in a scene that nobody else holds yet.
    void rename(std::uint32_t host, std::string name);

    // The scene of the hosts' scene with the hosts of each block that `grouping` groups as one
    // node, in address order: a group takes the block's first address, is named after the
    // block with its frame count, and stands for its hosts in indexOf; the lines between two
    // nodes are one, their frames added. A block of one host shows as that host.
    static cCircleScene grouped(const cCircleScene& hosts, const cHostGrouping& grouping);
    // The addresses of the hosts a group stands for, in address order; none for a host.
    std::span<const ipv4> members(std::uint32_t node) const;
    bool isGroup(std::uint32_t node) const { return !members(node).empty(); }
    // The index, in the capture's connexion list, of the first connexion that the line stands
    // for, and how many it stands for.
    std::uint32_t connexionOf(std::uint32_t line) const {
        return m_lineConnexions.empty() ? line : m_lineConnexions[line];
    }
    std::uint32_t connexionCount(std::uint32_t line) const {
        return m_lineConnexionCounts.empty() ? 1 : m_lineConnexionCounts[line];
    }

private:
    // `hostAddresses()` gives the hosts' addresses in index order and may take a while (a host
    // list sorts); `addNames()` then adds the hosts' names in that order. Both run on the
    // calling thread.
    template <class Addresses, class Names>
    void build(const cConnexionsList& connexions, cCircleWorker* helper, Addresses hostAddresses,
               Names addNames);
    // The connexions' ends as keys, address above, 2 * line + end below, in address order; the
    // lines made with their frame counts.
    std::vector<std::uint64_t> endsOf(const cConnexionsList& connexions);
    // Gives each line its ends' host indexes and each host its lines.
    void joinEnds(std::span<const ipv4> addresses, std::span<const std::uint64_t> ends);
    // Gives each host (its address set) its frames, peers and lines, from the lines.
    void linkLines();
    void buildIndex(std::span<const ipv4> addresses);
    void addName(std::string_view name) {
        m_nameChars += name;
        m_nameEnds.push_back(m_nameChars.size());
    }

    std::vector<Host> m_hosts;
    // The names one after another, host h's ending at m_nameEnds[h] where the one before
    // ends: a few bytes a host, where a string each takes 32 and the drawing reads a cache
    // line per name. A renamed host's name is in m_renamed instead.
    std::string m_nameChars;
    std::vector<std::size_t> m_nameEnds;
    absl::flat_hash_map<std::uint32_t, std::string> m_renamed;
    std::vector<Line> m_lines;
    // The lines of host h are m_hostLines[m_lineStarts[h] .. m_lineStarts[h + 1]).
    std::vector<std::uint32_t> m_lineStarts;
    std::vector<std::uint32_t> m_hostLines;
    // A group's members are m_members[m_memberStarts[n] .. m_memberStarts[n + 1]); both are
    // empty in a scene without groups, as are the lines' connexions (line i is connexion i).
    std::vector<std::uint32_t> m_memberStarts;
    std::vector<ipv4> m_members;
    std::vector<std::uint32_t> m_lineConnexions;
    std::vector<std::uint32_t> m_lineConnexionCounts;
    // Address -> the first host with it. Making a scene looks up both ends of every line: a
    // binary search over 100,000 hosts misses the cache at most of its seventeen steps.
    absl::flat_hash_map<ipv4, std::uint32_t> m_indexOf;
};

// Sorts the keys by their upper 32 bits, keeping the order of equal ones. A scene sorts its
// lines' ends (address above, end below) so: on a few hundred thousand keys, several times
// faster than std::sort and than boost's integer_sort (see bench_circle).
void sortByUpperHalf(std::vector<std::uint64_t>& keys);

// Where a scene host stands on the drawing surface; absent once its graph host is gone.
struct cHostPlace {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool present = false;

    // The box around the centre, as the graph host's own box stands around it.
    cRect box() const {
        return {x - width / 2, y - height / 2, x - width / 2 + width, y - height / 2 + height};
    }
    bool contains(cPoint point) const {
        const cRect b = box();
        return b.left <= point.x && point.x < b.right && b.top <= point.y && point.y < b.bottom;
    }
};

// The zoom and pan of the circle: a point of the ellipse's plane (the graph hosts'
// coordinates) shows at plane * scale + offset on the surface. Hosts keep their size.
class cCircleView {
public:
    static constexpr double maxScale = 64;

    double scale() const { return m_scale; }
    double offsetX() const { return m_offsetX; }
    double offsetY() const { return m_offsetY; }
    bool whole() const { return m_scale == 1 && m_offsetX == 0 && m_offsetY == 0; }

    cPoint toSurface(cPoint plane) const;
    cPoint toPlane(cPoint surface) const;
    // The plane's rectangle as it shows on the surface.
    cRect toSurface(const cRect& plane) const;

    // Multiplies the scale by the factor (within 1 and maxScale) keeping the plane point
    // under the surface point where it is, as far as the bounds allow.
    void zoomAt(cPoint surface, double factor, int width, int height);
    // Moves the picture by that many surface pixels, as far as the bounds allow.
    void pan(int dx, int dy, int width, int height);
    // Back to the whole ellipse.
    void reset() { *this = cCircleView(); }

    friend bool operator==(const cCircleView&, const cCircleView&) = default;

private:
    // The surface never shows beyond the zoomed control's rectangle.
    void clamp(int width, int height);

    double m_scale = 1;
    double m_offsetX = 0;
    double m_offsetY = 0;
};

// Hosts drawn smaller than this are dots.
inline constexpr int smallestHost = 3;
// The size `hosts` hosts of that size are drawn at on the ellipse of a control of width x
// height zoomed by `scale`: their own while they fit side by side along the ellipse, smaller,
// down to a dot, where they would overlap.
int hostDiameter(std::size_t hosts, int width, int height, double scale, int size = 20);

// The places of every scene host through the view on a control of width x height, hosts with
// lines drawn at hostDiameter; absent where the graph host is none.
std::vector<cHostPlace> placesOf(const cCircleScene& scene,
                                 std::span<const cGraphHost* const> graphHosts,
                                 const cCircleView& view, int width, int height);
// How many hosts of the scene with a graph host have lines, and are drawn.
std::size_t drawnHosts(const cCircleScene& scene, std::span<const cGraphHost* const> graphHosts);

// The line of the scene nearest the point along its segment within reach (less than `reach`
// pixels), or noHost.
std::uint32_t lineNear(const cCircleScene& scene, std::span<const cHostPlace> places, cPoint point,
                       double reach);
double distanceToSegment(cPoint a, cPoint b, cPoint point);

} // namespace vastrel
