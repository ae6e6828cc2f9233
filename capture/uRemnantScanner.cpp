#include "capture/uRemnantScanner.h"

#include "model/uPacket.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <limits>
#include <utility>

namespace vastrel {

namespace {

// Past the IPv4 destination field of a record whose IPv4 header starts behind the link header.
constexpr std::size_t pastAddresses(std::size_t linkLength) {
    return linkLength + 20;
}

void setBit(std::vector<std::uint64_t>& bits, std::uint32_t index) {
    bits[index >> 6] |= std::uint64_t{1} << (index & 63);
}
bool hasBit(const std::vector<std::uint64_t>& bits, std::uint32_t index) {
    return (bits[index >> 6] >> (index & 63)) & 1;
}

std::uint64_t macKey(const std::uint8_t* bytes) {
    std::uint64_t key = 0;
    for (int i = 0; i < 6; ++i)
        key = key << 8 | bytes[i];
    return key;
}
std::uint64_t macKey(const macAddress& mac) {
    return macKey(mac.data());
}

std::uint32_t read32(const std::uint8_t* bytes) {
    return std::uint32_t(bytes[0]) << 24 | std::uint32_t(bytes[1]) << 16 |
           std::uint32_t(bytes[2]) << 8 | bytes[3];
}

bool isDigit(std::uint8_t byte) {
    return byte >= '0' && byte <= '9';
}

// Whether the bytes at `at` spell `text`, in any case (`text` is lower case).
bool spellsAt(std::span<const std::uint8_t> bytes, std::size_t at, std::string_view text) {
    if (at > bytes.size() || bytes.size() - at < text.size())
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const std::uint8_t byte = bytes[at + i];
        if ((byte >= 'A' && byte <= 'Z' ? byte + ('a' - 'A') : byte) != std::uint8_t(text[i]))
            return false;
    }
    return true;
}

// The reverse-lookup zone behind an address's four labels, as text and as DNS writes it.
constexpr std::string_view reverseZoneText = ".in-addr.arpa";
constexpr std::string_view reverseZoneLabels = "\x07in-addr\x04"
                                               "arpa";

// The address whose reverse-lookup name has these four numbers, first to last.
ipv4 reversed(ipv4 numbers) {
    return (numbers & 0xFF) << 24 | (numbers & 0xFF00) << 8 | (numbers >> 8 & 0xFF00) |
           numbers >> 24;
}

// Where the headers of an IPv4 record end: the link header, the IPv4 header as its length field
// says, then 20 bytes or the data offset for TCP, 8 for UDP and ICMP.
std::size_t headerEnd(std::span<const std::uint8_t> record, cLinkLayer link) {
    const std::size_t linkLength = linkHeaderLength(link);
    if (record.size() < pastAddresses(linkLength) ||
        (link == cLinkLayer::ethernet && (record[12] != 0x08 || record[13] != 0x00)))
        return std::min(record.size(), pastAddresses(linkLength));
    std::size_t end = linkLength + std::size_t(record[linkLength] & 0x0F) * 4;
    switch (record[linkLength + 9]) {
    case 6:
        end += end + 12 < record.size() ? std::size_t(record[end + 12] >> 4) * 4 : 20;
        break;
    case 1:
    case 17:
        end += 8;
        break;
    default:
        break;
    }
    return std::min(end, record.size());
}

} // namespace

bool cRemnantReport::found() const {
    return std::any_of(hosts.begin(), hosts.end(), [](const cRemnant& h) { return h.found(); });
}

bool cRemnantReport::toTell() const {
    return std::any_of(hosts.begin(), hosts.end(), [](const cRemnant& h) { return h.toTell(); });
}

cRemnantScanner::cRemnantScanner(std::span<const cRemovedHost> removed,
                                 std::span<const cRemovedHost> pseudonymised,
                                 std::size_t framesToKeep)
    : m_addressHigh(1024), m_addressLow(1024), m_macHigh(1024), m_framesToKeep(framesToKeep) {
    std::size_t macCount = 0;
    for (const auto hosts : {removed, pseudonymised})
        for (const cRemovedHost& host : hosts)
            macCount += host.macs.size();
    // Entries are referred to by the index, so their storage is settled first.
    m_hostIndexes.reserve(removed.size() + pseudonymised.size());
    m_byAddress.reserve(removed.size() + pseudonymised.size());
    m_macEntries.reserve(macCount);
    m_byMac.reserve(macCount);
    for (const cRemovedHost& host : removed)
        add(host, false);
    for (const cRemovedHost& host : pseudonymised)
        add(host, true);
    m_lastRecord.assign(m_report.hosts.size(), std::numeric_limits<std::uint64_t>::max());
    chooseAnchors(removed, pseudonymised);
}

void cRemnantScanner::chooseAnchors(std::span<const cRemovedHost> removed,
                                    std::span<const cRemovedHost> pseudonymised) {
    // Every pattern once, each of its bytes with where it stands in it.
    struct Pattern {
        std::array<std::uint8_t, 6> bytes{};
        std::uint8_t size = 0;
        std::uint8_t firstStart = 0; // of its offsets' bits
    };
    std::vector<Pattern> patterns;
    patterns.reserve(m_report.hosts.size() + m_macEntries.size());
    for (const cRemnant& host : m_report.hosts) {
        Pattern& pattern = patterns.emplace_back();
        pattern.size = 4;
        for (int i = 0; i < 4; ++i)
            pattern.bytes[i] = std::uint8_t(host.address >> (24 - 8 * i));
    }
    std::vector<std::uint64_t> macs;
    for (const auto hosts : {removed, pseudonymised})
        for (const cRemovedHost& host : hosts)
            for (const macAddress& mac : host.macs)
                macs.push_back(macKey(mac));
    std::sort(macs.begin(), macs.end());
    macs.erase(std::unique(macs.begin(), macs.end()), macs.end());
    for (const std::uint64_t mac : macs) {
        Pattern& pattern = patterns.emplace_back();
        pattern.size = 6;
        pattern.firstStart = 4;
        for (int i = 0; i < 6; ++i)
            pattern.bytes[i] = std::uint8_t(mac >> (40 - 8 * i));
    }
    // Marks a pattern by one of its bytes: a pattern that byte ends a scan at may start where
    // it stands in the pattern, counted back.
    using cStarts = std::array<std::uint16_t, 256>;
    const auto mark = [](cStarts& starts, const Pattern& pattern, std::uint8_t byte) {
        for (std::uint8_t i = 0; i < pattern.size; ++i)
            if (pattern.bytes[i] == byte) {
                starts[byte] |= std::uint16_t(1u << (pattern.firstStart + i));
                return;
            }
    };
    // How often a byte value turns up in packets, roughly, as a weight: zeros and all ones fill
    // headers and padding, small numbers count and flag, and text is letters, digits and spaces.
    const auto weight = [](std::uint8_t byte) -> std::uint32_t {
        if (byte == 0x00)
            return 50;
        if (byte == 0xFF)
            return 12;
        if (byte < 0x10 || byte == 0x40 || byte == 0x45 || byte == 0x80)
            return 5;
        if (byte == ' ' || isDigit(byte) || (byte >= 'A' && byte <= 'Z') ||
            (byte >= 'a' && byte <= 'z'))
            return 3;
        return 1;
    };
    const auto cost = [&weight](const cStarts& starts) {
        std::uint32_t total = 0;
        for (std::size_t byte = 0; byte < starts.size(); ++byte)
            total += starts[byte] != 0 ? weight(std::uint8_t(byte)) : 0;
        return total;
    };
    const auto count = [](const cStarts& starts) {
        return std::size_t(std::count_if(starts.begin(), starts.end(),
                                         [](std::uint16_t offsets) { return offsets != 0; }));
    };
    // The bytes that start the patterns, as a word-skipping scan has always looked for.
    cStarts byFirst{};
    for (const Pattern& pattern : patterns)
        mark(byFirst, pattern, pattern.bytes[0]);
    // Few bytes that every pattern holds, rare ones first: each round takes the byte that marks
    // the most patterns not yet marked for the least weight.
    cStarts byRare{};
    std::vector<bool> marked(patterns.size(), false);
    std::size_t left = patterns.size();
    for (std::size_t round = 0; round < fewAnchors && left > 0; ++round) {
        std::array<std::uint32_t, 256> holders{};
        for (std::size_t p = 0; p < patterns.size(); ++p)
            if (!marked[p]) {
                std::array<bool, 256> seen{};
                for (std::uint8_t i = 0; i < patterns[p].size; ++i)
                    if (!std::exchange(seen[patterns[p].bytes[i]], true))
                        ++holders[patterns[p].bytes[i]];
            }
        std::size_t best = 0;
        for (std::size_t byte = 1; byte < holders.size(); ++byte)
            if (std::uint64_t(holders[byte]) * weight(std::uint8_t(best)) >
                std::uint64_t(holders[best]) * weight(std::uint8_t(byte)))
                best = byte;
        for (std::size_t p = 0; p < patterns.size(); ++p)
            if (!marked[p] &&
                std::find(patterns[p].bytes.begin(), patterns[p].bytes.begin() + patterns[p].size,
                          best) != patterns[p].bytes.begin() + patterns[p].size) {
                mark(byRare, patterns[p], std::uint8_t(best));
                marked[p] = true;
                --left;
            }
    }
    const bool rareFew = left == 0;
    const bool firstFew = count(byFirst) <= fewAnchors;
    if (!rareFew && !firstFew) {
        // Too many to pass words over: every byte may start any pattern.
        m_anchorStarts.fill(std::uint16_t(1u << 0 | 1u << 4));
        return;
    }
    m_anchorStarts = rareFew && (!firstFew || cost(byRare) <= cost(byFirst)) ? byRare : byFirst;
    std::size_t blocks = 0;
    for (std::size_t byte = 0; byte < m_anchorStarts.size(); ++byte)
        if (m_anchorStarts[byte] != 0)
            m_anchorBlocks[blocks++] = cBlock{} + std::uint8_t(byte);
    // Slots left over repeat a marking byte, so that every block is tested alike.
    m_skipping = blocks > 0;
    std::fill(m_anchorBlocks.begin() + std::ptrdiff_t(blocks), m_anchorBlocks.end(),
              m_anchorBlocks[0]);
}

void cRemnantScanner::add(const cRemovedHost& host, bool pseudonymised) {
    const auto index = static_cast<std::uint32_t>(m_report.hosts.size());
    m_hostIndexes.push_back(index);
    if (addTo(m_byAddress, host.address, &m_hostIndexes.back()) != &m_hostIndexes.back())
        return; // asked twice: the first entry counts
    cRemnant& remnant = m_report.hosts.emplace_back();
    remnant.address = host.address;
    remnant.pseudonymised = pseudonymised;
    m_anyPseudonymised = m_anyPseudonymised || pseudonymised;
    setBit(m_addressHigh, host.address >> 16);
    setBit(m_addressLow, host.address & 0xFFFF);
    for (const macAddress& mac : host.macs) {
        MacEntry* entry = findIn(m_byMac, macKey(mac));
        if (!entry) {
            m_macEntries.emplace_back();
            entry = &m_macEntries.back();
            addTo(m_byMac, macKey(mac), entry);
            setBit(m_macHigh, std::uint32_t(mac[0]) << 8 | mac[1]);
        }
        entry->hosts.push_back(index);
    }
}

void cRemnantScanner::anchorsIn(const std::uint8_t* block, std::uint64_t (&halves)[2]) const {
    cBlock bytes;
    std::memcpy(&bytes, block, sizeof bytes);
    // Each comparison sets every bit of the bytes that are equal; all of them at once.
    auto equal = bytes == m_anchorBlocks[0];
    for (std::size_t i = 1; i < fewAnchors; ++i)
        equal |= bytes == m_anchorBlocks[i];
    std::memcpy(halves, &equal, sizeof halves);
    // One bit a byte is enough, so that each set bit tells a byte.
    for (std::uint64_t& half : halves)
        half &= 0x0101010101010101;
}

void cRemnantScanner::note(std::uint32_t host, Form form, bool inHeader, std::int32_t frameNumber) {
    cRemnant& remnant = m_report.hosts[host];
    (inHeader ? remnant.inHeader : remnant.inPayload) = true;
    (form == Form::bytes  ? remnant.asBytes
     : form == Form::text ? remnant.asText
     : form == Form::mac  ? remnant.asMac
                          : remnant.asReverseName) = true;
    if (m_lastRecord[host] == m_record)
        return;
    m_lastRecord[host] = m_record;
    ++remnant.records;
    if (remnant.frames.size() < m_framesToKeep)
        remnant.frames.push_back(frameNumber);
}

void cRemnantScanner::scan(std::int32_t frameNumber, std::span<const std::uint8_t> record,
                           cLinkLayer link) {
    // An empty record holds nothing, and has no bytes to search.
    if (m_report.hosts.empty() || record.empty())
        return;
    ++m_record;
    const std::size_t end = headerEnd(record, link);
    const std::size_t linkLength = linkHeaderLength(link);
    ipv4 source = 0, destination = 0;
    if (record.size() >= pastAddresses(linkLength)) {
        source = read32(record.data() + linkLength + 12);
        destination = read32(record.data() + linkLength + 16);
        // A pseudonymised host's original address has no business in the record's own fields.
        if (m_anyPseudonymised)
            for (const ipv4 own : {source, destination})
                if (const std::uint32_t* host = findIn(m_byAddress, own);
                    host && m_report.hosts[*host].pseudonymised)
                    note(*host, Form::bytes, true, frameNumber);
    }
    scanBytes(record, pastAddresses(linkLength), end, frameNumber, source, destination);
    scanText(record, end, frameNumber);
    scanDnsNames(record, end, frameNumber);
}

void cRemnantScanner::scanBytes(std::span<const std::uint8_t> record, std::size_t addressesEnd,
                                std::size_t headerEnd, std::int32_t frameNumber, ipv4 source,
                                ipv4 destination) {
    const std::uint8_t* const bytes = record.data();
    const std::size_t size = record.size();
    const bool anyMac = !m_macEntries.empty();
    const auto addressAt = [&](std::size_t at) {
        const std::uint32_t high = std::uint32_t(bytes[at]) << 8 | bytes[at + 1];
        if (!hasBit(m_addressHigh, high))
            return;
        const std::uint32_t low = std::uint32_t(bytes[at + 2]) << 8 | bytes[at + 3];
        if (hasBit(m_addressLow, low))
            if (const std::uint32_t* host = findIn(m_byAddress, high << 16 | low))
                note(*host, Form::bytes, at < headerEnd, frameNumber);
    };
    const auto macAt = [&](std::size_t at) {
        if (!hasBit(m_macHigh, std::uint32_t(bytes[at]) << 8 | bytes[at + 1]))
            return;
        if (const MacEntry* entry = findIn(m_byMac, macKey(bytes + at)))
            for (const std::uint32_t host : entry->hosts) {
                const ipv4 address = m_report.hosts[host].address;
                // Only records of other hosts count.
                if (address != source && address != destination)
                    note(host, Form::mac, at < headerEnd, frameNumber);
            }
    };
    // Each marking byte found tells where the patterns it marks would start.
    const auto marked = [&](std::size_t at) {
        const std::uint16_t starts = m_anchorStarts[bytes[at]];
        for (std::size_t back = 0; back < 4; ++back)
            if ((starts >> back & 1) && at >= addressesEnd + back && at - back + 4 <= size)
                addressAt(at - back);
        if (anyMac)
            for (std::size_t back = 0; back < 6; ++back)
                if ((starts >> (4 + back) & 1) && at >= back && at - back + 6 <= size)
                    macAt(at - back);
    };
    std::size_t at = anyMac ? 0 : addressesEnd;
    if (m_skipping)
        for (; at + sizeof(cBlock) <= size; at += sizeof(cBlock)) {
            // Only the bytes that mark a pattern, each a set bit in its half.
            std::uint64_t halves[2];
            anchorsIn(bytes + at, halves);
            for (std::size_t half = 0; half < 2; ++half)
                for (std::uint64_t found = halves[half]; found != 0; found &= found - 1) {
                    const auto byte = std::size_t(std::countr_zero(found)) / 8;
                    marked(at + 8 * half +
                           (std::endian::native == std::endian::little ? byte : 7 - byte));
                }
        }
    for (; at < size; ++at)
        if (m_anchorStarts[bytes[at]] != 0)
            marked(at);
}

void cRemnantScanner::scanText(std::span<const std::uint8_t> record, std::size_t headerEnd,
                               std::int32_t frameNumber) {
    const std::uint8_t* const bytes = record.data();
    const std::size_t size = record.size();
    // Every dotted address starts with one to three digits and a dot; the dots are few.
    for (const std::uint8_t* dot = bytes;
         (dot = static_cast<const std::uint8_t*>(std::memchr(dot, '.', size - (dot - bytes))));
         ++dot) {
        const std::size_t at = static_cast<std::size_t>(dot - bytes);
        std::size_t start = at;
        while (start > 0 && at - start < 3 && isDigit(bytes[start - 1]))
            --start;
        if (start == at || (start > 0 && isDigit(bytes[start - 1])))
            continue;
        std::size_t next = start;
        ipv4 address = 0;
        bool dotted = true;
        for (int part = 0; part < 4 && dotted; ++part) {
            if (part > 0) {
                if (next >= size || bytes[next] != '.') {
                    dotted = false;
                    break;
                }
                ++next;
            }
            unsigned value = 0;
            std::size_t digits = 0;
            while (next < size && digits < 3 && isDigit(bytes[next])) {
                value = value * 10 + unsigned(bytes[next++] - '0');
                ++digits;
            }
            dotted = digits > 0 && value <= 255;
            address = address << 8 | value;
        }
        if (!dotted || (next < size && isDigit(bytes[next])))
            continue;
        if (const std::uint32_t* host = findIn(m_byAddress, address))
            note(*host, Form::text, start < headerEnd, frameNumber);
        if (spellsAt(record, next, reverseZoneText))
            if (const std::uint32_t* host = findIn(m_byAddress, reversed(address)))
                note(*host, Form::reverseName, start < headerEnd, frameNumber);
    }
}

void cRemnantScanner::scanDnsNames(std::span<const std::uint8_t> record, std::size_t headerEnd,
                                   std::int32_t frameNumber) {
    const std::uint8_t* const bytes = record.data();
    const std::size_t size = record.size();
    // The zone's first length byte is rare; the four numbers stand in front of it, each one to
    // three digits behind its length byte.
    for (const std::uint8_t* zone = bytes;
         (zone = static_cast<const std::uint8_t*>(
              std::memchr(zone, reverseZoneLabels[0], size - (zone - bytes))));
         ++zone) {
        const std::size_t at = static_cast<std::size_t>(zone - bytes);
        if (!spellsAt(record, at, reverseZoneLabels))
            continue;
        std::size_t end = at;
        ipv4 address = 0;
        bool named = true;
        for (int label = 0; label < 4 && named; ++label) {
            std::size_t digits = 0;
            unsigned value = 0;
            while (digits < 3 && end > digits && isDigit(bytes[end - digits - 1]))
                ++digits;
            named = digits > 0 && end > digits && bytes[end - digits - 1] == digits;
            for (std::size_t d = end - digits; named && d < end; ++d)
                value = value * 10 + unsigned(bytes[d] - '0');
            named = named && value <= 255;
            // Read from the last number, the address's first byte, back to the first.
            address |= ipv4(value) << (8 * (3 - label));
            end -= digits + 1;
        }
        if (!named)
            continue;
        if (const std::uint32_t* host = findIn(m_byAddress, address))
            note(*host, Form::reverseName, end < headerEnd, frameNumber);
    }
}

} // namespace vastrel
