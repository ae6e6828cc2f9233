#include "model/uFrames.h"

#include "model/uHost.h"
#include "model/uTrace.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <new>
#include <optional>
#include <string_view>
#include <tuple>

namespace vastrel {

cFramesList::~cFramesList() {
    for (cFrame* const frame : m_frames)
        frame->~cFrame();
}

namespace {

// The byte at that offset of the frame's IPv4 datagram, from offset 20 on (ports, the rest of
// the header block, then the payload); none when it was not captured.
std::optional<std::uint8_t> datagramByte(const cFrame& frame, std::size_t offset) {
    constexpr std::size_t restStart = 24;
    constexpr std::size_t payloadStart =
        restStart + std::tuple_size_v<decltype(frame.headers.transportRest)>;
    if (offset < restStart)
        return std::nullopt;
    if (offset < payloadStart)
        return frame.headers.transportRest[offset - restStart];
    if (offset - payloadStart < frame.payloadLength)
        return frame.payload[offset - payloadStart];
    return std::nullopt;
}

} // namespace

int cFrame::payloadSize() const {
    constexpr int minimumHeader = 20;
    const int ipHeader = std::max(minimumHeader, (headers.ipVersionLength & 0x0F) * 4);
    int total = headers.ipTotalLength;
    if (total == 0)
        total =
            static_cast<int>(packetHeader.wireLength) - static_cast<int>(linkHeaderLength(link));
    int transportHeader = 0;
    if (headers.ipProtocol == 6) {
        // The data offset stands in the 13th byte of the TCP header; a header that was not
        // captured counts as the shortest one.
        const std::optional<std::uint8_t> offset =
            datagramByte(*this, static_cast<std::size_t>(ipHeader) + 12);
        transportHeader = offset ? std::max(minimumHeader, (*offset >> 4) * 4) : minimumHeader;
    } else if (headers.ipProtocol == 17) {
        transportHeader = 8;
    }
    return std::max(0, total - ipHeader - transportHeader);
}

cFrame& cFramesList::append(cFrame&& frame, std::span<const std::uint8_t> payload,
                            std::span<const std::uint8_t> linkHeader) {
    // Growing ahead keeps push_back from throwing once the frame is placed.
    if (m_frames.size() == m_frames.capacity())
        m_frames.reserve(std::max<std::size_t>(16, 2 * m_frames.capacity()));
    std::uint8_t* bytes = nullptr;
    if (!payload.empty() || !linkHeader.empty()) {
        auto* const stored = static_cast<std::uint8_t*>(
            m_payloadStore.allocate(linkHeader.size() + payload.size(), 1));
        if (!linkHeader.empty())
            std::memcpy(stored, linkHeader.data(), linkHeader.size());
        bytes = stored + linkHeader.size();
        if (!payload.empty())
            std::memcpy(bytes, payload.data(), payload.size());
    }
    cFrame* const stored =
        new (m_frameStore.allocate(sizeof(cFrame), alignof(cFrame))) cFrame(std::move(frame));
    stored->payload = bytes;
    stored->payloadLength = static_cast<std::uint32_t>(payload.size());
    // A summary lies in the storage of the list that was given it, which may end first.
    stored->m_summary = nullptr;
    m_frames.push_back(stored);
    return *stored;
}

bool cFramesList::setSummaryOf(std::int32_t number, std::string_view text, double time) {
    const std::size_t index = firstFrom(number);
    if (index == m_frames.size() || m_frames[index]->number != number)
        return false;
    setSummary(*m_frames[index], text, time);
    return true;
}

void cFramesList::setSummary(cFrame& frame, std::string_view text, double time) {
    auto* const bytes = static_cast<char*>(m_summaryStore.allocate(text.size(), 1));
    std::copy(text.begin(), text.end(), bytes);
    frame.m_summary = new (m_summaryStore.allocate(sizeof(cFrameSummary), alignof(cFrameSummary)))
        cFrameSummary{{bytes, text.size()}, time};
}

void cFramesList::clearSummaries() {
    for (cFrame* const frame : m_frames)
        frame->m_summary = nullptr;
}

std::size_t cFramesList::firstFrom(std::int32_t number) const {
    const auto found =
        std::partition_point(m_frames.begin(), m_frames.end(),
                             [number](const cFrame* frame) { return frame->number < number; });
    return static_cast<std::size_t>(found - m_frames.begin());
}

cFrameRefs cFramesList::framesOfHost(const cHost& host) const {
    const ipv4 address = host.address();
    cFrameRefs frames;
    for (cFrame* const frame : m_frames)
        if (frame->dstAddress() == address || frame->srcAddress() == address)
            frames.push_back(frame);
    return frames;
}

void traceFrameDeletion(std::int32_t number, std::string_view summary, cTraceLines& lines) {
    char digits[12]; // "-2147483648" at worst
    const char* const end = std::to_chars(digits, digits + sizeof digits, number).ptr;
    lines.add({"delete ", std::string_view(digits, end - digits), "  ", summary});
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
    cTraceLines lines;
    auto kept = m_frames.begin();
    for (auto it = m_frames.begin(); it != m_frames.end(); ++it) {
        const cFrame& frame = **it;
        if (frame.srcAddress() != address && frame.dstAddress() != address) {
            *kept++ = *it;
            continue;
        }
        traceFrameDeletion(frame.number, frame.summary(), lines);
        (*it)->~cFrame();
    }
    m_frames.erase(kept, m_frames.end());
}

} // namespace vastrel
