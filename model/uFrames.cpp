#include "model/uFrames.h"

#include "model/uHost.h"
#include "model/uTrace.h"

#include <charconv>
#include <string_view>

namespace vastrel {

cFramesList::~cFramesList() {
    // Index order, whatever order the vector would pick.
    for (std::unique_ptr<cFrame>& frame : m_frames)
        frame.reset();
}

cFrameRefs cFramesList::framesOfHost(const cHost& host) const {
    const ipv4 address = host.address();
    cFrameRefs frames;
    for (const std::unique_ptr<cFrame>& frame : m_frames)
        if (frame->dstAddress == address || frame->srcAddress == address)
            frames.push_back(frame.get());
    return frames;
}

void cFramesList::removeByHost(ipv4 address) {
    // Compacts in place: survivors move up over the freed slots, so removing many frames
    // costs one pass instead of one shift of the tail per frame.
    auto kept = m_frames.begin();
    for (auto it = m_frames.begin(); it != m_frames.end(); ++it) {
        const cFrame& frame = **it;
        if (frame.srcAddress != address && frame.dstAddress != address) {
            if (kept != it)
                *kept = std::move(*it);
            ++kept;
            continue;
        }
        char digits[12]; // "-2147483648" at worst
        const char* const end = std::to_chars(digits, digits + sizeof digits, frame.number).ptr;
        traceLine({"delete ", std::string_view(digits, end - digits), "  ", frame.summary});
        it->reset();
    }
    m_frames.erase(kept, m_frames.end());
}

} // namespace vastrel
