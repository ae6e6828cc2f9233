#include "model/uFrames.h"

#include "model/uHost.h"
#include "model/uTrace.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <new>
#include <string_view>

namespace vastrel {

cFramesList::~cFramesList() {
    for (cFrame* const frame : m_frames)
        frame->~cFrame();
}

cFrame& cFramesList::append(cFrame&& frame, std::span<const std::uint8_t> payload) {
    // Growing ahead keeps push_back from throwing once the frame is placed.
    if (m_frames.size() == m_frames.capacity())
        m_frames.reserve(std::max<std::size_t>(16, 2 * m_frames.capacity()));
    std::uint8_t* bytes = nullptr;
    if (!payload.empty()) {
        bytes = static_cast<std::uint8_t*>(m_payloadStore.allocate(payload.size(), 1));
        std::memcpy(bytes, payload.data(), payload.size());
    }
    cFrame* const stored =
        new (m_frameStore.allocate(sizeof(cFrame), alignof(cFrame))) cFrame(std::move(frame));
    stored->payload = bytes;
    stored->payloadLength = static_cast<std::uint32_t>(payload.size());
    m_frames.push_back(stored);
    return *stored;
}

cFrameRefs cFramesList::framesOfHost(const cHost& host) const {
    const ipv4 address = host.address();
    cFrameRefs frames;
    for (cFrame* const frame : m_frames)
        if (frame->dstAddress == address || frame->srcAddress == address)
            frames.push_back(frame);
    return frames;
}

void traceFrameDeletion(const cFrame& frame) {
    char digits[12]; // "-2147483648" at worst
    const char* const end = std::to_chars(digits, digits + sizeof digits, frame.number).ptr;
    traceLine({"delete ", std::string_view(digits, end - digits), "  ", frame.summary});
}

void cFramesList::putBack(std::vector<cTakenFrameAt>&& frames) {
    // Filled from the back, so that each frame moves once: a returning frame goes where its
    // index says, or at the end of what is left when the list has become shorter than that.
    std::size_t kept = m_frames.size();
    m_frames.resize(kept + frames.size());
    std::size_t returning = frames.size();
    for (std::size_t at = m_frames.size(); returning > 0 && at-- > 0;) {
        if (kept == 0 || frames[returning - 1].index >= at)
            m_frames[at] = frames[--returning].frame.release();
        else
            m_frames[at] = m_frames[--kept];
    }
    frames.clear();
}

void cFramesList::removeByHost(ipv4 address) {
    // Compacts in place: survivors move up over the freed slots, so removing many frames
    // costs one pass instead of one shift of the tail per frame.
    auto kept = m_frames.begin();
    for (auto it = m_frames.begin(); it != m_frames.end(); ++it) {
        const cFrame& frame = **it;
        if (frame.srcAddress != address && frame.dstAddress != address) {
            *kept++ = *it;
            continue;
        }
        traceFrameDeletion(frame);
        (*it)->~cFrame();
    }
    m_frames.erase(kept, m_frames.end());
}

} // namespace vastrel
