// Any bytes as one captured packet: decoding must read nothing past them, and every frame it
// accepts must encode into exactly encodedSize bytes that decode again to the same frame.
#include "model/uPacket.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>

using namespace vastrel;

namespace {

void check(bool condition) {
    if (!condition)
        std::abort();
}

bool sameHeaders(const cHeaderBlock& a, const cHeaderBlock& b) {
    return a.ethDestination == b.ethDestination && a.ethSource == b.ethSource &&
           a.ethType == b.ethType && a.ipVersionLength == b.ipVersionLength && a.ipTos == b.ipTos &&
           a.ipTotalLength == b.ipTotalLength && a.ipIdentification == b.ipIdentification &&
           a.ipFragment == b.ipFragment && a.ipTtl == b.ipTtl && a.ipProtocol == b.ipProtocol &&
           a.ipChecksum == b.ipChecksum && a.ipSource == b.ipSource &&
           a.ipDestination == b.ipDestination && a.transportSrcPort == b.transportSrcPort &&
           a.transportDstPort == b.transportDstPort && a.transportRest == b.transportRest;
}

bool samePayload(const cFrame& a, const cFrame& b) {
    if (a.payloadLength != b.payloadLength)
        return false;
    return a.payloadLength == 0 || std::memcmp(a.payload, b.payload, a.payloadLength) == 0;
}

// An exactly sized heap copy, so that AddressSanitizer sees a read one byte too far.
std::unique_ptr<std::uint8_t[]> copyOf(const std::uint8_t* data, std::size_t size) {
    auto copy = std::make_unique<std::uint8_t[]>(size);
    if (size > 0)
        std::memcpy(copy.get(), data, size);
    return copy;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto packet = copyOf(data, size);
    cFramesList frames;
    const cFrame* const frame = parsePacket(std::span(packet.get(), size), frames);
    if (!frame)
        return 0;
    check(frames.count() == 1 && frames.get(0) == frame);

    check(frame->payloadLength == 0 || frame->payload);
    // The payload never outgrows what was captured behind the header block.
    check(frame->payloadLength <= (size > cHeaderBlock::size ? size - cHeaderBlock::size : 0));
    (void)frame->payloadSize();
    (void)frame->hasPayload();

    const std::size_t encodedLength = encodedSize(*frame);
    check(encodedLength == cHeaderBlock::size + frame->payloadLength);
    auto encoded = std::make_unique<std::uint8_t[]>(encodedLength);
    check(encodePacket(*frame, std::span(encoded.get(), encodedLength)));

    // The encoding is the packet's own first bytes, with zeros where a short capture had none.
    for (std::size_t i = 0; i < encodedLength; ++i)
        check(encoded[i] == (i < size ? data[i] : 0));

    // Decoding the encoding gives the same frame: the payload length it finds is the encoded
    // one, which for a total length of 0 or a cut payload is the length decoded first.
    const cFrame* const again = parsePacket(std::span(encoded.get(), encodedLength), frames);
    check(again != nullptr);
    check(sameHeaders(frame->headers, again->headers));
    check(samePayload(*frame, *again));
    check(again->srcAddress() == frame->srcAddress() && again->dstAddress() == frame->dstAddress());
    check(again->srcPort() == frame->srcPort() && again->dstPort() == frame->dstPort());

    // Encoding leaves the frame as it was, so a second encoding gives the same bytes.
    auto second = std::make_unique<std::uint8_t[]>(encodedLength);
    check(encodePacket(*again, std::span(second.get(), encodedLength)));
    check(std::memcmp(encoded.get(), second.get(), encodedLength) == 0);

    // A buffer too small takes what fits and says so; one too large keeps the caller's bytes
    // behind the encoding.
    const std::size_t shortLength = encodedLength - 1 - size % encodedLength;
    auto shortBuffer = std::make_unique<std::uint8_t[]>(shortLength);
    check(!encodePacket(*frame, std::span(shortBuffer.get(), shortLength)));
    check(shortLength == 0 || std::memcmp(shortBuffer.get(), encoded.get(), shortLength) == 0);
    const std::size_t longLength = encodedLength + 7;
    auto longBuffer = std::make_unique<std::uint8_t[]>(longLength);
    std::memset(longBuffer.get(), 0xA5, longLength);
    check(encodePacket(*frame, std::span(longBuffer.get(), longLength)));
    check(std::memcmp(longBuffer.get(), encoded.get(), encodedLength) == 0);
    for (std::size_t i = encodedLength; i < longLength; ++i)
        check(longBuffer[i] == 0xA5);
    return 0;
}
