#pragma once

#include "capture/uPseudonyms.h"
#include "model/uFrames.h"

#include <absl/container/flat_hash_map.h>
#include <array>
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
    // Called with a chosen address and an Ethernet address on its side of an Ethernet record:
    // at least the first time the two are met together, in the order met.
    using cMacMet = std::function<void(ipv4, const macAddress&)>;

    // `chosen` tells whether an address is to be pseudonymised; it must give the same answer for
    // the same address every time, since each address is asked once.
    cRecordRewriter(cAddressPseudonyms& addresses, cMacPseudonyms& macs,
                    std::function<bool(ipv4)> chosen, cMacMet met = {});

    // Rewrites one record: its captured bytes, link header first. Records that do not carry
    // IPv4 are left alone. True when a byte changed.
    bool rewrite(std::span<std::uint8_t> record, cLinkLayer link);
    // Whether the last rewrite of an Ethernet record went as far as its Ethernet addresses,
    // telling `met` about those of chosen addresses.
    bool macsMet() const { return m_macsMet; }

private:
    // The Ethernet address last met on one side of a chosen address, as a source or as a
    // destination, with its pseudonym: a host mostly keeps one on each side.
    struct cMacSide {
        bool met = false;
        std::uint64_t mac = 0;
        std::uint64_t pseudonym = 0;
    };
    // The address to write in place of `address`, whether it was chosen, and what the change
    // adds to a checksum that covers it.
    struct cReplacement {
        ipv4 address;
        bool chosen;
        bool checksumChanged = false;
        std::uint32_t checksumSum = 0;
        std::array<cMacSide, 2> sides{};
    };

    // Valid until an address is added.
    cReplacement& entry(ipv4 address);
    cReplacement replacement(ipv4 address) { return entry(address); }
    bool rewriteMac(ipv4 address, cMacSide& side, std::uint8_t* mac, bool ethernet);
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
    cMacMet m_met;
    bool m_macsMet = false;
    absl::flat_hash_map<ipv4, cReplacement> m_replacements;
    // Where a message's A records are, kept from one message to the next.
    std::vector<std::size_t> m_found;
};

} // namespace vastrel
