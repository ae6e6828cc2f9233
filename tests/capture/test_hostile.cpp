// Damaged and crafted capture files: each must load, index, lose a host and save without
// reading or writing out of bounds (the sanitizer build fails the test otherwise), and the saved
// file must read back with libpcap.
#include "capture/uCapture.h"
#include "model/uPacket.h"
#include "support/PcapWriter.h"
#include "support/TraceCapture.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>

namespace vastrel {
namespace {

using test::Bytes;
using test::ip;
using test::RawRecord;
using test::TempDir;

const ipv4 A = ip("10.0.0.1");
const ipv4 B = ip("10.0.0.2");
const ipv4 C = ip("10.0.0.3");
const ipv4 D = ip("10.0.0.4");

struct ReadRecord {
    std::uint32_t wireLength;
    Bytes bytes;
};

// A TCP packet from A to B whose IPv4 total length field says `totalLength`, whatever its size.
Bytes withTotalLength(Bytes packet, std::uint16_t totalLength) {
    packet[16] = static_cast<std::uint8_t>(totalLength >> 8);
    packet[17] = static_cast<std::uint8_t>(totalLength);
    return packet;
}

// A frame of `size` bytes: a TCP header from A to B, then bytes 0xEE.
Bytes bigFrame(std::size_t size, std::uint16_t totalLength) {
    Bytes packet = test::tcpPacket(A, 1000, B, 80, 0);
    packet.resize(size, 0xEE);
    return withTotalLength(std::move(packet), totalLength);
}

RawRecord whole(const Bytes& bytes) {
    const auto length = static_cast<std::uint32_t>(bytes.size());
    return {length, length, bytes};
}

// The first frame of every file goes from C to D: removing C, the first source, leaves the
// hostile frames to be saved.
const Bytes first = test::tcpPacket(C, 2000, D, 443, 10);
const Bytes tcpAB = test::tcpPacket(A, 1000, B, 80, 20);

struct HostileCase {
    const char* name;
    std::function<bool(const std::string&)> write;
    std::vector<std::int32_t> numbers; // of the frames loaded
    std::vector<ReadRecord> saved;     // the records saved once C is removed
};

std::vector<HostileCase> hostileCases() {
    const Bytes longAB = test::tcpPacket(A, 1000, B, 80, 200);
    const Bytes cut60 = withTotalLength(test::tcpPacket(A, 1000, B, 80, 6), 65535);
    const Bytes huge = bigFrame(262144, 65535);
    Bytes hugeSaved = huge;
    std::fill(hugeSaved.begin() + 14 + 65535, hugeSaved.end(), 0);
    const Bytes hugeOffloaded = bigFrame(262144, 0);
    return {
        {"captured length above the snap length",
         [=](const std::string& path) {
             return test::writePcapRaw(path, {whole(first), whole(longAB)}, 100);
         },
         {1, 2},
         // libpcap hands out the first snap-length bytes and keeps the wire length.
         {{254, Bytes(longAB.begin(), longAB.begin() + 100)}}},
        {"captured length past the end of the file",
         [=](const std::string& path) {
             RawRecord beyond = whole(tcpAB);
             beyond.capturedLength = beyond.wireLength = 1000;
             return test::writePcapRaw(path, {whole(first), whole(tcpAB), beyond});
         },
         {1, 2},
         {{74, tcpAB}}},
        {"captured length above libpcap's maximum",
         [=](const std::string& path) {
             RawRecord beyond = whole(tcpAB);
             beyond.capturedLength = 0x7FFFFFFF;
             return test::writePcapRaw(path, {whole(first), whole(tcpAB), beyond});
         },
         {1, 2},
         {{74, tcpAB}}},
        {"zero-length record",
         [=](const std::string& path) {
             return test::writePcapRaw(path, {whole(first), {0, 60, {}}, whole(tcpAB)});
         },
         {1, 3},
         {{74, tcpAB}}},
        {"wire length below the captured length",
         [=](const std::string& path) {
             return test::writePcapRaw(path, {whole(first), {74, 10, tcpAB}});
         },
         {1, 2},
         {{10, tcpAB}}},
        {"total length 65,535 in a 60-byte frame",
         [=](const std::string& path) {
             return test::writePcapRaw(path, {whole(first), whole(cut60)});
         },
         {1, 2},
         {{60, cut60}}},
        {"captured length 262,144, datagram of 65,535",
         [=](const std::string& path) {
             return test::writePcapRaw(path, {whole(first), whole(huge), whole(tcpAB)});
         },
         {1, 2, 3},
         // Bytes behind the datagram are not kept: they come back as zeros.
         {{262144, hugeSaved}, {74, tcpAB}}},
        {"captured length 262,144, total length 0",
         [=](const std::string& path) {
             return test::writePcapRaw(path, {whole(first), whole(hugeOffloaded)});
         },
         {1, 2},
         {{262144, hugeOffloaded}}},
        {"file cut in a record header",
         [=](const std::string& path) {
             if (!test::writePcapRaw(path, {whole(first), whole(tcpAB), whole(tcpAB)}))
                 return false;
             std::error_code error;
             std::filesystem::resize_file(path, 24 + 2 * 16 + first.size() + tcpAB.size() + 8,
                                          error);
             return !error;
         },
         {1, 2},
         {{74, tcpAB}}},
        {"file cut in a record's bytes",
         [=](const std::string& path) {
             if (!test::writePcapRaw(path, {whole(first), whole(tcpAB), whole(tcpAB)}))
                 return false;
             std::error_code error;
             std::filesystem::resize_file(path, 24 + 3 * 16 + first.size() + 2 * tcpAB.size() - 5,
                                          error);
             return !error;
         },
         {1, 2},
         {{74, tcpAB}}},
    };
}

TEST(HostileCapture, LoadsIndexesRemovesAndSaves) {
    for (const HostileCase& c : hostileCases()) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        ASSERT_TRUE(c.write(dir.file("in.pcap")));
        test::TraceCapture trace;

        cCapture capture(dir.file("in.pcap"));
        capture.loadFrames();
        std::vector<std::int32_t> numbers;
        for (std::size_t i = 0; i < capture.frames().count(); ++i)
            numbers.push_back(capture.frames().get(i)->number);
        EXPECT_EQ(numbers, c.numbers);
        // Nothing was taken from beyond the captured bytes.
        for (std::size_t i = 0; i < capture.frames().count(); ++i) {
            const cFrame& frame = *capture.frames().get(i);
            EXPECT_LE(encodedSize(frame),
                      std::max<std::size_t>(54, frame.packetHeader.capturedLength));
        }

        capture.indexFrames();
        ASSERT_GT(capture.frames().count(), 0u);
        ASSERT_EQ(capture.frames().get(0)->srcAddress(), C);
        capture.removeHost(C);
        ASSERT_TRUE(capture.saveAs(dir.file("out.pcap")));

        const std::vector<test::PcapRecord> saved = test::readPcap(dir.file("out.pcap"));
        ASSERT_EQ(saved.size(), c.saved.size());
        for (std::size_t i = 0; i < saved.size(); ++i) {
            SCOPED_TRACE("record " + std::to_string(i));
            EXPECT_EQ(saved[i].wireLength, c.saved[i].wireLength);
            EXPECT_EQ(saved[i].bytes.size(), c.saved[i].bytes.size());
            EXPECT_TRUE(saved[i].bytes == c.saved[i].bytes);
        }
    }
}

} // namespace
} // namespace vastrel
