/*
 * Tests the way from captured bytes to a cFrame and back. parsePacket refuses a packet with a
 * reason or appends a frame to a cFramesList, and encodePacket writes a frame into a buffer. Small
 * helpers patch, cut or relink a well-formed packet, so a case differs from it in a known spot,
 * and the bytes expected back are mostly the packet up to some length, then zeros. The offsets
 * rest on one layout: 14 bytes of Ethernet, 20 of IPv4 and the next 20 form the header block, so
 * the payload starts at byte 54.
 */
#include "model/uPacket.h"
#include "support/PcapWriter.h"
#include "support/RealCaptures.h"

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <pcap/pcap.h>
#include <string>

namespace vastrel {
namespace {

using test::Bytes;
using test::ip;

// Decodes into a list that keeps the frames until the end of the run.
cFrame* parse(std::span<const std::uint8_t> packet) {
    // One list serves every test that calls parse, so its count depends on what ran before. Tests
    // that check counts or indexes make a list of their own.
    static cFramesList frames;
    return parsePacket(packet, frames);
}

const test::EthernetHeader plainEthernet;

// A list shorter than the MAC, such as the empty default for src, leaves the other bytes as
// EthernetHeader sets them. std::copy checks no length, so a longer list would run past the field.
test::EthernetHeader ethernet(std::initializer_list<std::uint8_t> dst,
                              std::initializer_list<std::uint8_t> src = {}) {
    test::EthernetHeader eth;
    std::copy(dst.begin(), dst.end(), eth.dst);
    std::copy(src.begin(), src.end(), eth.src);
    return eth;
}

// The packet is 54 + dataBytes long and its IPv4 total length is 40 + dataBytes: 1460 data bytes
// give a total of 1500 in a packet of 1514.
Bytes tcp(const char* src, const char* dst, std::size_t dataBytes = 0,
          const test::EthernetHeader& eth = plainEthernet) {
    return test::tcpPacket(ip(src), 1234, ip(dst), 80, dataBytes, eth);
}

// Only the type changes, high byte first. The IPv4 datagram stays behind it, so a refusal must
// come from the type and not from malformed contents.
Bytes withEthType(Bytes packet, std::uint16_t ethType) {
    packet[12] = static_cast<std::uint8_t>(ethType >> 8);
    packet[13] = static_cast<std::uint8_t>(ethType);
    return packet;
}

// The total length stands 2 bytes into the IPv4 header, hence 14 + 2 = 16. The bytes that follow
// are neither cut nor extended, so the field can disagree with what is really there.
Bytes withTotalLength(Bytes packet, std::uint16_t totalLength) {
    packet[16] = static_cast<std::uint8_t>(totalLength >> 8);
    packet[17] = static_cast<std::uint8_t>(totalLength);
    return packet;
}

// The first `size` bytes in an allocation of exactly that size, so that the address
// sanitizer catches any read beyond them.
Bytes firstBytes(const Bytes& packet, std::size_t size) {
    // size must not exceed the packet's own size, or the end iterator would lie beyond the data.
    return Bytes(packet.begin(), packet.begin() + static_cast<std::ptrdiff_t>(size));
}

// The buffer starts as zeros, so a tail that encodePacket leaves alone looks the same as one it
// clears. NeverWritesPastTheBuffer fills its buffer with 0xAA to see the difference.
Bytes encode(const cFrame& frame, std::size_t bufferSize) {
    Bytes buffer(bufferSize, 0);
    EXPECT_TRUE(encodePacket(frame, buffer));
    return buffer;
}

// The packet's first `kept` bytes followed by zeros, `size` bytes in all.
Bytes keptThenZeros(const Bytes& packet, std::size_t kept, std::size_t size) {
    Bytes expected = firstBytes(packet, kept);
    expected.resize(size, 0);
    return expected;
}

// Where two reasons apply, the expected one fixes which is reported. An ARP packet marked
// broadcast gives arp, so the type goes before the mark; a broadcast MAC on a packet cut at 33
// bytes gives broadcastOrMulticast, so the MAC goes before the missing address bytes.
TEST(parsePacket, RefusesOtherTypesBroadcastsAndMulticastsAndSaysWhy) {
    using test::CookedPacketType;
    using test::LinkType;
    using test::relinked;
    Bytes vlanTagged = tcp("10.0.0.1", "10.0.0.2");
    // The tag goes between the source MAC and the type: 0x8100, then 0x000A for VLAN 10. The
    // original type 0x0800 moves from offset 12 to 16, so a reader has to stop at the tag.
    vlanTagged.insert(vlanTagged.begin() + 12, {0x81, 0x00, 0x00, 0x0A});
    const Bytes plain = tcp("10.0.0.1", "10.0.0.2");
    const Bytes ipv6 = withEthType(plain, 0x86DD);
    // Without a link header the first byte is the IPv4 version and header length, 0x45, and the
    // version in its high half is the only sign of the protocol. 0x60 makes it version 6; 0x55
    // below makes it version 5 and keeps the length.
    Bytes rawIpv6 = relinked(plain, LinkType::raw);
    rawIpv6[0] = 0x60;
    Bytes rawVersion5 = relinked(plain, LinkType::raw);
    rawVersion5[0] = 0x55;
    struct Case {
        const char* name;
        Bytes packet;
        cRefusal refusal;
        cLinkLayer link = cLinkLayer::ethernet;
    };
    const cRefusal accepted = cRefusal::none;
    const Case cases[] = {
        {"plain TCP", plain, accepted},
        {"ARP", test::arpPacket(), cRefusal::arp},
        {"IPv6", ipv6, cRefusal::ipv6},
        {"802.1Q", vlanTagged, cRefusal::vlan},
        {"802.1ad", withEthType(plain, 0x88A8), cRefusal::vlan},
        {"IPX", withEthType(plain, 0x8137), cRefusal::other},
        {"shorter than the Ethernet header", firstBytes(plain, 4), cRefusal::other},
        {"no bytes", {}, cRefusal::other},
        {"broadcast destination MAC",
         tcp("10.0.0.1", "10.0.0.2", 0, ethernet({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF})),
         cRefusal::broadcastOrMulticast},
        {"broadcast source MAC",
         tcp("10.0.0.1", "10.0.0.2", 0,
             ethernet({0, 1, 2, 3, 4, 5}, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF})),
         cRefusal::broadcastOrMulticast},
        {"MAC ff:ff:ff:ff:ff:fe",
         tcp("10.0.0.1", "10.0.0.2", 0,
             ethernet({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE}, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE})),
         accepted},
        {"multicast MAC",
         tcp("10.0.0.1", "10.0.0.2", 0, ethernet({0x01, 0x00, 0x5E, 0x00, 0x00, 0x01})), accepted},
        {"to 224.0.0.1", tcp("10.0.0.1", "224.0.0.1"), cRefusal::broadcastOrMulticast},
        {"to 239.255.255.250", tcp("10.0.0.1", "239.255.255.250"), cRefusal::broadcastOrMulticast},
        {"to 255.255.255.255", tcp("10.0.0.1", "255.255.255.255"), cRefusal::broadcastOrMulticast},
        {"from 240.0.0.1", tcp("240.0.0.1", "10.0.0.2"), cRefusal::broadcastOrMulticast},
        {"to 223.255.255.255", tcp("10.0.0.1", "223.255.255.255"), accepted},
        {"to subnet broadcast 10.0.0.255", tcp("10.0.0.1", "10.0.0.255"), accepted},

        {"cooked TCP", relinked(plain, LinkType::linuxCooked), accepted, cLinkLayer::linuxCooked},
        {"cooked, to another host", relinked(plain, LinkType::linuxCooked, CookedPacketType::other),
         accepted, cLinkLayer::linuxCooked},
        {"cooked, sent by the host", relinked(plain, LinkType::linuxCooked, CookedPacketType::sent),
         accepted, cLinkLayer::linuxCooked},
        {"cooked, marked broadcast",
         relinked(plain, LinkType::linuxCooked, CookedPacketType::broadcast),
         cRefusal::broadcastOrMulticast, cLinkLayer::linuxCooked},
        {"cooked, marked multicast",
         relinked(plain, LinkType::linuxCooked, CookedPacketType::multicast),
         cRefusal::broadcastOrMulticast, cLinkLayer::linuxCooked},
        {"cooked, to 224.0.0.251", relinked(tcp("10.0.0.1", "224.0.0.251"), LinkType::linuxCooked),
         cRefusal::broadcastOrMulticast, cLinkLayer::linuxCooked},
        {"cooked ARP, marked broadcast",
         relinked(test::arpPacket(), LinkType::linuxCooked, CookedPacketType::broadcast),
         cRefusal::arp, cLinkLayer::linuxCooked},
        {"cooked IPv6", relinked(ipv6, LinkType::linuxCooked), cRefusal::ipv6,
         cLinkLayer::linuxCooked},
        {"cooked header cut", firstBytes(relinked(plain, LinkType::linuxCooked), 15),
         cRefusal::other, cLinkLayer::linuxCooked},
        {"cooked v2 TCP", relinked(plain, LinkType::linuxCooked2), accepted,
         cLinkLayer::linuxCooked2},
        {"cooked v2, marked multicast",
         relinked(plain, LinkType::linuxCooked2, CookedPacketType::multicast),
         cRefusal::broadcastOrMulticast, cLinkLayer::linuxCooked2},
        {"cooked v2, marked broadcast",
         relinked(plain, LinkType::linuxCooked2, CookedPacketType::broadcast),
         cRefusal::broadcastOrMulticast, cLinkLayer::linuxCooked2},
        {"cooked v2 VLAN", relinked(vlanTagged, LinkType::linuxCooked2), cRefusal::vlan,
         cLinkLayer::linuxCooked2},
        {"cooked v2 header cut", firstBytes(relinked(plain, LinkType::linuxCooked2), 19),
         cRefusal::other, cLinkLayer::linuxCooked2},
        {"raw IPv4", relinked(plain, LinkType::raw), accepted, cLinkLayer::rawIp},
        {"raw IPv6", rawIpv6, cRefusal::ipv6, cLinkLayer::rawIp},
        {"raw, version 5", rawVersion5, cRefusal::other, cLinkLayer::rawIp},
        {"raw, no bytes", {}, cRefusal::other, cLinkLayer::rawIp},
        {"raw, to 255.255.255.255", relinked(tcp("10.0.0.1", "255.255.255.255"), LinkType::raw),
         cRefusal::broadcastOrMulticast, cLinkLayer::rawIp},
        {"IPv4 link type", relinked(plain, LinkType::ipv4), accepted, cLinkLayer::ipv4},
        {"IPv4 link type, from 240.0.0.1", relinked(tcp("240.0.0.1", "10.0.0.2"), LinkType::ipv4),
         cRefusal::broadcastOrMulticast, cLinkLayer::ipv4},

        // IPv4 captured short of the end of the destination address, behind each link header,
        // and captured just to it.
        {"Ethernet header alone", firstBytes(plain, 14), cRefusal::other},
        {"a 10-byte IPv4 header", firstBytes(plain, 24), cRefusal::other},
        {"cut in the destination", firstBytes(plain, 33), cRefusal::other},
        {"cut after the destination", firstBytes(plain, 34), accepted},
        {"cut in the destination, broadcast MAC",
         firstBytes(tcp("10.0.0.1", "10.0.0.2", 0, ethernet({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF})),
                    33),
         cRefusal::broadcastOrMulticast},
        {"cooked, cut in the destination", firstBytes(relinked(plain, LinkType::linuxCooked), 35),
         cRefusal::other, cLinkLayer::linuxCooked},
        {"cooked, cut after the destination",
         firstBytes(relinked(plain, LinkType::linuxCooked), 36), accepted, cLinkLayer::linuxCooked},
        {"cooked v2, cut in the destination",
         firstBytes(relinked(plain, LinkType::linuxCooked2), 39), cRefusal::other,
         cLinkLayer::linuxCooked2},
        {"cooked v2, cut after the destination",
         firstBytes(relinked(plain, LinkType::linuxCooked2), 40), accepted,
         cLinkLayer::linuxCooked2},
        {"raw, cut in the destination", firstBytes(relinked(plain, LinkType::raw), 19),
         cRefusal::other, cLinkLayer::rawIp},
        {"raw, cut after the destination", firstBytes(relinked(plain, LinkType::raw), 20), accepted,
         cLinkLayer::rawIp},
        {"IPv4 link type, first byte only", firstBytes(relinked(plain, LinkType::ipv4), 1),
         cRefusal::other, cLinkLayer::ipv4},
        {"IPv4 link type, cut after the destination",
         firstBytes(relinked(plain, LinkType::ipv4), 20), accepted, cLinkLayer::ipv4},
    };
    cFramesList frames;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t before = frames.count();
        // Starts as a value that is wrong for accepted packets, so a call that returns a frame
        // without writing none is caught.
        cRefusal refusal = cRefusal::arp;
        const cFrame* const frame = parsePacket(c.packet, frames, c.link, refusal);
        EXPECT_EQ(refusal, c.refusal);
        EXPECT_EQ(frame != nullptr, c.refusal == accepted);
        // The rows share one list, so the count is compared with the one before the call: a
        // refused packet must leave it unchanged.
        EXPECT_EQ(frames.count(), before + (frame != nullptr ? 1 : 0));
        if (frame != nullptr) {
            EXPECT_EQ(frame->link, c.link);
            EXPECT_EQ(frame->srcAddress(), ip("10.0.0.1"));
        }
    }
}

// A frame goes to the end of the list with a copy of its payload, so the packet's buffer may
// go; a refused packet adds nothing. Enough frames to fill several blocks of storage.
TEST(parsePacket, AppendsToTheListWithItsOwnCopyOfThePayload) {
    cFramesList frames;
    EXPECT_EQ(parsePacket(withEthType(tcp("10.0.0.1", "10.0.0.2", 10), 0x0806), frames), nullptr);
    EXPECT_EQ(frames.count(), 0u);

    // The value wraps at 256 and shifts by 7 from one frame to the next, so bytes taken from a
    // neighbouring frame do not fit. Byte 54 of frame 3 is 3 * 7 + 54 = 75.
    const auto byteOf = [](std::size_t frame, std::size_t at) {
        return static_cast<std::uint8_t>(frame * 7 + at);
    };
    // With lengths running from 0 to 1499 over and over, the frames hold about 14.7 million
    // payload bytes, and some of them have no payload at all.
    constexpr std::size_t count = 20000;
    for (std::size_t i = 0; i < count; ++i) {
        Bytes packet = tcp("10.0.0.1", "10.0.0.2", i % 1500);
        for (std::size_t at = 54; at < packet.size(); ++at)
            packet[at] = byteOf(i, at);
        const cFrame* const frame = parsePacket(packet, frames);
        ASSERT_EQ(frame, frames.get(i));
        // A frame that still pointed into the packet would read zeros from here on.
        std::fill(packet.begin(), packet.end(), 0);
    }
    // The payloads are read only after the last frame is in, so storage that moved or was reused
    // while the list grew would show.
    for (std::size_t i = 0; i < count; ++i) {
        const cFrame& frame = *frames.get(i);
        ASSERT_EQ(frame.payloadLength, i % 1500);
        for (std::size_t at = 0; at < frame.payloadLength; ++at)
            ASSERT_EQ(frame.payload[at], byteOf(i, 54 + at)) << "frame " << i << ", byte " << at;
    }
}

TEST(parsePacket, DecodesFieldsToHostOrder) {
    const Bytes packet = tcp("10.1.2.3", "192.168.0.1", 100);
    const auto frame = parse(packet);
    ASSERT_NE(frame, nullptr);

    EXPECT_EQ(frame->srcAddress(), ip("10.1.2.3"));
    EXPECT_EQ(frame->dstAddress(), ip("192.168.0.1"));
    EXPECT_EQ(frame->srcPort(), 1234);
    EXPECT_EQ(frame->dstPort(), 80);
    const cHeaderBlock& h = frame->headers;
    EXPECT_EQ(h.ethDestination, (macAddress{0x00, 0x11, 0x22, 0x33, 0x44, 0x55}));
    EXPECT_EQ(h.ethSource, (macAddress{0x00, 0x66, 0x77, 0x88, 0x99, 0xAA}));
    EXPECT_EQ(h.ethType, 0x0800);
    EXPECT_EQ(h.ipVersionLength, 0x45);
    // 20 bytes of IPv4 header, 20 of TCP header and 100 of data.
    EXPECT_EQ(h.ipTotalLength, 140);
    EXPECT_EQ(h.ipIdentification, 0x1234);
    EXPECT_EQ(h.ipFragment, 0x4000);
    EXPECT_EQ(h.ipTtl, 64);
    EXPECT_EQ(h.ipProtocol, 6);
    EXPECT_EQ(h.ipSource, ip("10.1.2.3"));
    EXPECT_EQ(h.ipDestination, ip("192.168.0.1"));
    EXPECT_EQ(h.transportSrcPort, 1234);
    EXPECT_EQ(h.transportDstPort, 80);
    // transportRest holds the bytes behind the two ports unswapped. The sequence number fills its
    // first four, and 1000 is 0x000003E8, so the low byte comes last.
    EXPECT_EQ(h.transportRest[3], 0xE8); // low byte of sequence number 1000
    ASSERT_EQ(frame->payloadLength, 100u);
    EXPECT_TRUE(std::equal(packet.begin() + 54, packet.end(), frame->payload));
    EXPECT_EQ(frame->payloadSize(), 100);
}

TEST(parsePacket, IcmpPortsAreTheTypeAndChecksumWords) {
    // The two port fields are simply the first four bytes behind the IPv4 header, whatever the
    // protocol: type 8 and code 0 read as 0x0800, and the checksum as 0xABCD.
    const std::uint8_t head[] = {8, 0, 0xAB, 0xCD, 0, 1, 0, 1}; // type, code, checksum, id, seq
    Bytes echo(64, 0x5A);
    std::copy(std::begin(head), std::end(head), echo.begin());
    const auto frame = parse(test::ipv4Packet(ip("10.0.0.1"), ip("10.0.0.2"), 1, echo));
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->headers.ipTotalLength, 84);
    EXPECT_EQ(frame->srcPort(), 0x0800);
    EXPECT_EQ(frame->dstPort(), 0xABCD);
    // The header block takes the first 20 of the 64 ICMP bytes, and the other 44 become payload.
    EXPECT_EQ(frame->payloadLength, 44u);
}

TEST(parsePacket, WithIpOptionsThePortsAreTheFirstOptionWords) {
    // The ports are read at a fixed 20 bytes into the IPv4 header, where the options start, so
    // these four bytes give 0x9404 and 0 and the real transport header counts as later data.
    const Bytes routerAlert = {0x94, 0x04, 0x00, 0x00};
    const auto frame = parse(
        test::ipv4Packet(ip("10.31.0.1"), ip("10.33.0.1"), 46, Bytes(40, 0x11), {}, routerAlert));
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->srcPort(), 0x9404);
    EXPECT_EQ(frame->dstPort(), 0);
}

// Every byte of a packet that ends with its datagram comes back, for every protocol.
TEST(encodePacket, RoundTripsByteForByte) {
    struct Case {
        const char* name;
        Bytes packet;
    };
    // Each datagram has at least 40 bytes and so fills the header block. That is why encodedSize
    // can be compared with the packet's own size below; a shorter datagram would come back longer
    // than it was.
    const Case cases[] = {
        {"TCP without data", tcp("10.0.0.1", "10.0.0.2")},
        {"TCP with 1 byte", tcp("10.0.0.1", "10.0.0.2", 1)},
        {"TCP of 1500", tcp("10.0.0.1", "10.0.0.2", 1460)},
        {"UDP of 40", test::udpPacket(ip("10.0.0.1"), 53, ip("10.0.0.2"), 5353, 12)},
        {"UDP with 200 bytes", test::udpPacket(ip("10.0.0.1"), 53, ip("10.0.0.2"), 5353, 200)},
        {"ICMP", test::ipv4Packet(ip("10.0.0.1"), ip("10.0.0.2"), 1, Bytes(64, 0x42))},
        {"GRE", test::ipv4Packet(ip("10.0.0.1"), ip("10.0.0.2"), 47, Bytes(30, 0x17))},
        {"IPv4 options", test::ipv4Packet(ip("10.0.0.1"), ip("10.0.0.2"), 17, Bytes(100, 0x33), {},
                                          {0x94, 0x04, 0x00, 0x00, 0x01, 0x01, 0x01, 0x00})},
        {"total length 0 (offloaded)", withTotalLength(tcp("10.0.0.1", "10.0.0.2", 3000), 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto frame = parse(c.packet);
        ASSERT_NE(frame, nullptr);
        // Read before encoding and compared afterwards. Together with the second encode this shows
        // that writing a frame leaves it unchanged, so it can be written again.
        const int payloadSize = frame->payloadSize();
        const std::uint16_t srcPort = frame->srcPort();
        const std::uint16_t dstPort = frame->dstPort();

        ASSERT_EQ(encodedSize(*frame), c.packet.size());
        EXPECT_EQ(encode(*frame, c.packet.size()), c.packet);
        EXPECT_EQ(encode(*frame, c.packet.size()), c.packet);
        EXPECT_EQ(frame->payloadSize(), payloadSize);
        EXPECT_EQ(frame->headers.transportSrcPort, srcPort);
        EXPECT_EQ(frame->headers.transportDstPort, dstPort);
    }
}

// Behind every link header the same datagram decodes to the same fields, and the packet comes
// back whole, its link header as it was read.
TEST(encodePacket, EveryLinkTypeRoundTripsWithItsLinkHeader) {
    using test::LinkType;
    const std::pair<LinkType, cLinkLayer> links[] = {
        {LinkType::ethernet, cLinkLayer::ethernet},
        {LinkType::linuxCooked, cLinkLayer::linuxCooked},
        {LinkType::linuxCooked2, cLinkLayer::linuxCooked2},
        {LinkType::raw, cLinkLayer::rawIp},
        {LinkType::ipv4, cLinkLayer::ipv4},
    };
    const Bytes packets[] = {
        tcp("10.0.0.1", "10.0.0.2"),
        tcp("10.0.0.1", "10.0.0.2", 1460),
        test::udpPacket(ip("10.0.0.1"), 53, ip("10.0.0.2"), 5353, 3),
        test::ipv4Packet(ip("10.0.0.1"), ip("10.0.0.2"), 1, Bytes(64, 0x42)),
    };
    cFramesList frames;
    for (const auto& [type, link] : links) {
        for (const Bytes& ethernetPacket : packets) {
            SCOPED_TRACE(testing::Message() << "link type " << static_cast<int>(type) << ", "
                                            << ethernetPacket.size() << " bytes");
            const Bytes packet = test::relinked(ethernetPacket, type);
            cRefusal refusal = cRefusal::other;
            const cFrame* const frame = parsePacket(packet, frames, link, refusal);
            ASSERT_NE(frame, nullptr);
            const cFrame* const asEthernet = parse(ethernetPacket);
            ASSERT_NE(asEthernet, nullptr);
            EXPECT_EQ(frame->srcAddress(), asEthernet->srcAddress());
            EXPECT_EQ(frame->dstPort(), asEthernet->dstPort());
            EXPECT_EQ(frame->headers.ipTotalLength, asEthernet->headers.ipTotalLength);
            EXPECT_EQ(frame->payloadLength, asEthernet->payloadLength);
            EXPECT_EQ(frame->payloadSize(), asEthernet->payloadSize());
            // relinked swaps the 14-byte Ethernet header for another one, so what exceeds the
            // datagram is the new link header. It is 0 for the link types that have none.
            const std::size_t linkLength = packet.size() - (ethernetPacket.size() - 14);
            // An Ethernet header is decoded into the fields of the header block, so only the other
            // link types are checked for a stored copy.
            if (link != cLinkLayer::ethernet) {
                EXPECT_TRUE(
                    std::ranges::equal(frame->storedLinkHeader(), firstBytes(packet, linkLength)));
            }
            // The header block is written in full even for a shorter datagram. The UDP one has 20
            // + 8 + 3 = 31 bytes, so behind a 16-byte cooked header 47 bytes come back as 56, the
            // last 9 of them zero.
            ASSERT_EQ(encodedSize(*frame), std::max<std::size_t>(packet.size(), linkLength + 40));
            EXPECT_EQ(encode(*frame, encodedSize(*frame)),
                      keptThenZeros(packet, packet.size(), encodedSize(*frame)));
        }
    }
}

TEST(encodePacket, PaddingBehindTheHeaderBlockComesBackAsZeros) {
    Bytes packet = test::udpPacket(ip("10.0.0.1"), 53, ip("10.0.0.2"), 5353, 4); // total 32
    // The datagram ends at 14 + 32 = 46 and the header block at 54, which leaves 8 padding bytes
    // inside and 6 behind. The filler is not zero, so kept padding can be told from lost padding.
    packet.resize(60, 0x20);
    const auto frame = parse(packet);
    ASSERT_NE(frame, nullptr);
    EXPECT_FALSE(frame->hasPayload());
    EXPECT_EQ(frame->payload, nullptr);
    EXPECT_EQ(encodedSize(*frame), 54u);
    // The first 8 padding bytes stand in the header block and come back.
    EXPECT_EQ(encode(*frame, 60), keptThenZeros(packet, 54, 60));
}

// The payload follows the total length, cut to what was captured; 0 means "to the end".
TEST(parsePacket, PayloadLengthFollowsTheTotalLength) {
    const Bytes full = tcp("10.0.0.1", "10.0.0.2", 1460); // total 1500, 1514 bytes
    struct Case {
        std::uint16_t totalLength;
        bool hasPayload;
        std::uint32_t payloadLength;
    };
    // 40 is the border: the datagram then just fills the header block, so hasPayload is true with
    // a length of 0, while 39 has none. 2000 promises 1960 bytes, but only the 1460 captured ones
    // count.
    for (const Case c :
         {Case{0, true, 1460}, Case{1, false, 0}, Case{39, false, 0}, Case{40, true, 0},
          Case{41, true, 1}, Case{1500, true, 1460}, Case{2000, true, 1460}}) {
        SCOPED_TRACE(c.totalLength);
        const Bytes packet = withTotalLength(full, c.totalLength);
        const auto frame = parse(packet);
        ASSERT_NE(frame, nullptr);
        EXPECT_EQ(frame->hasPayload(), c.hasPayload);
        EXPECT_EQ(frame->payloadLength, c.payloadLength);
        EXPECT_EQ(frame->payload == nullptr, c.payloadLength == 0);
        // Bytes behind the datagram are not kept: with a total length of 41 the first 55 bytes
        // come back and the other 1459 are zeros.
        EXPECT_EQ(encode(*frame, packet.size()),
                  keptThenZeros(packet, 54 + c.payloadLength, packet.size()));
    }
}

// A small snap length that keeps the addresses: missing header bytes read as zeros, the
// payload stops where the capture stops, and exactly the captured bytes come back.
TEST(parsePacket, ShortCapturesKeepWhatWasCaptured) {
    const Bytes full = tcp("10.0.0.1", "10.0.0.2", 1000);
    // The sizes stand at the borders: 34 ends the destination address, 36 the source port and 38
    // the destination port, and 53 to 55 lie around the end of the header block.
    for (const std::size_t captured : {34u, 36u, 38u, 53u, 54u, 55u, 68u, 96u}) {
        SCOPED_TRACE(captured);
        const Bytes packet = firstBytes(full, captured);
        const auto frame = parse(packet);
        ASSERT_NE(frame, nullptr);
        EXPECT_EQ(frame->srcAddress(), ip("10.0.0.1"));
        EXPECT_EQ(frame->dstAddress(), ip("10.0.0.2"));
        EXPECT_EQ(frame->dstPort(), captured >= 38 ? 80 : 0);
        EXPECT_EQ(frame->payloadLength, captured > 54 ? captured - 54 : 0);
        const std::size_t size = std::max<std::size_t>(captured, 54);
        EXPECT_EQ(encode(*frame, size), keptThenZeros(packet, captured, size));
    }
    // A total length of 0 takes the payload up to the end of the capture, so 60 bytes give 6 and
    // 34 give none, not a negative length.
    for (const std::size_t captured : {34u, 60u}) {
        SCOPED_TRACE(captured);
        const auto frame = parse(firstBytes(withTotalLength(full, 0), captured));
        ASSERT_NE(frame, nullptr);
        EXPECT_EQ(frame->payloadLength, captured > 54 ? captured - 54 : 0);
    }
}

TEST(encodePacket, NeverWritesPastTheBuffer) {
    const Bytes packet = tcp("10.0.0.1", "10.0.0.2", 100); // 154 bytes
    const auto frame = parse(packet);
    ASSERT_NE(frame, nullptr);
    // The sizes stop inside the headers, at the start of the payload, one byte short and at the
    // full packet.
    for (const std::size_t size : {0u, 30u, 54u, 153u, 154u}) {
        SCOPED_TRACE(size);
        Bytes buffer(200, 0xAA);
        EXPECT_EQ(encodePacket(*frame, std::span(buffer).first(size)), size == 154);
        // A buffer that is too small makes the call return false, yet it is still filled with as
        // much of the packet as fits. The 0xAA behind it must stay.
        Bytes expected = firstBytes(packet, size);
        expected.resize(buffer.size(), 0xAA);
        EXPECT_EQ(buffer, expected);
    }
}

// Every packet of the capture that is kept is written back as it was captured, up to the end
// of its datagram or its header block, whichever lies further. Returns how many were kept.
std::size_t expectKeptPacketsComeBack(const std::string& path) {
    char error[PCAP_ERRBUF_SIZE] = {};
    const std::unique_ptr<pcap_t, decltype(&pcap_close)> pcap(
        pcap_open_offline(path.c_str(), error), &pcap_close);
    EXPECT_NE(pcap, nullptr) << path << ": " << error;
    // EXPECT_NE does not leave the function, so this return keeps a null handle away from
    // pcap_next_ex.
    if (!pcap)
        return 0;
    std::size_t kept = 0;
    pcap_pkthdr* header = nullptr;
    const u_char* data = nullptr;
    // pcap_next_ex gives 1 for each packet read and another value at the end of the file or on an
    // error, and both end the loop. number also counts refused packets, so it is the packet's
    // place in the file.
    for (int number = 1; pcap_next_ex(pcap.get(), &header, &data) == 1; ++number) {
        const Bytes packet(data, data + header->caplen);
        const auto frame = parse(packet);
        if (!frame)
            continue;
        ++kept;
        const std::size_t total = frame->headers.ipTotalLength;
        // A 60-byte packet with a total length of 40 ends at 54, so its last 6 bytes are expected
        // as zeros. A total length of 0 keeps everything, and the std::min below covers captures
        // that were cut before the datagram's end.
        const std::size_t end = total == 0 ? packet.size() : std::max<std::size_t>(14 + total, 54);
        const std::size_t size = std::max<std::size_t>(packet.size(), 54);
        EXPECT_EQ(encode(*frame, size), keptThenZeros(packet, std::min(packet.size(), end), size))
            << path << ", packet " << number;
    }
    return kept;
}

TEST(encodePacket, SampleCaptureComesBackAsCaptured) {
    // The lower bound keeps the test from passing without comparing anything, as it would if every
    // packet were refused.
    EXPECT_GT(expectKeptPacketsComeBack(test::sampleCapture()), 40u);
}

TEST(encodePacket, RealCapturesComeBackAsCaptured) {
    VASTREL_NEED_REAL_CAPTURES();
    std::size_t kept = 0;
    for (const auto& entry : std::filesystem::directory_iterator(test::realCapturesFolder())) {
        // The extension is compared with its case, and subfolders are not entered, so only files
        // directly in the folder with one of these lower-case endings are read.
        const std::string extension = entry.path().extension().string();
        if (extension == ".pcap" || extension == ".pcapng" || extension == ".cap")
            kept += expectKeptPacketsComeBack(entry.path().string());
    }
    EXPECT_GT(kept, 5000u);
}

} // namespace
} // namespace vastrel
