#pragma once

#include "model/uAddress.h"
#include "model/uArena.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vastrel {

class cTraceLines;

// The per-packet record header that libpcap delivers, kept to be written back unchanged.
// `fraction` counts microseconds or nanoseconds, after the precision of the file it came from.
// Packed to 20 bytes: a frame holds one, and a capture a million frames.
struct [[gnu::packed, gnu::aligned(4)]] cRecordHeader {
    std::int64_t seconds = 0;
    std::uint32_t fraction = 0;
    std::uint32_t capturedLength = 0;
    std::uint32_t wireLength = 0;
};

// What stands in front of the IPv4 datagram in a capture's packets.
enum class cLinkLayer : std::uint8_t {
    // Ethernet II: 14 bytes, held in the header block.
    ethernet,
    // Linux cooked capture (what capturing on "any" interface gives): 16 bytes in version 1,
    // 20 in version 2, kept as read.
    linuxCooked,
    linuxCooked2,
    // Nothing: the packet is the datagram. Raw IP may also carry IPv6, told by the version.
    rawIp,
    ipv4,
};

constexpr std::size_t linkHeaderLength(cLinkLayer link) {
    switch (link) {
    case cLinkLayer::ethernet:
        return 14;
    case cLinkLayer::linuxCooked:
        return 16;
    case cLinkLayer::linuxCooked2:
        return 20;
    case cLinkLayer::rawIp:
    case cLinkLayer::ipv4:
        return 0;
    }
    return 0;
}

// The first 54 bytes of an Ethernet packet: Ethernet II header, an IPv4 header taken as 20
// bytes and a transport header taken as 20 bytes. Multi-byte fields that the rest of the system
// reads are held in host order; the others stay as they stood in the packet. Behind another
// link header the Ethernet fields stay zero and the other fields come from the datagram.
struct cHeaderBlock {
    static constexpr std::size_t size = 54;

    macAddress ethDestination{};
    macAddress ethSource{};
    std::uint16_t ethType = 0;
    std::uint8_t ipVersionLength = 0;
    std::uint8_t ipTos = 0;
    std::uint16_t ipTotalLength = 0;
    std::uint16_t ipIdentification = 0;
    std::uint16_t ipFragment = 0;
    std::uint8_t ipTtl = 0;
    std::uint8_t ipProtocol = 0;
    std::array<std::uint8_t, 2> ipChecksum{};
    ipv4 ipSource = 0;
    ipv4 ipDestination = 0;
    std::uint16_t transportSrcPort = 0;
    std::uint16_t transportDstPort = 0;
    std::array<std::uint8_t, 16> transportRest{};
};

// A frame's line from the dissector and the time it gives, kept by the frames list.
struct cFrameSummary {
    std::string_view text;
    double time = 0; // milliseconds
};

// One kept packet. Created by decoding, completed by loading (record header, number) and by
// the dissector pass (summary, time); unchanged afterwards. Addresses and ports are read from
// the header block, and the summary lies apart: most runs never have one, and a capture holds
// a million frames.
class cFrame {
public:
    // The datagram's bytes behind its first 40 (in the header block), held by the frames
    // list; see hasPayload(). A link header other than Ethernet's lies right in front of them.
    const std::uint8_t* payload = nullptr;
    cRecordHeader packetHeader;
    cHeaderBlock headers;
    std::int32_t number = 0;
    std::uint32_t payloadLength = 0;
    cLinkLayer link = cLinkLayer::ethernet;

    ipv4 srcAddress() const { return headers.ipSource; }
    ipv4 dstAddress() const { return headers.ipDestination; }
    std::uint16_t srcPort() const { return headers.transportSrcPort; }
    std::uint16_t dstPort() const { return headers.transportDstPort; }
    void setSource(ipv4 address, std::uint16_t port) {
        headers.ipSource = address;
        headers.transportSrcPort = port;
    }
    void setDestination(ipv4 address, std::uint16_t port) {
        headers.ipDestination = address;
        headers.transportDstPort = port;
    }

    // The dissector's line for the frame and its time; empty and 0 until the frames list is
    // given them (cFramesList::setSummary).
    std::string_view summary() const { return m_summary ? m_summary->text : std::string_view(); }
    double time() const { return m_summary ? m_summary->time : 0; }

    // A payload exists when the IPv4 total length reaches 40, or is 0 as offloaded segments
    // record it; it may hold no bytes.
    bool hasPayload() const { return headers.ipTotalLength >= 40 || headers.ipTotalLength == 0; }

    // The link header as read, when it is not Ethernet's (whose fields are in the header
    // block); empty for raw IP.
    std::span<const std::uint8_t> storedLinkHeader() const {
        const std::size_t length = link == cLinkLayer::ethernet ? 0 : linkHeaderLength(link);
        return {payload - length, length};
    }

    // The bytes of data the datagram carries behind its headers: the IPv4 header as long as
    // its header length says, then for TCP the header as long as its data offset says, for
    // UDP 8 bytes; other protocols count everything behind the IPv4 header. Never below 0. A
    // total length of 0, as segmentation offload records it, stands for the whole datagram
    // as it was on the wire.
    int payloadSize() const;

private:
    friend class cFramesList;
    const cFrameSummary* m_summary = nullptr;
};

// Frames referred to, not owned (a session's frames, the frames the grid shows).
using cFrameRefs = std::vector<const cFrame*>;

// Ends a frame without giving back its room, which belongs to the storage of the list it came
// from: a frame taken out of its list must end before that list does.
struct cFrameEnd {
    void operator()(cFrame* frame) const { frame->~cFrame(); }
};
using cTakenFrame = std::unique_ptr<cFrame, cFrameEnd>;

// A frame taken out of its list, with the index it had there.
struct cTakenFrameAt {
    cTakenFrame frame;
    std::size_t index;
};

// Adds "delete <number>  <summary>", the line of a frame deleted with its host.
void traceFrameDeletion(std::int32_t number, std::string_view summary, cTraceLines& lines);

class cHost;

// The capture's frames in file order; owns them and their payload bytes. Frames keep their
// address while they live, so others may refer to them. Storage is taken in large blocks and
// given back when the list goes: removing frames ends them but keeps their room.
class cFramesList {
public:
    cFramesList() = default;
    ~cFramesList();
    cFramesList(const cFramesList&) = delete;
    cFramesList& operator=(const cFramesList&) = delete;

    std::size_t count() const { return m_frames.size(); }
    const cFrame* get(std::size_t index) const { return m_frames[index]; }
    cFrame* get(std::size_t index) { return m_frames[index]; }
    // Takes the frame over as the last one, with a copy of the payload bytes and, in front of
    // them, of its link header when that is not Ethernet's (storedLinkHeader()); the frame's
    // own payload pointer and summary are not used. Returns the frame as stored.
    cFrame& append(cFrame&& frame, std::span<const std::uint8_t> payload = {},
                   std::span<const std::uint8_t> linkHeader = {});
    void reserve(std::size_t frames) { m_frames.reserve(frames); }
    // Gives the frame at that index its summary and time (milliseconds), kept as long as the
    // list; a frame given another keeps the newer.
    void setSummary(std::size_t index, std::string_view text, double time) {
        setSummary(*m_frames[index], text, time);
    }
    // The same for the frame with that number; false when the list holds none.
    bool setSummaryOf(std::int32_t number, std::string_view text, double time);
    // The same for a frame of this list or taken out of it (see takeIf) and not ended yet.
    void setSummary(cFrame& frame, std::string_view text, double time);
    // Takes every frame's summary and time away (their room stays with the list).
    void clearSummaries();
    // The same for a frame taken out of the list.
    static void clearSummary(cFrame& frame) { frame.m_summary = nullptr; }

    // The index of the first frame whose number is that one or above, count() when there is
    // none: frames stand in ascending number order.
    std::size_t firstFrom(std::int32_t number) const;

    // The frames that the host sent or received, in list order; a frame to itself once.
    cFrameRefs framesOfHost(const cHost& host) const;

    // Ends every frame sent or received by the address, in one pass, writing
    // "delete <number>  <summary>" for each; the others keep their order.
    void removeByHost(ipv4 address);

    // Takes out, in one pass, every frame for which taken(frame) is true, in list order and
    // without a trace line; the others keep their order. The frames keep their room, so that
    // putBack can return them.
    template <class Taken> std::vector<cTakenFrameAt> takeIf(Taken taken) {
        std::vector<cTakenFrameAt> out;
        std::size_t kept = 0;
        for (std::size_t index = 0; index < m_frames.size(); ++index) {
            cFrame* const frame = m_frames[index];
            if (taken(std::as_const(*frame)))
                out.push_back({cTakenFrame(frame), index});
            else
                m_frames[kept++] = frame;
        }
        m_frames.resize(kept);
        return out;
    }
    // Returns frames taken from this list to the indexes they had, given in ascending order;
    // exact when everything taken out since has come back first. One pass.
    void putBack(std::vector<cTakenFrameAt>&& frames);

private:
    std::vector<cFrame*> m_frames;
    // Frames lie together and apart from their payloads, so a pass over the frames' fields
    // reads them densely.
    cArena m_frameStore;
    cArena m_payloadStore;
    // Summaries and their texts, taken only once the dissector's lines arrive.
    cArena m_summaryStore;
};

} // namespace vastrel
