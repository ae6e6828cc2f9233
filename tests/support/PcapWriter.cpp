/*
 * Builds network packets byte by byte and writes them into pcap or pcapng files, intact or damaged
 * in a chosen way, for tests to read. A transport builder makes its segment and checksum first,
 * then ipv4Packet puts the IP and Ethernet headers in front, and relinked can exchange the
 * Ethernet header for another link type's. Packet fields are big-endian while the file structures
 * are little-endian, so the two families of put functions must not be mixed up. Writers report
 * failure through their return value, while malformed arguments to some builders throw. A
 * temporary directory and two readers serve for checking results.
 */
#include "support/PcapWriter.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <memory>
#include <pcap/pcap.h>
#include <stdexcept>

namespace vastrel::test {

// High byte first, the order of network headers: 0x0800 becomes 08 00.
void put16(Bytes& out, std::uint16_t value) {
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value));
}

void put32(Bytes& out, std::uint32_t value) {
    put16(out, static_cast<std::uint16_t>(value >> 16));
    put16(out, static_cast<std::uint16_t>(value));
}

namespace {

// Sum of 16-bit big-endian words, an odd last byte padded with zero.
std::uint32_t wordSum(const std::uint8_t* data, std::size_t size, std::uint32_t sum = 0) {
    // Carries collect in the upper half of the sum until foldChecksum adds them back. The bytes 01
    // 02 03 give 0x0102 + 0x0300 = 0x0402.
    for (std::size_t i = 0; i + 1 < size; i += 2)
        sum += static_cast<std::uint32_t>(data[i] << 8 | data[i + 1]);
    if (size % 2 != 0)
        sum += static_cast<std::uint32_t>(data[size - 1] << 8);
    return sum;
}

// Adds the carries back into the low 16 bits and inverts the result. One round may leave a new
// carry, hence the loop: 0x2FFFF becomes 0x10001, then 2, and the checksum is 0xFFFD.
std::uint16_t foldChecksum(std::uint32_t sum) {
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<std::uint16_t>(~sum);
}

// Transport checksum over the IPv4 pseudo header, written at `offset` inside `segment`.
void setTransportChecksum(Bytes& segment, std::size_t offset, std::uint32_t src, std::uint32_t dst,
                          std::uint8_t protocol) {
    std::uint32_t sum = (src >> 16) + (src & 0xFFFF) + (dst >> 16) + (dst & 0xFFFF) + protocol +
                        static_cast<std::uint32_t>(segment.size());
    // The checksum field lies inside the summed bytes and has to count as zero.
    segment[offset] = 0;
    segment[offset + 1] = 0;
    std::uint16_t checksum = foldChecksum(wordSum(segment.data(), segment.size(), sum));
    // In UDP over IPv4 a zero field means that no checksum was computed, so a computed zero is
    // sent as 0xFFFF, its equal in one's complement. TCP has no such exception.
    if (checksum == 0 && protocol == 17)
        checksum = 0xFFFF;
    segment[offset] = static_cast<std::uint8_t>(checksum >> 8);
    segment[offset + 1] = static_cast<std::uint8_t>(checksum);
}

// Repeats the alphabet, so 28 bytes end in "zab" and equal sizes give equal payloads.
void putPayload(Bytes& out, std::size_t payloadBytes) {
    for (std::size_t i = 0; i < payloadBytes; ++i)
        out.push_back(static_cast<std::uint8_t>('a' + i % 26));
}

// Classic pcap fields are written in the writer's own (little-endian) order.
void putLe32(std::ofstream& out, std::uint32_t value) {
    const char bytes[4] = {static_cast<char>(value), static_cast<char>(value >> 8),
                           static_cast<char>(value >> 16), static_cast<char>(value >> 24)};
    out.write(bytes, 4);
}

void putLe16(std::ofstream& out, std::uint16_t value) {
    const char bytes[2] = {static_cast<char>(value), static_cast<char>(value >> 8)};
    out.write(bytes, 2);
}

} // namespace

Bytes ipv4Packet(std::uint32_t src, std::uint32_t dst, std::uint8_t protocol,
                 const Bytes& transport, const EthernetHeader& eth, const Bytes& ipOptions) {
    // The header length field counts 4-byte words in four bits, so a header has at most 15 words,
    // 60 bytes, of which 20 are fixed.
    if (ipOptions.size() % 4 != 0 || ipOptions.size() > 40)
        throw std::invalid_argument("IPv4 options must be a multiple of 4 bytes, at most 40");
    Bytes out;
    out.reserve(14 + 20 + ipOptions.size() + transport.size());
    out.insert(out.end(), std::begin(eth.dst), std::end(eth.dst));
    out.insert(out.end(), std::begin(eth.src), std::end(eth.src));
    put16(out, eth.ethType);

    const std::size_t headerLength = 20 + ipOptions.size();
    const std::size_t ipStart = out.size();
    // Version 4 in the high half, the header's length in words in the low half: 0x45 without
    // options, 0x4F with 40 bytes of them.
    out.push_back(static_cast<std::uint8_t>(0x40 | headerLength / 4));
    out.push_back(0); // type of service
    // Counts the IP header and what follows it, not the 14 Ethernet bytes.
    put16(out, static_cast<std::uint16_t>(headerLength + transport.size()));
    put16(out, 0x1234); // identification
    put16(out, 0x4000); // don't fragment
    out.push_back(64);  // time to live
    out.push_back(protocol);
    put16(out, 0); // checksum, set below
    put32(out, src);
    put32(out, dst);
    out.insert(out.end(), ipOptions.begin(), ipOptions.end());
    // Covers the IP header with its options but not the transport part, and must be computed while
    // bytes 10 and 11 of the header are still zero.
    const std::uint16_t checksum = foldChecksum(wordSum(out.data() + ipStart, headerLength));
    out[ipStart + 10] = static_cast<std::uint8_t>(checksum >> 8);
    out[ipStart + 11] = static_cast<std::uint8_t>(checksum);

    out.insert(out.end(), transport.begin(), transport.end());
    return out;
}

Bytes tcpPacket(std::uint32_t src, std::uint16_t srcPort, std::uint32_t dst, std::uint16_t dstPort,
                const Bytes& data, const EthernetHeader& eth) {
    Bytes segment;
    segment.reserve(20 + data.size());
    put16(segment, srcPort);
    put16(segment, dstPort);
    put32(segment, 1000); // sequence
    put32(segment, 2000); // acknowledgement
    // The header length in 4-byte words goes in the high half of this byte: 5 words are the 20
    // bytes without options.
    segment.push_back(5 << 4);
    segment.push_back(0x18); // PSH, ACK
    put16(segment, 65535);   // window
    put16(segment, 0);       // checksum, set below
    put16(segment, 0);       // urgent pointer
    segment.insert(segment.end(), data.begin(), data.end());
    // The checksum sits at byte 16 of a TCP header. It can be set only now, as it covers the data
    // as well.
    setTransportChecksum(segment, 16, src, dst, 6);
    return ipv4Packet(src, dst, 6, segment, eth);
}

Bytes tcpPacket(std::uint32_t src, std::uint16_t srcPort, std::uint32_t dst, std::uint16_t dstPort,
                std::size_t payloadBytes, const EthernetHeader& eth) {
    Bytes data;
    putPayload(data, payloadBytes);
    return tcpPacket(src, srcPort, dst, dstPort, data, eth);
}

Bytes udpPacket(std::uint32_t src, std::uint16_t srcPort, std::uint32_t dst, std::uint16_t dstPort,
                const Bytes& data, const EthernetHeader& eth) {
    Bytes datagram;
    datagram.reserve(8 + data.size());
    put16(datagram, srcPort);
    put16(datagram, dstPort);
    // The UDP length includes its own 8-byte header, so 5 bytes of data give 13.
    put16(datagram, static_cast<std::uint16_t>(8 + data.size()));
    put16(datagram, 0);
    datagram.insert(datagram.end(), data.begin(), data.end());
    setTransportChecksum(datagram, 6, src, dst, 17);
    return ipv4Packet(src, dst, 17, datagram, eth);
}

Bytes udpPacket(std::uint32_t src, std::uint16_t srcPort, std::uint32_t dst, std::uint16_t dstPort,
                std::size_t payloadBytes, const EthernetHeader& eth) {
    Bytes data;
    putPayload(data, payloadBytes);
    return udpPacket(src, srcPort, dst, dstPort, data, eth);
}

Bytes icmpPacket(std::uint32_t src, std::uint32_t dst, std::uint8_t type, std::uint8_t code,
                 const Bytes& body, const EthernetHeader& eth) {
    // Only the first four ICMP bytes are made here. For messages with an 8-byte header the body
    // has to begin with the remaining four.
    Bytes message = {type, code, 0, 0};
    message.insert(message.end(), body.begin(), body.end());
    // Unlike TCP and UDP, ICMP for IPv4 sums no pseudo header, so the addresses play no part.
    const std::uint16_t checksum = foldChecksum(wordSum(message.data(), message.size()));
    message[2] = static_cast<std::uint8_t>(checksum >> 8);
    message[3] = static_cast<std::uint8_t>(checksum);
    return ipv4Packet(src, dst, 1, message, eth);
}

Bytes arpPacket() {
    Bytes out;
    // 14 bytes of Ethernet header and 28 of ARP; the packet is not padded to Ethernet's minimum
    // length.
    out.reserve(42);
    for (int i = 0; i < 6; ++i)
        out.push_back(0xFF);
    const std::uint8_t sender[6] = {0x00, 0x66, 0x77, 0x88, 0x99, 0xAA};
    out.insert(out.end(), std::begin(sender), std::end(sender));
    put16(out, 0x0806);
    put16(out, 1);      // hardware: Ethernet
    put16(out, 0x0800); // protocol: IPv4
    // The lengths of a hardware and of a protocol address, which fix the layout of the four
    // addresses below.
    out.push_back(6);
    out.push_back(4);
    put16(out, 1); // request
    out.insert(out.end(), std::begin(sender), std::end(sender));
    put32(out, ip("192.168.1.10"));
    // The target's hardware address is what the request asks for, so it is left zero.
    for (int i = 0; i < 6; ++i)
        out.push_back(0);
    put32(out, ip("192.168.1.1"));
    return out;
}

// Takes an Ethernet header of exactly 14 bytes for granted and replaces it; the rest of the packet
// is copied unchanged. The cooked forms keep the source address and the protocol number but have
// no place for the destination address.
Bytes relinked(const Bytes& ethernetPacket, LinkType link, CookedPacketType packetType) {
    if (ethernetPacket.size() < 14)
        throw std::invalid_argument("not an Ethernet packet");
    const auto body = ethernetPacket.begin() + 14;
    const std::uint16_t protocol =
        static_cast<std::uint16_t>(ethernetPacket[12] << 8 | ethernetPacket[13]);
    const auto source = ethernetPacket.begin() + 6;
    Bytes out;
    switch (link) {
    case LinkType::ethernet:
        return ethernetPacket;
    case LinkType::raw:
    case LinkType::ipv4:
        // These link types have no header at all, so the protocol number is lost and the first
        // byte is already that of the IP header.
        return Bytes(body, ethernetPacket.end());
    case LinkType::linuxCooked:
        put16(out, static_cast<std::uint16_t>(packetType));
        put16(out, 1); // ARPHRD_ETHER
        // The length of the address that follows. Its field is 8 bytes wide, so two bytes of
        // padding come after the six, and the whole header has 16 bytes.
        put16(out, 6);
        out.insert(out.end(), source, source + 6);
        put16(out, 0); // address padding
        put16(out, protocol);
        break;
    case LinkType::linuxCooked2:
        // The second cooked form has the protocol first and an interface index, and comes to 20
        // bytes.
        put16(out, protocol);
        put16(out, 0); // reserved
        put32(out, 3); // interface index
        put16(out, 1); // ARPHRD_ETHER
        out.push_back(static_cast<std::uint8_t>(packetType));
        out.push_back(6);
        out.insert(out.end(), source, source + 6);
        put16(out, 0);
        break;
    }
    out.insert(out.end(), body, ethernetPacket.end());
    return out;
}

std::uint32_t ip(const char* dotted) {
    std::uint32_t result = 0;
    const char* cursor = dotted;
    for (int part = 0; part < 4; ++part) {
        char* end = nullptr;
        const unsigned long value = std::strtoul(cursor, &end, 10);
        if (end == cursor || value > 255 || (part < 3 && *end != '.') || (part == 3 && *end != 0))
            throw std::invalid_argument(std::string("not a dotted IPv4 address: ") + dotted);
        result = result << 8 | static_cast<std::uint32_t>(value);
        cursor = end + 1;
    }
    return result;
}

bool writePcap(const std::string& path, const std::vector<Record>& records, bool nanosecond,
               std::uint32_t snapLength, LinkType link) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out)
        return false;
    // The magic number tells a reader whether the fraction of each record counts nanoseconds or
    // microseconds. The fractions are written as given, so they must already be in that unit.
    putLe32(out, nanosecond ? 0xA1B23C4D : 0xA1B2C3D4);
    putLe16(out, 2);
    putLe16(out, 4);
    putLe32(out, 0); // time zone
    putLe32(out, 0); // accuracy
    // Only announced to the reader: records longer than this are still written whole.
    putLe32(out, snapLength);
    putLe32(out, static_cast<std::uint32_t>(link));
    for (const Record& record : records) {
        const auto captured = static_cast<std::uint32_t>(record.bytes.size());
        putLe32(out, record.seconds);
        putLe32(out, record.fraction);
        putLe32(out, captured);
        // A wire length of zero stands for a packet captured in full; another value can make a
        // record look truncated.
        putLe32(out, record.wireLength != 0 ? record.wireLength : captured);
        out.write(reinterpret_cast<const char*>(record.bytes.data()),
                  static_cast<std::streamsize>(record.bytes.size()));
    }
    // Closing first pushes out the buffered bytes, so an error in that last write also makes the
    // result false.
    out.close();
    return static_cast<bool>(out);
}

bool writePcapRaw(const std::string& path, const std::vector<RawRecord>& records,
                  std::uint32_t snapLength, LinkType link) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out)
        return false;
    putLe32(out, 0xA1B2C3D4);
    putLe16(out, 2);
    putLe16(out, 4);
    putLe32(out, 0); // time zone
    putLe32(out, 0); // accuracy
    putLe32(out, snapLength);
    putLe32(out, static_cast<std::uint32_t>(link));
    for (const RawRecord& record : records) {
        putLe32(out, record.seconds);
        putLe32(out, record.fraction);
        // Both lengths come from the record and may disagree with the number of bytes written
        // after them, which is how damaged files are made.
        putLe32(out, record.capturedLength);
        putLe32(out, record.wireLength);
        out.write(reinterpret_cast<const char*>(record.bytes.data()),
                  static_cast<std::streamsize>(record.bytes.size()));
    }
    out.close();
    return static_cast<bool>(out);
}

namespace {

// Writes the given number of low bytes, lowest first: 0x0102 in 4 bytes becomes 02 01 00 00.
void putLe(Bytes& out, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// A pcapng block: type, total length, body padded to 4 bytes, total length again.
void putBlock(Bytes& out, std::uint32_t type, const Bytes& body) {
    // Rounds up to a multiple of 4. A body of 5 bytes takes 8, and with the type and the two
    // length fields the block length becomes 20.
    const auto padded = static_cast<std::uint32_t>((body.size() + 3) & ~std::size_t{3});
    putLe(out, type, 4);
    putLe(out, 12 + padded, 4);
    out.insert(out.end(), body.begin(), body.end());
    out.resize(out.size() + padded - body.size(), 0);
    putLe(out, 12 + padded, 4);
}

void putSectionHeader(Bytes& out) {
    Bytes section;
    // From this number a reader learns the byte order of the section. Version 1.0 follows, then a
    // 64-bit section length with all bits set, which means that it is not specified.
    putLe(section, 0x1A2B3C4D, 4);
    putLe(section, 1, 2);
    putLe(section, 0, 2);
    putLe(section, 0xFFFFFFFF, 4);
    putLe(section, 0xFFFFFFFF, 4);
    putBlock(out, 0x0A0D0D0A, section);
}

// An interface block, with an if_tsresol option unless the resolution is the default one.
void putInterface(Bytes& out, const PcapngInterface& interface) {
    Bytes block;
    putLe(block, static_cast<std::uint32_t>(interface.link), 2);
    putLe(block, 0, 2);
    putLe(block, interface.snapLength, 4);
    // Without the option a reader takes microseconds, 10 to the power of -6, so 6 needs none.
    if (interface.resolution != 6) {
        putLe(block, 9, 2);
        putLe(block, 1, 2);
        // The option's length says 1, and the lowest byte comes first, so the value 9 is written
        // as 09 and three bytes of padding.
        putLe(block, interface.resolution, 4); // the value and its padding
        putLe(block, 0, 4);                    // end of options
    }
    putBlock(out, 1, block);
}

void putPacket(Bytes& out, const PcapngPacket& packet) {
    for (const PcapngBlock& block : packet.before)
        putBlock(out, block.type, block.body);
    Bytes enhanced;
    putLe(enhanced, packet.interface, 4);
    // The 64-bit time is split with its upper half first, although each half is little-endian. It
    // counts in the resolution of the packet's interface.
    putLe(enhanced, static_cast<std::uint32_t>(packet.time >> 32), 4);
    putLe(enhanced, static_cast<std::uint32_t>(packet.time), 4);
    // The captured and the original length are the same, so these packets are never marked as
    // truncated.
    putLe(enhanced, static_cast<std::uint32_t>(packet.bytes.size()), 4);
    putLe(enhanced, static_cast<std::uint32_t>(packet.bytes.size()), 4);
    enhanced.insert(enhanced.end(), packet.bytes.begin(), packet.bytes.end());
    putBlock(out, 6, enhanced);
}

bool writeBytes(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    // A file that could not be opened leaves the stream failed; the write then does nothing and
    // the result is false.
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    out.close();
    return static_cast<bool>(out);
}

} // namespace

// Wraps one journal entry in a block of type 9. Each field is a line of text, so the message
// itself must not contain a line end.
PcapngBlock journalBlock(std::uint64_t microseconds, const std::string& message) {
    const std::string entry =
        "__REALTIME_TIMESTAMP=" + std::to_string(microseconds) + "\nMESSAGE=" + message + "\n";
    return {9, Bytes(entry.begin(), entry.end())};
}

bool writePcapng(const std::string& path, const std::vector<PcapngInterface>& interfaces,
                 const std::vector<PcapngPacket>& packets) {
    Bytes out;
    putSectionHeader(out);
    std::size_t written = 0;
    // A packet names its interface by the position of the interface block in the file, so all
    // lower ones must be written too. With packets on 0 and then 2, blocks 1 and 2 go out just
    // before the second packet.
    const auto writeUpTo = [&](std::size_t interface) {
        for (; written <= interface && written < interfaces.size(); ++written)
            putInterface(out, interfaces[written]);
    };
    // The first interface is written even when there are no packets; an empty interface list
    // writes none.
    writeUpTo(0);
    for (const PcapngPacket& packet : packets) {
        writeUpTo(packet.interface);
        putPacket(out, packet);
    }
    return writeBytes(path, out);
}

// Returns how many packets a reader can get before it meets the damage, or 0 when the file could
// not be written.
std::size_t writeDamagedCapture(const std::string& path, Damage damage,
                                const std::vector<Bytes>& packets) {
    std::vector<RawRecord> records;
    for (const Bytes& packet : packets)
        records.push_back({static_cast<std::uint32_t>(packet.size()),
                           static_cast<std::uint32_t>(packet.size()), packet});
    std::size_t readable = packets.size();
    switch (damage) {
    case Damage::cutRecordHeader:
        if (!writePcapRaw(path, records))
            return 0;
        {
            std::ofstream out(path, std::ios::binary | std::ios::app);
            // A record header has 16 bytes, so these five start one that the file never completes.
            out.write("\x01\x02\x03\x04\x05", 5);
        }
        return readable;
    case Damage::cutData:
        // The added record announces 64 bytes and brings 14, so the file ends in the middle of its
        // data.
        records.push_back({64, 64, Bytes(14, 0x11)});
        return writePcapRaw(path, records) ? readable : 0;
    case Damage::caplen70000:
        // Damages the middle record: of 5 packets, the one at position 2 is changed and 2 stay
        // readable before it. With no packets, at() throws.
        readable = packets.size() / 2;
        // More than the 65535 announced as the file's limit, and more than the record really
        // holds.
        records.at(readable).capturedLength = 70000;
        return writePcapRaw(path, records, 65535) ? readable : 0;
    case Damage::badPcapngBlock: {
        Bytes out;
        putSectionHeader(out);
        putInterface(out, {});
        for (const Bytes& packet : packets)
            putPacket(out, {0, 0, packet});
        putLe(out, 6, 4);
        putLe(out, 7, 4); // shorter than any block
        // Bytes after the bad length make sure that the length is what stops a reader, not the end
        // of the file.
        out.resize(out.size() + 40, 0);
        return writeBytes(path, out) ? readable : 0;
    }
    }
    return 0;
}

TempDir::TempDir() {
    std::filesystem::path base = std::filesystem::temp_directory_path();
    std::string pattern = (base / "vastrel-test-XXXXXX").string();
    // mkdtemp replaces the six X in place and creates the directory, so it needs a writable
    // string, whose changed text then becomes the path.
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("cannot create a temporary directory in " + base.string());
    m_path = pattern;
}

TempDir::~TempDir() {
    // With an error code the removal reports failure there instead of throwing, which a destructor
    // must not do.
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
}

// A file that cannot be opened gives the same empty result as an empty file.
Bytes readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return {};
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<PcapRecord> readPcap(const std::string& path, bool nanosecond) {
    char error[PCAP_ERRBUF_SIZE] = {};
    // libpcap converts the times to the requested precision, so the field named tv_usec holds
    // nanoseconds when those were asked for, whatever the file uses.
    pcap_t* const handle = pcap_open_offline_with_tstamp_precision(
        path.c_str(), nanosecond ? PCAP_TSTAMP_PRECISION_NANO : PCAP_TSTAMP_PRECISION_MICRO, error);
    if (!handle) {
        ADD_FAILURE() << path << ": " << error;
        return {};
    }
    std::vector<PcapRecord> records;
    pcap_pkthdr* header = nullptr;
    const u_char* data = nullptr;
    // Stops at the end of the file and at an error alike, so a damaged file gives the records
    // before the damage without failing the test. The bytes are copied because libpcap may reuse
    // its buffer on the next call.
    while (pcap_next_ex(handle, &header, &data) == 1)
        records.push_back({header->ts.tv_sec, static_cast<std::uint32_t>(header->ts.tv_usec),
                           header->len, Bytes(data, data + header->caplen)});
    pcap_close(handle);
    return records;
}

} // namespace vastrel::test
