/*
 * Generates synthetic pcap captures for the benchmarks. Each writer function seeds its own
 * generator with a constant, so its random draws repeat from run to run. Three of them first draw
 * a table of flows or pairs and then pick packets from it; the port scan and the host pairs are
 * written as they are drawn. All send their packets through a cFastWriter, which keeps one packet
 * in memory and patches only the fields that differ before writing it out. A capture is complete
 * on disk only once its writer has been destroyed.
 */
#include "uBenchCaptures.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>

namespace vastrel::bench {

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

std::optional<std::filesystem::path> makeBenchFolder() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "vastrel-bench-XXXXXX").string();
    // mkdtemp replaces the X's inside the string itself, so the pattern must be writable and
    // afterwards holds the folder's real name. Nothing here deletes the folder; that is left to
    // the caller.
    if (!::mkdtemp(pattern.data())) {
        std::perror("mkdtemp");
        return std::nullopt;
    }
    return pattern;
}

std::span<const cBenchShape> benchShapes() {
    static constexpr cBenchShape shapes[] = {
        {"1,000,000 packets over 2,000 hosts", "mixed.pcap", writeMixed},
        {"1,000,000 small packets over 2,000 hosts", "small.pcap", writeSmall},
        {"port scan of 65,000 sessions", "scan.pcap", writePortScan},
        {"100,000 host pairs", "pairs.pcap", writeHostPairs},
    };
    // The span points into the static array, so it stays valid after the return.
    return shapes;
}

cFastWriter::cFastWriter(const std::string& path)
    : m_path(path), m_file(std::fopen(path.c_str(), "wb")) {
    if (!m_file) {
        std::perror(path.c_str());
        std::exit(1);
    }
    // The buffer must be set before the first write to the stream.
    std::setvbuf(m_file, nullptr, _IOFBF, 1 << 20);
    // Written in the machine's order, so a little-endian machine is assumed: 0x00040002 then lands
    // on disk as major version 2 followed by minor version 4. The last two fields are the snapshot
    // length and link type 1, Ethernet.
    const std::uint32_t header[6] = {0xA1B2C3D4, 0x00040002, 0, 0, 262144, 1};
    std::fwrite(header, sizeof header, 1, m_file);
    // Bytes behind the headers: whatever, but not all zeros.
    for (std::size_t i = 0; i < m_packet.size(); ++i)
        m_packet[i] = static_cast<std::uint8_t>(i * 37 + 11);
    const std::uint8_t macs[12] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55,
                                   0x00, 0x66, 0x77, 0x88, 0x99, 0xAA};
    std::memcpy(m_packet.data(), macs, sizeof macs);
    put16(12, 0x0800);
    // IP version 4 with a header of five 32-bit words, 20 bytes. The ports therefore start at 14 +
    // 20 = 34, the offset packet() relies on.
    m_packet[14] = 0x45;
    m_packet[15] = 0;
    // Don't fragment, and no fragment offset: whole datagrams, as dissectors expect.
    m_packet[20] = 0x40;
    m_packet[21] = 0;
    m_packet[22] = 64;
}

cFastWriter::~cFastWriter() {
    // Closing flushes what is still in the buffer, so a write error can first show here.
    if (std::fclose(m_file) != 0) {
        std::perror(m_path.c_str());
        std::exit(1);
    }
}

// `data` is not checked against the 1600-byte buffer: with 54 bytes of headers, a TCP packet has
// room for at most 1546. Bytes not set here carry over from the constructor or from earlier calls.
void cFastWriter::packet(bool tcp, ipv4 src, std::uint16_t srcPort, ipv4 dst, std::uint16_t dstPort,
                         std::size_t data) {
    const std::size_t total = 20 + (tcp ? 20 : 8) + data;
    put16(16, static_cast<std::uint16_t>(total));
    m_packet[23] = tcp ? 6 : 17;
    put32(26, src);
    put32(30, dst);
    put16(34, srcPort);
    put16(36, dstPort);
    if (!tcp)
        put16(38, static_cast<std::uint16_t>(8 + data));
    // A TCP packet without data is 14 + 40 = 54 bytes and is written as 60, while its IP total
    // length stays 40, which lets a reader tell the padding from payload.
    const auto length = static_cast<std::uint32_t>(std::max<std::size_t>(60, 14 + total));
    ++m_count;
    // Packets are one millisecond apart: packet 1 is stamped 1,000 microseconds into the first
    // second, and packet 1000 starts the next second at 0.
    const std::uint32_t record[4] = {1700000000 + m_count / 1000, (m_count % 1000) * 1000, length,
                                     length};
    std::fwrite(record, sizeof record, 1, m_file);
    std::fwrite(m_packet.data(), 1, length, m_file);
}

// Network order, high byte first, unlike the pcap headers, which are in the machine's order.
void cFastWriter::put16(std::size_t at, std::uint16_t value) {
    m_packet[at] = static_cast<std::uint8_t>(value >> 8);
    m_packet[at + 1] = static_cast<std::uint8_t>(value);
}

void cFastWriter::put32(std::size_t at, std::uint32_t value) {
    put16(at, static_cast<std::uint16_t>(value >> 16));
    put16(at + 2, static_cast<std::uint16_t>(value));
}

std::size_t dataSize(std::mt19937& random) {
    // Repeated entries act as weights: three draws in ten carry no data and two are full segments,
    // 1460 + 54 = 1514 bytes on the wire.
    static const std::size_t sizes[] = {0, 0, 0, 120, 536, 1460, 1460, 40, 200, 512};
    return sizes[random() % std::size(sizes)];
}

void writeMixed(const std::string& path) {
    struct Flow {
        ipv4 client, server;
        std::uint16_t clientPort, serverPort;
        bool tcp;
    };
    std::mt19937 random(1);
    const ipv4 base = 0x0A000000; // 10.0.0.0
    const std::uint16_t serverPorts[] = {80, 443, 22, 25, 53};
    std::vector<Flow> flows(50000);
    for (Flow& flow : flows) {
        const std::uint32_t client = random() % 2000;
        std::uint32_t server = random() % 4 == 0 ? 0 : random() % 2000;
        // A host never talks to itself: the server moves on to the next index, and 1999 wraps
        // round to 0.
        if (server == client)
            server = (server + 1) % 2000;
        flow.client = address(base, client);
        flow.server = address(base, server);
        flow.clientPort = static_cast<std::uint16_t>(1024 + random() % 30000);
        flow.serverPort = serverPorts[random() % std::size(serverPorts)];
        // Port 53 alone goes over UDP, about a fifth of the flows.
        flow.tcp = flow.serverPort != 53;
    }
    cFastWriter writer(path);
    for (int i = 0; i < 1000000; ++i) {
        const Flow& flow = flows[random() % flows.size()];
        if (random() % 2)
            writer.packet(flow.tcp, flow.client, flow.clientPort, flow.server, flow.serverPort,
                          dataSize(random));
        else
            writer.packet(flow.tcp, flow.server, flow.serverPort, flow.client, flow.clientPort,
                          dataSize(random));
    }
}

void writeSmall(const std::string& path) {
    struct Flow {
        ipv4 client, server;
        std::uint16_t clientPort, serverPort;
    };
    std::mt19937 random(5);
    const ipv4 base = 0x0A000000; // 10.0.0.0
    std::vector<Flow> flows(600000);
    for (Flow& flow : flows) {
        const std::uint32_t client = random() % 2000;
        // The offset runs from 1 to 1999, so the server never equals the client: client 1999 with
        // a draw of 0 gives server 0.
        const std::uint32_t server = (client + 1 + random() % 1999) % 2000;
        flow = {address(base, client), address(base, server),
                static_cast<std::uint16_t>(1024 + random() % 60000),
                static_cast<std::uint16_t>(1 + random() % 1023)};
    }
    // Bare ACKs and short requests and answers.
    static const std::size_t sizes[] = {0, 0, 40, 120, 200, 240};
    cFastWriter writer(path);
    for (int i = 0; i < 1000000; ++i) {
        const Flow& flow = flows[random() % flows.size()];
        const std::size_t data = sizes[random() % std::size(sizes)];
        if (random() % 2)
            writer.packet(true, flow.client, flow.clientPort, flow.server, flow.serverPort, data);
        else
            writer.packet(true, flow.server, flow.serverPort, flow.client, flow.clientPort, data);
    }
}

void writePortScan(const std::string& path) {
    const ipv4 scanner = 0xC0A80001; // 192.168.0.1
    const ipv4 target = 0xC0A80002;
    std::mt19937 random(2);
    cFastWriter writer(path);
    // The counter is wider than a port and is narrowed only in the calls. Each port gives a new
    // session within the same host pair, since the scanner stays on port 40000.
    for (std::uint32_t port = 1; port <= 65000; ++port) {
        writer.packet(true, scanner, 40000, target, static_cast<std::uint16_t>(port), 0);
        writer.packet(true, target, static_cast<std::uint16_t>(port), scanner, 40000, 0);
        if (port % 10 == 0)
            writer.packet(true, 0xC0A80003, 50000, 0xC0A80004, 443, dataSize(random));
    }
}

void writeHostPairs(const std::string& path) {
    std::mt19937 random(3);
    cFastWriter writer(path);
    for (std::uint32_t client = 0; client < 100000; ++client) {
        const ipv4 clientAddress = address(0x0A000000, client);
        const ipv4 serverAddress = address(0xAC100000, random() % 10 == 0 ? 0 : random() % 1000);
        const auto port = static_cast<std::uint16_t>(1024 + random() % 60000);
        writer.packet(true, clientAddress, port, serverAddress, 443, 200);
        writer.packet(true, serverAddress, 443, clientAddress, port, dataSize(random));
    }
}

} // namespace vastrel::bench

namespace vastrel::bench {

void writeManyPairs(const std::string& path) {
    struct Pair {
        ipv4 client, server;
        std::uint16_t port;
    };
    std::mt19937 random(4);
    std::vector<Pair> pairs(100000);
    for (std::uint32_t i = 0; i < pairs.size(); ++i)
        pairs[i] = {address(0x0A000000, i), address(0xAC100000, random() % 1000),
                    static_cast<std::uint16_t>(1024 + random() % 60000)};
    // Each pair's ten packets, the pairs shuffled together.
    std::vector<std::uint32_t> order;
    order.reserve(pairs.size() * 10);
    for (std::uint32_t i = 0; i < pairs.size(); ++i)
        order.insert(order.end(), 10, i);
    // The standard leaves the way shuffle uses the generator to the library, so the order repeats
    // only with the same standard library.
    std::shuffle(order.begin(), order.end(), random);
    cFastWriter writer(path);
    for (std::size_t n = 0; n < order.size(); ++n) {
        const Pair& pair = pairs[order[n]];
        // The direction follows the position in the file, not within the pair, so a pair's ten
        // packets need not split evenly between the two directions.
        if (n % 2)
            writer.packet(true, pair.client, pair.port, pair.server, 443, dataSize(random));
        else
            writer.packet(true, pair.server, 443, pair.client, pair.port, dataSize(random));
    }
}

} // namespace vastrel::bench
