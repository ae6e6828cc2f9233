#pragma once

#include "model/uFrames.h"

#include <cstddef>
#include <cstdint>
#include <span>

namespace vastrel {

// Why decoding refused a packet.
enum class cRefusal : std::uint8_t {
    none,
    arp,
    ipv6,
    vlan,
    // A broadcast MAC address on either side, a packet the Linux cooked header marks as sent
    // to a broadcast or multicast address, or an IPv4 address of 224.0.0.0 and above on
    // either side.
    broadcastOrMulticast,
    // Any other protocol, too short to tell, or IPv4 captured short of the end of its
    // destination address.
    other,
};

// Decodes a packet that carries IPv4 behind the link header into a new frame at the end of the
// list, or refuses it (none, and the list is unchanged; `refusal` says why): another protocol,
// a broadcast MAC on either side, a packet the cooked header marks as broadcast or multicast,
// or an address of 224.0.0.0 and above on either side, and IPv4 captured short of the end of
// its destination address (as other). Never reads past the captured bytes: header bytes the
// packet lacks beyond the addresses count as zeros and the payload is cut to what was
// captured.
cFrame* parsePacket(std::span<const std::uint8_t> packet, cFramesList& frames, cLinkLayer link,
                    cRefusal& refusal);
// What decoding reads of a packet before it makes a frame: its header block, and why the packet
// is refused (none when it is accepted).
cRefusal readHeaders(std::span<const std::uint8_t> packet, cLinkLayer link, cHeaderBlock& headers);
// How many of an accepted packet's bytes a save of its frame writes back as read: those that
// encodePacket writes, within what was captured. The captured bytes behind them are saved as
// zeros.
std::size_t savedLength(std::span<const std::uint8_t> packet, cLinkLayer link,
                        const cHeaderBlock& headers);
// The same for an Ethernet packet, when the reason of a refusal does not matter.
cFrame* parsePacket(std::span<const std::uint8_t> packet, cFramesList& frames);

// The number of bytes that encodePacket writes for the frame: link header, the 40 bytes of
// the header block that follow Ethernet's, and the payload.
std::size_t encodedSize(const cFrame& frame);

// Writes the frame's bytes back into the buffer (link header, the IPv4 and transport fields in
// network order, then the payload) without changing the frame and without writing past the
// buffer; bytes it does not write keep what the caller put there. Returns false when the
// buffer is smaller than encodedSize(frame), in which case only the bytes that fit are written.
bool encodePacket(const cFrame& frame, std::span<std::uint8_t> buffer);

} // namespace vastrel
