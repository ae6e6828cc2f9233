#pragma once

#include "model/uFrames.h"

#include <cstddef>
#include <cstdint>
#include <span>

namespace vastrel {

// Decodes an Ethernet II frame that carries IPv4 into a new frame at the end of the list, or
// refuses it (none, and the list is unchanged): another Ethernet type, a broadcast MAC on
// either side, or an address of 224.0.0.0 and above on either side. Never reads past the
// captured bytes: header bytes the packet lacks count as zeros and the payload is cut to what
// was captured.
cFrame* parsePacket(std::span<const std::uint8_t> packet, cFramesList& frames);

// The number of bytes that encodePacket writes for the frame: the header block and the payload.
std::size_t encodedSize(const cFrame& frame);

// Writes the frame's bytes back into the buffer (header block in network order, then the
// payload) without changing the frame and without writing past the buffer; bytes it does not
// write keep what the caller put there. Returns false when the buffer is smaller than
// encodedSize(frame), in which case only the bytes that fit are written.
bool encodePacket(const cFrame& frame, std::span<std::uint8_t> buffer);

} // namespace vastrel
