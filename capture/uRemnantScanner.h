#pragma once

#include "capture/uRemoval.h"
#include "model/uAddress.h"
#include "model/uFrames.h"
#include "model/uIndex.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace vastrel {

// Where a removed host, or the original address of a pseudonymised one, still shows in saved
// records.
struct cRemnant {
    ipv4 address = 0;
    // Kept under a pseudonym rather than removed: its original address is looked for in the
    // record's own IPv4 source and destination too.
    bool pseudonymised = false;
    // Saved records that carry it in some form, and the frame numbers of the first of them.
    std::size_t records = 0;
    std::vector<std::int32_t> frames;
    // Within the Ethernet, IPv4 or transport header of a record; behind them.
    bool inHeader = false;
    bool inPayload = false;
    // Its four bytes, its dotted text, one of its Ethernet addresses, its reverse-lookup name
    // (`5.0.0.10.in-addr.arpa`, as text or as DNS writes it in a packet).
    bool asBytes = false;
    bool asText = false;
    bool asMac = false;
    bool asReverseName = false;
    // Its Ethernet addresses that kept records carry as their own Ethernet source or
    // destination (a router's or a shared interface's): not counted as findings.
    std::vector<macAddress> sharedMacs;
    // Looking through a capture as it stands (see findInCapture): the records that carry it as
    // their own IPv4 source or destination, and the frame numbers of the first of them.
    std::size_t ownRecords = 0;
    std::vector<std::int32_t> ownFrames;

    bool found() const { return records > 0 || ownRecords > 0; }
    // A finding, or an Ethernet address to name as shared: what a report tells of.
    bool toTell() const { return found() || !sharedMacs.empty(); }
};

// One entry per address looked for, in the order given.
struct cRemnantReport {
    std::vector<cRemnant> hosts;
    bool found() const;
    bool toTell() const;
};

// Looks through records, as they stand in a capture file, for removed hosts and for the original
// addresses of pseudonymised ones: each address's four bytes in network order anywhere past the
// record's own IPv4 source and destination fields (and, for a pseudonymised host, in them), its
// dotted text with or without leading zeros ("10.0.0.5", "010.000.000.005") not
// run into other digits, its reverse-lookup name ("5.0.0.10.in-addr.arpa", in any case) as text
// or as DNS writes it in a packet (each label behind its length), and the Ethernet addresses
// given with it anywhere in the records of other hosts. One pass over each record's bytes, whatever
// the number of addresses: a few rare bytes that every pattern holds mark where one may stand,
// and 16-bit prefix filters stand in front of hash lookups.
class cRemnantScanner {
public:
    static constexpr std::size_t framesKept = 5;

    // The report lists the removed hosts, then the pseudonymised ones; an address given twice
    // counts once, as first given.
    // Each entry keeps the numbers of its first framesToKeep frames.
    explicit cRemnantScanner(std::span<const cRemovedHost> removed,
                             std::span<const cRemovedHost> pseudonymised = {},
                             std::size_t framesToKeep = framesKept);
    cRemnantScanner(const cRemnantScanner&) = delete;
    cRemnantScanner& operator=(const cRemnantScanner&) = delete;

    // A record whose IPv4 datagram stands behind the link header of that kind.
    void scan(std::int32_t frameNumber, std::span<const std::uint8_t> record,
              cLinkLayer link = cLinkLayer::ethernet);
    const cRemnantReport& report() const { return m_report; }

private:
    struct MacEntry {
        std::vector<std::uint32_t> hosts;
    };
    enum class Form { bytes, text, mac, reverseName };

    void note(std::uint32_t host, Form form, bool inHeader, std::int32_t frameNumber);
    // Chooses the byte of each pattern that marks where it may stand.
    void chooseAnchors(std::span<const cRemovedHost> removed,
                       std::span<const cRemovedHost> pseudonymised);
    // Sixteen bytes compared at once, each to its own: the processor's vector instructions.
    using cBlock = std::uint8_t __attribute__((vector_size(16)));
    // Where the block's bytes that mark a pattern stand: a bit in each such byte, its first
    // eight bytes in the first half, as they stand in memory.
    void anchorsIn(const std::uint8_t* block, std::uint64_t (&halves)[2]) const;
    // From the end of the record's own IPv4 addresses on for addresses, from its start for
    // Ethernet addresses.
    void scanBytes(std::span<const std::uint8_t> record, std::size_t addressesEnd,
                   std::size_t headerEnd, std::int32_t frameNumber, ipv4 source, ipv4 destination);
    void scanText(std::span<const std::uint8_t> record, std::size_t headerEnd,
                  std::int32_t frameNumber);
    void scanDnsNames(std::span<const std::uint8_t> record, std::size_t headerEnd,
                      std::int32_t frameNumber);

    void add(const cRemovedHost& host, bool pseudonymised);

    cRemnantReport m_report;
    bool m_anyPseudonymised = false;
    std::vector<std::uint32_t> m_hostIndexes;
    cIndex<ipv4, const std::uint32_t> m_byAddress;
    std::vector<MacEntry> m_macEntries;
    cIndex<std::uint64_t, MacEntry> m_byMac;
    // Which first (and, for addresses, last) two bytes any pattern has: one bit each.
    std::vector<std::uint64_t> m_addressHigh, m_addressLow, m_macHigh;
    // For each byte value, where a pattern marked by it starts, as offsets back from the byte:
    // bits 0 to 3 for addresses, 4 to 9 for Ethernet addresses.
    std::array<std::uint16_t, 256> m_anchorStarts{};
    // The marking bytes, each repeated over a block, while there are few: blocks holding none of
    // them are passed over whole.
    static constexpr std::size_t fewAnchors = 4;
    std::array<cBlock, fewAnchors> m_anchorBlocks{};
    bool m_skipping = false;
    // The record each host was last counted in, so a record counts once.
    std::vector<std::uint64_t> m_lastRecord;
    std::uint64_t m_record = 0;
    std::size_t m_framesToKeep;
};

} // namespace vastrel
