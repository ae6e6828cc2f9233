/*
 * Checks which session a list answers with for a frame or a pair of endpoints: the two addresses
 * and the two ports must each equal the session's as an unordered pair. Sessions go in through
 * addFromFrame, and lookups then compare the returned pointer with the one addFromFrame gave.
 * Sessions point at the frames they were made from, so a test that adds frames declares its frame
 * store before the list and the store is destroyed after it. Several tests repeat their checks
 * with filler sessions, because a small list and a large one must give the same answers although
 * they search differently.
 */
#include "model/uSessions.h"
#include "model/uTrace.h"
#include "support/TraceCapture.h"

#include <deque>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace vastrel;

namespace {

constexpr ipv4 A = 0x0A000001; // 10.0.0.1
constexpr ipv4 B = 0x0A000002;
constexpr ipv4 C = 0x0A000003;
constexpr ipv4 D = 0xC0A80001; // 192.168.0.1, only in filler sessions

// Fills in just the four header fields that the lookups compare; a test that needs a protocol or a
// frame number sets it afterwards.
cFrame makeFrame(ipv4 src, std::uint16_t srcPort, ipv4 dst, std::uint16_t dstPort) {
    cFrame frame;
    frame.headers.ipSource = src;
    frame.headers.ipDestination = dst;
    frame.headers.transportSrcPort = srcPort;
    frame.headers.transportDstPort = dstPort;
    return frame;
}

// Frames stay put while the test runs, as the capture's frame list keeps them.
struct Frames {
    // Adding at the end of a deque leaves the existing elements where they are, so the references
    // add returns and the frame pointers held by sessions stay valid. A vector could move its
    // elements as it grows.
    std::deque<cFrame> frames;
    cFrame& add(ipv4 src, std::uint16_t srcPort, ipv4 dst, std::uint16_t dstPort) {
        return frames.emplace_back(makeFrame(src, srcPort, dst, dstPort));
    }
};

// Sessions of other keys around the one under test; past eight sessions the list answers from
// its hash index, so each case runs both ways.
void addFillers(cSessionsList& sessions, Frames& frames, int count, std::uint16_t firstPort) {
    // Each filler gets its own port, so no two share a key: a count of 10 from port 3000 gives
    // D:3000 to D:3009, all talking to A:80.
    for (int i = 0; i < count; ++i)
        sessions.addFromFrame(frames.add(D, static_cast<std::uint16_t>(firstPort + i), A, 80));
}

} // namespace

// Keeps the destruction lines of the lists out of the test output.
class SessionsList : public testing::Test {
    test::TraceCapture m_quiet;
};

TEST_F(SessionsList, AddressPairAndPortPairAreEachUnordered) {
    // The last two cases repeat one value on both sides. Each single address or port of theirs
    // also occurs in the session, so a test that merely looked for each value among the session's
    // would accept them wrongly.
    const struct {
        const char* label;
        cFrame frame;
        bool found;
    } cases[] = {
        {"same direction", makeFrame(A, 1000, B, 2000), true},
        {"reversed", makeFrame(B, 2000, A, 1000), true},
        {"addresses kept, ports swapped", makeFrame(A, 2000, B, 1000), true},
        {"addresses swapped, ports kept", makeFrame(B, 1000, A, 2000), true},
        {"other port", makeFrame(A, 1000, B, 2001), false},
        {"other address", makeFrame(A, 1000, C, 2000), false},
        {"one address twice", makeFrame(A, 1000, A, 2000), false},
        {"one port twice", makeFrame(A, 1000, B, 1000), false},
    };
    for (const int fillers : {0, 20}) {
        Frames frames;
        cSessionsList sessions;
        // With 20 fillers, ten go in before the session under test and ten after it, so it is
        // neither the first nor the last entry.
        addFillers(sessions, frames, fillers / 2, 3000);
        cSession* const created = sessions.addFromFrame(frames.add(A, 1000, B, 2000));
        addFillers(sessions, frames, fillers / 2, 4000);
        for (const auto& c : cases)
            EXPECT_EQ(sessions.findForFrame(c.frame), c.found ? created : nullptr)
                << c.label << ", " << fillers << " other sessions";
    }
}

TEST_F(SessionsList, AddFromFrameTakesTheFrameEndpointsFromTheHeaders) {
    Frames frames;
    cSessionsList sessions;
    cFrame& frame = frames.add(A, 1000, B, 2000);
    // The first frame fixes which side is A: its source becomes addressA and portA, its
    // destination addressB and portB. Later lookups ignore this direction.
    cSession* const session = sessions.addFromFrame(frame);
    EXPECT_EQ(session->addressA, A);
    EXPECT_EQ(session->portA, 1000);
    EXPECT_EQ(session->addressB, B);
    EXPECT_EQ(session->portB, 2000);
    ASSERT_EQ(session->count(), 1u);
    EXPECT_EQ(session->get(0), &frame);
    EXPECT_EQ(sessions.count(), 1u);
    EXPECT_EQ(sessions.get(0), session);
}

TEST_F(SessionsList, ProtocolIsNoPartOfTheKey) {
    Frames frames;
    cSessionsList sessions;
    // The two frames carry the same endpoints in opposite directions and differ otherwise only in
    // the protocol number, so one session has to answer for both.
    cFrame& tcp = frames.add(A, 53, B, 5353);
    tcp.headers.ipProtocol = 6;
    cFrame& udp = frames.add(B, 5353, A, 53);
    udp.headers.ipProtocol = 17;
    cSession* const session = sessions.addFromFrame(tcp);
    EXPECT_EQ(sessions.findForFrame(udp), session);
}

TEST_F(SessionsList, EqualPortsMatchInEitherDirection) {
    Frames frames;
    cSessionsList sessions;
    cSession* const session = sessions.addFromFrame(frames.add(A, 53, B, 53));
    EXPECT_EQ(sessions.findForFrame(makeFrame(A, 53, B, 53)), session);
    EXPECT_EQ(sessions.findForFrame(makeFrame(B, 53, A, 53)), session);
    // One port equals 53 and the other does not. The session's two equal ports must not both be
    // matched by the frame's single 53.
    EXPECT_EQ(sessions.findForFrame(makeFrame(A, 53, B, 54)), nullptr);
    EXPECT_EQ(sessions.findForFrame(makeFrame(B, 54, A, 53)), nullptr);
}

TEST_F(SessionsList, FindByEndpointsAppliesTheSameTests) {
    for (const int fillers : {0, 20}) {
        Frames frames;
        cSessionsList sessions;
        addFillers(sessions, frames, fillers, 3000);
        cSession* const session = sessions.addFromFrame(frames.add(A, 1000, B, 2000));
        EXPECT_EQ(sessions.findByEndpoints({A, 1000}, {B, 2000}), session);
        EXPECT_EQ(sessions.findByEndpoints({B, 2000}, {A, 1000}), session);
        // The ports have changed sides while the addresses stayed, which still gives the same two
        // unordered pairs.
        EXPECT_EQ(sessions.findByEndpoints({A, 2000}, {B, 1000}), session);
        EXPECT_EQ(sessions.findByEndpoints({A, 1000}, {B, 2001}), nullptr);
        EXPECT_EQ(sessions.findByEndpoints({C, 1000}, {B, 2000}), nullptr);
    }
}

TEST_F(SessionsList, EmptyListFindsNothing) {
    cSessionsList sessions;
    EXPECT_EQ(sessions.findForFrame(makeFrame(A, 1, B, 2)), nullptr);
    EXPECT_EQ(sessions.findByEndpoints({A, 1}, {B, 2}), nullptr);
    EXPECT_EQ(sessions.findByEndpoints({}, {}), nullptr);
}

TEST_F(SessionsList, DestroyLeavesTheFramesAliveAndItsLineComesFromItsEnder) {
    Frames frames;
    test::TraceCapture trace;
    {
        cSessionsList sessions;
        for (std::uint16_t port = 1; port <= 3; ++port) {
            cFrame& frame = frames.add(A, port, B, 80);
            frame.number = port;
            sessions.addFromFrame(frame);
        }
        // A fourth frame, in the reply direction, joins the first session, so the list is
        // destroyed while one session holds two frames and the others one each.
        sessions.get(0)->append(&frames.add(B, 80, A, 1));
    }
    // Destroying the list writes nothing itself; the line comes from traceDestruction, which the
    // code that ends the list calls separately.
    EXPECT_TRUE(trace.lines().empty());
    ASSERT_EQ(frames.frames.size(), 4u);
    EXPECT_EQ(frames.frames[2].number, 3);

    {
        // The gathered line reaches the capture when this object goes out of scope, so the block
        // has to close before the lines are compared.
        cTraceLines lines;
        cSessionsList::traceDestruction(lines);
    }
    EXPECT_EQ(trace.lines(), (std::vector<std::string>{"destroy session from sessionsList"}));
}

// A port scan makes one session per probed port: the hash index must give every frame its
// own session, as the walk would.
TEST_F(SessionsList, PortScanFindsEachSessionThroughTheIndex) {
    Frames frames;
    cSessionsList sessions;
    for (std::uint16_t port = 1; port <= 1000; ++port) {
        cFrame& probe = frames.add(A, 40000, B, port);
        // The lookup comes before the add: with 40000 and the address pair shared by all probes,
        // only the other port tells this frame from the sessions already there.
        ASSERT_EQ(sessions.findForFrame(probe), nullptr) << port;
        sessions.addFromFrame(probe);
    }
    ASSERT_EQ(sessions.count(), 1000u);
    for (std::uint16_t port = 1; port <= 1000; ++port) {
        // Sessions keep the order in which they were added, so the session for port 1 is at
        // position 0 and the one for port 1000 at position 999.
        const cSession* const own = sessions.get(port - 1u);
        EXPECT_EQ(own->get(0), &frames.frames[port - 1u]);
        EXPECT_EQ(sessions.findForFrame(makeFrame(B, port, A, 40000)), own) << port;
        EXPECT_EQ(sessions.findByEndpoints({A, port}, {B, 40000}), own) << port;
    }
    EXPECT_EQ(sessions.findForFrame(makeFrame(A, 40000, B, 1001)), nullptr);
}

TEST_F(SessionsList, TwoSessionsWithOneKeyAnswerWithTheFirst) {
    for (const int fillers : {0, 20}) {
        Frames frames;
        cSessionsList sessions;
        cSession* const first = sessions.addFromFrame(frames.add(A, 1, B, 2));
        addFillers(sessions, frames, fillers, 3000);
        // Reversed endpoints give the same key again. The later session must not replace the
        // earlier one in the answers, whichever way the list searches.
        sessions.addFromFrame(frames.add(B, 2, A, 1));
        EXPECT_EQ(sessions.findForFrame(makeFrame(A, 1, B, 2)), first) << fillers;
    }
}

TEST_F(SessionsList, RemoveByAddressKeepsTheRestInOrderAndWritesNothing) {
    // The counts put the removals on both sides of the threshold. With 6 fillers the list goes
    // from 10 sessions to 8 when C is removed and to 1 when A is removed; with none it goes from 4
    // to 2 to 1.
    for (const int fillers : {0, 6, 20}) {
        Frames frames;
        cSessionsList sessions;
        sessions.addFromFrame(frames.add(A, 1, B, 2));
        cSession* const kept = sessions.addFromFrame(frames.add(B, 3, D, 4));
        sessions.addFromFrame(frames.add(C, 5, B, 6));
        addFillers(sessions, frames, fillers, 3000);
        // Both ends are C here, so one session matches the removed address twice and must still go
        // just once.
        sessions.addFromFrame(frames.add(C, 7, C, 8));

        test::TraceCapture trace;
        sessions.removeByAddress(C);
        EXPECT_TRUE(trace.lines().empty());
        sessions.removeByAddress(A); // the fillers hold A too
        EXPECT_TRUE(trace.lines().empty());

        ASSERT_EQ(sessions.count(), 1u) << fillers;
        EXPECT_EQ(sessions.get(0), kept);
        // The survivor moved from position 1 to position 0, and a lookup has to follow it there.
        EXPECT_EQ(sessions.findByEndpoints({D, 4}, {B, 3}), kept);
        EXPECT_EQ(sessions.findForFrame(makeFrame(A, 1, B, 2)), nullptr);
        EXPECT_EQ(sessions.findForFrame(makeFrame(C, 5, B, 6)), nullptr);
        EXPECT_EQ(sessions.findForFrame(makeFrame(D, 3000, A, 80)), nullptr);
    }
}

TEST_F(SessionsList, RemoveByAddressKeepsTheIndexRightAboveTheThreshold) {
    Frames frames;
    cSessionsList sessions;
    // Every third port belongs to C, which makes 10 sessions to remove and 20 to keep, enough to
    // stay above eight throughout.
    for (std::uint16_t port = 1; port <= 30; ++port)
        sessions.addFromFrame(frames.add(port % 3 ? A : C, port, B, 80));
    sessions.removeByAddress(C);
    ASSERT_EQ(sessions.count(), 20u);
    for (std::uint16_t port = 1; port <= 30; ++port) {
        const cSession* const found =
            sessions.findForFrame(makeFrame(B, 80, port % 3 ? A : C, port));
        if (port % 3 == 0) {
            EXPECT_EQ(found, nullptr) << port;
            continue;
        }
        ASSERT_NE(found, nullptr) << port;
        // A non-null answer is not enough: after the removal the session for port 4 has moved from
        // position 3 to position 2, and an outdated index could answer with a neighbour.
        EXPECT_EQ(found->portA, port);
    }
    // Sessions added after the removal are indexed too.
    cSession* const added = sessions.addFromFrame(frames.add(C, 3, B, 80));
    // This key belonged to a session that was just removed; the lookup must give the new one.
    EXPECT_EQ(sessions.findForFrame(makeFrame(B, 80, C, 3)), added);
}
