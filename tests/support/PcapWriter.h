#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace vastrel::test {

using Bytes = std::vector<std::uint8_t>;

// Packet builders for tests: whole Ethernet II frames as they stand on the wire.
struct EthernetSpec {
    std::uint8_t dst[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
    std::uint8_t src[6] = {0x00, 0x66, 0x77, 0x88, 0x99, 0xAA};
    std::uint16_t ethType = 0x0800;
};

// An IPv4 packet in an Ethernet II frame: a 20-byte IPv4 header (plus `ipOptions`, whose
// length must be a multiple of 4) with correct checksum, then `transport` bytes as given.
// Addresses are host-order values (first octet most significant).
Bytes ipv4Packet(std::uint32_t src, std::uint32_t dst, std::uint8_t protocol,
                 const Bytes& transport, const EthernetSpec& eth = {}, const Bytes& ipOptions = {});
// TCP (20-byte header, no options) and UDP packets with `payloadBytes` bytes of data.
Bytes tcpPacket(std::uint32_t src, std::uint16_t srcPort, std::uint32_t dst, std::uint16_t dstPort,
                std::size_t payloadBytes, const EthernetSpec& eth = {});
Bytes udpPacket(std::uint32_t src, std::uint16_t srcPort, std::uint32_t dst, std::uint16_t dstPort,
                std::size_t payloadBytes, const EthernetSpec& eth = {});
Bytes arpPacket();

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

// Writes a classic pcap file (little-endian, link type Ethernet) byte by byte, without
// libpcap, so tests also control what libpcap is given. Returns false when it cannot write.
bool writePcap(const std::string& path, const std::vector<Record>& records, bool nanosecond = false,
               std::uint32_t snapLength = 262144);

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
                  std::uint32_t snapLength = 262144);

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
