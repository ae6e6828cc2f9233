/*
 * Tests the captured frame and the list that owns such frames. Payload sizes are checked on raw
 * packets built in memory and passed through parsePacket, while the list tests use small
 * hand-filled frames told apart by their numbers. Summaries and their times belong to the list and
 * are set by index after a frame has been appended. Removing a host destroys its frames and writes
 * one trace line for each, whereas listing a host's frames only hands out pointers into the list.
 */
#include "model/uFrames.h"
#include "model/uHost.h"
#include "model/uPacket.h"
#include "support/PcapWriter.h"
#include "support/TraceCapture.h"

#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace vastrel {
namespace {

using test::ip;

// Sets just the number, the addresses and two fixed ports. Everything else keeps its default, so
// these frames have no payload and serve only the list tests.
cFrame makeFrame(std::int32_t number, const char* src, const char* dst) {
    cFrame frame;
    frame.number = number;
    frame.setSource(ip(src), 1000);
    frame.setDestination(ip(dst), 80);
    return frame;
}

// Appends the frame, with its summary when there is one.
void append(cFramesList& list, std::int32_t number, const char* src, const char* dst,
            std::string_view summary = {}) {
    // The order matters: setSummary takes an index, and count() - 1 is the new frame only once it
    // has been appended. An empty summary means that setSummary isn't called at all.
    list.append(makeFrame(number, src, dst));
    if (!summary.empty())
        list.setSummary(list.count() - 1, summary, 0);
}

std::vector<std::int32_t> numbers(const cFramesList& list) {
    std::vector<std::int32_t> result;
    for (std::size_t i = 0; i < list.count(); ++i)
        result.push_back(list.get(i)->number);
    return result;
}

std::vector<std::int32_t> numbers(const cFrameRefs& frames) {
    std::vector<std::int32_t> result;
    for (const cFrame* frame : frames)
        result.push_back(frame->number);
    return result;
}

// A TCP segment whose header carries `optionBytes` bytes of options (a multiple of 4).
test::Bytes tcpWithOptions(std::size_t optionBytes, std::size_t dataBytes,
                           const test::Bytes& ipOptions = {}) {
    // A fixed 20-byte TCP header from port 1024 to port 80. The thirteenth byte holds the header
    // length in 4-byte words in its upper half: with 12 bytes of options (20 + 12) / 4 is 8,
    // stored as 0x80. Those four bits end at 15 words, so `optionBytes` may be at most 40.
    test::Bytes segment = {0x04,
                           0x00,
                           0x00,
                           0x50,
                           0,
                           0,
                           0,
                           1,
                           0,
                           0,
                           0,
                           2,
                           static_cast<std::uint8_t>((20 + optionBytes) / 4 << 4),
                           0x10,
                           0xFF,
                           0xFF,
                           0,
                           0,
                           0,
                           0};
    for (std::size_t i = 0; i < optionBytes; ++i)
        segment.push_back(i % 10 == 0 ? 1 : 8); // no-ops and time stamp bytes
    segment.insert(segment.end(), dataBytes, 'd');
    return test::ipv4Packet(ip("10.0.0.1"), ip("10.0.0.2"), 6, segment, {}, ipOptions);
}

test::Bytes withTotalLength(test::Bytes packet, std::uint16_t totalLength) {
    // The total length sits 2 bytes into the IPv4 header, behind 14 bytes of Ethernet header, high
    // byte first. Only the field changes; the packet keeps its real size, so the two can disagree.
    packet[16] = static_cast<std::uint8_t>(totalLength >> 8);
    packet[17] = static_cast<std::uint8_t>(totalLength);
    return packet;
}

// The grid's "Taille": the data behind the real headers, never below 0.
TEST(cFrame, PayloadSizeCountsTheDataBehindTheRealHeaders) {
    // Eight bytes of options make the IPv4 header 28 bytes long, so code that assumes 20 would be
    // off by 8.
    const test::Bytes routerAlert = {0x94, 0x04, 0x00, 0x00, 0x01, 0x01, 0x01, 0x00};
    test::Bytes notCaptured = test::tcpPacket(ip("10.0.0.1"), 1, ip("10.0.0.2"), 2, 1460);
    // Ethernet and IPv4 take 34 of the 40 bytes, which leaves 6 bytes of the TCP header and cuts
    // off its length field. The expected 1460 then has to come from the IPv4 total length, less 20
    // bytes for each header.
    notCaptured.resize(40);
    struct Case {
        const char* name;
        test::Bytes packet;
        int expected;
    };
    // The last three rows would go negative without a floor: a total length of 30 minus two
    // headers of 20 is -10, for UDP 20 - 20 - 8 is -8, and for ICMP 10 - 20 is -10. For ICMP only
    // the IPv4 header is taken off, so all 64 bytes behind it count.
    const Case cases[] = {
        {"TCP without options", test::tcpPacket(ip("10.0.0.1"), 1, ip("10.0.0.2"), 2, 100), 100},
        {"TCP pure ACK with time stamps", tcpWithOptions(12, 0), 0},
        {"TCP with time stamps and data", tcpWithOptions(12, 100), 100},
        {"SYN with 20 bytes of options", tcpWithOptions(20, 0), 0},
        {"TCP behind IPv4 options", tcpWithOptions(0, 10, routerAlert), 10},
        {"TCP with options behind IPv4 options", tcpWithOptions(12, 10, routerAlert), 10},
        {"UDP with data", test::udpPacket(ip("10.0.0.1"), 53, ip("10.0.0.2"), 53, 4), 4},
        {"UDP without data", test::udpPacket(ip("10.0.0.1"), 53, ip("10.0.0.2"), 53, 0), 0},
        {"ICMP echo", test::ipv4Packet(ip("10.0.0.1"), ip("10.0.0.2"), 1, test::Bytes(64, 0)), 64},
        {"TCP header not captured", notCaptured, 1460},
        {"total length 0 (offloaded): the length on the wire",
         withTotalLength(test::tcpPacket(ip("10.0.0.1"), 1, ip("10.0.0.2"), 2, 3000), 0), 3000},
        {"TCP shorter than its headers",
         withTotalLength(test::tcpPacket(ip("10.0.0.1"), 1, ip("10.0.0.2"), 2, 0), 30), 0},
        {"UDP shorter than its headers",
         withTotalLength(test::udpPacket(ip("10.0.0.1"), 53, ip("10.0.0.2"), 53, 0), 20), 0},
        {"ICMP shorter than the IPv4 header",
         withTotalLength(test::ipv4Packet(ip("10.0.0.1"), ip("10.0.0.2"), 1, {}), 10), 0},
    };
    cFramesList frames;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cFrame* const frame = parsePacket(c.packet, frames);
        ASSERT_NE(frame, nullptr);
        // Has to be set before the size is asked for, because the row with total length 0 is
        // measured by it: 3054 bytes on the wire less 54 bytes of headers gives 3000.
        frame->packetHeader.wireLength = static_cast<std::uint32_t>(c.packet.size());
        EXPECT_EQ(frame->payloadSize(), c.expected);
    }
}

TEST(cFrame, StartsEmpty) {
    const cFrame frame;
    EXPECT_EQ(frame.number, 0);
    EXPECT_EQ(frame.srcAddress(), 0u);
    EXPECT_EQ(frame.dstAddress(), 0u);
    EXPECT_EQ(frame.srcPort(), 0);
    EXPECT_EQ(frame.dstPort(), 0);
    EXPECT_EQ(frame.payload, nullptr);
    EXPECT_EQ(frame.time(), 0.0);
    EXPECT_TRUE(frame.summary().empty());
}

TEST(cFramesList, SummariesStayWithTheListThatWasGivenThem) {
    auto first = std::make_unique<cFramesList>();
    append(*first, 1, "10.0.0.1", "10.0.0.2", "one");
    // A second call for the same index replaces both the text and the time.
    first->setSummary(0, "one again", 500);
    EXPECT_EQ(first->get(0)->summary(), "one again");
    EXPECT_EQ(first->get(0)->time(), 500);
    // A copy taken into another list outlives the first list's storage.
    cFramesList second;
    second.append(cFrame(*first->get(0)));
    // The first list is destroyed before the copy is read, so a copy that still pointed at its
    // summary would be caught using freed storage. The copy therefore starts with no text and time
    // 0.
    first.reset();
    EXPECT_TRUE(second.get(0)->summary().empty());
    EXPECT_EQ(second.get(0)->time(), 0);
}

// Frames 2 to 4 in a row involve 10.0.0.2 (4 sent to itself), 6 has no summary.
class cFramesListTest : public ::testing::Test {
protected:
    // Runs before each test of the fixture, so removals in one test don't reach the next. Frame n
    // stands at index n - 1 until something is removed.
    void SetUp() override {
        append(list, 1, "10.0.0.1", "10.0.0.3", "one");
        append(list, 2, "10.0.0.2", "10.0.0.3", "two");
        append(list, 3, "10.0.0.3", "10.0.0.2", "three");
        append(list, 4, "10.0.0.2", "10.0.0.2", "four");
        append(list, 5, "10.0.0.1", "10.0.0.3", "five");
        append(list, 6, "10.0.0.1", "10.0.0.2");
        append(list, 7, "10.0.0.3", "10.0.0.1", "seven");
    }

    cFramesList list;
};

TEST_F(cFramesListTest, RemoveByHostRemovesEveryFrameOfTheAddressInOrder) {
    const cFrame* const five = list.get(4);
    test::TraceCapture trace;

    list.removeByHost(ip("10.0.0.2"));

    // Each line is the number, two blanks and the summary, so frame 6 ends in blanks. Frame 4
    // matches as source and as destination but is removed and written once.
    EXPECT_EQ(trace.lines(), (std::vector<std::string>{"delete 2  two", "delete 3  three",
                                                       "delete 4  four", "delete 6  "}));
    EXPECT_EQ(numbers(list), (std::vector<std::int32_t>{1, 5, 7}));
    EXPECT_EQ(list.get(1), five); // survivors are moved, not copied
}

TEST_F(cFramesListTest, RemoveByHostWithoutFramesChangesNothing) {
    test::TraceCapture trace;
    list.removeByHost(ip("10.0.0.9"));
    EXPECT_TRUE(trace.lines().empty());
    EXPECT_EQ(list.count(), 7u);
}

TEST_F(cFramesListTest, RemoveByHostCanEmptyTheList) {
    test::TraceCapture trace;
    // This removes frames 1, 2, 3, 5 and 7; the next call finds only frame 6. Together they make
    // the six lines, and frame 4 remains for the last call.
    list.removeByHost(ip("10.0.0.3"));
    list.removeByHost(ip("10.0.0.1"));
    EXPECT_EQ(trace.lines().size(), 6u);
    EXPECT_EQ(numbers(list), (std::vector<std::int32_t>{4}));
    list.removeByHost(ip("10.0.0.2"));
    EXPECT_EQ(list.count(), 0u);
}

TEST(cFramesList, RemoveByHostWritesNegativeAndLargeNumbers) {
    cFramesList list;
    // Written as a subtraction because 2147483648 doesn't fit a 32-bit int, so the lowest value
    // can't be spelled as a plain negated int literal.
    append(list, -2147483647 - 1, "10.0.0.1", "10.0.0.2", "s");
    append(list, 2147483647, "10.0.0.2", "10.0.0.1", "t");
    test::TraceCapture trace;
    list.removeByHost(ip("10.0.0.1"));
    EXPECT_EQ(trace.lines(),
              (std::vector<std::string>{"delete -2147483648  s", "delete 2147483647  t"}));
}

TEST_F(cFramesListTest, FramesOfHostListsSentAndReceivedOnceWithoutOwningThem) {
    {
        // The inner block ends the result before the list is checked again: all seven frames must
        // still be there. The pointers are good only as long as the list keeps those frames.
        const cFrameRefs frames = list.framesOfHost(cHost(ip("10.0.0.2")));
        EXPECT_EQ(numbers(frames), (std::vector<std::int32_t>{2, 3, 4, 6}));
        EXPECT_EQ(frames.front(), list.get(1));
    }
    EXPECT_EQ(numbers(list), (std::vector<std::int32_t>{1, 2, 3, 4, 5, 6, 7}));
    EXPECT_TRUE(list.framesOfHost(cHost(ip("10.0.0.9"))).empty());
}

} // namespace
} // namespace vastrel
