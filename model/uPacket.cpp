/*
 * Converts captured packets into frames and frames back into bytes, for several link layers.
 * Reading lays the bytes out as an Ethernet header followed by 40 datagram bytes, whatever the
 * link, so one decoder with fixed offsets serves them all. The link header then decides whether
 * the packet is refused, and only an accepted one is appended to the list with its payload and,
 * outside Ethernet, its own link header. Writing reverses this from the frame alone. The payload
 * length rule is shared by parsing and by the count of bytes a save preserves, so the two agree.
 */
#include "model/uPacket.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace vastrel {

namespace {

constexpr std::size_t headerSize = cHeaderBlock::size;
constexpr std::size_t ethernetHeaderSize = linkHeaderLength(cLinkLayer::ethernet);

std::uint16_t load16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] << 8 | p[1]);
}

std::uint32_t load32(const std::uint8_t* p) {
    // Each byte is widened before shifting, because a byte of 0x80 or more shifted by 24 would not
    // fit a signed int. Bytes 0A 00 00 01 give 0x0A000001.
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

void store16(std::uint8_t* p, std::uint16_t value) {
    p[0] = static_cast<std::uint8_t>(value >> 8);
    p[1] = static_cast<std::uint8_t>(value);
}

void store32(std::uint8_t* p, std::uint32_t value) {
    store16(p, static_cast<std::uint16_t>(value >> 16));
    store16(p + 2, static_cast<std::uint16_t>(value));
}

template <std::size_t N> void copyIn(std::array<std::uint8_t, N>& field, const std::uint8_t* p) {
    std::memcpy(field.data(), p, N);
}

template <std::size_t N> void copyOut(std::uint8_t* p, const std::array<std::uint8_t, N>& field) {
    std::memcpy(p, field.data(), N);
}

// Needs headerSize readable bytes and checks nothing itself; readHeaders supplies a zero-filled
// array of that size. Ports are taken at 34, which is 14 bytes of Ethernet plus 20 of IPv4.
cHeaderBlock decodeHeaders(const std::uint8_t* raw) {
    cHeaderBlock h;
    copyIn(h.ethDestination, raw + 0);
    copyIn(h.ethSource, raw + 6);
    h.ethType = load16(raw + 12);
    h.ipVersionLength = raw[14];
    h.ipTos = raw[15];
    h.ipTotalLength = load16(raw + 16);
    h.ipIdentification = load16(raw + 18);
    h.ipFragment = load16(raw + 20);
    h.ipTtl = raw[22];
    h.ipProtocol = raw[23];
    // Kept as raw bytes rather than a number, so it is written back in the order it was read.
    copyIn(h.ipChecksum, raw + 24);
    h.ipSource = load32(raw + 26);
    h.ipDestination = load32(raw + 30);
    h.transportSrcPort = load16(raw + 34);
    h.transportDstPort = load16(raw + 36);
    copyIn(h.transportRest, raw + 38);
    return h;
}

// Mirrors decodeHeaders offset for offset, so a change to one needs the same change in the other.
// Nothing is recomputed: lengths and checksum go out as the block holds them.
void encodeHeaders(const cHeaderBlock& h, std::uint8_t* raw) {
    copyOut(raw + 0, h.ethDestination);
    copyOut(raw + 6, h.ethSource);
    store16(raw + 12, h.ethType);
    raw[14] = h.ipVersionLength;
    raw[15] = h.ipTos;
    store16(raw + 16, h.ipTotalLength);
    store16(raw + 18, h.ipIdentification);
    store16(raw + 20, h.ipFragment);
    raw[22] = h.ipTtl;
    raw[23] = h.ipProtocol;
    copyOut(raw + 24, h.ipChecksum);
    store32(raw + 26, h.ipSource);
    store32(raw + 30, h.ipDestination);
    store16(raw + 34, h.transportSrcPort);
    store16(raw + 36, h.transportDstPort);
    copyOut(raw + 38, h.transportRest);
}

// What the link header says of the packet: the protocol behind it, as an Ethernet type (0 when
// it cannot tell), and whether it marks the packet as sent to a broadcast or multicast address.
struct cLinkInfo {
    std::uint16_t type;
    bool broadcastOrMulticast;
};

constexpr std::uint16_t ipv4Type = 0x0800;
constexpr std::uint16_t ipv6Type = 0x86DD;

cLinkInfo linkInfo(std::span<const std::uint8_t> packet, cLinkLayer link, const cHeaderBlock& h) {
    // A cooked header's packet type: 1 sent to a broadcast address, 2 to a multicast one.
    const auto marked = [](unsigned packetType) { return packetType == 1 || packetType == 2; };
    switch (link) {
    case cLinkLayer::ethernet:
        return {h.ethType, isBroadcastMac(h.ethDestination) || isBroadcastMac(h.ethSource)};
    case cLinkLayer::linuxCooked:
        // Behind a cooked header the Ethernet fields of h are zeros, so type and marking come from
        // the packet itself, once the whole link header is known to be there.
        if (packet.size() < linkHeaderLength(link))
            return {0, false};
        return {load16(packet.data() + 14), marked(load16(packet.data()))};
    case cLinkLayer::linuxCooked2:
        if (packet.size() < linkHeaderLength(link))
            return {0, false};
        return {load16(packet.data()), marked(packet[10])};
    case cLinkLayer::rawIp:
        if (packet.empty())
            return {0, false};
        // The high half of the first byte is the IP version: 0x45 gives 4.
        switch (packet[0] >> 4) {
        case 4:
            return {ipv4Type, false};
        case 6:
            return {ipv6Type, false};
        default:
            return {0, false};
        }
    case cLinkLayer::ipv4:
        // The link layer alone settles the type, even for an empty packet; readHeaders later
        // refuses one too short to hold its addresses.
        return {ipv4Type, false};
    }
    return {0, false};
}

cRefusal refusalOf(cLinkInfo info, const cHeaderBlock& h) {
    // The type is judged before the addresses, since those fields mean something only in IPv4. A
    // broadcast ARP request is therefore reported as arp, not as broadcast.
    switch (info.type) {
    case ipv4Type:
        break;
    case 0x0806:
        return cRefusal::arp;
    case ipv6Type:
        return cRefusal::ipv6;
    case 0x8100: // 802.1Q
    case 0x88A8: // 802.1ad
    case 0x9100: // an older double tag
        return cRefusal::vlan;
    default:
        return cRefusal::other;
    }
    if (info.broadcastOrMulticast || isMulticastOrReserved(h.ipSource) ||
        isMulticastOrReserved(h.ipDestination))
        return cRefusal::broadcastOrMulticast;
    return cRefusal::none;
}

// The bytes of the IPv4 header and of the transport header as the header block takes them.
constexpr std::size_t datagramHeadSize = headerSize - ethernetHeaderSize;
// Where the destination address ends, from the start of the datagram.
constexpr std::size_t addressesEnd = 20;

// Datagram bytes behind its first 40 that belong to it and were captured. A total length of 0
// is what segmentation offload records: the datagram then runs to the end of the capture.
std::size_t payloadLengthOf(std::uint16_t totalLength, std::size_t capturedDatagram) {
    const std::size_t capturedBehind =
        capturedDatagram > datagramHeadSize ? capturedDatagram - datagramHeadSize : 0;
    if (totalLength == 0)
        return capturedBehind;
    // Without this test the unsigned subtraction would wrap to a huge number, and the minimum
    // below would return every captured byte behind the headers.
    if (totalLength < datagramHeadSize)
        return 0;
    return std::min<std::size_t>(totalLength - datagramHeadSize, capturedBehind);
}

// Copies what fits of the bytes into the buffer at the offset.
void put(std::span<std::uint8_t> buffer, std::size_t offset, std::span<const std::uint8_t> bytes) {
    // An offset at or past the end writes nothing; it also keeps the subtraction below from
    // wrapping.
    if (offset < buffer.size())
        std::copy_n(bytes.data(), std::min(bytes.size(), buffer.size() - offset),
                    buffer.data() + offset);
}

} // namespace

cRefusal readHeaders(std::span<const std::uint8_t> packet, cLinkLayer link, cHeaderBlock& headers) {
    const std::size_t linkLength = linkHeaderLength(link);
    // Header bytes beyond a short capture read as zeros; behind another link header, so do
    // the Ethernet fields.
    std::array<std::uint8_t, headerSize> raw{};
    // Ethernet bytes already lie where decodeHeaders expects them. For other links the datagram is
    // moved to start right after the space for an Ethernet header, and the real link header is
    // left out.
    if (link == cLinkLayer::ethernet)
        std::copy_n(packet.data(), std::min(packet.size(), headerSize), raw.data());
    else if (packet.size() > linkLength)
        std::copy_n(packet.data() + linkLength,
                    std::min(packet.size() - linkLength, datagramHeadSize),
                    raw.data() + ethernetHeaderSize);

    headers = decodeHeaders(raw.data());
    // The link's own verdict comes first, so a short ARP packet still counts as arp. An Ethernet
    // packet of 33 bytes carrying IPv4 misses the limit of 14 + 20 and becomes other; one of 34
    // passes with both ports zero.
    const cRefusal refusal = refusalOf(linkInfo(packet, link, headers), headers);
    // Zeros in place of addresses that were not captured would make up hosts.
    if (refusal == cRefusal::none && packet.size() < linkLength + addressesEnd)
        return cRefusal::other;
    return refusal;
}

std::size_t savedLength(std::span<const std::uint8_t> packet, cLinkLayer link,
                        const cHeaderBlock& headers) {
    const std::size_t linkLength = linkHeaderLength(link);
    // Capped so that the subtraction below cannot wrap when the packet is shorter than its link
    // header.
    const std::size_t datagramStart = std::min(linkLength, packet.size());
    const std::size_t encoded =
        linkLength + datagramHeadSize +
        payloadLengthOf(headers.ipTotalLength, packet.size() - datagramStart);
    // For Ethernet, 60 captured bytes with a total length of 40 give 54, the padding excluded. A
    // capture of 50 bytes gives 50, although encoding would write 54.
    return std::min(encoded, packet.size());
}

cFrame* parsePacket(std::span<const std::uint8_t> packet, cFramesList& frames, cLinkLayer link,
                    cRefusal& refusal) {
    cHeaderBlock headers;
    refusal = readHeaders(packet, link, headers);
    // Returns before the list is touched, so a refusal leaves no partial frame behind.
    if (refusal != cRefusal::none)
        return nullptr;

    const std::size_t linkLength = linkHeaderLength(link);
    cFrame frame;
    frame.headers = headers;
    frame.link = link;
    frame.setSource(headers.ipSource, headers.transportSrcPort);
    frame.setDestination(headers.ipDestination, headers.transportDstPort);
    const std::size_t datagramStart = std::min(linkLength, packet.size());
    const std::size_t length =
        payloadLengthOf(headers.ipTotalLength, packet.size() - datagramStart);
    // A positive length means more than 40 datagram bytes were captured, so the subspan starts
    // inside the packet. With none, its start could lie past the end, which subspan does not
    // allow.
    const std::span<const std::uint8_t> payload =
        length > 0 ? packet.subspan(linkLength + datagramHeadSize, length)
                   : std::span<const std::uint8_t>();
    // An Ethernet header is already held in the header block. For other links first() has enough
    // bytes, because an accepted packet reaches at least 20 bytes past its link header.
    const std::span<const std::uint8_t> linkHeader =
        link == cLinkLayer::ethernet ? std::span<const std::uint8_t>() : packet.first(linkLength);
    return &frames.append(std::move(frame), payload, linkHeader);
}

cFrame* parsePacket(std::span<const std::uint8_t> packet, cFramesList& frames) {
    cRefusal refusal = cRefusal::none;
    return parsePacket(packet, frames, cLinkLayer::ethernet, refusal);
}

// Counts all 40 header bytes even when fewer were captured, so the result can exceed the packet's
// original size.
std::size_t encodedSize(const cFrame& frame) {
    return linkHeaderLength(frame.link) + datagramHeadSize + frame.payloadLength;
}

bool encodePacket(const cFrame& frame, std::span<std::uint8_t> buffer) {
    std::array<std::uint8_t, headerSize> raw;
    encodeHeaders(frame.headers, raw.data());
    const std::span<const std::uint8_t> encoded(raw);
    const std::size_t linkLength = linkHeaderLength(frame.link);
    // The block's Ethernet fields are zeros for other links, so their stored link header is
    // written instead.
    put(buffer, 0,
        frame.link == cLinkLayer::ethernet ? encoded.first(ethernetHeaderSize)
                                           : frame.storedLinkHeader());
    // Drops the Ethernet part of the block and places the remaining 40 bytes behind the actual
    // link header, undoing the shift made in readHeaders.
    put(buffer, linkLength, encoded.subspan(ethernetHeaderSize));
    if (frame.payloadLength > 0)
        put(buffer, linkLength + datagramHeadSize, {frame.payload, frame.payloadLength});
    // Checked after writing, so a buffer that is too small still receives the leading bytes that
    // fit.
    return buffer.size() >= encodedSize(frame);
}

} // namespace vastrel
