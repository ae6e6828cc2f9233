#include "capture/uRecordRewriter.h"
#include "support/PcapWriter.h"
#include "support/RealCaptures.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using namespace vastrel;
using namespace vastrel::test;

namespace {

cPseudonymKey testKey() {
    cPseudonymKey key;
    for (std::size_t i = 0; i < key.size(); ++i)
        key[i] = static_cast<std::uint8_t>(0xA0 + i);
    return key;
}

void add16(Bytes& packet, std::size_t at, int amount) {
    const auto value = static_cast<std::uint16_t>((packet[at] << 8 | packet[at + 1]) + amount);
    packet[at] = static_cast<std::uint8_t>(value >> 8);
    packet[at + 1] = static_cast<std::uint8_t>(value);
}

// The IPv4 header checksum of an Ethernet packet, set anew after a change to its header.
void resumIpHeader(Bytes& packet) {
    packet[24] = packet[25] = 0;
    std::uint32_t sum = 0;
    for (std::size_t i = 14; i < 14 + (packet[14] & 0x0Fu) * 4; i += 2)
        sum += static_cast<std::uint32_t>(packet[i] << 8 | packet[i + 1]);
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    packet[24] = static_cast<std::uint8_t>(~sum >> 8);
    packet[25] = static_cast<std::uint8_t>(~sum);
}

// A DNS response for a.example with A records in all three sections, names compressed, some
// A addresses at odd offsets of the UDP datagram, a record of another type between them.
Bytes dnsResponse(ipv4 first, ipv4 second, ipv4 authority, ipv4 additional) {
    Bytes m;
    put16(m, 0x1234);
    put16(m, 0x8180); // a response, recursion desired and available
    put16(m, 1);      // question
    put16(m, 2);      // answers
    put16(m, 2);      // authority
    put16(m, 2);      // additional
    for (const char* label : {"\1a", "\7example"})
        m.insert(m.end(), label, label + 1 + label[0]);
    m.push_back(0);
    put16(m, 1); // A
    put16(m, 1); // IN
    const auto aRecord = [&m](Bytes name, ipv4 address) {
        m.insert(m.end(), name.begin(), name.end());
        put16(m, 1);
        put16(m, 1);
        put32(m, 300);
        put16(m, 4);
        put32(m, address);
    };
    aRecord({0xC0, 12}, first);                // a.example
    aRecord({1, 'b', 0xC0, 14}, second);       // b.example
    m.insert(m.end(), {0xC0, 14, 0, 2, 0, 1}); // example NS ns.example
    put32(m, 300);
    put16(m, 5);
    m.insert(m.end(), {2, 'n', 's', 0xC0, 14}); // 5 bytes: odd offsets from here on
    aRecord({0xC0, 12}, authority);
    m.insert(m.end(), {0xC0, 14, 0, 0x1C, 0, 1}); // an AAAA record: 16 bytes that stay
    put32(m, 300);
    put16(m, 16);
    for (int i = 0; i < 16; ++i)
        m.push_back(static_cast<std::uint8_t>(0x20 + i));
    aRecord({3, 'n', 's', '2', 0xC0, 14}, additional);
    return m;
}

Bytes tcpDns(const Bytes& message) {
    Bytes data;
    put16(data, static_cast<std::uint16_t>(message.size()));
    data.insert(data.end(), message.begin(), message.end());
    return data;
}

// An IPv4 datagram as an ICMP error quotes it: the Ethernet packet without its link header, cut
// to `keep` bytes.
Bytes quoted(const Bytes& packet, std::size_t keep) {
    return Bytes(packet.begin() + 14, packet.begin() + 14 + std::min(keep, packet.size() - 14));
}

Bytes icmpError(ipv4 from, ipv4 to, std::uint8_t type, std::uint8_t code, const Bytes& quote) {
    Bytes body = {0, 0, 0, 0};
    body.insert(body.end(), quote.begin(), quote.end());
    return icmpPacket(from, to, type, code, body);
}

const ipv4 client = ip("10.0.0.1");
const ipv4 server = ip("10.0.0.2");
const ipv4 resolver = ip("10.0.0.53");
const ipv4 router = ip("192.168.0.254");

// A frame of every kind the rewriter changes, with correct checksums unless said.
std::vector<Bytes> everyKind() {
    std::vector<Bytes> packets;
    packets.push_back(tcpPacket(client, 40000, server, 80, 100));
    packets.push_back(udpPacket(server, 5000, client, 6000, 101));
    Bytes noChecksum = udpPacket(client, 6000, server, 5000, 20);
    noChecksum[40] = noChecksum[41] = 0;
    packets.push_back(noChecksum);
    packets.push_back(icmpPacket(client, ip("8.8.8.8"), 8, 0, Bytes(36, 0x61)));
    // Port unreachable quoting a whole UDP datagram; time exceeded quoting a TCP header whole,
    // and one quoting its first 8 bytes only.
    packets.push_back(
        icmpError(server, client, 3, 3, quoted(udpPacket(client, 6000, server, 5000, 30), 100)));
    packets.push_back(
        icmpError(router, client, 11, 0, quoted(tcpPacket(client, 40001, server, 443, 12), 60)));
    packets.push_back(
        icmpError(router, client, 11, 0, quoted(tcpPacket(client, 40002, server, 443, 12), 28)));
    const Bytes answer = dnsResponse(server, ip("172.16.5.9"), ip("10.0.0.3"), ip("10.9.8.7"));
    packets.push_back(udpPacket(resolver, 53, client, 33333, answer));
    packets.push_back(tcpPacket(resolver, 53, client, 40003, tcpDns(answer)));
    // IPv4 options before a TCP segment.
    const Bytes segment = tcpPacket(client, 40004, server, 22, 10);
    packets.push_back(ipv4Packet(client, server, 6, Bytes(segment.begin() + 34, segment.end()), {},
                                 {0x94, 0x04, 0x00, 0x00}));
    // Checksums wrong on purpose: the IPv4 header's, TCP's, UDP's, ICMP's.
    Bytes wrongIp = tcpPacket(client, 40005, server, 80, 5);
    add16(wrongIp, 24, 7);
    packets.push_back(wrongIp);
    Bytes wrongTcp = tcpPacket(client, 40006, server, 80, 5);
    add16(wrongTcp, 50, 1);
    packets.push_back(wrongTcp);
    Bytes wrongUdp = udpPacket(server, 5001, client, 6001, 7);
    add16(wrongUdp, 40, 0x100);
    packets.push_back(wrongUdp);
    Bytes wrongIcmp = icmpPacket(client, server, 8, 0, Bytes(8, 1));
    add16(wrongIcmp, 36, 3);
    packets.push_back(wrongIcmp);
    // A later fragment: bytes where a transport header would be are data.
    Bytes fragment = udpPacket(client, 53, server, 53, 40);
    fragment[20] = 0x00;
    fragment[21] = 0xB9; // offset 1480
    resumIpHeader(fragment);
    packets.push_back(fragment);
    return packets;
}

using Fields = std::vector<std::vector<std::string>>;

// What the dissector makes of every frame: the checksum verdicts with every check on, and the
// addresses it finds, quoted headers and DNS answers included.
Fields dissect(const std::string& path) {
    const std::string command =
        "tshark -r '" + path +
        "' -o ip.check_checksum:TRUE -o tcp.check_checksum:TRUE -o udp.check_checksum:TRUE"
        " -T fields -E separator=/t -e ip.checksum.status -e tcp.checksum.status"
        " -e udp.checksum.status -e icmp.checksum.status -e ip.src -e ip.dst -e dns.a"
        " 2>/dev/null";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    Fields frames;
    if (!pipe) {
        ADD_FAILURE() << "cannot run tshark";
        return frames;
    }
    char line[4096];
    while (std::fgets(line, sizeof line, pipe.get()) != nullptr) {
        std::vector<std::string> fields;
        std::stringstream stream(std::string(line, std::strcspn(line, "\n")));
        for (std::string field; std::getline(stream, field, '\t');)
            fields.push_back(field);
        fields.resize(7);
        frames.push_back(fields);
    }
    return frames;
}

// A dissector's list of addresses ("a,b") with each chosen one replaced by its pseudonym.
std::string pseudonymised(const std::string& list, cAddressPseudonyms& pseudonyms,
                          bool (*chosen)(ipv4)) {
    std::string out;
    std::stringstream stream(list);
    for (std::string address; std::getline(stream, address, ',');) {
        const ipv4 a = ip(address.c_str());
        out += (out.empty() ? "" : ",") + addressToText(chosen(a) ? pseudonyms.pseudonym(a) : a);
    }
    return out;
}

LinkType fileLink(cLinkLayer link) {
    switch (link) {
    case cLinkLayer::ethernet:
        return LinkType::ethernet;
    case cLinkLayer::linuxCooked:
        return LinkType::linuxCooked;
    case cLinkLayer::linuxCooked2:
        return LinkType::linuxCooked2;
    case cLinkLayer::rawIp:
        return LinkType::raw;
    case cLinkLayer::ipv4:
        return LinkType::ipv4;
    }
    return LinkType::ethernet;
}

bool everyAddress(ipv4) {
    return true;
}

bool clientOnly(ipv4 address) {
    return address == client;
}

TEST(RecordRewriter, TheDissectorFindsTheSameChecksumsAndThePseudonymsEverywhere) {
    const std::vector<Bytes> packets = everyKind();
    for (const auto chosen : {&everyAddress, &clientOnly}) {
        // Every link layer for all addresses; one host's choice does not depend on it.
        for (const cLinkLayer link : {cLinkLayer::ethernet, cLinkLayer::linuxCooked,
                                      cLinkLayer::linuxCooked2, cLinkLayer::rawIp}) {
            if (chosen == &clientOnly && link != cLinkLayer::ethernet)
                continue;
            SCOPED_TRACE(static_cast<int>(link));
            SCOPED_TRACE(chosen == &everyAddress ? "all" : "one host");
            cAddressPseudonyms addresses(testKey());
            cMacPseudonyms macs(testKey());
            cRecordRewriter rewriter(addresses, macs, chosen);
            std::vector<Record> before;
            std::vector<Record> after;
            for (const Bytes& packet : packets) {
                before.push_back({relinked(packet, fileLink(link))});
                after.push_back(before.back());
                rewriter.rewrite(after.back().bytes, link);
            }
            TempDir dir;
            ASSERT_TRUE(writePcap(dir.file("before.pcap"), before, false, 262144, fileLink(link)));
            ASSERT_TRUE(writePcap(dir.file("after.pcap"), after, false, 262144, fileLink(link)));
            const Fields original = dissect(dir.file("before.pcap"));
            const Fields rewritten = dissect(dir.file("after.pcap"));
            ASSERT_EQ(original.size(), packets.size());
            ASSERT_EQ(rewritten.size(), packets.size());
            cAddressPseudonyms expected(testKey());
            for (std::size_t i = 0; i < packets.size(); ++i) {
                SCOPED_TRACE("frame " + std::to_string(i + 1));
                for (std::size_t verdict = 0; verdict < 4; ++verdict)
                    EXPECT_EQ(rewritten[i][verdict], original[i][verdict]) << verdict;
                for (std::size_t list = 4; list < 7; ++list)
                    EXPECT_EQ(rewritten[i][list],
                              pseudonymised(original[i][list], expected, chosen))
                        << original[i][list];
            }
            // The fixture says what it should: good checksums verified as good, the wrong ones
            // as bad (1 good, 0 bad), a UDP checksum of 0 as none (3).
            EXPECT_EQ(original[0][0] + original[0][1], "11");
            EXPECT_EQ(original[1][2], "1");
            EXPECT_EQ(original[2][2], "3");
            EXPECT_EQ(original[4][0] + "/" + original[4][2] + "/" + original[4][3], "1,1/1/1");
            EXPECT_EQ(original[5][0] + "/" + original[5][1] + "/" + original[5][3], "1,1/1/1");
            EXPECT_EQ(original[7][4] + " " + original[7][6],
                      "10.0.0.53 10.0.0.2,172.16.5.9,10.0.0.3,10.9.8.7");
            EXPECT_EQ(original[8][1] + " " + original[8][6],
                      "1 10.0.0.2,172.16.5.9,10.0.0.3,10.9.8.7");
            EXPECT_EQ(original[10][0] + original[10][1], "01");
            EXPECT_EQ(original[11][0] + original[11][1], "10");
            EXPECT_EQ(original[12][2], "0");
            EXPECT_EQ(original[13][3], "0");
        }
    }
}

TEST(RecordRewriter, EthernetAddressesOfChosenHostsTakeTheirPseudonyms) {
    cAddressPseudonyms addresses(testKey());
    cMacPseudonyms macs(testKey());
    cMacPseudonyms expected(testKey());
    cRecordRewriter rewriter(addresses, macs, &clientOnly);
    const EthernetHeader eth;
    macAddress source;
    macAddress destination;
    std::copy(std::begin(eth.src), std::end(eth.src), source.begin());
    std::copy(std::begin(eth.dst), std::end(eth.dst), destination.begin());
    const auto macAt = [](const Bytes& bytes, std::size_t at) {
        macAddress mac;
        std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(at), 6, mac.begin());
        return mac;
    };

    Bytes fromClient = tcpPacket(client, 1, server, 2, 0);
    Bytes toClient = tcpPacket(server, 2, client, 1, 0);
    Bytes neither = tcpPacket(server, 2, resolver, 1, 0);
    rewriter.rewrite(fromClient, cLinkLayer::ethernet);
    rewriter.rewrite(toClient, cLinkLayer::ethernet);
    EXPECT_FALSE(rewriter.rewrite(neither, cLinkLayer::ethernet));
    EXPECT_EQ(macAt(fromClient, 0), destination);
    EXPECT_EQ(macAt(fromClient, 6), expected.pseudonym(source));
    EXPECT_EQ(macAt(toClient, 0), expected.pseudonym(destination));
    EXPECT_EQ(macAt(toClient, 6), source);
    EXPECT_EQ(neither, tcpPacket(server, 2, resolver, 1, 0));

    // A cooked header holds the source's address alone.
    for (const auto& [link, fileType, at] :
         {std::tuple{cLinkLayer::linuxCooked, LinkType::linuxCooked, std::size_t{6}},
          std::tuple{cLinkLayer::linuxCooked2, LinkType::linuxCooked2, std::size_t{12}}}) {
        Bytes cooked = relinked(tcpPacket(client, 1, server, 2, 0), fileType);
        rewriter.rewrite(cooked, link);
        EXPECT_EQ(macAt(cooked, at), expected.pseudonym(source));
        cooked = relinked(tcpPacket(server, 1, client, 2, 0), fileType);
        rewriter.rewrite(cooked, link);
        EXPECT_EQ(macAt(cooked, at), source);
    }
}

// Real traffic: DNS answers, traceroute's quoted headers, fragments reassembled.
TEST(RecordRewriter, RealCapturesKeepTheirChecksumVerdicts) {
    VASTREL_NEED_REAL_CAPTURES();
    for (const char* name :
         {"dns_ambiguous_names.pcap", "icmp-tracert-slow.pcap", "ipfragments.pcap", "http.cap"}) {
        SCOPED_TRACE(name);
        cAddressPseudonyms addresses(testKey());
        cMacPseudonyms macs(testKey());
        cRecordRewriter rewriter(addresses, macs, &everyAddress);
        std::vector<Record> before;
        std::vector<Record> after;
        for (const PcapRecord& read : readPcap(realCapture(name))) {
            before.push_back({read.bytes, read.wireLength, static_cast<std::uint32_t>(read.seconds),
                              read.fraction});
            after.push_back(before.back());
            rewriter.rewrite(after.back().bytes, cLinkLayer::ethernet);
        }
        TempDir dir;
        ASSERT_TRUE(writePcap(dir.file("before.pcap"), before));
        ASSERT_TRUE(writePcap(dir.file("after.pcap"), after));
        const Fields original = dissect(dir.file("before.pcap"));
        const Fields rewritten = dissect(dir.file("after.pcap"));
        ASSERT_EQ(original.size(), before.size());
        ASSERT_EQ(rewritten.size(), before.size());
        cAddressPseudonyms expected(testKey());
        for (std::size_t i = 0; i < original.size(); ++i) {
            SCOPED_TRACE("frame " + std::to_string(i + 1));
            for (std::size_t verdict = 0; verdict < 4; ++verdict)
                EXPECT_EQ(rewritten[i][verdict], original[i][verdict]) << verdict;
            for (std::size_t list = 4; list < 7; ++list)
                EXPECT_EQ(rewritten[i][list],
                          pseudonymised(original[i][list], expected, &everyAddress));
        }
    }
}

// Rewriting a record captured short gives the bytes that rewriting it whole gives, cut the same.
TEST(RecordRewriter, ARecordCapturedShortIsRewrittenAsFarAsItGoes) {
    const Bytes quotedTcp = quoted(tcpPacket(client, 40001, server, 443, 12), 60);
    const struct {
        const char* what;
        Bytes packet;
        std::size_t from; // shorter cuts cannot hold what a whole rewrite changes
        // A cut inside this checksum leaves its captured byte, which cannot be worked out alone.
        std::size_t checksum;
    } cases[] = {
        {"TCP", tcpPacket(client, 40000, server, 80, 100), 34, 50},
        {"UDP", udpPacket(client, 6000, server, 5000, 50), 34, 40},
        // From the end of the quoted IPv4 header on.
        {"ICMP quoting TCP", icmpError(router, client, 11, 0, quotedTcp), 42 + 20, 42 + 20 + 16},
    };
    for (const auto& c : cases) {
        cAddressPseudonyms addresses(testKey());
        cMacPseudonyms macs(testKey());
        cRecordRewriter rewriter(addresses, macs, &everyAddress);
        Bytes whole = c.packet;
        ASSERT_TRUE(rewriter.rewrite(whole, cLinkLayer::ethernet));
        for (std::size_t size = c.from; size < c.packet.size(); ++size) {
            if (size == c.checksum + 1)
                continue;
            // A vector of its own, so that reading past it is caught.
            Bytes cut(c.packet.begin(), c.packet.begin() + static_cast<std::ptrdiff_t>(size));
            rewriter.rewrite(cut, cLinkLayer::ethernet);
            EXPECT_EQ(cut, Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(size)))
                << c.what << " cut to " << size;
        }
    }
    // Too short to hold both addresses, or its IPv4 header cut: no harm, the addresses left.
    cAddressPseudonyms addresses(testKey());
    cMacPseudonyms macs(testKey());
    cRecordRewriter rewriter(addresses, macs, &everyAddress);
    const Bytes packet = tcpPacket(client, 40000, server, 80, 0);
    for (std::size_t size = 0; size < 34; ++size) {
        Bytes cut(packet.begin(), packet.begin() + static_cast<std::ptrdiff_t>(size));
        EXPECT_FALSE(rewriter.rewrite(cut, cLinkLayer::ethernet)) << size;
    }
}

TEST(RecordRewriter, DnsAnswersCutShortOrMalformedAreRewrittenOnlyWhereWhole) {
    const ipv4 first = ip("10.1.1.1");
    const ipv4 second = ip("10.2.2.2");
    const Bytes message = dnsResponse(first, second, ip("10.3.3.3"), ip("10.4.4.4"));
    cAddressPseudonyms addresses(testKey());
    cMacPseudonyms macs(testKey());
    cRecordRewriter rewriter(addresses, macs, [](ipv4 a) { return a >= ip("10.1.0.0"); });
    cAddressPseudonyms expected(testKey());
    const auto addressAt = [](const Bytes& bytes, std::size_t at) {
        return ipv4{bytes[at]} << 24 | ipv4{bytes[at + 1]} << 16 | ipv4{bytes[at + 2]} << 8 |
               bytes[at + 3];
    };
    // The first answer's address at 42 + 39, the second's at 42 + 57.
    const Bytes packet = udpPacket(resolver, 53, client, 33333, message);
    ASSERT_EQ(addressAt(packet, 42 + 39), first);
    ASSERT_EQ(addressAt(packet, 42 + 57), second);
    Bytes cut(packet.begin(), packet.begin() + 42 + 59); // inside the second address
    EXPECT_TRUE(rewriter.rewrite(cut, cLinkLayer::ethernet));
    EXPECT_EQ(addressAt(cut, 42 + 39), expected.pseudonym(first));
    EXPECT_EQ(Bytes(cut.begin() + 42 + 57, cut.end()),
              Bytes(packet.begin() + 42 + 57, packet.begin() + 42 + 59));

    // Not DNS after all: a pointer forward, a pointer to itself, a label type that is not
    // used, a query. Nothing in them changes.
    const struct {
        const char* what;
        std::size_t at;
        std::vector<std::uint8_t> bytes;
    } broken[] = {
        {"pointer forward", 27, {0xC0, 200}},
        {"pointer to itself", 27, {0xC0, 27}},
        {"pointer into the header", 27, {0xC0, 4}},
        {"extended label", 12, {0x41}},
        {"query", 2, {0x01}},
    };
    for (const auto& b : broken) {
        Bytes changed = message;
        std::copy(b.bytes.begin(), b.bytes.end(),
                  changed.begin() + static_cast<std::ptrdiff_t>(b.at));
        const Bytes notDns = udpPacket(client, 33333, resolver, 53, changed);
        Bytes rewritten = notDns;
        rewriter.rewrite(rewritten, cLinkLayer::ethernet);
        EXPECT_EQ(Bytes(rewritten.begin() + 34, rewritten.end()),
                  Bytes(notDns.begin() + 34, notDns.end()))
            << b.what;
    }
}

// A wrong checksum stays wrong by the same amount: rewriting the record with a wrong checksum
// gives what rewriting the right one gives, with the same error.
TEST(RecordRewriter, AWrongChecksumStaysWrongByTheSameAmount) {
    const struct {
        const char* what;
        Bytes packet;
        std::size_t checksum;
    } cases[] = {
        {"IPv4 header", tcpPacket(client, 1, server, 2, 9), 24},
        {"TCP", tcpPacket(client, 1, server, 2, 9), 50},
        {"UDP", udpPacket(client, 1, server, 2, 9), 40},
        {"DNS over UDP",
         udpPacket(resolver, 53, client, 2, dnsResponse(client, server, client, server)), 40},
        {"ICMP", icmpError(router, client, 3, 1, quoted(udpPacket(client, 1, server, 2, 9), 40)),
         36},
        {"quoted IPv4 header",
         icmpError(router, client, 3, 1, quoted(udpPacket(client, 1, server, 2, 9), 40)), 42 + 10},
        {"quoted UDP",
         icmpError(router, client, 3, 1, quoted(udpPacket(client, 1, server, 2, 9), 40)), 42 + 26},
    };
    for (const auto& c : cases) {
        cAddressPseudonyms addresses(testKey());
        cMacPseudonyms macs(testKey());
        cRecordRewriter rewriter(addresses, macs, &everyAddress);
        Bytes right = c.packet;
        Bytes wrong = c.packet;
        add16(wrong, c.checksum, 5);
        rewriter.rewrite(right, cLinkLayer::ethernet);
        rewriter.rewrite(wrong, cLinkLayer::ethernet);
        add16(right, c.checksum, 5);
        EXPECT_EQ(wrong, right) << c.what;
    }
}

} // namespace
