/*
 * Looks for what is left of removed or pseudonymised hosts once cleanStream has committed its
 * output. checkSaved gathers the hosts to look for, and checkRecords feeds a scanner either the
 * saved file's records as they stand or the capture's, rebuilt in memory the way the pass saved
 * them. The scanner's report, or the reason there is none, ends up in the result.
 */
#include "capture/uStreamCheck.h"

#include "capture/uRecordBlocks.h"

#include <sys/stat.h>

namespace vastrel {

namespace {

// Looks through the records that stay, as saved, for the hosts: those of the saved file at the
// path or, given the index that decides them, those of the capture at the path. False, with the
// reason, when the file cannot be read.
bool checkRecords(const std::string& path, const cStreamIndex* capture,
                  cStreamPseudonyms* pseudonyms, cRemnantScanner& scanner, std::string& error) {
    cOpenCapture file;
    if (!file.open(path, error, false))
        return false;
    std::vector<std::uint8_t> record(14 + 65535);
    std::int32_t place = 0;
    pcap_pkthdr* recordHeader = nullptr;
    const u_char* data = nullptr;
    cHeaderBlock headers;
    cRecordReader records(file);
    while (records.next(recordHeader, data) == 1) {
        const std::span<const std::uint8_t> packet(data, recordHeader->caplen);
        if (capture == nullptr) {
            scanner.scan(++place, packet, file.link);
            continue;
        }
        // The same records drop out here as in runPass, and before `place` is counted, so a record
        // gets the number it has among those saved, not its number in the capture.
        if (readHeaders(packet, file.link, headers) != cRefusal::none ||
            capture->goes(headers.ipSource) || capture->goes(headers.ipDestination))
            continue;
        const std::size_t asRead = savedLength(packet, file.link, headers);
        if (record.size() < packet.size())
            record.resize(packet.size());
        // With 100 bytes captured and a saved length of 60, 60 are copied and 40 zeroed. The
        // buffer is reused, so without the zeroing an earlier record's bytes would be scanned as
        // this one's.
        std::memcpy(record.data(), packet.data(), asRead);
        std::memset(record.data() + asRead, 0, packet.size() - asRead);
        if (pseudonyms)
            pseudonyms->rewriteAgain(std::span(record.data(), packet.size()), file.link);
        scanner.scan(++place, std::span(record.data(), packet.size()), file.link);
    }
    return true;
}

// Follows symbolic links; a path that cannot be examined counts as not regular, which sends the
// check to the capture.
bool isRegularFile(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

} // namespace

void checkSaved(cStreamCleaning& result, const cRemovedSeen& removed,
                const std::vector<ipv4>& addresses, const cPseudonymisedSeen& pseudonymised,
                const std::string& input, const std::string& output) {
    std::vector<cRemovedHost> looked;
    std::vector<std::vector<macAddress>> shared;
    absl::flat_hash_map<ipv4, bool> seen;
    for (const ipv4 address : addresses) {
        // A repeated address is skipped before either list grows, so `looked` and `shared` keep
        // one entry each per host.
        if (!seen.try_emplace(address, true).second)
            continue;
        cRemovedHost& host = looked.emplace_back();
        host.address = address;
        std::vector<macAddress>& sharedMacs = shared.emplace_back();
        if (const auto found = removed.macs.find(address); found != removed.macs.end())
            for (const macAddress& mac : found->second)
                (removed.carriers.shared(mac, address) ? sharedMacs : host.macs).push_back(mac);
    }
    // A pseudonymised host's Ethernet address that saved records still carry as their own
    // belongs to a host that stays as it is as well.
    std::vector<cRemovedHost> originals;
    if (pseudonymised.pseudonyms)
        originals = pseudonymised.pseudonyms->pseudonymised(pseudonymised.kept);
    // These entries follow those of the removed hosts in `shared`, the order in which the scanner
    // is given the two lists.
    for (cRemovedHost& host : originals) {
        std::vector<macAddress>& sharedMacs = shared.emplace_back();
        std::erase_if(host.macs, [&](const macAddress& mac) {
            if (!removed.carriers.shared(mac, host.address))
                return false;
            sharedMacs.push_back(mac);
            return true;
        });
    }
    cRemnantScanner scanner(looked, originals);
    const bool savedAgain = output != standardStream && isRegularFile(output);
    if (!savedAgain && input == standardStream) {
        result.checkError = "neither the capture nor the saved file can be read again";
        return;
    }
    const std::string& path = savedAgain ? output : input;
    // The saved file's records are already rewritten, so neither index nor pseudonyms go with it.
    if (!checkRecords(path, savedAgain ? nullptr : &removed.index,
                      savedAgain ? nullptr : pseudonymised.pseudonyms, scanner,
                      result.checkError)) {
        result.checkError = path + ": " + result.checkError;
        return;
    }
    cRemnantReport report = scanner.report();
    // Pairs by position: the report's hosts have to come as the removed ones, then the
    // pseudonymised.
    for (std::size_t h = 0; h < report.hosts.size(); ++h)
        report.hosts[h].sharedMacs = shared[h];
    result.remnants = std::move(report);
}

} // namespace vastrel
