#include "circle/uCircleScene.h"
#include "circle/uCircleWorker.h"
#include "circle/uLabelLayout.h"
#include "model/uConnexions.h"
#include "model/uHost.h"
#include "support/TraceCapture.h"

#include <algorithm>
#include <deque>
#include <gtest/gtest.h>
#include <latch>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

using namespace vastrel;

namespace {

constexpr std::uint32_t none = cCircleScene::noHost;

// Hosts 1, 2, 3 on the circle; connexions 1-2 (2 frames), 2-3 (1 frame), 3-3 (with itself,
// 1 frame) and 1-9, whose host 9 has no graph host.
class Scene : public testing::Test {
protected:
    void SetUp() override {
        for (ipv4 address : {1u, 2u, 3u}) {
            hosts.emplace_back(address).setName("host " + std::to_string(address));
            graphHosts.add(hosts.back());
        }
        connect(1, 2, 2);
        connect(2, 3, 1);
        connect(3, 3, 1);
        connect(1, 9, 1);
    }
    void connect(ipv4 a, ipv4 b, int frameCount) {
        auto connexion = std::make_unique<cConnexion>(a, b);
        cSession* const session = connexion->sessions.addFromFrame(frame(a, b));
        for (int more = 1; more < frameCount; ++more)
            session->append(&frame(a, b));
        connexions.append(std::move(connexion));
    }
    const cFrame& frame(ipv4 a, ipv4 b) {
        cFrame& made = frames.emplace_back();
        made.setSource(a, 1000);
        made.setDestination(b, 80);
        return made;
    }

    vastrel::test::TraceCapture quiet;
    std::deque<cHost> hosts;
    std::deque<cFrame> frames;
    cGraphHostsList graphHosts;
    cConnexionsList connexions;
};

} // namespace

TEST_F(Scene, CopiesHostsAndLinesWithTheirCounts) {
    const cCircleScene scene(graphHosts, connexions);
    ASSERT_EQ(scene.hosts().size(), std::size_t{3});
    ASSERT_EQ(scene.lines().size(), std::size_t{4});
    EXPECT_EQ(scene.name(0), "host 1");
    // Host 1: the line to 2 and the one to 9, whose end is missing but whose frames count.
    EXPECT_EQ(scene.hosts()[0].frames, 3u);
    EXPECT_EQ(scene.hosts()[0].peers, 2u);
    // Host 3: the line with itself counts its frames once and no peer.
    EXPECT_EQ(scene.hosts()[2].frames, 2u);
    EXPECT_EQ(scene.hosts()[2].peers, 1u);
    EXPECT_EQ(scene.lines()[3].a, 0u);
    EXPECT_EQ(scene.lines()[3].b, none);
    EXPECT_EQ(scene.lines()[0].frames, 2u);

    EXPECT_EQ(std::vector<std::uint32_t>(scene.linesOf(0).begin(), scene.linesOf(0).end()),
              (std::vector<std::uint32_t>{0, 3}));
    EXPECT_EQ(std::vector<std::uint32_t>(scene.linesOf(2).begin(), scene.linesOf(2).end()),
              (std::vector<std::uint32_t>{1, 2}));
    EXPECT_TRUE(scene.linesOf(none).empty());
    EXPECT_EQ(scene.indexOf(3), 2u);
    EXPECT_EQ(scene.indexOf(9), none);
    EXPECT_EQ(scene.lineBetween(2, 1), 1u);
    EXPECT_EQ(scene.lineBetween(0, 2), none);
}

// Hosts in any order, or a host list's hosts in its order, give the same scene, with the names
// the hosts had when it was made.
TEST_F(Scene, HostsOutOfAddressOrderOrFromAHostList) {
    const std::vector<const cHost*> inOrder = {&hosts[2], &hosts[0], &hosts[1]};
    const cCircleScene copied(inOrder, connexions);
    EXPECT_EQ(copied.indexOf(1), 1u);
    EXPECT_EQ(copied.indexOf(3), 0u);
    EXPECT_EQ(copied.indexOf(0), none);
    EXPECT_EQ(copied.indexOf(9), none);
    EXPECT_EQ(copied.lines()[0].a, 1u);
    EXPECT_EQ(copied.lines()[0].b, 2u);
    EXPECT_EQ(std::vector<std::uint32_t>(copied.linesOf(0).begin(), copied.linesOf(0).end()),
              (std::vector<std::uint32_t>{1, 2}));
    EXPECT_EQ(copied.hosts()[1].peers, 2u);
    EXPECT_EQ(copied.name(0), "host 3");

    cHostsList list;
    for (const ipv4 address : {3u, 1u, 2u}) {
        list.add(address);
        list.find(address)->setName("host " + std::to_string(address));
    }
    const cCircleScene listed(list, connexions);
    EXPECT_EQ(listed.indexOf(1), 0u);
    EXPECT_EQ(listed.indexOf(3), 2u);
    EXPECT_EQ(listed.indexOf(9), none);
    EXPECT_EQ(listed.lines()[0].a, 0u);
    EXPECT_EQ(listed.lines()[0].b, 1u);
    EXPECT_EQ(std::vector<std::uint32_t>(listed.linesOf(2).begin(), listed.linesOf(2).end()),
              (std::vector<std::uint32_t>{1, 2}));
    EXPECT_EQ(listed.hosts()[1].peers, 2u);
    EXPECT_EQ(listed.name(2), "host 3");

    // The names stay as they were; a renamed copy has its own, the others unchanged.
    list.find(1)->setName("first");
    EXPECT_EQ(listed.name(0), "host 1");
    cCircleScene renamed = listed;
    renamed.rename(2, "third");
    renamed.rename(0, "");
    EXPECT_EQ(renamed.name(2), "third");
    EXPECT_EQ(renamed.name(0), "");
    EXPECT_EQ(renamed.name(1), "host 2");
    EXPECT_EQ(listed.name(2), "host 3");
}

// Enough connexions for the ends to be read beside the hosts' sort: every line joins the hosts
// the list's order gives, whatever order the hosts were added in. The list is left with its last
// host out of order, ends point to no host, hosts talk with themselves or with nobody.
TEST(LargeScene, JoinsEveryLineToItsHostsInListOrder) {
    vastrel::test::TraceCapture quiet;
    std::mt19937 random(7);
    cHostsList list;
    std::vector<ipv4> known;
    for (int made = 0; made < 3000; ++made) {
        const ipv4 address = 0x0A000000u + (random() & 0xFFFFF);
        if (list.add(address))
            known.push_back(address);
    }
    std::deque<cFrame> frames;
    cConnexionsList connexions;
    for (int made = 0; made < 9000; ++made) {
        const ipv4 a = known[random() % known.size()];
        const ipv4 b = made % 97 == 0   ? a
                       : made % 89 == 0 ? 0xC0A80001u
                                        : known[random() % known.size()];
        auto connexion = std::make_unique<cConnexion>(a, b);
        if (made % 5 == 0) {
            cFrame& frame = frames.emplace_back();
            frame.setSource(a, 1000);
            frame.setDestination(b, 80);
            connexion->sessions.addFromFrame(frame);
        }
        connexions.append(std::move(connexion));
    }
    list.add(0x01000000u);
    ASSERT_FALSE(list.sorted());
    for (std::size_t index = 0; index < list.count(); ++index)
        list.get(index)->setName("h" + std::to_string(index));

    std::map<ipv4, std::uint32_t> indexOf;
    for (std::uint32_t index = 0; index < list.count(); ++index)
        indexOf[list.addressAt(index)] = index;
    const auto expectedIndex = [&indexOf](ipv4 address) {
        const auto found = indexOf.find(address);
        return found == indexOf.end() ? none : found->second;
    };
    std::vector<cCircleScene::Host> hosts(list.count());
    std::vector<std::vector<std::uint32_t>> linesOf(list.count());
    for (std::uint32_t line = 0; line < connexions.count(); ++line) {
        const cConnexion& connexion = *connexions.get(line);
        const std::uint64_t frameCount = connexion.sessions.count();
        const std::uint32_t a = expectedIndex(connexion.addressA);
        const std::uint32_t b = expectedIndex(connexion.addressB);
        // A host with itself: one line, its frames once, no peer.
        for (const std::uint32_t end : a == b ? std::vector{a} : std::vector{a, b}) {
            if (end == none)
                continue;
            hosts[end].frames += frameCount;
            hosts[end].peers += a == b ? 0 : 1;
            linesOf[end].push_back(line);
        }
    }

    // Made on this thread alone, with the worker's help, and with a worker busy elsewhere,
    // which leaves its part to this thread.
    cCircleWorker helper;
    const auto make = [&](std::string_view made) {
        if (made == "alone")
            return cCircleScene(list, connexions);
        if (made == "with help")
            return cCircleScene(list, connexions, &helper);
        std::latch busy(1);
        std::latch release(1);
        const cCircleWorker::cBeside elsewhere = helper.beside([&] {
            busy.count_down();
            release.wait();
        });
        busy.wait();
        cCircleScene scene(list, connexions, &helper);
        release.count_down();
        return scene;
    };
    for (const std::string_view made : {"alone", "with help", "with a busy helper"}) {
        SCOPED_TRACE(made);
        const cCircleScene scene = make(made);
        ASSERT_EQ(scene.lines().size(), connexions.count());
        ASSERT_EQ(scene.hosts().size(), list.count());
        for (std::uint32_t line = 0; line < connexions.count(); ++line) {
            ASSERT_EQ(scene.lines()[line].a, expectedIndex(connexions.get(line)->addressA)) << line;
            ASSERT_EQ(scene.lines()[line].b, expectedIndex(connexions.get(line)->addressB)) << line;
            ASSERT_EQ(scene.lines()[line].frames, connexions.get(line)->sessions.count()) << line;
        }
        for (std::uint32_t host = 0; host < list.count(); ++host) {
            ASSERT_EQ(scene.hosts()[host].address, list.addressAt(host));
            ASSERT_EQ(scene.hosts()[host].frames, hosts[host].frames) << host;
            ASSERT_EQ(scene.hosts()[host].peers, hosts[host].peers) << host;
            ASSERT_EQ(
                std::vector<std::uint32_t>(scene.linesOf(host).begin(), scene.linesOf(host).end()),
                linesOf[host])
                << host;
            ASSERT_EQ(scene.indexOf(list.addressAt(host)), host);
            ASSERT_EQ(scene.name(host), "h" + std::to_string(host));
        }
        EXPECT_EQ(scene.indexOf(0xC0A80001u), none);
    }

    // The same hosts in another order give the same lines between the same addresses.
    std::vector<const cHost*> shuffled;
    for (std::size_t index = 0; index < list.count(); ++index)
        shuffled.push_back(list.get(index));
    std::shuffle(shuffled.begin(), shuffled.end(), random);
    const cCircleScene copied(shuffled, connexions, &helper);
    for (std::uint32_t line = 0; line < connexions.count(); ++line) {
        const cCircleScene::Line& got = copied.lines()[line];
        ASSERT_NE(got.a, none);
        ASSERT_EQ(shuffled[got.a]->address(), connexions.get(line)->addressA);
        ASSERT_EQ(got.b == none ? 0xC0A80001u : shuffled[got.b]->address(),
                  connexions.get(line)->addressB);
    }
}

// Keys sorted by their upper half keep the order of equal ones, whichever bytes differ.
TEST(SortByUpperHalf, SortsStably) {
    std::mt19937_64 random(3);
    for (const std::uint64_t spread : {0x1ull, 0xFFull, 0xFFFFFFFFull, 0xFF00FF00ull}) {
        std::vector<std::uint64_t> keys(5000);
        for (std::uint32_t index = 0; index < keys.size(); ++index)
            keys[index] = (random() & spread) << 32 | index;
        std::vector<std::uint64_t> expected = keys;
        std::stable_sort(expected.begin(), expected.end(),
                         [](std::uint64_t x, std::uint64_t y) { return x >> 32 < y >> 32; });
        sortByUpperHalf(keys);
        EXPECT_EQ(keys, expected) << spread;
    }
    std::vector<std::uint64_t> empty;
    sortByUpperHalf(empty);
    EXPECT_TRUE(empty.empty());
}

TEST_F(Scene, TheNearestLineUnderThePointAlongItsSegment) {
    const cCircleScene scene(graphHosts, connexions);
    // 1 at (0, 0), 2 at (100, 0), 3 at (100, 100).
    const std::vector<cHostPlace> places = {
        {0, 0, 20, 20, true}, {100, 0, 20, 20, true}, {100, 100, 20, 20, true}};
    EXPECT_EQ(lineNear(scene, places, {50, 3}, 5), 0u);
    EXPECT_EQ(lineNear(scene, places, {50, 6}, 5), none);
    EXPECT_EQ(lineNear(scene, places, {97, 50}, 5), 1u);
    // Nearer to 2-3 than to 1-2.
    EXPECT_EQ(lineNear(scene, places, {98, 4}, 5), 1u);
    // Beyond the end of a segment is out of reach, unlike the line through it.
    EXPECT_EQ(lineNear(scene, places, {150, 0}, 5), none);
    // A missing host takes its lines with it.
    const std::vector<cHostPlace> withoutTwo = {
        {0, 0, 20, 20, true}, {100, 0, 20, 20, false}, {100, 100, 20, 20, true}};
    EXPECT_EQ(lineNear(scene, withoutTwo, {50, 3}, 5), none);
}

TEST(CircleView, ZoomKeepsThePointUnderThePointerAndStaysInBounds) {
    cCircleView view;
    EXPECT_TRUE(view.whole());
    EXPECT_EQ(view.toSurface(cPoint{123, -7}), (cPoint{123, -7}));

    view.zoomAt({200, 100}, 2, 800, 600);
    EXPECT_EQ(view.scale(), 2);
    EXPECT_EQ(view.toSurface(cPoint{200, 100}), (cPoint{200, 100}));
    EXPECT_EQ(view.toPlane(cPoint{200, 100}), (cPoint{200, 100}));
    EXPECT_EQ(view.toSurface(cPoint{300, 150}), (cPoint{400, 200}));

    // Never beyond the zoomed control: at the top-left corner, panning further does nothing.
    view.pan(1000, 1000, 800, 600);
    EXPECT_EQ(view.toSurface(cPoint{0, 0}), (cPoint{0, 0}));
    view.pan(-5000, -5000, 800, 600);
    EXPECT_EQ(view.toSurface(cPoint{800, 600}), (cPoint{800, 600}));

    // No zooming out beyond the whole ellipse, nor in beyond the limit.
    view.zoomAt({0, 0}, 0.01, 800, 600);
    EXPECT_TRUE(view.whole());
    view.zoomAt({0, 0}, 1e9, 800, 600);
    EXPECT_EQ(view.scale(), cCircleView::maxScale);
    view.reset();
    EXPECT_TRUE(view.whole());
}

// Labels go first to the selected host, the hosts marked with it and its peers, then by peers;
// hosts the filter leaves out have no label and leave their room to the others.
TEST_F(Scene, LabelsOfTheSelectionFirstAndNoneForHostsFilteredOut) {
    const cCircleScene scene(graphHosts, connexions);
    EXPECT_EQ(labelRank(scene, nullptr), (std::vector<std::uint32_t>{0, 1, 2}));
    const std::vector<bool> secondLeftOut = {false, true, false};
    EXPECT_EQ(labelRank(scene, &secondLeftOut), (std::vector<std::uint32_t>{0, 2}));

    const std::vector<bool> firstMarked = {true, false, false};
    const std::vector<bool> thirdLeftOut = {false, false, true};
    // Host 2 selected: itself, host 1 marked, then its peer host 1; host 3 is filtered out.
    EXPECT_EQ(leadingLabels(scene, 1, &firstMarked, &thirdLeftOut),
              (std::vector<std::uint32_t>{1, 0, 0}));
    // A selected host keeps its label even when filtered out.
    EXPECT_EQ(leadingLabels(scene, 2, nullptr, &thirdLeftOut), (std::vector<std::uint32_t>{2, 1}));
    EXPECT_EQ(leadingLabels(scene, none, &firstMarked, nullptr), (std::vector<std::uint32_t>{0}));
}

// Hosts keep their size while they fit side by side along the ellipse, and shrink down to a
// dot where they would overlap; zooming in gives them room again.
TEST(HostDiameter, ShrinksWhereHostsWouldOverlap) {
    struct Case {
        const char* name;
        std::size_t hosts;
        int width;
        int height;
        double scale;
        int diameter;
    };
    const Case cases[] = {
        {"no host", 0, 300, 200, 1, 20},
        {"four hosts", 4, 300, 200, 1, 20},
        {"100 hosts", 100, 1000, 700, 1, 19},
        {"500 hosts", 500, 1000, 700, 1, 3},
        {"300 hosts", 300, 1000, 700, 1, 6},
        {"500 hosts zoomed four times", 500, 1000, 700, 4, 15},
        {"100,000 hosts", 100000, 1920, 1200, 1, smallestHost},
        {"a control too small for an ellipse", 10, 60, 60, 1, smallestHost},
    };
    for (const Case& c : cases)
        EXPECT_EQ(hostDiameter(c.hosts, c.width, c.height, c.scale), c.diameter) << c.name;
}

namespace {

// Hosts 10.1.2.1 to .3, 10.1.3.7 and 10.2.0.1; connexions .1-.2 (2 frames, inside their
// block), .1-10.1.3.7 (1 frame), .2-10.1.3.7 (3 frames) and .3-10.2.0.1 (1 frame).
class Groups : public Scene {
protected:
    void SetUp() override {
        for (const char* address : {"10.1.2.1", "10.1.2.2", "10.1.2.3", "10.1.3.7", "10.2.0.1"})
            hosts.emplace_back(ip(address)).setName(std::string("h") + address);
        for (const cHost& host : hosts)
            pointers.push_back(&host);
        connect(ip("10.1.2.1"), ip("10.1.2.2"), 2);
        connect(ip("10.1.2.1"), ip("10.1.3.7"), 1);
        connect(ip("10.1.2.2"), ip("10.1.3.7"), 3);
        connect(ip("10.1.2.3"), ip("10.2.0.1"), 1);
    }
    static ipv4 ip(const char* text) { return textToAddress(text); }
    cCircleScene grouped(int prefix, std::vector<ipv4> opened = {}) {
        const cCircleScene byHost(std::span<const cHost* const>(pointers), connexions);
        return cCircleScene::grouped(byHost, {prefix, std::move(opened)});
    }

    std::vector<const cHost*> pointers;
};

// Each node as "name: members; frames, peers" and each line as "a-b frames/connexions from
// first".
std::vector<std::string> describe(const cCircleScene& scene) {
    std::vector<std::string> found;
    for (std::uint32_t node = 0; node < scene.hosts().size(); ++node)
        found.push_back(std::string(scene.name(node)) + ": " +
                        std::to_string(scene.members(node).size()) + "; " +
                        std::to_string(scene.hosts()[node].frames) + ", " +
                        std::to_string(scene.hosts()[node].peers));
    for (std::uint32_t line = 0; line < scene.lines().size(); ++line)
        found.push_back(std::to_string(scene.lines()[line].a) + "-" +
                        std::to_string(scene.lines()[line].b) + " " +
                        std::to_string(scene.lines()[line].frames) + "/" +
                        std::to_string(scene.connexionCount(line)) + " from " +
                        std::to_string(scene.connexionOf(line)));
    return found;
}

} // namespace

TEST_F(Groups, BlocksBecomeNodesWhoseLinesAddUp) {
    const std::vector<std::pair<cCircleScene, std::vector<std::string>>> cases = {
        {grouped(24),
         {"10.1.2.0/24 (7 trames): 3; 7, 2", "h10.1.3.7: 0; 4, 1", "h10.2.0.1: 0; 1, 1",
          "0-0 2/1 from 0", "0-1 4/2 from 1", "0-2 1/1 from 3"}},
        {grouped(16),
         {"10.1.0.0/16 (7 trames): 4; 7, 1", "h10.2.0.1: 0; 1, 1", "0-0 6/3 from 0",
          "0-1 1/1 from 3"}},
        // An opened block shows its hosts; nothing grouped is the scene by host.
        {grouped(24, {ip("10.1.2.0")}),
         {"h10.1.2.1: 0; 3, 2", "h10.1.2.2: 0; 5, 2", "h10.1.2.3: 0; 1, 1", "h10.1.3.7: 0; 4, 2",
          "h10.2.0.1: 0; 1, 1", "0-1 2/1 from 0", "0-3 1/1 from 1", "1-3 3/1 from 2",
          "2-4 1/1 from 3"}},
        {grouped(0),
         {"h10.1.2.1: 0; 3, 2", "h10.1.2.2: 0; 5, 2", "h10.1.2.3: 0; 1, 1", "h10.1.3.7: 0; 4, 2",
          "h10.2.0.1: 0; 1, 1", "0-1 2/1 from 0", "0-3 1/1 from 1", "1-3 3/1 from 2",
          "2-4 1/1 from 3"}},
    };
    for (const auto& [scene, expected] : cases)
        EXPECT_EQ(describe(scene), expected);
}

TEST_F(Groups, AGroupStandsForItsHostsAndItsBlock) {
    const cCircleScene scene = grouped(24);
    for (const char* address : {"10.1.2.0", "10.1.2.1", "10.1.2.3"})
        EXPECT_EQ(scene.indexOf(ip(address)), 0u) << address;
    EXPECT_EQ(scene.indexOf(ip("10.1.3.7")), 1u);
    EXPECT_EQ(scene.indexOf(ip("10.1.3.0")), none);
    EXPECT_EQ(std::vector<ipv4>(scene.members(0).begin(), scene.members(0).end()),
              (std::vector<ipv4>{ip("10.1.2.1"), ip("10.1.2.2"), ip("10.1.2.3")}));
    EXPECT_TRUE(scene.isGroup(0));
    EXPECT_FALSE(scene.isGroup(1));
    EXPECT_FALSE(scene.isGroup(7));
    // A renamed host keeps its name in a group's scene.
    cCircleScene byHost(std::span<const cHost* const>(pointers), connexions);
    byHost.rename(3, "web");
    EXPECT_EQ(cCircleScene::grouped(byHost, {24, {}}).name(1), "web");
}
