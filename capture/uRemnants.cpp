#include "capture/uRemnants.h"

#include "capture/uCapture.h"
#include "capture/uMacCarriers.h"
#include "model/uPacket.h"

#include <algorithm>
#include <cstring>

namespace vastrel {

cRemnantReport findRemnants(const cCapture& capture, std::span<const cRemovedHost> hosts,
                            std::size_t framesToKeep) {
    const cFramesList& frames = capture.frames();
    // Ethernet addresses that records of other hosts carry as their own: a quick look at the
    // frames' header fields before the scan.
    std::vector<macAddress> watched;
    for (const cRemovedHost& host : hosts)
        watched.insert(watched.end(), host.macs.begin(), host.macs.end());
    cMacCarriers carriers(watched);
    if (!watched.empty())
        for (std::size_t i = 0; i < frames.count(); ++i) {
            const cFrame& frame = *frames.get(i);
            if (frame.link == cLinkLayer::ethernet) // else no Ethernet addresses of its own
                carriers.add(frame.headers);
        }
    std::vector<cRemovedHost> looked(hosts.begin(), hosts.end());
    std::vector<std::vector<macAddress>> shared(looked.size());
    for (std::size_t h = 0; h < looked.size(); ++h)
        std::erase_if(looked[h].macs, [&](const macAddress& mac) {
            if (!carriers.shared(mac, looked[h].address))
                return false;
            shared[h].push_back(mac);
            return true;
        });

    cRemnantScanner scanner(looked, {}, framesToKeep);
    std::vector<std::uint8_t> buffer(14 + 65535);
    for (std::size_t i = 0; i < frames.count(); ++i) {
        const cFrame& frame = *frames.get(i);
        // The record as saving writes it: the captured length, encoded bytes, zeros behind.
        const std::size_t length = frame.packetHeader.capturedLength;
        const std::size_t needed = std::max(length, encodedSize(frame));
        if (needed > buffer.size())
            buffer.resize(needed);
        std::memset(buffer.data(), 0, length);
        encodePacket(frame, buffer);
        scanner.scan(frame.number, std::span(buffer.data(), length), frame.link);
    }
    cRemnantReport report = scanner.report();
    // The scanner keeps the first entry of an address given twice, as does this.
    cIndex<ipv4, cRemnant> byAddress;
    for (cRemnant& remnant : report.hosts)
        addTo(byAddress, remnant.address, &remnant);
    for (std::size_t h = 0; h < looked.size(); ++h)
        if (cRemnant* remnant = findIn(byAddress, looked[h].address))
            for (const macAddress& mac : shared[h])
                if (std::find(remnant->sharedMacs.begin(), remnant->sharedMacs.end(), mac) ==
                    remnant->sharedMacs.end())
                    remnant->sharedMacs.push_back(mac);
    return report;
}

std::vector<cRemovedHost> hostsToFind(const cCapture& capture, std::span<const ipv4> addresses) {
    std::vector<cRemovedHost> hosts;
    cIndex<ipv4, cRemovedHost> byAddress;
    hosts.reserve(addresses.size());
    for (const ipv4 address : addresses)
        if (!byAddress.contains(address)) {
            hosts.push_back({address, {}});
            addTo(byAddress, address, &hosts.back());
        }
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
        if (remnant->ownFrames.size() < cRemnantScanner::framesKept)
            remnant->ownFrames.push_back(frame);
        ++remnant->ownRecords;
    };
    const cFramesList& frames = capture.frames();
    for (std::size_t i = 0; i < frames.count(); ++i) {
        const cFrame& frame = *frames.get(i);
        cRemnant* const source = findIn(byAddress, frame.srcAddress());
        count(source, frame.number);
        if (frame.dstAddress() != frame.srcAddress())
            count(findIn(byAddress, frame.dstAddress()), frame.number);
    }
    return report;
}

} // namespace vastrel
