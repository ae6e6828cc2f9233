// The streamed --hosts and --find: passes over a capture that hold neither it nor more than
// its hosts.
#include "capture/uMacCarriers.h"
#include "capture/uRecordBlocks.h"
#include "capture/uStreamCleaning.h"
#include "capture/uStreamIndex.h"

#include <absl/container/flat_hash_map.h>
#include <algorithm>

namespace vastrel {

// Files the two addresses of each readable frame in an index that keeps no connexions, then takes
// the host order from it. When the capture does not open, only loadError is filled and loaded
// stays false.
cStreamHosts listHostsStream(const std::string& input) {
    cStreamHosts result;
    cOpenCapture capture;
    if (!capture.open(input, result.loadError, true))
        return result;
    result.loaded = true;
    // A named object, not a temporary: cStreamIndex holds a reference to it, so it must outlive
    // the index.
    const std::function<bool(ipv4)> keeps = [](ipv4) { return false; };
    cStreamIndex index(keeps, false);
    pcap_pkthdr* recordHeader = nullptr;
    const u_char* data = nullptr;
    cHeaderBlock headers;
    int next = 0;
    cRecordReader records(capture);
    while ((next = records.next(recordHeader, data)) == 1) {
        // Counted before the headers are read, so records whose headers are refused count too.
        ++result.packetsRead;
        if (readHeaders(std::span(data, recordHeader->caplen), capture.link, headers) ==
            cRefusal::none)
            index.file(headers.ipSource, headers.ipDestination);
    }
    // Damage ends the pass, not the result: loaded stays true and the hosts met before it are
    // still listed.
    if (next == PCAP_ERROR) {
        capture.noteDamage(result.readError, result.mixedInterfaces);
        traceDamage(result.packetsRead, result.readError);
    }
    // Frames 5 to 9 then 3 to 7 give 3, 5, 9, 7, as no search followed the adding of 7; one more
    // frame between 3 and 7 would give 3, 5, 7, 9.
    result.hosts = index.hostOrder();
    return result;
}

cStreamFind findInStream(const std::string& input, std::span<const ipv4> addresses) {
    cStreamFind result;
    // First pass: each address's own Ethernet addresses, those that frames of other hosts
    // carry, and the frames each address sends or receives.
    cOpenCapture capture;
    if (!capture.open(input, result.loadError, true))
        return result;
    result.loaded = true;
    std::vector<cRemovedHost> hosts;
    absl::flat_hash_map<ipv4, std::size_t> byAddress;
    // An address given twice keeps its first place: A, B, A makes two hosts. The vectors below are
    // indexed by these places.
    for (const ipv4 address : addresses)
        if (byAddress.try_emplace(address, hosts.size()).second)
            hosts.push_back({address, {}});
    std::vector<std::size_t> ownRecords(hosts.size(), 0);
    std::vector<std::vector<std::int32_t>> ownFrames(hosts.size());
    // Counts the record for an address looked for and returns its place in hosts, or null for
    // another address. The pointer leads into byAddress, which must not change from here on. Once
    // framesKept numbers are held, only the count still rises.
    const auto own = [&](ipv4 address, std::int32_t number) -> std::size_t* {
        const auto found = byAddress.find(address);
        if (found == byAddress.end())
            return nullptr;
        if (ownFrames[found->second].size() < cRemnantScanner::framesKept)
            ownFrames[found->second].push_back(number);
        ++ownRecords[found->second];
        return &found->second;
    };
    const auto addMac = [&hosts](const std::size_t* host, const macAddress& mac) {
        if (host == nullptr)
            return;
        std::vector<macAddress>& macs = hosts[*host].macs;
        if (std::find(macs.begin(), macs.end(), mac) == macs.end())
            macs.push_back(mac);
    };
    cMacCarriers carriers;
    pcap_pkthdr* recordHeader = nullptr;
    const u_char* data = nullptr;
    cHeaderBlock headers;
    int next = 0;
    cRecordReader records(capture);
    while ((next = records.next(recordHeader, data)) == 1) {
        ++result.packetsRead;
        if (readHeaders(std::span(data, recordHeader->caplen), capture.link, headers) !=
            cRefusal::none)
            continue;
        const ipv4 src = headers.ipSource, dst = headers.ipDestination;
        const std::size_t* const source = own(src, result.packetsRead);
        // A frame from an address to itself counts once.
        const std::size_t* const destination = dst != src ? own(dst, result.packetsRead) : source;
        if (capture.link != cLinkLayer::ethernet)
            continue;
        addMac(source, headers.ethSource);
        addMac(destination, headers.ethDestination);
        // Takes in frames of hosts not looked for as well: they show which Ethernet addresses are
        // shared.
        carriers.add(headers);
    }
    if (next == PCAP_ERROR) {
        capture.noteDamage(result.readError, result.mixedInterfaces);
        traceDamage(result.packetsRead, result.readError);
    }

    // Second pass: every record as a save writes it, numbered as in the capture.
    std::vector<std::vector<macAddress>> shared(hosts.size());
    // Needs the whole first pass, as any later frame may show an address to be shared. Shared ones
    // are reported apart instead of being looked for, since they would also match records of other
    // hosts.
    for (std::size_t h = 0; h < hosts.size(); ++h)
        std::erase_if(hosts[h].macs, [&](const macAddress& mac) {
            if (!carriers.shared(mac, hosts[h].address))
                return false;
            shared[h].push_back(mac);
            return true;
        });
    cRemnantScanner scanner(hosts);
    cOpenCapture again;
    std::string error;
    if (!again.open(input, error, false)) {
        result.loadError = error;
        result.loaded = false;
        return result;
    }
    std::vector<std::uint8_t> record(14 + 65535);
    std::int32_t number = 0;
    cRecordReader againRecords(again);
    // Stops at the first pass's count, tested before reading, so both passes number the same
    // records and damage met by the first is not read again.
    while (number < result.packetsRead && againRecords.next(recordHeader, data) == 1) {
        ++number;
        const std::span<const std::uint8_t> packet(data, recordHeader->caplen);
        if (readHeaders(packet, again.link, headers) != cRefusal::none)
            continue;
        // Bytes past the saved length become zeros while the record keeps its size: with 60 bytes
        // captured and 54 saved, the last 6 are zeros.
        const std::size_t asRead = savedLength(packet, again.link, headers);
        if (record.size() < packet.size())
            record.resize(packet.size());
        std::memcpy(record.data(), packet.data(), asRead);
        std::memset(record.data() + asRead, 0, packet.size() - asRead);
        scanner.scan(number, std::span(record.data(), packet.size()), again.link);
    }
    result.report = scanner.report();
    // Relies on the report holding its hosts in the order of hosts.
    for (std::size_t h = 0; h < hosts.size(); ++h) {
        cRemnant& remnant = result.report.hosts[h];
        remnant.sharedMacs = shared[h];
        remnant.ownRecords = ownRecords[h];
        remnant.ownFrames = ownFrames[h];
    }
    return result;
}

} // namespace vastrel
