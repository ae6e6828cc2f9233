#include "model/uFrames.h"
#include "model/uHost.h"
#include "support/PcapWriter.h"
#include "support/TraceCapture.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace vastrel {
namespace {

using test::ip;

cFrame makeFrame(std::int32_t number, const char* src, const char* dst,
                 std::string summary = {}) {
    cFrame frame;
    frame.number = number;
    frame.setSource(ip(src), 1000);
    frame.setDestination(ip(dst), 80);
    frame.summary = std::move(summary);
    return frame;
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

TEST(cFrame, PayloadSizeTakesTheTransportHeaderFromTheProtocol) {
    struct Case {
        std::uint8_t protocol;
        std::uint16_t totalLength;
        int expected;
    };
    for (const Case c : {Case{6, 40, 0}, Case{6, 1500, 1460}, Case{6, 20, -20}, Case{17, 28, 0},
                         Case{17, 100, 72}, Case{1, 20, -8}, Case{1, 84, 56}}) {
        cFrame frame;
        frame.headers.ipProtocol = c.protocol;
        frame.headers.ipTotalLength = c.totalLength;
        EXPECT_EQ(frame.payloadSize(), c.expected)
            << "protocol " << int{c.protocol} << ", total length " << c.totalLength;
    }
}

TEST(cFrame, StartsEmpty) {
    const cFrame frame;
    EXPECT_EQ(frame.number, 0);
    EXPECT_EQ(frame.srcAddress, 0u);
    EXPECT_EQ(frame.dstAddress, 0u);
    EXPECT_EQ(frame.srcPort, 0);
    EXPECT_EQ(frame.dstPort, 0);
    EXPECT_EQ(frame.payload, nullptr);
    EXPECT_EQ(frame.time, 0.0);
    EXPECT_TRUE(frame.summary.empty());
}

// Frames 2 to 4 in a row involve 10.0.0.2 (4 sent to itself), 6 has no summary.
class cFramesListTest : public ::testing::Test {
protected:
    void SetUp() override {
        list.append(makeFrame(1, "10.0.0.1", "10.0.0.3", "one"));
        list.append(makeFrame(2, "10.0.0.2", "10.0.0.3", "two"));
        list.append(makeFrame(3, "10.0.0.3", "10.0.0.2", "three"));
        list.append(makeFrame(4, "10.0.0.2", "10.0.0.2", "four"));
        list.append(makeFrame(5, "10.0.0.1", "10.0.0.3", "five"));
        list.append(makeFrame(6, "10.0.0.1", "10.0.0.2"));
        list.append(makeFrame(7, "10.0.0.3", "10.0.0.1", "seven"));
    }

    cFramesList list;
};

TEST_F(cFramesListTest, RemoveByHostRemovesEveryFrameOfTheAddressInOrder) {
    const cFrame* const five = list.get(4);
    test::TraceCapture trace;

    list.removeByHost(ip("10.0.0.2"));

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
    list.removeByHost(ip("10.0.0.3"));
    list.removeByHost(ip("10.0.0.1"));
    EXPECT_EQ(trace.lines().size(), 6u);
    EXPECT_EQ(numbers(list), (std::vector<std::int32_t>{4}));
    list.removeByHost(ip("10.0.0.2"));
    EXPECT_EQ(list.count(), 0u);
}

TEST(cFramesList, RemoveByHostWritesNegativeAndLargeNumbers) {
    cFramesList list;
    list.append(makeFrame(-2147483647 - 1, "10.0.0.1", "10.0.0.2", "s"));
    list.append(makeFrame(2147483647, "10.0.0.2", "10.0.0.1", "t"));
    test::TraceCapture trace;
    list.removeByHost(ip("10.0.0.1"));
    EXPECT_EQ(trace.lines(),
              (std::vector<std::string>{"delete -2147483648  s", "delete 2147483647  t"}));
}

TEST_F(cFramesListTest, FramesOfHostListsSentAndReceivedOnceWithoutOwningThem) {
    {
        const cFrameRefs frames = list.framesOfHost(cHost(ip("10.0.0.2")));
        EXPECT_EQ(numbers(frames), (std::vector<std::int32_t>{2, 3, 4, 6}));
        EXPECT_EQ(frames.front(), list.get(1));
    }
    EXPECT_EQ(numbers(list), (std::vector<std::int32_t>{1, 2, 3, 4, 5, 6, 7}));
    EXPECT_TRUE(list.framesOfHost(cHost(ip("10.0.0.9"))).empty());
}

} // namespace
} // namespace vastrel
