#include "model/uPacket.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace vastrel {

namespace {

constexpr std::size_t headerSize = cHeaderBlock::size;

std::uint16_t load16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] << 8 | p[1]);
}

std::uint32_t load32(const std::uint8_t* p) {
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
    copyIn(h.ipChecksum, raw + 24);
    h.ipSource = load32(raw + 26);
    h.ipDestination = load32(raw + 30);
    h.transportSrcPort = load16(raw + 34);
    h.transportDstPort = load16(raw + 36);
    copyIn(h.transportRest, raw + 38);
    return h;
}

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

bool refused(const cHeaderBlock& h) {
    return h.ethType != 0x0800 || isBroadcastMac(h.ethDestination) || isBroadcastMac(h.ethSource) ||
           isMulticastOrReserved(h.ipSource) || isMulticastOrReserved(h.ipDestination);
}

// Bytes behind the header block that belong to the datagram and were captured. A total length
// of 0 is what segmentation offload records: the datagram then runs to the end of the capture.
std::size_t payloadLengthOf(std::uint16_t totalLength, std::size_t captured) {
    const std::size_t capturedBehind = captured > headerSize ? captured - headerSize : 0;
    if (totalLength == 0)
        return capturedBehind;
    if (totalLength < 40)
        return 0;
    return std::min<std::size_t>(totalLength - 40u, capturedBehind);
}

} // namespace

cFrame* parsePacket(std::span<const std::uint8_t> packet, cFramesList& frames) {
    // Header bytes beyond a short capture read as zeros.
    std::array<std::uint8_t, headerSize> raw{};
    std::copy_n(packet.data(), std::min(packet.size(), headerSize), raw.data());

    const cHeaderBlock headers = decodeHeaders(raw.data());
    if (refused(headers))
        return nullptr;

    cFrame frame;
    frame.headers = headers;
    frame.setSource(headers.ipSource, headers.transportSrcPort);
    frame.setDestination(headers.ipDestination, headers.transportDstPort);
    const std::size_t length = payloadLengthOf(headers.ipTotalLength, packet.size());
    return &frames.append(std::move(frame), packet.subspan(length > 0 ? headerSize : 0, length));
}

std::size_t encodedSize(const cFrame& frame) {
    return headerSize + frame.payloadLength;
}

bool encodePacket(const cFrame& frame, std::span<std::uint8_t> buffer) {
    std::array<std::uint8_t, headerSize> raw;
    encodeHeaders(frame.headers, raw.data());
    std::copy_n(raw.data(), std::min(buffer.size(), headerSize), buffer.data());

    if (frame.payloadLength > 0 && buffer.size() > headerSize)
        std::copy_n(frame.payload,
                    std::min<std::size_t>(frame.payloadLength, buffer.size() - headerSize),
                    buffer.data() + headerSize);
    return buffer.size() >= encodedSize(frame);
}

} // namespace vastrel
