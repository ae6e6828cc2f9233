#include "capture/uStreamPseudonyms.h"

#include "model/uTrace.h"

#include <algorithm>
#include <cstring>

namespace vastrel {

namespace {

ipv4 read32(const std::uint8_t* bytes) {
    return ipv4(bytes[0]) << 24 | ipv4(bytes[1]) << 16 | ipv4(bytes[2]) << 8 | bytes[3];
}

} // namespace

cStreamPseudonyms::cStreamPseudonyms(const cStreamPseudonymising& asked)
    : m_asked(asked.chosen), m_addresses(asked.key), m_macs(asked.key),
      m_rewriter(m_addresses, m_macs, [this](ipv4 address) { return chosen(address); }) {}

bool cStreamPseudonyms::chosen(ipv4 address) {
    const auto [at, added] = m_chosen.try_emplace(address, false);
    if (added)
        at->second = m_asked(address);
    return at->second;
}

void cStreamPseudonyms::noteMac(ipv4 host, const macAddress& mac) {
    std::vector<macAddress>& macs = m_ownMacs[host];
    if (std::find(macs.begin(), macs.end(), mac) == macs.end())
        macs.push_back(mac);
}

void cStreamPseudonyms::rewrite(std::span<std::uint8_t> record, cLinkLayer link,
                                cHeaderBlock& headers) {
    if (link == cLinkLayer::ethernet) {
        const bool same = m_any && headers.ipSource == m_last.ipSource &&
                          headers.ipDestination == m_last.ipDestination &&
                          headers.ethSource == m_last.ethSource &&
                          headers.ethDestination == m_last.ethDestination;
        if (!same) {
            m_any = true;
            m_last = headers;
            if (chosen(headers.ipSource))
                noteMac(headers.ipSource, headers.ethSource);
            if (chosen(headers.ipDestination))
                noteMac(headers.ipDestination, headers.ethDestination);
        }
    }
    if (!m_rewriter.rewrite(record, link))
        return;
    const std::size_t linkLength = linkHeaderLength(link);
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
    for (const ipv4 host : hosts) {
        if (!chosen(host))
            continue;
        cRemovedHost& entry = result.emplace_back();
        entry.address = host;
        if (const auto found = m_ownMacs.find(host); found != m_ownMacs.end())
            entry.macs = found->second;
    }
    return result;
}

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
