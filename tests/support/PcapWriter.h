#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace vastrel::test {

using Bytes = std::vector<std::uint8_t>;

// Appends the value in network byte order.
void put16(Bytes& out, std::uint16_t value);
void put32(Bytes& out, std::uint32_t value);

// Packet builders for tests: whole Ethernet II frames as they stand on the wire.
struct EthernetHeader {
    std::uint8_t dst[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
    std::uint8_t src[6] = {0x00, 0x66, 0x77, 0x88, 0x99, 0xAA};
    std::uint16_t ethType = 0x0800;
};

// An IPv4 packet in an Ethernet II frame: a 20-byte IPv4 header (plus `ipOptions`, whose
// length must be a multiple of 4) with correct checksum, then `transport` bytes as given.
// Addresses are host-order values (first octet most significant).
Bytes ipv4Packet(std::uint32_t src, std::uint32_t dst, std::uint8_t protocol,
                 const Bytes& transport, const EthernetHeader& eth = {},
                 const Bytes& ipOptions = {});
// TCP (20-byte header, no options) and UDP packets with `payloadBytes` bytes of data.
Bytes tcpPacket(std::uint32_t src, std::uint16_t srcPort, std::uint32_t dst, std::uint16_t dstPort,
                std::size_t payloadBytes, const EthernetHeader& eth = {});
Bytes udpPacket(std::uint32_t src, std::uint16_t srcPort, std::uint32_t dst, std::uint16_t dstPort,
                std::size_t payloadBytes, const EthernetHeader& eth = {});
// The same with the data given, and an ICMP message (type, code, checksum, then `body`: the
// rest of the header and the data) with its checksum.
Bytes tcpPacket(std::uint32_t src, std::uint16_t srcPort, std::uint32_t dst, std::uint16_t dstPort,
                const Bytes& data, const EthernetHeader& eth = {});
Bytes udpPacket(std::uint32_t src, std::uint16_t srcPort, std::uint32_t dst, std::uint16_t dstPort,
                const Bytes& data, const EthernetHeader& eth = {});
Bytes icmpPacket(std::uint32_t src, std::uint32_t dst, std::uint8_t type, std::uint8_t code,
                 const Bytes& body, const EthernetHeader& eth = {});
Bytes arpPacket();

// Link types of the captures the tests write, as the file header gives them.
enum class LinkType : std::uint32_t {
    ethernet = 1,
    raw = 101,
    linuxCooked = 113,
    ipv4 = 228,
    linuxCooked2 = 276,
};

// Linux cooked header packet types: to this host, to a broadcast or a multicast address, to
// another host, sent by this host.
enum class CookedPacketType : std::uint8_t {
    host = 0,
    broadcast = 1,
    multicast = 2,
    other = 3,
    sent = 4
};

// The Ethernet packet as a capture of another link type holds it: the Ethernet header replaced
// by a Linux cooked header (version 1 or 2) carrying the same protocol, the source MAC and the
// packet type, or dropped for raw IP and IPv4.
Bytes relinked(const Bytes& ethernetPacket, LinkType link,
               CookedPacketType packetType = CookedPacketType::host);

// "a.b.c.d" to a host-order address, for readable tests.
std::uint32_t ip(const char* dotted);

// One record of a capture file: its bytes (captured), the length on the wire (0: the same as
// captured) and the time stamp.
struct Record {
    Bytes bytes;
    std::uint32_t wireLength = 0;
    std::uint32_t seconds = 1700000000;
    std::uint32_t fraction = 0; // micro- or nanoseconds after the file's precision
};

// Writes a classic pcap file (little-endian, link type Ethernet unless told) byte by byte,
// without libpcap, so tests also control what libpcap is given. Returns false when it cannot
// write.
bool writePcap(const std::string& path, const std::vector<Record>& records, bool nanosecond = false,
               std::uint32_t snapLength = 262144, LinkType link = LinkType::ethernet);

// A record header written as given, whatever bytes follow it, for files whose record headers
// disagree with their contents or with the file header.
struct RawRecord {
    std::uint32_t capturedLength = 0;
    std::uint32_t wireLength = 0;
    Bytes bytes;
    std::uint32_t seconds = 1700000000;
    std::uint32_t fraction = 0;
};

// Like writePcap, but each record header takes its lengths from the record as they stand.
bool writePcapRaw(const std::string& path, const std::vector<RawRecord>& records,
                  std::uint32_t snapLength = 262144, LinkType link = LinkType::ethernet);

// An interface of a pcapng file: link type, snapshot length and if_tsresol (10^-n seconds).
struct PcapngInterface {
    LinkType link = LinkType::ethernet;
    std::uint32_t snapLength = 262144;
    std::uint8_t resolution = 6;
};

// A pcapng block other than a packet, written as given: its type and its body (padded to four
// bytes).
struct PcapngBlock {
    std::uint32_t type = 0;
    Bytes body;
};

// A systemd journal export block (an entry of `journalctl -o export`) with that time stamp in
// microseconds and message: libpcap passes over it, the dissector shows it as a record.
PcapngBlock journalBlock(std::uint64_t microseconds, const std::string& message);

// A pcapng packet: the interface it was captured on, its time stamp in that interface's units,
// and the blocks that stand right before it.
struct PcapngPacket {
    std::uint32_t interface = 0;
    std::uint64_t time = 0;
    Bytes bytes;
    std::vector<PcapngBlock> before = {};
};

// Writes a pcapng file (little-endian) as merging captures does: the packets in order, each
// interface's block where it is first needed (the first one at the start). Returns false when
// it cannot write.
bool writePcapng(const std::string& path, const std::vector<PcapngInterface>& interfaces,
                 const std::vector<PcapngPacket>& packets);

// Ways a capture file is damaged in the middle or at its end.
enum class Damage {
    cutRecordHeader, // the file ends inside a record header
    cutData,         // the file ends inside a record's data
    caplen70000,     // a record halfway claims 70,000 bytes, beyond the snapshot length
    badPcapngBlock,  // a pcapng block whose length is impossible
};

// Writes the packets (Ethernet) as a capture damaged that way and returns how many records
// libpcap reads before the damage; 0 when it cannot write.
std::size_t writeDamagedCapture(const std::string& path, Damage damage,
                                const std::vector<Bytes>& packets);

// One record as libpcap hands it back: time stamp (fraction in the precision asked for), length
// on the wire and the captured bytes.
struct PcapRecord {
    std::int64_t seconds;
    std::uint32_t fraction;
    std::uint32_t wireLength;
    Bytes bytes;
    bool operator==(const PcapRecord&) const = default;
};

// Every record libpcap hands out before the end of the file or its first error, time stamps in
// nanoseconds or microseconds. A file that does not open is a test failure and gives none.
std::vector<PcapRecord> readPcap(const std::string& path, bool nanosecond = false);

// A fresh temporary directory, removed with the object.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return m_path; }
    std::string file(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

// The whole content of a file (empty when it cannot be read).
Bytes readFile(const std::string& path);

} // namespace vastrel::test
