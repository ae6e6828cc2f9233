#pragma once

#include "capture/uPseudonyms.h"
#include "model/uFrames.h"

#include <absl/container/flat_hash_map.h>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace vastrel {

class cChecksumChange;
// How far a DNS message could be read: whole, cut short by the capture, or not DNS.
enum class cParsed : std::uint8_t { whole, cut, notDns };

// Puts pseudonyms in place of the chosen addresses in capture records, in place and without
// changing a record's length:
// - the IPv4 source and destination, and the Ethernet address on the side of each chosen one
//   (the source's in a Linux cooked header);
// - the IPv4 header that an ICMP error (destination unreachable, source quench, redirect, time
//   exceeded, parameter problem) quotes;
// - the addresses of DNS A records in the answer, authority and additional sections of a
//   response over UDP or TCP port 53.
// Every checksum that covers a changed byte (IPv4 header, TCP, UDP, ICMP, the quoted IPv4
// header and the quoted transport header where it was captured) is updated for the change
// alone (RFC 1624): a checksum that was wrong stays wrong by the same amount and a UDP
// checksum of 0 (none) stays 0. Nothing is read or written past the captured bytes; what was
// not captured is not rewritten.
//
// What cannot be rewritten in place stays: an address written as text, a reverse-lookup name.
// Not for several threads at once.
class cRecordRewriter {
public:
    // `chosen` tells whether an address is to be pseudonymised; it must give the same answer for
    // the same address every time, since each address is asked once.
    cRecordRewriter(cAddressPseudonyms& addresses, cMacPseudonyms& macs,
                    std::function<bool(ipv4)> chosen);

    // Rewrites one record: its captured bytes, link header first. Records that do not carry
    // IPv4 are left alone. True when a byte changed.
    bool rewrite(std::span<std::uint8_t> record, cLinkLayer link);

private:
    // The address to write in place of `address`, and whether it was chosen.
    struct cReplacement {
        ipv4 address;
        bool chosen;
    };

    cReplacement replacement(ipv4 address);
    bool rewriteMac(std::uint8_t* mac);
    // `icmp` is what was captured of a message of `icmpLength` bytes.
    bool rewriteIcmpQuote(std::span<std::uint8_t> icmp, std::size_t icmpLength);
    // Rewrites the A records of the message at `messageStart` of the transport header and data,
    // adding the changes to `change`; nothing when it does not read as a DNS response.
    cParsed rewriteDns(std::span<std::uint8_t> transport, std::size_t messageStart,
                       cChecksumChange& change);
    bool rewriteDnsOverUdp(std::span<std::uint8_t> datagram, std::uint8_t* checksum);
    bool rewriteDnsOverTcp(std::span<std::uint8_t> segment, std::size_t dataStart,
                           std::uint8_t* checksum);

    cAddressPseudonyms& m_addresses;
    cMacPseudonyms& m_macs;
    std::function<bool(ipv4)> m_chosen;
    absl::flat_hash_map<ipv4, cReplacement> m_replacements;
    // Where a message's A records are, kept from one message to the next.
    std::vector<std::size_t> m_found;
};

} // namespace vastrel
