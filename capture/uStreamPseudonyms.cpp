/*
 * Rewrites kept records under pseudonyms while remembering, per address met, whether it was chosen
 * and which Ethernet addresses stood on its side. The rewriter calls back into this object for
 * both, and the host table answers. That table and the address pseudonyms then supply the list for
 * the check, the map and the trace lines, so these are asked for after the records have been
 * rewritten.
 */
#include "capture/uStreamPseudonyms.h"

#include "model/uTrace.h"

#include <algorithm>
#include <cstring>

namespace vastrel {

namespace {

// Most significant byte first: 10, 0, 0, 1 reads as 0x0A000001.
ipv4 read32(const std::uint8_t* bytes) {
    return ipv4(bytes[0]) << 24 | ipv4(bytes[1]) << 16 | ipv4(bytes[2]) << 8 | bytes[3];
}

} // namespace

// Keeps a reference to asked.chosen, so asked must outlive this object. The rewriter is given the
// two pseudonym makers and is declared after them, so they are built before it.
cStreamPseudonyms::cStreamPseudonyms(const cStreamPseudonymising& asked)
    : m_asked(asked.chosen), m_addresses(asked.key), m_macs(asked.key),
      m_rewriter(
          m_addresses, m_macs, [this](ipv4 address) { return chosen(address); },
          [this](ipv4 address, const macAddress& mac) { noteMac(host(address), mac); }) {}

// The predicate is asked only when an address is first met. Use the reference before looking up
// another address: an insertion may move the table's entries.
cStreamPseudonyms::cHost& cStreamPseudonyms::host(ipv4 address) {
    // Found far more often than added: a plain look-up first.
    if (const auto found = m_hosts.find(address); found != m_hosts.end())
        return found->second;
    cHost& added = m_hosts[address];
    added.chosen = m_asked(address);
    return added;
}

bool cStreamPseudonyms::chosen(ipv4 address) {
    return host(address).chosen;
}

void cStreamPseudonyms::noteMac(cHost& host, const macAddress& mac) {
    if (host.chosen && std::find(host.macs.begin(), host.macs.end(), mac) == host.macs.end())
        host.macs.push_back(mac);
}

void cStreamPseudonyms::rewrite(std::span<std::uint8_t> record, cLinkLayer link,
                                cHeaderBlock& headers) {
    // The rewriter tells of the Ethernet addresses it meets on chosen hosts' sides; those of a
    // record it leaves before them are noted here.
    const bool changed = m_rewriter.rewrite(record, link);
    // The headers still hold the original addresses here; updating them before this point would
    // note pseudonyms as the hosts' own.
    if (link == cLinkLayer::ethernet && !m_rewriter.macsMet()) {
        noteMac(host(headers.ipSource), headers.ethSource);
        noteMac(host(headers.ipDestination), headers.ethDestination);
    }
    if (!changed)
        return;
    const std::size_t linkLength = linkHeaderLength(link);
    // An IPv4 header has its source at byte 12 and its destination at byte 16; behind a 14-byte
    // Ethernet header these are bytes 26 and 30.
    headers.ipSource = read32(record.data() + linkLength + 12);
    headers.ipDestination = read32(record.data() + linkLength + 16);
    if (link == cLinkLayer::ethernet) {
        std::memcpy(headers.ethDestination.data(), record.data(), 6);
        std::memcpy(headers.ethSource.data(), record.data() + 6, 6);
    }
}

void cStreamPseudonyms::rewriteAgain(std::span<std::uint8_t> record, cLinkLayer link) {
    m_rewriter.rewrite(record, link);
}

std::vector<cRemovedHost> cStreamPseudonyms::pseudonymised(std::span<const ipv4> hosts) {
    std::vector<cRemovedHost> result;
    for (const ipv4 address : hosts)
        if (const cHost& met = host(address); met.chosen)
            result.push_back({address, met.macs});
    return result;
}

// Takes pseudonyms from the same m_addresses that the rewriter uses, so the pairs agree with the
// rewritten records.
std::vector<std::pair<ipv4, ipv4>> cStreamPseudonyms::map(std::span<const ipv4> hosts) {
    std::vector<std::pair<ipv4, ipv4>> pairs;
    for (const ipv4 host : hosts)
        if (chosen(host))
            pairs.emplace_back(host, m_addresses.pseudonym(host));
    return pairs;
}

void tracePseudonymised(cStreamPseudonyms& pseudonyms, std::span<const ipv4> hosts) {
    cTraceLines lines;
    for (const ipv4 host : hosts)
        if (pseudonyms.chosen(host))
            lines.add({"pseudonymise host ", addressToText(host)});
}

} // namespace vastrel
