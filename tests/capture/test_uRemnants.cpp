/*
 * Builds small captures packet by packet and checks what the remnant search reports when a host
 * that was removed, or replaced by a pseudonym, still shows up in other records. The fixture's
 * tests take the whole path: packets go into a pcap file, are loaded and indexed, the host is
 * removed, and the rest is searched. Other tests search a capture that still holds its hosts, or
 * hand bytes straight to cRemnantScanner under frame numbers they choose. Expected results rest on
 * those numbers, which count from 1 in file order, so adding or moving a packet shifts them. The
 * last test compares the scanner with a plain search over random records.
 */
#include "capture/uCapture.h"
#include "capture/uRemnants.h"
#include "support/PcapWriter.h"
#include "support/TraceCapture.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <map>
#include <random>
#include <string>

namespace vastrel {
namespace {

using test::Bytes;
using test::ip;

// The last octet of each of these addresses doubles as the host number given to macOf, so
// ethernet(2, 5) is a frame from `removed` to `server`. Tests rely on this pairing when they
// expect macOf(5) as the removed host's Ethernet address.
const ipv4 removed = ip("10.0.0.5");
const ipv4 client = ip("10.0.0.1");
const ipv4 server = ip("10.0.0.2");
const ipv4 resolver = ip("10.0.0.53");
const ipv4 router = ip("10.0.0.254");

// Host n's interface has the Ethernet address 02:00:00:00:00:n.
macAddress macOf(std::uint8_t host) {
    return {0x02, 0, 0, 0, 0, host};
}
// The receiver comes first, as in the header on the wire, while udp and tcp take the source first.
// Swapping the two here would credit a host with its peer's Ethernet address.
test::EthernetHeader ethernet(std::uint8_t to, std::uint8_t from) {
    test::EthernetHeader header;
    // The temporary address lives until the end of the full expression, so its iterator stays
    // valid while the six bytes are copied.
    std::copy_n(macOf(to).begin(), 6, header.dst);
    std::copy_n(macOf(from).begin(), 6, header.src);
    return header;
}

void append(Bytes& bytes, const Bytes& more) {
    bytes.insert(bytes.end(), more.begin(), more.end());
}
// A string literal passed here ends at its first zero byte, because it becomes a std::string
// through a plain character pointer. Bytes that include zeros are therefore given as lists and
// joined with append.
Bytes text(const std::string& value) {
    return Bytes(value.begin(), value.end());
}
// Most significant byte first, the order in which IPv4 headers carry an address: 0x0A000005 gives
// 10, 0, 0, 5.
Bytes addressBytes(ipv4 address) {
    return {std::uint8_t(address >> 24), std::uint8_t(address >> 16), std::uint8_t(address >> 8),
            std::uint8_t(address)};
}

Bytes udp(ipv4 src, ipv4 dst, const Bytes& data, const test::EthernetHeader& eth) {
    // Source port 53 and destination port 0x9C40, which is 40000. The length field covers the 8
    // header bytes as well as the data, so 4 bytes of data give 12. A zero checksum means "not
    // computed" for UDP over IPv4.
    Bytes transport = {
        0, 53, 0x9C, 0x40, std::uint8_t((8 + data.size()) >> 8), std::uint8_t(8 + data.size()),
        0, 0};
    append(transport, data);
    return test::ipv4Packet(src, dst, 17, transport, eth);
}
Bytes tcp(ipv4 src, ipv4 dst, const Bytes& data, const test::EthernetHeader& eth) {
    // Ports 40000 and 80, sequence number 1 at offsets 4 to 7. The upper half of 0x50 is the
    // header length in 32-bit words, 5 * 4 = 20 bytes, so the data starts right behind this list;
    // 0x18 sets PSH and ACK.
    Bytes transport = {0x9C, 0x40, 0,    80,   0,    0,    0, 1, 0, 0,
                       0,    0,    0x50, 0x18, 0xFF, 0xFF, 0, 0, 0, 0};
    append(transport, data);
    return test::ipv4Packet(src, dst, 6, transport, eth);
}

// The capture is a member so that a test can still ask for its frames after check returns, as
// remnantLines needs them. Members are destroyed in reverse order, so the capture goes before the
// directory object that its file was placed under.
class Remnants : public ::testing::Test {
protected:
    // Loads the records, removes `removed` (whose own Ethernet address ends in 5), and checks
    // what saving would write.
    cRemnantReport check(const std::vector<Bytes>& others) {
        // These two become frames 1 and 2 and are the host's own, one in each direction. What a
        // test passes in `others` therefore starts at frame 3.
        std::vector<test::Record> records = {
            {tcp(removed, server, text("hello"), ethernet(2, 5))},
            {tcp(server, removed, text("hi"), ethernet(5, 2))},
        };
        for (const Bytes& packet : others)
            records.push_back({packet});
        const std::string path = dir.file("capture.pcap");
        EXPECT_TRUE(test::writePcap(path, records));
        capture = std::make_unique<cCapture>(path);
        // Loading comes before indexing and indexing before removal; the search runs last, on what
        // the removal leaves. Tests that only search, without removing a host, load the frames and
        // skip the index.
        capture->loadFrames();
        capture->indexFrames();
        capture->removeHost(removed);
        return findRemnants(*capture, capture->removedHosts());
    }

    test::TempDir dir;
    test::TraceCapture trace;
    std::unique_ptr<cCapture> capture;
};

// In each case the outer Ethernet and IPv4 headers name other hosts only, so a finding can come
// from nothing but the payload. Each case also expects exactly one form, which shows that one form
// is not reported as another.
TEST_F(Remnants, FindsTheRemovedHostWhereverOthersStillCarryIt) {
    Bytes dnsAnswer = text("\x12\x34\x81\x80");
    // Behind the identifier and flags come the counts, then an answer whose name is a pointer
    // (0xC0, 0x0C), of type 1 and class 1, with a lifetime of 60 and a data length of 4. The four
    // address bytes appended next are that data.
    append(dnsAnswer, {0, 1, 0, 1, 0, 0, 0, 0, 0xC0, 0x0C, 0, 1, 0, 1, 0, 0, 0, 60, 0, 4});
    append(dnsAnswer, addressBytes(removed));
    // An ICMP destination unreachable quoting the header of a datagram sent to the host.
    Bytes icmp = {3, 1, 0, 0, 0, 0, 0, 0, 0x45, 0, 0, 40, 0, 0, 0, 0, 64, 6, 0, 0};
    // Source and destination stand at offsets 12 and 16 of the quoted header, so the 12 bytes
    // before them have to stay complete.
    append(icmp, addressBytes(client));
    append(icmp, addressBytes(removed));
    // DHCP-like payload naming the host's Ethernet address.
    Bytes dhcp = text("chaddr:");
    append(dhcp, {0x02, 0, 0, 0, 0, 5});
    // A kept host asks for the host's name: a PTR query, its name in labels behind their lengths.
    Bytes ptrQuery = {0x12, 0x34, 0x01, 0x00, 0, 1, 0, 0, 0, 0, 0, 0};
    // The literal is split because a hex escape takes in as many hex digits as follow: "\x015"
    // would be a single escape instead of the length 1 and the digit 5. The labels spell
    // 5.0.0.10.in-addr.arpa, the address with its octets reversed.
    append(ptrQuery, text("\x01"
                          "5\x01"
                          "0\x01"
                          "0\x02"
                          "10\x07in-addr\x04"
                          "arpa"));
    // The zero ends the name; type 12 is PTR and class 1 is Internet.
    append(ptrQuery, {0, 0, 12, 0, 1});

    struct Case {
        const char* name;
        Bytes packet;
        bool asBytes, asText, asMac, asReverseName = false;
    };
    const std::vector<Case> cases = {
        {"DNS answer", udp(resolver, client, dnsAnswer, ethernet(1, 53)), true, false, false},
        {"HTTP header",
         tcp(client, server, text("GET / HTTP/1.1\r\nX-Forwarded-For: 10.0.0.5\r\n"),
             ethernet(2, 1)),
         false, true, false},
        {"leading zeros", tcp(client, server, text("host=010.000.000.005;"), ethernet(2, 1)), false,
         true, false},
        {"ICMP error's quoted header", test::ipv4Packet(router, client, 1, icmp, ethernet(1, 254)),
         true, false, false},
        {"Ethernet address in another host's record", udp(client, server, dhcp, ethernet(2, 1)),
         false, false, true},
        {"reverse-lookup name in a DNS query", udp(client, resolver, ptrQuery, ethernet(53, 1)),
         false, false, false, true},
        {"reverse-lookup name as text, in capitals",
         tcp(client, server, text("lookup 5.0.0.10.IN-ADDR.ARPA failed"), ethernet(2, 1)), false,
         false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The plain packet becomes frame 3 and the case's packet frame 4. A result of {4} thus
        // shows both that the case was found and that an ordinary record between other hosts was
        // not.
        const cRemnantReport report =
            check({tcp(client, server, text("plain"), ethernet(2, 1)), c.packet});
        ASSERT_EQ(report.hosts.size(), 1u);
        const cRemnant& found = report.hosts[0];
        EXPECT_EQ(found.address, removed);
        EXPECT_EQ(found.records, 1u);
        EXPECT_EQ(found.frames, (std::vector<std::int32_t>{4}));
        // This holds for the ICMP error too: a header quoted inside the message counts as payload
        // of the packet that carries it.
        EXPECT_TRUE(found.inPayload);
        EXPECT_FALSE(found.inHeader);
        EXPECT_EQ(found.asBytes, c.asBytes);
        EXPECT_EQ(found.asText, c.asText);
        EXPECT_EQ(found.asMac, c.asMac);
        EXPECT_EQ(found.asReverseName, c.asReverseName);
        EXPECT_TRUE(report.found());
    }
}

TEST_F(Remnants, FindsNothingWhereNothingRemains) {
    // Digits that only look like the address, and bytes that stop short of it.
    const cRemnantReport report = check({
        tcp(client, server, text("110.0.0.5 10.0.0.55 10.0.0.50 1.10.0.0 10.0.0"), ethernet(2, 1)),
        // Reverse-lookup names of other hosts, and labels whose lengths are wrong.
        tcp(client, server, text("5.0.0.11.in-addr.arpa 15.0.0.10.in-addr.arpa 5.0.0.10.in-addr"),
            ethernet(2, 1)),
        udp(client, resolver,
            text("\x02"
                 "5\x01"
                 "0\x01"
                 "0\x02"
                 "10\x07in-addr\x04"
                 "arpa "
                 "\x02"
                 "15\x01"
                 "0\x01"
                 "0\x02"
                 "10\x07in-addr\x04"
                 "arpa"),
            ethernet(53, 1)),
        udp(client, server, {10, 0, 0}, ethernet(2, 1)),
        udp(client, server, {0x02, 0, 0, 0, 0}, ethernet(2, 1)),
    });
    // A host that was looked for stays in the report even when nothing is found, so callers have
    // to ask found() rather than test whether the list is empty.
    ASSERT_EQ(report.hosts.size(), 1u);
    EXPECT_FALSE(report.found());
    EXPECT_EQ(remnantLines(report, capture->frames(), "out.pcap"),
              (std::vector<std::string>{"10.0.0.5: nowhere in the saved records"}));
}

TEST_F(Remnants, AnEthernetAddressKeptHostsUseIsSharedNotFound) {
    // The removed host and a kept one both reach the server through the router's interface.
    const cRemnantReport report = check({
        tcp(removed, server, text("via router"), ethernet(2, 254)),
        tcp(client, server, text("via router"), ethernet(2, 254)),
    });
    ASSERT_EQ(report.hosts.size(), 1u);
    // The router's address stands in frame 4, a record of the client, yet it does not count as a
    // finding: it cannot be told apart as the removed host's. It is listed under sharedMacs
    // instead.
    EXPECT_FALSE(report.found());
    EXPECT_EQ(report.hosts[0].sharedMacs, (std::vector<macAddress>{macOf(254)}));
}

TEST_F(Remnants, CountsRecordsOnceAndKeepsTheFirstFrames) {
    std::vector<Bytes> others;
    for (int i = 0; i < 7; ++i)
        others.push_back(tcp(client, server, text("10.0.0.5 and 10.0.0.5 again"), ethernet(2, 1)));
    const cRemnantReport report = check(others);
    ASSERT_EQ(report.hosts.size(), 1u);
    // The address stands twice in each packet, but the count is of records: 7, not 14. The frame
    // list stops after the first five while the count goes on, which is why the line below ends in
    // "5, ...".
    EXPECT_EQ(report.hosts[0].records, 7u);
    EXPECT_EQ(report.hosts[0].frames, (std::vector<std::int32_t>{3, 4, 5, 6, 7}));
    // Numbered by their places in the saved file, which starts with the first of them.
    EXPECT_EQ(remnantLines(report, capture->frames(), "out.pcap"),
              (std::vector<std::string>{"10.0.0.5: still in 7 saved records (records 1, 2, 3, 4, "
                                        "5, ... of out.pcap), in the payload, as dotted text"}));
}

TEST(RemnantScanner, RecordsOfTheHostItselfAndItsOwnAddressFields) {
    // Looking through a capture that still holds the host: its own address fields never
    // count, its Ethernet address counts only in records of other hosts.
    test::TempDir dir;
    test::TraceCapture trace;
    const std::string path = dir.file("capture.pcap");
    // The host's Ethernet address is placed in the payload of its own record, where it must not
    // count. That is why asMac is expected to stay false and frame 1 to be absent.
    Bytes mac = {0x02, 0, 0, 0, 0, 5};
    ASSERT_TRUE(
        test::writePcap(path, {
                                  {tcp(removed, server, mac, ethernet(2, 5))},
                                  {tcp(server, client, addressBytes(removed), ethernet(1, 2))},
                              }));
    cCapture capture(path);
    capture.loadFrames();
    // The same address twice must give one host, or its findings would be reported twice.
    const std::vector<ipv4> addresses = {removed, removed};
    const std::vector<cRemovedHost> hosts = hostsToFind(capture, addresses);
    ASSERT_EQ(hosts.size(), 1u);
    EXPECT_EQ(hosts[0].macs, (std::vector<macAddress>{macOf(5)}));
    const cRemnantReport report = findRemnants(capture, hosts);
    ASSERT_EQ(report.hosts.size(), 1u);
    EXPECT_EQ(report.hosts[0].frames, (std::vector<std::int32_t>{2}));
    EXPECT_TRUE(report.hosts[0].asBytes);
    EXPECT_FALSE(report.hosts[0].asMac);
}

TEST(RemnantScanner, ACaptureAsItStandsCountsTheHostsOwnRecordsApart) {
    test::TempDir dir;
    test::TraceCapture trace;
    const std::string path = dir.file("capture.pcap");
    ASSERT_TRUE(
        test::writePcap(path, {
                                  {tcp(removed, server, text("hello"), ethernet(2, 5))},
                                  {tcp(server, client, addressBytes(removed), ethernet(1, 2))},
                              }));
    cCapture capture(path);
    capture.loadFrames();
    // The results keep this order, and the three stand for three outcomes: own records and another
    // one, own records only, and no record at all.
    const std::vector<ipv4> addresses = {removed, server, router};
    const cRemnantReport report = findInCapture(capture, addresses);
    ASSERT_EQ(report.hosts.size(), 3u);
    EXPECT_EQ(report.hosts[1].ownFrames, (std::vector<std::int32_t>{1, 2}));
    // Being source or destination is enough for found() here, although no other record carries the
    // server's address.
    EXPECT_TRUE(report.hosts[1].found());
    EXPECT_FALSE(report.hosts[2].found());
    EXPECT_EQ(findLines(report),
              (std::vector<std::string>{
                  "10.0.0.5: source or destination of 1 record (frame 1); also in 1 other record "
                  "(frame 2), in the payload, as address bytes",
                  "10.0.0.2: source or destination of 2 records (frames 1, 2); in no other record",
                  "10.0.0.254: in no record"}));
}

TEST(RemnantScanner, BehindEveryLinkHeaderTheHeadersAreWhereTheyStand) {
    using test::LinkType;
    // The host's address as a TCP sequence number (in the header), then as UDP data.
    Bytes inHeader = tcp(client, server, text("x"), ethernet(2, 1));
    const Bytes address = addressBytes(removed);
    // Skips 14 bytes of Ethernet header, 20 of IPv4 and 4 of TCP ports to overwrite the sequence
    // number. The offset holds for the Ethernet form only, so this must happen before relinked is
    // applied.
    std::copy(address.begin(), address.end(), inHeader.begin() + 14 + 20 + 4);
    const Bytes inPayload = udp(client, server, address, ethernet(2, 1));
    for (const LinkType link : {LinkType::ethernet, LinkType::linuxCooked, LinkType::linuxCooked2,
                                LinkType::raw, LinkType::ipv4}) {
        SCOPED_TRACE(static_cast<int>(link));
        test::TempDir dir;
        test::TraceCapture trace;
        const std::string path = dir.file("capture.pcap");
        ASSERT_TRUE(test::writePcap(
            path,
            {{test::relinked(tcp(removed, server, text("hello"), ethernet(2, 5)), link)},
             {test::relinked(inHeader, link)},
             {test::relinked(inPayload, link)}},
            false, 262144, link));
        cCapture capture(path);
        capture.loadFrames();
        capture.indexFrames();
        capture.removeHost(removed);
        const std::vector<cRemovedHost> hosts = capture.removedHosts();
        ASSERT_EQ(hosts.size(), 1u);
        // Only an Ethernet header gives the host an Ethernet address of its own.
        EXPECT_EQ(hosts[0].macs, link == LinkType::ethernet ? std::vector<macAddress>{macOf(5)}
                                                            : std::vector<macAddress>{});
        const cRemnantReport report = findRemnants(capture, hosts);
        ASSERT_EQ(report.hosts.size(), 1u);
        const cRemnant& found = report.hosts[0];
        // One host's entry gathers both places, so inHeader comes from frame 2 and inPayload from
        // frame 3. A wrong header length for a link type would blur that border.
        EXPECT_EQ(found.frames, (std::vector<std::int32_t>{2, 3}));
        EXPECT_TRUE(found.inHeader);
        EXPECT_TRUE(found.inPayload);
        EXPECT_TRUE(found.asBytes);
        EXPECT_FALSE(found.asMac);
        EXPECT_TRUE(found.sharedMacs.empty());
    }
}

TEST(RemnantScanner, AnEthernetAddressIsSharedOnlyWhenAFrameWithoutTheHostCarriesIt) {
    // The host's own interface talks to two peers: still its own. The router's carries frames
    // of the client and of the resolver: shared, whichever of them is looked for.
    test::TempDir dir;
    test::TraceCapture trace;
    const std::string path = dir.file("capture.pcap");
    ASSERT_TRUE(test::writePcap(
        path, {
                  {tcp(removed, server, text("a"), ethernet(2, 5))},
                  {tcp(removed, client, text("b"), ethernet(1, 5))},
                  {tcp(client, server, Bytes{0x02, 0, 0, 0, 0, 5}, ethernet(2, 254))},
                  {tcp(resolver, server, text("c"), ethernet(2, 254))},
              }));
    cCapture capture(path);
    capture.loadFrames();
    const std::vector<ipv4> addresses = {removed, client};
    const cRemnantReport report = findRemnants(capture, hostsToFind(capture, addresses));
    ASSERT_EQ(report.hosts.size(), 2u);
    // Frame 3 carries this address in its payload and not in its Ethernet header, so it is a
    // finding and does not make the address shared.
    EXPECT_TRUE(report.hosts[0].sharedMacs.empty());
    EXPECT_TRUE(report.hosts[0].asMac);
    EXPECT_EQ(report.hosts[0].frames, (std::vector<std::int32_t>{3}));
    // The client's frame 3 came through address 254, and so did frame 4, in which the client has
    // no part. That makes 254 shared, and nothing else points to the client outside its own
    // records.
    EXPECT_EQ(report.hosts[1].sharedMacs, (std::vector<macAddress>{macOf(254)}));
    EXPECT_FALSE(report.hosts[1].found());
}

TEST(RemnantScanner, FindsAPseudonymisedHostsOriginalsInEveryFormAndInItsOwnFields) {
    // Records as saved: 10.0.0.7 went out under the pseudonym 10.9.9.9 (Ethernet address
    // ending in 99), 10.0.0.5 was removed.
    const ipv4 original = ip("10.0.0.7");
    const ipv4 pseudonym = ip("10.9.9.9");
    Bytes ptrQuery = {0x12, 0x34, 0x01, 0x00, 0, 1, 0, 0, 0, 0, 0, 0};
    append(ptrQuery, text("\x01"
                          "7\x01"
                          "0\x01"
                          "0\x02"
                          "10\x07in-addr\x04"
                          "arpa"));
    append(ptrQuery, {0, 0, 12, 0, 1});
    struct Case {
        const char* name;
        Bytes record;
        bool inHeader, asBytes, asText, asMac, asReverseName;
    };
    const std::vector<Case> cases = {
        {"the original as its own source", tcp(original, server, text("a"), ethernet(2, 99)), true,
         true, false, false, false},
        {"the original as its own destination", tcp(server, original, text("a"), ethernet(99, 2)),
         true, true, false, false, false},
        {"the original as dotted text",
         tcp(pseudonym, server, text("Host: 10.0.0.7\r\n"), ethernet(2, 99)), false, false, true,
         false, false},
        {"the original with leading zeros",
         tcp(pseudonym, server, text("peer=010.000.000.007"), ethernet(2, 99)), false, false, true,
         false, false},
        {"its reverse-lookup name as text",
         tcp(client, server, text("7.0.0.10.in-addr.arpa"), ethernet(2, 1)), false, false, false,
         false, true},
        {"its reverse-lookup name in a DNS query", udp(client, resolver, ptrQuery, ethernet(53, 1)),
         false, false, false, false, true},
        {"its original Ethernet address, even in its own record",
         tcp(pseudonym, server, text("x"), ethernet(2, 7)), true, false, false, true, false},
    };
    const std::vector<cRemovedHost> removedHosts = {{removed, {macOf(5)}}};
    // `removed` is given here as well, without an Ethernet address, to check that it is merged
    // with the entry above. The report then lists it first and the original second.
    const std::vector<cRemovedHost> pseudonymised = {{original, {macOf(7)}}, {removed, {}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cRemnantScanner scanner(removedHosts, pseudonymised);
        // A record that carries only the pseudonym and its new Ethernet address must yield
        // nothing, so that frame 2 alone is reported below. A fresh scanner for each case keeps
        // findings from adding up.
        scanner.scan(1, tcp(pseudonym, server, text("clean"), ethernet(2, 99)));
        scanner.scan(2, c.record);
        const cRemnantReport& report = scanner.report();
        // An address given as removed and as pseudonymised counts once, as removed.
        ASSERT_EQ(report.hosts.size(), 2u);
        EXPECT_FALSE(report.hosts[0].pseudonymised);
        EXPECT_FALSE(report.hosts[0].found());
        const cRemnant& found = report.hosts[1];
        EXPECT_TRUE(found.pseudonymised);
        EXPECT_EQ(found.frames, (std::vector<std::int32_t>{2}));
        // A pseudonymised host's original address counts in the IPv4 source and destination fields
        // too, unlike a removed host's, since saving should have replaced it there. The same goes
        // for its Ethernet address in the Ethernet header.
        EXPECT_EQ(found.inHeader, c.inHeader);
        // Each case puts the original in one place only, so the two flags are opposites.
        EXPECT_EQ(found.inPayload, !c.inHeader);
        EXPECT_EQ(found.asBytes, c.asBytes);
        EXPECT_EQ(found.asText, c.asText);
        EXPECT_EQ(found.asMac, c.asMac);
        EXPECT_EQ(found.asReverseName, c.asReverseName);
    }
    cRemnantScanner scanner(removedHosts, pseudonymised);
    scanner.scan(1, tcp(pseudonym, server, text("Host: 10.0.0.7"), ethernet(2, 99)));
    EXPECT_EQ(remnantLines(scanner.report(), "out.pcap"),
              (std::vector<std::string>{"10.0.0.5: nowhere in the saved records",
                                        "10.0.0.7 (pseudonymised): still in 1 saved record "
                                        "(record 1 of out.pcap), in the payload, as dotted text"}));
}

TEST(RemnantScanner, FindsAPatternWhereverItStartsInARecord) {
    // Records are passed over a block at a time where no byte marking a pattern stands, and each
    // marking byte tells where its patterns would start: every start, every record length, with
    // marks at the start of a pattern, behind it, and with patterns too many to mark, each
    // byte looked at. The last host's address, or its Ethernet address, is placed.
    const macAddress markedLate = {0, 0, 0, 0, 0x9B, 0};
    const struct {
        const char* name;
        std::vector<cRemovedHost> hosts;
        bool mac;
    } cases[] = {
        {"one host", {{ip("10.0.0.5"), {}}}, false},
        {"hosts sharing their last byte",
         {{ip("10.0.0.5"), {}},
          {ip("11.0.0.5"), {}},
          {ip("12.0.0.5"), {}},
          {ip("13.0.0.5"), {}},
          {ip("14.0.0.5"), {}},
          {ip("15.0.0.5"), {}}},
         false},
        {"hosts sharing no byte",
         {{0x11223344, {}}, {0x55667788, {}}, {0x99AABBCC, {}}, {0xDDEEF1F2, {}}, {0x13243546, {}}},
         false},
        {"an Ethernet address marked by its fifth byte", {{ip("10.0.0.5"), {markedLate}}}, true},
        {"Ethernet addresses sharing no byte",
         {{0x11223344, {{0x55, 0x66, 0x77, 0x88, 0x99, 0xAB}}},
          {0x13243546, {{0xCD, 0xEF, 0xF1, 0xF2, 0xF3, 0xF4}}}},
         true},
    };
    for (const auto& c : cases) {
        const Bytes pattern =
            c.mac ? Bytes(c.hosts.back().macs.back().begin(), c.hosts.back().macs.back().end())
                  : addressBytes(c.hosts.back().address);
        // 34 is the length of an Ethernet and an IPv4 header without options. An address is placed
        // from there on, so 38 is the shortest record that holds one; an Ethernet address is tried
        // from offset 0.
        for (std::size_t size = 38; size <= 58; ++size)
            for (std::size_t at = c.mac ? 0 : 34; at + pattern.size() <= size; ++at) {
                SCOPED_TRACE(testing::Message()
                             << c.name << ", record of " << size << ", pattern at " << at);
                std::vector<std::uint8_t> record(size, 0);
                std::copy(pattern.begin(), pattern.end(), record.begin() + at);
                cRemnantScanner scanner(c.hosts);
                scanner.scan(1, record);
                // The same record cut one byte short of the pattern's end must not match. The
                // missing byte still stands in memory behind the span, so reading past the span's
                // end would show up as a false finding in frame 2.
                scanner.scan(2, std::span(record).first(at + pattern.size() - 1));
                ASSERT_EQ(scanner.report().hosts.back().frames, (std::vector<std::int32_t>{1}));
            }
    }
}

// The bytes of hosts' addresses and Ethernet addresses, wherever they stand in random records,
// are found exactly where a plain search of every start finds them.
TEST(RemnantScanner, FindsWhatAPlainSearchFinds) {
    // The fixed seed gives the same rounds on each run, so a round named in a failure can be
    // repeated.
    std::mt19937 random(37);
    // Neither dots nor the length byte of "in-addr": no finding as text or as a name.
    const auto anyByte = [&random] {
        for (;;)
            if (const auto byte = std::uint8_t(random()); byte != '.' && byte != 7)
                return byte;
    };
    // Bytes from a small set, so that patterns share some.
    const std::uint8_t pool[] = {0x00, 0x0A, 0x05, 0xFF, 0x9B, 0xC0, 0xA8, 0x41, 0x11, 0x3C};
    const auto poolByte = [&] { return pool[random() % std::size(pool)]; };
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE(round);
        // One to ten hosts, so that rounds differ in how many patterns the scanner has to look for
        // at once.
        std::vector<cRemovedHost> hosts(1 + random() % 10);
        std::vector<Bytes> patterns;
        for (std::size_t h = 0; h < hosts.size(); ++h) {
            cRemovedHost& host = hosts[h];
            // Each address once: a host given twice counts as first given.
            do {
                // Four shifts by 8 push out all 32 earlier bits, so a retry after a duplicate
                // starts from a wholly new address. Two bytes in three come from the pool.
                for (int i = 0; i < 4; ++i)
                    host.address = host.address << 8 | (random() % 3 ? poolByte() : anyByte());
            } while (std::any_of(hosts.begin(), hosts.begin() + h, [&host](const cRemovedHost& o) {
                return o.address == host.address;
            }));
            patterns.push_back(addressBytes(host.address));
            for (std::size_t m = random() % 3; m > 0; --m) {
                macAddress mac;
                for (std::uint8_t& byte : mac)
                    byte = random() % 3 ? poolByte() : anyByte();
                host.macs.push_back(mac);
                patterns.emplace_back(mac.begin(), mac.end());
            }
        }
        cRemnantScanner scanner(hosts);
        // Per host, the records a plain search finds it in.
        std::map<ipv4, std::vector<std::int32_t>> expected;
        for (std::int32_t frame = 1; frame <= 40; ++frame) {
            // Lengths run from 0 to 119, so empty records and ones too short for an IPv4 header
            // occur as well.
            Bytes record(random() % 120);
            for (std::uint8_t& byte : record)
                byte = random() % 4 ? anyByte() : 0;
            // Up to three patterns are planted. An empty record gets none, because the remainder
            // by its size below would divide by zero.
            for (std::size_t planted = random() % 4; planted > 0 && !record.empty(); --planted) {
                const Bytes& pattern = patterns[random() % patterns.size()];
                const std::size_t at = random() % record.size();
                // A pattern that reaches the end is cut off there, and a later one may overwrite
                // part of an earlier one. What counts as found is therefore worked out from the
                // finished record, not from what was planted.
                for (std::size_t i = 0; i < pattern.size() && at + i < record.size(); ++i)
                    record[at + i] = pattern[i];
            }
            const auto at = [&record](std::size_t start, std::span<const std::uint8_t> bytes) {
                return start + bytes.size() <= record.size() &&
                       std::equal(bytes.begin(), bytes.end(), record.begin() + start);
            };
            // The record's own IPv4 source and destination, where it has them.
            const auto own = [&record](std::size_t field) {
                // Source and destination stand at 14 + 12 = 26 and 14 + 16 = 30, and the
                // destination ends at 34, hence the length needed. The records are random, so
                // these bytes are taken as addresses whatever the rest holds.
                return record.size() >= 34
                           ? ipv4(record[field]) << 24 | ipv4(record[field + 1]) << 16 |
                                 ipv4(record[field + 2]) << 8 | record[field + 3]
                           : 0;
            };
            for (const cRemovedHost& host : hosts) {
                bool found = false;
                for (std::size_t start = 0; start < record.size(); ++start) {
                    // An address counts from offset 34 on, even in the host's own records. One
                    // that starts at 33 and reaches past the headers does not.
                    found = found || (start >= 34 && at(start, addressBytes(host.address)));
                    // An Ethernet address counts at any offset, but only in a record where the
                    // host is neither source nor destination.
                    if (host.address != own(26) && host.address != own(30))
                        for (const macAddress& mac : host.macs)
                            found = found || at(start, mac);
                }
                std::vector<std::int32_t>& frames = expected[host.address];
                if (found && (frames.empty() || frames.back() != frame))
                    frames.push_back(frame);
            }
            scanner.scan(frame, record);
        }
        for (const cRemnant& remnant : scanner.report().hosts) {
            // Looked up by address, so the comparison does not depend on the order of the report.
            // The count must cover all records found, while the frame list is compared up to
            // framesKept entries.
            const std::vector<std::int32_t>& frames = expected[remnant.address];
            EXPECT_EQ(remnant.records, frames.size()) << remnant.address;
            EXPECT_EQ(remnant.frames,
                      std::vector<std::int32_t>(
                          frames.begin(),
                          frames.begin() +
                              std::min<std::size_t>(frames.size(), cRemnantScanner::framesKept)))
                << remnant.address;
        }
    }
}

} // namespace
} // namespace vastrel
