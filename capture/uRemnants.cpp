/*
 * Searches the records that saving a capture writes for the addresses of given hosts. The search
 * goes over the frames twice: first to learn which of the hosts' Ethernet addresses other hosts
 * carry too, then to scan each encoded record for what is left to look for. For a capture that
 * still holds the hosts, their Ethernet addresses are first gathered from its frames, and after
 * the search the frames with each address as source or destination are counted.
 */
#include "capture/uRemnants.h"

#include "capture/uCapture.h"
#include "capture/uMacCarriers.h"
#include "capture/uRecordRewriter.h"
#include "model/uPacket.h"

#include <algorithm>
#include <cstring>

namespace vastrel {

namespace {

// Reads a big-endian number: the bytes c0 a8 01 0a give 0xc0a8010a. The casts matter because a
// byte of 0x80 or more, promoted to a signed int, does not fit once shifted by 24.
std::uint32_t read32(const std::uint8_t* bytes) {
    return std::uint32_t(bytes[0]) << 24 | std::uint32_t(bytes[1]) << 16 |
           std::uint32_t(bytes[2]) << 8 | bytes[3];
}

} // namespace

cRemnantReport findRemnants(const cCapture& capture, std::span<const cRemovedHost> hosts,
                            std::span<const cRemovedHost> pseudonymised, cRecordRewriter* rewriter,
                            std::size_t framesToKeep) {
    const cFramesList& frames = capture.frames();
    // Ethernet addresses that records of other hosts carry as their own: a quick look at the
    // frames' header fields before the scan.
    std::vector<macAddress> watched;
    for (const auto& list : {hosts, pseudonymised})
        for (const cRemovedHost& host : list)
            watched.insert(watched.end(), host.macs.begin(), host.macs.end());
    cMacCarriers carriers(watched);
    // One buffer serves every record, so the span that `saved` returns holds only until its next
    // call.
    std::vector<std::uint8_t> buffer(14 + 65535);
    // The record as saving writes it: the captured length, encoded bytes, zeros behind, then
    // rewritten when pseudonymising.
    const auto saved = [&buffer, rewriter](const cFrame& frame) {
        const std::size_t length = frame.packetHeader.capturedLength;
        // The encoded size can exceed the captured length, so the buffer must hold the larger of
        // the two, though only the captured length is returned.
        const std::size_t needed = std::max(length, encodedSize(frame));
        if (needed > buffer.size())
            buffer.resize(needed);
        // Without this, bytes behind a short encoding would still be those of an earlier record,
        // and the scan could report addresses that this one does not carry.
        std::memset(buffer.data(), 0, length);
        encodePacket(frame, buffer);
        const std::span<std::uint8_t> record(buffer.data(), length);
        if (rewriter != nullptr)
            rewriter->rewrite(record, frame.link);
        return record;
    };
    if (!watched.empty())
        for (std::size_t i = 0; i < frames.count(); ++i) {
            const cFrame& frame = *frames.get(i);
            if (frame.link != cLinkLayer::ethernet) // no Ethernet addresses of its own
                continue;
            if (rewriter == nullptr) {
                carriers.add(frame.headers);
                continue;
            }
            // The addresses the saved record carries: a pseudonymised host's frames no longer
            // carry its own Ethernet address or its original address.
            const std::span<const std::uint8_t> record = saved(frame);
            cHeaderBlock headers = frame.headers;
            // An Ethernet header and an IPv4 header without options; a shorter record keeps the
            // frame's own fields. The IP addresses are read at 14 + 12 = 26 and 14 + 16 = 30.
            if (record.size() >= 14 + 20) {
                std::memcpy(headers.ethDestination.data(), record.data(), 6);
                std::memcpy(headers.ethSource.data(), record.data() + 6, 6);
                headers.ipSource = read32(record.data() + 14 + 12);
                headers.ipDestination = read32(record.data() + 14 + 16);
            }
            carriers.add(headers);
        }
    std::vector<cRemovedHost> looked(hosts.begin(), hosts.end());
    std::vector<cRemovedHost> lookedPseudonymised(pseudonymised.begin(), pseudonymised.end());
    std::vector<std::pair<ipv4, macAddress>> shared;
    // This must follow the whole first pass and precede the scanner, which is given only the
    // addresses left. Each one taken out is kept with its host's address, to enter the report
    // after the scan.
    for (auto* const list : {&looked, &lookedPseudonymised})
        for (cRemovedHost& host : *list)
            std::erase_if(host.macs, [&](const macAddress& mac) {
                if (!carriers.shared(mac, host.address))
                    return false;
                shared.emplace_back(host.address, mac);
                return true;
            });

    cRemnantScanner scanner(looked, lookedPseudonymised, framesToKeep);
    for (std::size_t i = 0; i < frames.count(); ++i) {
        const cFrame& frame = *frames.get(i);
        scanner.scan(frame.number, saved(frame), frame.link);
    }
    cRemnantReport report = scanner.report();
    // The scanner keeps the first entry of an address given twice, as does this.
    cIndex<ipv4, cRemnant> byAddress;
    for (cRemnant& remnant : report.hosts)
        addTo(byAddress, remnant.address, &remnant);
    // A host given twice, or in both lists, can leave the same pair here more than once, hence the
    // search before adding.
    for (const auto& [address, mac] : shared)
        if (cRemnant* remnant = findIn(byAddress, address))
            if (std::find(remnant->sharedMacs.begin(), remnant->sharedMacs.end(), mac) ==
                remnant->sharedMacs.end())
                remnant->sharedMacs.push_back(mac);
    return report;
}

std::vector<cRemovedHost> hostsToFind(const cCapture& capture, std::span<const ipv4> addresses) {
    std::vector<cRemovedHost> hosts;
    cIndex<ipv4, cRemovedHost> byAddress;
    // The index keeps pointers into `hosts`; with room reserved for every address, no push moves
    // the vector and leaves them dangling.
    hosts.reserve(addresses.size());
    for (const ipv4 address : addresses)
        if (!byAddress.contains(address)) {
            hosts.push_back({address, {}});
            addTo(byAddress, address, &hosts.back());
        }
    // A null host means that this side of the frame was not asked for.
    const auto add = [](cRemovedHost* host, const macAddress& mac) {
        if (host && std::find(host->macs.begin(), host->macs.end(), mac) == host->macs.end())
            host->macs.push_back(mac);
    };
    const cFramesList& frames = capture.frames();
    for (std::size_t i = 0; i < frames.count(); ++i) {
        const cFrame& frame = *frames.get(i);
        if (frame.link != cLinkLayer::ethernet)
            continue; // no Ethernet addresses to look for
        add(findIn(byAddress, frame.srcAddress()), frame.headers.ethSource);
        add(findIn(byAddress, frame.dstAddress()), frame.headers.ethDestination);
    }
    return hosts;
}

cRemnantReport findInCapture(const cCapture& capture, std::span<const ipv4> addresses) {
    cRemnantReport report = findRemnants(capture, hostsToFind(capture, addresses));
    cIndex<ipv4, cRemnant> byAddress;
    for (cRemnant& remnant : report.hosts)
        if (!byAddress.contains(remnant.address))
            addTo(byAddress, remnant.address, &remnant);
    const auto count = [](cRemnant* remnant, std::int32_t frame) {
        if (remnant == nullptr)
            return;
        // The list stops at the first framesKept numbers, while the count below goes on.
        if (remnant->ownFrames.size() < cRemnantScanner::framesKept)
            remnant->ownFrames.push_back(frame);
        ++remnant->ownRecords;
    };
    const cFramesList& frames = capture.frames();
    for (std::size_t i = 0; i < frames.count(); ++i) {
        const cFrame& frame = *frames.get(i);
        cRemnant* const source = findIn(byAddress, frame.srcAddress());
        count(source, frame.number);
        // A frame whose two addresses are equal is one record and counts once.
        if (frame.dstAddress() != frame.srcAddress())
            count(findIn(byAddress, frame.dstAddress()), frame.number);
    }
    return report;
}

} // namespace vastrel
