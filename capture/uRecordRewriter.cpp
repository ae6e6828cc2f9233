#include "capture/uRecordRewriter.h"

#include <cstring>
#include <utility>

namespace vastrel {

namespace {

constexpr std::uint16_t ipv4Type = 0x0800;
constexpr std::uint16_t ethernetHardware = 1; // ARPHRD_ETHER, in a Linux cooked header
constexpr std::size_t ipv4MinimumHeader = 20;
constexpr std::uint8_t icmpProtocol = 1;
constexpr std::uint8_t tcpProtocol = 6;
constexpr std::uint8_t udpProtocol = 17;
constexpr std::uint16_t dnsPort = 53;
constexpr std::size_t dnsHeader = 12;
constexpr std::size_t dnsNameLimit = 255;

std::uint16_t load16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] << 8 | p[1]);
}

std::uint32_t load32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

void store16(std::uint8_t* p, std::uint16_t value) {
    p[0] = static_cast<std::uint8_t>(value >> 8);
    p[1] = static_cast<std::uint8_t>(value);
}

void store32(std::uint8_t* p, std::uint32_t value) {
    store16(p, static_cast<std::uint16_t>(value >> 16));
    store16(p + 2, static_cast<std::uint16_t>(value));
}

std::uint32_t fold(std::uint32_t sum) {
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return sum;
}

} // namespace

// Changes to bytes that a one's complement checksum covers, gathered as the sum of ~m + m' over
// the changed 16-bit words (RFC 1624, equation 3), so that the checksum can follow them without
// reading what it covers.
class cChecksumChange {
public:
    // `size` bytes (an even number) changed from `before` to `after`; `odd` when they start at an
    // odd offset of what the checksum covers, which swaps the bytes of each word they add.
    void add(const std::uint8_t* before, const std::uint8_t* after, std::size_t size, bool odd) {
        std::uint32_t sum = 0;
        bool changed = false;
        for (std::size_t i = 0; i < size; i += 2) {
            const std::uint16_t old = load16(before + i);
            const std::uint16_t now = load16(after + i);
            if (old != now) {
                sum += static_cast<std::uint16_t>(~old) + std::uint32_t{now};
                changed = true;
            }
        }
        if (!changed)
            return;
        sum = fold(sum);
        if (odd)
            sum = (sum >> 8 | sum << 8) & 0xFFFF;
        m_sum = fold(m_sum + sum);
        m_changed = true;
    }
    bool changed() const { return m_changed; }
    std::uint32_t sum() const { return m_sum; }
    // Adds another change's sum, taken before.
    void add(std::uint32_t sum, bool changed) {
        if (!changed)
            return;
        m_sum = fold(m_sum + sum);
        m_changed = true;
    }
    // Takes away another change: what a checksum field that follows it does to a sum over it.
    void subtract(const cChecksumChange& other) {
        if (!other.m_changed)
            return;
        m_sum = fold(m_sum + static_cast<std::uint16_t>(~other.m_sum));
        m_changed = true;
    }

    // Updates the checksum at `field`. A UDP checksum of 0 says there is none and stays 0; one
    // that comes out 0 is written as 0xFFFF, its other form, since 0 would say none.
    void applyTo(std::uint8_t* field, bool udp) const {
        if (!m_changed)
            return;
        const std::uint16_t old = load16(field);
        if (udp && old == 0)
            return;
        auto now = static_cast<std::uint16_t>(~fold(static_cast<std::uint16_t>(~old) + m_sum));
        if (udp && now == 0)
            now = 0xFFFF;
        store16(field, now);
    }

private:
    std::uint32_t m_sum = 0;
    bool m_changed = false;
};

namespace {

// The checksum field at `offset` of a transport header, when it was captured.
std::uint8_t* checksumAt(std::span<std::uint8_t> transport, std::size_t offset) {
    return offset + 2 <= transport.size() ? transport.data() + offset : nullptr;
}

// Checks a name whose bytes start at `at` and must end before `limit`: labels of at most 63
// bytes, at most 255 bytes in all, and compression pointers that only go back, to a name that
// ends before the pointer, so following them always ends.
bool validName(std::span<const std::uint8_t> message, std::size_t at, std::size_t limit) {
    std::size_t length = 0;
    while (at < limit) {
        const std::uint8_t label = message[at];
        if (label == 0)
            return true;
        if ((label & 0xC0) == 0xC0) {
            if (at + 1 >= limit)
                return false;
            const std::size_t target = (label & 0x3Fu) << 8 | message[at + 1];
            if (target < dnsHeader || target >= at)
                return false;
            limit = at;
            at = target;
            continue;
        }
        if ((label & 0xC0) != 0)
            return false;
        length += label + 1u;
        if (length > dnsNameLimit)
            return false;
        at += label + 1u;
    }
    return false;
}

// Where the name at `at` ends in the message, or why it cannot be told.
cParsed skipName(std::span<const std::uint8_t> message, std::size_t& at) {
    const std::size_t start = at;
    while (at < message.size()) {
        const std::uint8_t label = message[at];
        if (label == 0) {
            ++at;
            return cParsed::whole;
        }
        if ((label & 0xC0) == 0xC0) {
            if (at + 1 >= message.size())
                return cParsed::cut;
            if (!validName(message, start, at + 2))
                return cParsed::notDns;
            at += 2;
            return cParsed::whole;
        }
        if ((label & 0xC0) != 0 || at - start + label + 1u > dnsNameLimit)
            return cParsed::notDns;
        at += label + 1u;
    }
    return cParsed::cut;
}

// The offsets in the message of the addresses of its A records (class IN), as far as it was
// captured; none when it is not a DNS response.
cParsed findAddressRecords(std::span<const std::uint8_t> message, std::vector<std::size_t>& found) {
    found.clear();
    if (message.size() < dnsHeader)
        return cParsed::cut;
    if ((message[2] & 0x80) == 0) // a query
        return cParsed::notDns;
    const unsigned questions = load16(message.data() + 4);
    const unsigned records = unsigned{load16(message.data() + 6)} + load16(message.data() + 8) +
                             load16(message.data() + 10);
    std::size_t at = dnsHeader;
    for (unsigned i = 0; i < questions; ++i) {
        if (const cParsed name = skipName(message, at); name != cParsed::whole)
            return name;
        at += 4; // type, class
        if (at > message.size())
            return cParsed::cut;
    }
    for (unsigned i = 0; i < records; ++i) {
        if (const cParsed name = skipName(message, at); name != cParsed::whole)
            return name;
        if (at + 10 > message.size())
            return cParsed::cut;
        const std::uint16_t type = load16(message.data() + at);
        const std::uint16_t dataClass = load16(message.data() + at + 2);
        const std::uint16_t dataLength = load16(message.data() + at + 8);
        at += 10;
        if (at + dataLength > message.size())
            return cParsed::cut;
        if (type == 1 && dataClass == 1 && dataLength == 4)
            found.push_back(at);
        at += dataLength;
    }
    return cParsed::whole;
}

bool isIcmpError(std::uint8_t type) {
    // Destination unreachable, source quench, redirect, time exceeded, parameter problem.
    return type == 3 || type == 4 || type == 5 || type == 11 || type == 12;
}

} // namespace

cRecordRewriter::cRecordRewriter(cAddressPseudonyms& addresses, cMacPseudonyms& macs,
                                 std::function<bool(ipv4)> chosen, cMacMet met)
    : m_addresses(addresses), m_macs(macs), m_chosen(std::move(chosen)), m_met(std::move(met)) {}

cRecordRewriter::cReplacement& cRecordRewriter::entry(ipv4 address) {
    if (const auto known = m_replacements.find(address); known != m_replacements.end())
        return known->second;
    const bool chosen = m_chosen(address);
    cReplacement made{chosen ? m_addresses.pseudonym(address) : address, chosen};
    std::uint8_t before[4], after[4];
    store32(before, address);
    store32(after, made.address);
    cChecksumChange change;
    change.add(before, after, sizeof before, false);
    made.checksumChanged = change.changed();
    made.checksumSum = change.sum();
    return m_replacements.emplace(address, made).first->second;
}

namespace {

// An Ethernet address as a number, read and written in two pieces held in registers: one
// assembled in memory a piece at a time and read whole stalls on store forwarding.
std::uint64_t loadMac(const std::uint8_t* mac) {
    std::uint32_t low = 0;
    std::uint16_t high = 0;
    std::memcpy(&low, mac, sizeof low);
    std::memcpy(&high, mac + sizeof low, sizeof high);
    return std::uint64_t{high} << 32 | low;
}

void storeMac(std::uint8_t* mac, std::uint64_t value) {
    const auto low = static_cast<std::uint32_t>(value);
    const auto high = static_cast<std::uint16_t>(value >> 32);
    std::memcpy(mac, &low, sizeof low);
    std::memcpy(mac + sizeof low, &high, sizeof high);
}

} // namespace

bool cRecordRewriter::rewriteMac(ipv4 address, cMacSide& side, std::uint8_t* mac, bool ethernet) {
    const std::uint64_t key = loadMac(mac);
    if (!side.met || side.mac != key) {
        macAddress original;
        std::memcpy(original.data(), mac, original.size());
        if (ethernet && m_met)
            m_met(address, original);
        side.pseudonym = loadMac(m_macs.pseudonym(original).data());
        side.mac = key;
        side.met = true;
    }
    if (side.pseudonym == key)
        return false;
    storeMac(mac, side.pseudonym);
    return true;
}

bool cRecordRewriter::rewrite(std::span<std::uint8_t> record, cLinkLayer link) {
    m_macsMet = false;
    const std::size_t linkLength = linkHeaderLength(link);
    if (record.size() < linkLength + ipv4MinimumHeader)
        return false;
    // The source's own Ethernet address in the link header, when it has one.
    std::uint8_t* sourceMac = nullptr;
    std::uint8_t* destinationMac = nullptr;
    switch (link) {
    case cLinkLayer::ethernet:
        if (load16(record.data() + 12) != ipv4Type)
            return false;
        destinationMac = record.data();
        sourceMac = record.data() + 6;
        break;
    case cLinkLayer::linuxCooked:
        if (load16(record.data() + 14) != ipv4Type)
            return false;
        if (load16(record.data() + 2) == ethernetHardware && load16(record.data() + 4) == 6)
            sourceMac = record.data() + 6;
        break;
    case cLinkLayer::linuxCooked2:
        if (load16(record.data()) != ipv4Type)
            return false;
        if (load16(record.data() + 8) == ethernetHardware && record[11] == 6)
            sourceMac = record.data() + 12;
        break;
    case cLinkLayer::rawIp:
    case cLinkLayer::ipv4:
        break;
    }
    const std::span<std::uint8_t> ip = record.subspan(linkLength);
    const std::size_t headerLength = (ip[0] & 0x0Fu) * 4;
    if (ip[0] >> 4 != 4 || headerLength < ipv4MinimumHeader)
        return false;

    const ipv4 sourceAddress = load32(ip.data() + 12);
    const ipv4 destinationAddress = load32(ip.data() + 16);
    auto sourceAt = m_replacements.find(sourceAddress);
    auto destinationAt = m_replacements.find(destinationAddress);
    if (sourceAt == m_replacements.end() || destinationAt == m_replacements.end()) {
        // Adding one may move the other.
        entry(sourceAddress);
        entry(destinationAddress);
        sourceAt = m_replacements.find(sourceAddress);
        destinationAt = m_replacements.find(destinationAddress);
    }
    cReplacement& source = sourceAt->second;
    cReplacement& destination = destinationAt->second;
    const bool ethernet = link == cLinkLayer::ethernet;
    bool changed = false;
    if (source.chosen && sourceMac != nullptr)
        changed |= rewriteMac(sourceAddress, source.sides[0], sourceMac, ethernet);
    if (destination.chosen && destinationMac != nullptr)
        changed |= rewriteMac(destinationAddress, destination.sides[1], destinationMac, ethernet);
    m_macsMet = ethernet;

    store32(ip.data() + 12, source.address);
    store32(ip.data() + 16, destination.address);
    // The two addresses' changes, worked out once per address.
    cChecksumChange addresses;
    addresses.add(source.checksumSum, source.checksumChanged);
    addresses.add(destination.checksumSum, destination.checksumChanged);
    addresses.applyTo(ip.data() + 10, false);
    changed |= addresses.changed();

    // Only the first fragment holds the transport header. The datagram's bytes end at its total
    // length, or where the capture does; a total length of 0 is what segmentation offload
    // records, the datagram running to the end of the capture.
    if ((load16(ip.data() + 6) & 0x1FFF) != 0)
        return changed;
    const std::size_t totalLength = load16(ip.data() + 2);
    const std::size_t end = totalLength == 0 ? ip.size() : std::min(totalLength, ip.size());
    if (end <= headerLength)
        return changed;
    const std::span<std::uint8_t> transport = ip.subspan(headerLength, end - headerLength);
    switch (ip[9]) {
    case tcpProtocol:
        if (std::uint8_t* const checksum = checksumAt(transport, 16)) {
            addresses.applyTo(checksum, false);
            const std::size_t dataStart = (transport[12] >> 4) * 4u;
            if ((load16(transport.data()) == dnsPort || load16(transport.data() + 2) == dnsPort) &&
                dataStart >= 20)
                changed |= rewriteDnsOverTcp(transport, dataStart, checksum);
        }
        break;
    case udpProtocol:
        if (std::uint8_t* const checksum = checksumAt(transport, 6)) {
            addresses.applyTo(checksum, true);
            const std::size_t length = load16(transport.data() + 4);
            if ((load16(transport.data()) == dnsPort || load16(transport.data() + 2) == dnsPort) &&
                length >= 8)
                changed |= rewriteDnsOverUdp(transport.first(std::min(length, transport.size())),
                                             checksum);
        }
        break;
    case icmpProtocol:
        changed |= rewriteIcmpQuote(transport, totalLength == 0 ? transport.size()
                                                                : totalLength - headerLength);
        break;
    default:
        break;
    }
    return changed;
}

bool cRecordRewriter::rewriteIcmpQuote(std::span<std::uint8_t> icmp, std::size_t icmpLength) {
    constexpr std::size_t quoteStart = 8;
    if (icmp.size() < quoteStart + ipv4MinimumHeader || !isIcmpError(icmp[0]))
        return false;
    const std::span<std::uint8_t> quote = icmp.subspan(quoteStart);
    const std::size_t headerLength = (quote[0] & 0x0Fu) * 4;
    if (quote[0] >> 4 != 4 || headerLength < ipv4MinimumHeader)
        return false;
    const cReplacement source = replacement(load32(quote.data() + 12));
    const cReplacement destination = replacement(load32(quote.data() + 16));

    // Every field of the quote that changes lies at an even offset of the ICMP message.
    cChecksumChange inIcmp;
    const auto update = [&inIcmp](const cChecksumChange& change, std::uint8_t* checksum, bool udp) {
        std::uint8_t old[2] = {checksum[0], checksum[1]};
        change.applyTo(checksum, udp);
        inIcmp.add(old, checksum, 2, false);
    };
    std::uint8_t before[8];
    std::memcpy(before, quote.data() + 12, sizeof before);
    store32(quote.data() + 12, source.address);
    store32(quote.data() + 16, destination.address);
    cChecksumChange addresses;
    addresses.add(before, quote.data() + 12, sizeof before, false);
    if (!addresses.changed())
        return false;
    inIcmp.add(before, quote.data() + 12, sizeof before, false);
    update(addresses, quote.data() + 10, false);
    // The quoted transport header's checksum covers the quoted addresses too. One that the
    // message holds but the capture does not still changes the ICMP checksum: a TCP checksum
    // by the opposite of the addresses' change. A UDP one may be 0, which would stay, so it
    // cannot be told.
    if ((load16(quote.data() + 6) & 0x1FFF) == 0 &&
        (quote[9] == tcpProtocol || quote[9] == udpProtocol)) {
        const bool udp = quote[9] == udpProtocol;
        const std::size_t field = quoteStart + headerLength + (udp ? 6 : 16);
        if (field + 2 <= icmp.size())
            update(addresses, icmp.data() + field, udp);
        else if (!udp && field + 2 <= icmpLength)
            inIcmp.subtract(addresses);
    }
    inIcmp.applyTo(icmp.data() + 2, false);
    return true;
}

cParsed cRecordRewriter::rewriteDns(std::span<std::uint8_t> transport, std::size_t messageStart,
                                    cChecksumChange& change) {
    const std::span<std::uint8_t> message = transport.subspan(messageStart);
    const cParsed parsed = findAddressRecords(message, m_found);
    if (parsed == cParsed::notDns)
        return parsed;
    for (const std::size_t at : m_found) {
        std::uint8_t* const address = message.data() + at;
        const cReplacement replaced = replacement(load32(address));
        if (!replaced.chosen)
            continue;
        std::uint8_t before[4];
        std::memcpy(before, address, sizeof before);
        store32(address, replaced.address);
        change.add(before, address, sizeof before, (messageStart + at) % 2 != 0);
    }
    return parsed;
}

bool cRecordRewriter::rewriteDnsOverUdp(std::span<std::uint8_t> datagram, std::uint8_t* checksum) {
    cChecksumChange change;
    rewriteDns(datagram, 8, change);
    change.applyTo(checksum, true);
    return change.changed();
}

bool cRecordRewriter::rewriteDnsOverTcp(std::span<std::uint8_t> segment, std::size_t dataStart,
                                        std::uint8_t* checksum) {
    // Messages one after the other, each behind its two-byte length; the last may go on in the
    // next segment. A segment that does not start with a message reads as something else and is
    // left alone from there on.
    cChecksumChange change;
    std::size_t at = dataStart;
    while (at + 2 <= segment.size()) {
        const std::size_t length = load16(segment.data() + at);
        const std::size_t end = std::min(at + 2 + length, segment.size());
        if (rewriteDns(segment.first(end), at + 2, change) == cParsed::notDns)
            break;
        at += 2 + length;
    }
    change.applyTo(checksum, false);
    return change.changed();
}

} // namespace vastrel
