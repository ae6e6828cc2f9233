/*
 * Copies a capture's hosts and connexions into flat arrays for the circle, and maps them through
 * zoom and pan to places on a surface. The connexions' ends are sorted by address, joined to the
 * hosts and linked into each host's run of lines; names and an address index go beside them, the
 * index partly on a worker for large scenes. Grouping derives a second scene from a finished one
 * and runs the same linking step over merged lines. The free functions at the end combine a scene,
 * its graph hosts and a view into places, then search those places for a line.
 */
#include "circle/uCircleScene.h"

#include "circle/uCircleWorker.h"
#include "model/uConnexions.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <latch>
#include <numbers>
#include <numeric>
#include <string>

namespace vastrel {

namespace {

std::vector<const cHost*> hostsOf(const cGraphHostsList& graphHosts) {
    std::vector<const cHost*> hosts;
    hosts.reserve(graphHosts.count());
    for (const cGraphHost* const graphHost : graphHosts.items())
        hosts.push_back(graphHost->host());
    return hosts;
}

// Counts down on leaving the scope, by an exception too, so that whoever waits on the latch is
// released either way.
struct cCountDown {
    std::latch& latch;
    ~cCountDown() { latch.count_down(); }
};

} // namespace

// The vector from hostsOf is a temporary that lives until the delegated constructor returns. That
// is long enough, as build() has used the span for the last time by then.
cCircleScene::cCircleScene(const cGraphHostsList& graphHosts, const cConnexionsList& connexions,
                           cCircleWorker* helper)
    : cCircleScene(hostsOf(graphHosts), connexions, helper) {}

// The host pointers are dereferenced without a test, so none may be null. Both lambdas walk the
// same span, which keeps names and addresses at the same index.
cCircleScene::cCircleScene(std::span<const cHost* const> hosts, const cConnexionsList& connexions,
                           cCircleWorker* helper) {
    build(
        connexions, helper,
        [hosts] {
            std::vector<ipv4> addresses;
            addresses.reserve(hosts.size());
            for (const cHost* const host : hosts)
                addresses.push_back(host->address());
            return addresses;
        },
        [this, hosts] {
            m_nameEnds.reserve(hosts.size());
            for (const cHost* const host : hosts)
                addName(host->name());
        });
}

cCircleScene::cCircleScene(const cHostsList& hosts, const cConnexionsList& connexions,
                           cCircleWorker* helper) {
    // The addresses stand beside the list's hosts, which lie all over memory: the hosts are
    // reached for their names only.
    build(
        connexions, helper,
        [&hosts] {
            std::vector<ipv4> addresses(hosts.count());
            for (std::size_t index = 0; index < addresses.size(); ++index)
                addresses[index] = hosts.addressAt(index);
            return addresses;
        },
        [this, &hosts] {
            m_nameEnds.reserve(hosts.count());
            for (std::size_t index = 0; index < hosts.count(); ++index)
                addName(hosts.get(index)->name());
        });
}

// Has two paths with the same result: everything in turn on this thread, or the ends and the index
// on the helper. Two latches order the second path. endsRead keeps this thread from m_lines and
// ends until the helper has filled them; hostsKnown keeps the helper from the addresses until this
// thread has. After that the helper writes m_indexOf only, while this thread writes the lines,
// hosts and names, so the two share no member they write.
template <class Addresses, class Names>
void cCircleScene::build(const cConnexionsList& connexions, cCircleWorker* helper,
                         Addresses hostAddresses, Names addNames) {
    const auto oneAfterTheOther = [&] {
        const std::vector<ipv4> addresses = hostAddresses();
        const std::vector<std::uint64_t> ends = endsOf(connexions);
        joinEnds(addresses, ends);
        addNames();
        buildIndex(addresses);
    };
    // Below a few thousand lines, handing work over costs more than it saves. The work beside
    // waits for this thread: a worker without a thread would do it here, at once.
    constexpr std::size_t besideFrom = 4096;
    if (helper == nullptr || !helper->running() || connexions.count() < besideFrom)
        return oneAfterTheOther();
    // The connexions lie all over memory, and a host list may still have to sort its hosts:
    // their ends are read and sorted on the worker meanwhile, which then indexes the addresses
    // while this thread joins the ends to the hosts and copies the names. What fails there is
    // thrown here, once both are done.
    std::vector<ipv4> addresses;
    // These locals are captured by reference in the work beside, so they are declared outside the
    // block that holds it and outlive it.
    std::vector<std::uint64_t> ends;
    std::latch endsRead(1);
    std::latch hostsKnown(1);
    std::exception_ptr endsFailed;
    std::exception_ptr indexFailed;
    {
        cCircleWorker::cBeside beside = helper->beside([&] {
            try {
                ends = endsOf(connexions);
            } catch (...) {
                // The exception is kept rather than let out, so that the count down below is still
                // reached and this thread does not wait on endsRead for good.
                endsFailed = std::current_exception();
            }
            endsRead.count_down();
            hostsKnown.wait();
            try {
                buildIndex(addresses);
            } catch (...) {
                indexFailed = std::current_exception();
            }
        });
        {
            // Also when the addresses fail, so that the work beside ends.
            const cCountDown known(hostsKnown);
            // The addresses must be known before takeBack() below: work that ended up on this
            // thread would otherwise wait on hostsKnown with nobody left to count it down.
            addresses = hostAddresses();
        }
        // A worker still busy with earlier work leaves this one to this thread.
        if (!beside.takeBack())
            endsRead.wait();
        // After a failure m_lines and ends may be incomplete, so they are not joined. Reading
        // endsFailed here is in order because it is set before endsRead counts down; indexFailed
        // may still be written, so it is looked at only after the block.
        if (!endsFailed) {
            joinEnds(addresses, ends);
            addNames();
        }
    }
    for (const std::exception_ptr& failure : {endsFailed, indexFailed})
        if (failure)
            std::rethrow_exception(failure);
}

// Sizes m_lines and sets only their frames, each the sum over the connexion's sessions; a and b
// stay noHost until joinEnds fills them.
std::vector<std::uint64_t> cCircleScene::endsOf(const cConnexionsList& connexions) {
    const std::size_t count = connexions.count();
    m_lines.resize(count);
    std::vector<std::uint64_t> ends(2 * count);
    constexpr std::size_t ahead = 16;
    for (std::size_t index = 0; index < count; ++index) {
        __builtin_prefetch(connexions.get(index + ahead));
        const cConnexion& connexion = *connexions.get(index);
        std::uint64_t frames = 0;
        for (std::size_t session = 0; session < connexion.sessions.count(); ++session)
            frames += connexion.sessions.get(session)->count();
        m_lines[index].frames = frames;
        ends[2 * index] = std::uint64_t{connexion.addressA} << 32 | (2 * index);
        ends[2 * index + 1] = std::uint64_t{connexion.addressB} << 32 | (2 * index + 1);
    }
    sortByUpperHalf(ends);
    return ends;
}

// A merge of two lists sorted by address: the host cursor only moves forward, so the join is one
// pass over both. `ends` must come sorted from endsOf, or ends would miss their hosts.
void cCircleScene::joinEnds(std::span<const ipv4> addresses, std::span<const std::uint64_t> ends) {
    // The hosts by address (the first of equal ones first), walked beside the ends.
    std::vector<std::uint64_t> hosts(addresses.size());
    for (std::uint32_t index = 0; index < addresses.size(); ++index)
        hosts[index] = std::uint64_t{addresses[index]} << 32 | index;
    // With the index in the lower half, hosts already in address order pass this test even with
    // equal addresses among them. The sort keeps the order of equal ones, so the lowest index
    // stays first.
    if (!std::is_sorted(hosts.begin(), hosts.end()))
        sortByUpperHalf(hosts);
    std::size_t host = 0;
    for (const std::uint64_t end : ends) {
        const std::uint64_t address = end >> 32;
        while (host < hosts.size() && hosts[host] >> 32 < address)
            ++host;
        // The cursor stays on a match, so further ends with the same address find the same host,
        // the first one that has it. An address that no host has gives noHost.
        const std::uint32_t index = host < hosts.size() && hosts[host] >> 32 == address
                                        ? static_cast<std::uint32_t>(hosts[host])
                                        : noHost;
        const std::uint32_t slot = static_cast<std::uint32_t>(end);
        Line& line = m_lines[slot / 2];
        (slot % 2 == 0 ? line.a : line.b) = index;
    }

    m_hosts.resize(addresses.size());
    for (std::size_t index = 0; index < addresses.size(); ++index)
        m_hosts[index].address = addresses[index];
    linkLines();
}

// Needs m_lines complete and m_hosts with zero frames and peers, since it adds to them. Peers go
// up once for each line whose two ends differ, so they count lines rather than distinct addresses.
void cCircleScene::linkLines() {
    // Each host's line count first goes where its lines will end.
    m_lineStarts.assign(m_hosts.size() + 1, 0);
    for (const Line& line : m_lines) {
        const bool self = line.a == line.b;
        for (const std::uint32_t end : {line.a, line.b}) {
            if (end == noHost)
                continue;
            // Counted one place further on, so that the running sum below turns the counts into
            // starts.
            ++m_lineStarts[end + 1];
            m_hosts[end].frames += line.frames;
            m_hosts[end].peers += self ? 0 : 1;
            // A connexion of a host with itself is one line and its frames count once.
            if (self)
                break;
        }
    }

    // With two hosts of 2 and 1 lines the counts 0, 2, 1 become the starts 0, 2, 3. The last one
    // is the size of m_hostLines, which exceeds the number of lines because a line between two
    // hosts is entered at both.
    std::partial_sum(m_lineStarts.begin(), m_lineStarts.end(), m_lineStarts.begin());
    m_hostLines.resize(m_lineStarts.back());
    // Each host's start serves as its cursor, which leaves it at the next host's start.
    for (std::uint32_t index = 0; index < m_lines.size(); ++index) {
        const Line& line = m_lines[index];
        if (line.a != noHost)
            m_hostLines[m_lineStarts[line.a]++] = index;
        // A line from a host to itself is entered once, as it was counted once above; a second
        // entry would run into the next host's part.
        if (line.b != noHost && line.b != line.a)
            m_hostLines[m_lineStarts[line.b]++] = index;
    }
    // In the example the cursors end as 2, 3, 3. Moving them up one place and setting the first to
    // 0 restores 0, 2, 3. The copy goes backward because the ranges overlap.
    std::copy_backward(m_lineStarts.begin(), m_lineStarts.end() - 1, m_lineStarts.end());
    m_lineStarts.front() = 0;
}

// Compares with the first addresses of blocks, so `block` must come from blockOf(); another
// address within an opened block is not found.
bool cHostGrouping::isOpened(ipv4 block) const {
    return std::find(opened.begin(), opened.end(), block) != opened.end();
}

std::string cHostGrouping::blockText(ipv4 block) const {
    return addressToText(block) + "/" + std::to_string(prefix);
}

// Sorts the hosts by address so that each block is one run, makes nodes from the runs, then maps
// the lines' ends to nodes and merges lines with the same pair. nodeOf takes a host index of the
// given scene to its node; `named` holds the host whose name a node keeps, or noHost for a group.
cCircleScene cCircleScene::grouped(const cCircleScene& hosts, const cHostGrouping& grouping) {
    cCircleScene scene;
    const auto given = hosts.hosts();
    // The hosts by address; a node for each host alone or opened, one for each other block.
    std::vector<std::uint32_t> order(given.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](std::uint32_t one, std::uint32_t other) {
        return given[one].address < given[other].address;
    });
    std::vector<std::uint32_t> nodeOf(given.size(), noHost);
    std::vector<std::uint32_t> named;
    scene.m_memberStarts.push_back(0);
    for (std::size_t first = 0; first < order.size();) {
        const ipv4 block = grouping.blockOf(given[order[first]].address);
        std::size_t end = first + 1;
        while (end < order.size() && grouping.blockOf(given[order[end]].address) == block)
            ++end;
        // A block with a single host is no group and keeps that host's address and name. Without
        // grouping blockOf() gives the address itself, so hosts with equal addresses form a run,
        // which groups() keeps apart here.
        const bool group = grouping.groups() && end - first > 1 && !grouping.isOpened(block);
        for (std::size_t index = first; index < end; ++index) {
            if (index == first || !group) {
                scene.m_hosts.push_back({group ? block : given[order[index]].address, 0, 0});
                named.push_back(group ? noHost : order[index]);
                // Opens the node with an empty member range; each member below then moves its end.
                // A group of three followed by a lone host leaves 0, 3, 3.
                scene.m_memberStarts.push_back(scene.m_memberStarts.back());
            }
            const auto node = static_cast<std::uint32_t>(scene.m_hosts.size() - 1);
            nodeOf[order[index]] = node;
            if (group) {
                scene.m_members.push_back(given[order[index]].address);
                ++scene.m_memberStarts.back();
            }
        }
        first = end;
    }

    // One line for each pair of nodes, in the order of its first connexion.
    absl::flat_hash_map<std::uint64_t, std::uint32_t> lineOf;
    const auto lines = hosts.lines();
    for (std::uint32_t index = 0; index < lines.size(); ++index) {
        const Line& line = lines[index];
        const std::uint32_t a = line.a == noHost ? noHost : nodeOf[line.a];
        const std::uint32_t b = line.b == noHost ? noHost : nodeOf[line.b];
        // The smaller node goes above, so a connexion from 2 to 5 and one from 5 to 2 share a key.
        // The line itself keeps the direction of the first. Connexions within one group become a
        // line from the node to itself.
        const std::uint64_t key = std::uint64_t{std::min(a, b)} << 32 | std::max(a, b);
        const auto [found, fresh] =
            lineOf.try_emplace(key, static_cast<std::uint32_t>(scene.m_lines.size()));
        if (fresh) {
            scene.m_lines.push_back({a, b, 0});
            // Asked of the given scene rather than taken as `index`, so that the number still
            // refers to the capture's list if that scene has merged lines itself.
            scene.m_lineConnexions.push_back(hosts.connexionOf(index));
            scene.m_lineConnexionCounts.push_back(0);
        }
        scene.m_lines[found->second].frames += line.frames;
        scene.m_lineConnexionCounts[found->second] += hosts.connexionCount(index);
    }
    scene.linkLines();

    // Comes after linkLines because a group's name contains its frame count, and goes in node
    // order because addName only appends.
    for (std::uint32_t node = 0; node < scene.m_hosts.size(); ++node) {
        if (named[node] != noHost) {
            scene.addName(hosts.name(named[node]));
            continue;
        }
        const std::uint64_t frames = scene.m_hosts[node].frames;
        scene.addName(grouping.blockText(scene.m_hosts[node].address) + " (" +
                      std::to_string(frames) + (frames == 1 ? " trame)" : " trames)"));
    }
    // Hosts are entered first and try_emplace keeps what is there, so an address shared by several
    // hosts leads to the node of the first. The second loop adds the blocks' first addresses where
    // no host has them.
    for (std::uint32_t host = 0; host < given.size(); ++host)
        scene.m_indexOf.try_emplace(given[host].address, nodeOf[host]);
    for (std::uint32_t node = 0; node < scene.m_hosts.size(); ++node)
        scene.m_indexOf.try_emplace(scene.m_hosts[node].address, node);
    return scene;
}

// The sum is made in std::size_t: in 32 bits noHost + 1 would wrap to 0 and pass the test. A scene
// without groups has no starts and so gives an empty span.
std::span<const ipv4> cCircleScene::members(std::uint32_t node) const {
    if (node + std::size_t{1} >= m_memberStarts.size())
        return {};
    return std::span(m_members).subspan(m_memberStarts[node],
                                        m_memberStarts[node + 1] - m_memberStarts[node]);
}

// try_emplace leaves an existing entry alone, so the first of equal addresses wins, the same host
// that joinEnds picks.
void cCircleScene::buildIndex(std::span<const ipv4> addresses) {
    m_indexOf.reserve(addresses.size());
    for (std::uint32_t index = 0; index < addresses.size(); ++index)
        m_indexOf.try_emplace(addresses[index], index);
}

// A radix sort over bits 32 to 63 in at most three passes, at shifts 32, 44 and 56. Each pass must
// keep the order of equal digits, since that is what carries the result of the lower digits
// through.
void sortByUpperHalf(std::vector<std::uint64_t>& keys) {
    // Twelve bits at a time from the lowest, skipping a digit that all keys share: the last
    // one is the first byte of the address, which most captures' hosts share.
    constexpr int digitBits = 12;
    constexpr std::uint64_t digitMask = (std::uint64_t{1} << digitBits) - 1;
    std::vector<std::uint64_t> sorted(keys.size());
    std::vector<std::size_t> starts(digitMask + 2);
    for (int shift = 32; shift < 64; shift += digitBits) {
        std::ranges::fill(starts, 0);
        // Digit d is counted at d + 1, so that after the running sum starts[d] is where its first
        // key goes. Digits 5, 2, 5 give starts[2] = 0 and starts[5] = 1.
        for (const std::uint64_t key : keys)
            ++starts[(key >> shift & digitMask) + 1];
        // One count equal to the number of keys means that they all share the digit. This has to
        // precede the running sum, whose last entry equals that number in any case. An empty
        // vector also leaves here.
        if (std::ranges::find(starts, keys.size()) != starts.end())
            continue;
        std::partial_sum(starts.begin(), starts.end(), starts.begin());
        for (const std::uint64_t key : keys)
            sorted[starts[key >> shift & digitMask]++] = key;
        keys.swap(sorted);
    }
}

// Needs a host below the number of names, as the index is not tested. For the names "ab" and "c"
// the ends are 2 and 3, so host 1 begins at 2 and has length 1. The view points into the scene's
// own storage.
std::string_view cCircleScene::name(std::uint32_t host) const {
    if (!m_renamed.empty())
        if (const auto renamed = m_renamed.find(host); renamed != m_renamed.end())
            return renamed->second;
    const std::size_t begin = host == 0 ? 0 : m_nameEnds[host - 1];
    return std::string_view(m_nameChars).substr(begin, m_nameEnds[host] - begin);
}

void cCircleScene::rename(std::uint32_t host, std::string name) {
    m_renamed[host] = std::move(name);
}

// An index past the hosts, noHost among them, gives an empty span, so lineBetween can pass on an
// unknown host.
std::span<const std::uint32_t> cCircleScene::linesOf(std::uint32_t host) const {
    if (host >= m_hosts.size())
        return {};
    return std::span(m_hostLines)
        .subspan(m_lineStarts[host], m_lineStarts[host + 1] - m_lineStarts[host]);
}

std::uint32_t cCircleScene::indexOf(ipv4 address) const {
    const auto found = m_indexOf.find(address);
    return found == m_indexOf.end() ? noHost : found->second;
}

// Walks only the lines of `a`, so its cost follows that host's line count; passing the host with
// fewer lines first is cheaper.
std::uint32_t cCircleScene::lineBetween(std::uint32_t a, std::uint32_t b) const {
    for (const std::uint32_t index : linesOf(a)) {
        const Line& line = m_lines[index];
        if ((line.a == a && line.b == b) || (line.a == b && line.b == a))
            return index;
    }
    return noHost;
}

namespace {

// The limit of 2^30 is well inside the range of int, so a far-off point at high zoom lands at the
// limit instead of overflowing.
int toPixel(double value) {
    constexpr double limit = 1 << 30;
    return static_cast<int>(std::lround(std::clamp(value, -limit, limit)));
}

} // namespace

// At scale 2 with offset -100, plane x 150 shows at 150 * 2 - 100 = 200; toPlane takes 200 back to
// (200 + 100) / 2 = 150. Both round to whole pixels, so a round trip may be a pixel off when
// zoomed.
cPoint cCircleView::toSurface(cPoint plane) const {
    // The whole view gives the plane's own pixels, whatever their size.
    if (whole())
        return plane;
    return {toPixel(plane.x * m_scale + m_offsetX), toPixel(plane.y * m_scale + m_offsetY)};
}

cPoint cCircleView::toPlane(cPoint surface) const {
    if (whole())
        return surface;
    return {toPixel((surface.x - m_offsetX) / m_scale), toPixel((surface.y - m_offsetY) / m_scale)};
}

cRect cCircleView::toSurface(const cRect& plane) const {
    const cPoint topLeft = toSurface(cPoint{plane.left, plane.top});
    const cPoint bottomRight = toSurface(cPoint{plane.right, plane.bottom});
    return {topLeft.x, topLeft.y, bottomRight.x, bottomRight.y};
}

// Finds the plane point under the surface point with the old scale, then picks the offset that
// puts it back there. Doubling from the whole view at x 100 gives offset 100 - 100 * 2 = -100.
// Doubles are used instead of toPlane(), whose rounding would make the point drift.
void cCircleView::zoomAt(cPoint surface, double factor, int width, int height) {
    // Written as a negation so that a NaN factor is refused along with zero and negative ones.
    if (!(factor > 0))
        return;
    const double scale = std::clamp(m_scale * factor, 1.0, maxScale);
    const double planeX = (surface.x - m_offsetX) / m_scale;
    const double planeY = (surface.y - m_offsetY) / m_scale;
    m_scale = scale;
    m_offsetX = surface.x - planeX * scale;
    m_offsetY = surface.y - planeY * scale;
    clamp(width, height);
}

void cCircleView::pan(int dx, int dy, int width, int height) {
    m_offsetX += dx;
    m_offsetY += dy;
    clamp(width, height);
}

// At width 400 and scale 2 the picture is 800 wide, so the offset may run from -400 to 0. The min
// with 0 keeps the lower bound from passing the upper one, which std::clamp requires.
void cCircleView::clamp(int width, int height) {
    m_offsetX = std::clamp(m_offsetX, std::min(0.0, width - width * m_scale), 0.0);
    m_offsetY = std::clamp(m_offsetY, std::min(0.0, height - height * m_scale), 0.0);
    // whole() compares with exactly these values, so the unzoomed view has to hold them.
    if (m_scale == 1) {
        m_offsetX = 0;
        m_offsetY = 0;
    }
}

// On a 500 x 500 control at scale 1 both half axes are 200 and the perimeter is about 1257. A
// hundred hosts then get 1257 / 100 * 0.8, so 10 pixels each instead of 20.
int hostDiameter(std::size_t hosts, int width, int height, double scale, int size) {
    if (hosts == 0)
        return size;
    // Ramanujan's perimeter of the ellipse, as it shows through the zoom.
    const double a = std::max(0, width - 100) / 2.0;
    const double b = std::max(0, height - 100) / 2.0;
    const double perimeter =
        std::numbers::pi * (3 * (a + b) - std::sqrt((3 * a + b) * (a + 3 * b))) * scale;
    // A little room between neighbours, so that they read as apart.
    const double room = perimeter / static_cast<double>(hosts) * 0.8;
    // Tested before the cast to int, so a very large room with few hosts never reaches it.
    if (room >= size)
        return size;
    return std::max(smallestHost, std::min(size, static_cast<int>(room)));
}

// Hosts without lines are left out, so they take no room from the others in hostDiameter. The two
// lists may differ in length; only indexes in both count.
std::size_t drawnHosts(const cCircleScene& scene, std::span<const cGraphHost* const> graphHosts) {
    std::size_t drawn = 0;
    const std::size_t count = std::min(scene.hosts().size(), graphHosts.size());
    for (std::size_t index = 0; index < count; ++index)
        drawn += graphHosts[index] != nullptr &&
                 !scene.linesOf(static_cast<std::uint32_t>(index)).empty();
    return drawn;
}

// The result has one place for each scene host, so scene indexes can be used on it directly. Hosts
// without a graph host keep the default place, which is not present. A host without lines still
// gets a present place if it has a graph host.
std::vector<cHostPlace> placesOf(const cCircleScene& scene,
                                 std::span<const cGraphHost* const> graphHosts,
                                 const cCircleView& view, int width, int height) {
    std::vector<cHostPlace> places(scene.hosts().size());
    const std::size_t count = std::min(places.size(), graphHosts.size());
    const std::size_t drawn = drawnHosts(scene, graphHosts);
    for (std::size_t index = 0; index < count; ++index) {
        const cGraphHost* const graphHost = graphHosts[index];
        if (graphHost == nullptr)
            continue;
        const cPoint at = view.toSurface(cPoint{graphHost->x(), graphHost->y()});
        const int w = hostDiameter(drawn, width, height, view.scale(), graphHost->width());
        const int h = hostDiameter(drawn, width, height, view.scale(), graphHost->height());
        places[index] = {at.x, at.y, w, h, true};
    }
    return places;
}

// t is where the point projects onto the segment, held to 0..1 so that beyond an end the distance
// is to that end. From (0,0) to (10,0), the point (13,4) has t = 1.3, held to 1, and distance 5.
// Equal ends give t = 0, the distance to that one point. Coordinates become double before
// subtracting, so large ones do not overflow.
double distanceToSegment(cPoint a, cPoint b, cPoint point) {
    const double dx = static_cast<double>(b.x) - a.x;
    const double dy = static_cast<double>(b.y) - a.y;
    const double px = static_cast<double>(point.x) - a.x;
    const double py = static_cast<double>(point.y) - a.y;
    const double length2 = dx * dx + dy * dy;
    const double t = length2 == 0 ? 0 : std::clamp((px * dx + py * dy) / length2, 0.0, 1.0);
    return std::hypot(px - t * dx, py - t * dy);
}

// Tests the lines one by one, with `best` starting at the reach, so a line exactly at that
// distance does not count, and of equally near ones the first is kept.
std::uint32_t lineNear(const cCircleScene& scene, std::span<const cHostPlace> places, cPoint point,
                       double reach) {
    std::uint32_t nearest = cCircleScene::noHost;
    double best = reach;
    const auto lines = scene.lines();
    for (std::uint32_t index = 0; index < lines.size(); ++index) {
        const cCircleScene::Line& line = lines[index];
        // noHost is the largest index, so the size tests also drop lines with a missing end before
        // `places` is read.
        if (line.a >= places.size() || line.b >= places.size() || !places[line.a].present ||
            !places[line.b].present)
            continue;
        const cHostPlace& a = places[line.a];
        const cHostPlace& b = places[line.b];
        // Most lines are far off: their bounding box tells at once.
        if (point.x < std::min(a.x, b.x) - reach || point.x > std::max(a.x, b.x) + reach ||
            point.y < std::min(a.y, b.y) - reach || point.y > std::max(a.y, b.y) + reach)
            continue;
        const double distance = distanceToSegment({a.x, a.y}, {b.x, b.y}, point);
        if (distance < best) {
            best = distance;
            nearest = index;
        }
    }
    return nearest;
}

} // namespace vastrel
