// The captures the benchmarks and bench/report run on, written straight to disk: classic
// little-endian pcap files of Ethernet/IPv4 packets, fast enough for a million records.
#pragma once

#include "model/uAddress.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <vector>

namespace vastrel::bench {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start);

// A new folder of its own under the system's temporary folder for a benchmark's captures;
// nothing, with the reason on standard error, when it cannot be made.
std::optional<std::filesystem::path> makeBenchFolder();

// A pcap file written record by record with fwrite; any failure ends the program.
class cFastWriter {
public:
    explicit cFastWriter(const std::string& path);
    ~cFastWriter();
    cFastWriter(const cFastWriter&) = delete;
    cFastWriter& operator=(const cFastWriter&) = delete;

    // One TCP or UDP packet of `data` payload bytes, padded to Ethernet's 60 bytes.
    void packet(bool tcp, ipv4 src, std::uint16_t srcPort, ipv4 dst, std::uint16_t dstPort,
                std::size_t data);

private:
    void put16(std::size_t at, std::uint16_t value);
    void put32(std::size_t at, std::uint32_t value);

    std::string m_path;
    std::FILE* m_file;
    std::vector<std::uint8_t> m_packet = std::vector<std::uint8_t>(1600);
    std::uint32_t m_count = 0;
};

// Payload sizes close to real traffic: bare ACKs, small requests, full segments.
std::size_t dataSize(std::mt19937& random);

constexpr ipv4 address(ipv4 base, std::uint32_t index) {
    return base + 1 + index;
}

// 1,000,000 TCP and UDP packets in 50,000 flows over 2,000 hosts (10.0.0.1 to 10.0.7.208);
// 10.0.0.1 serves a quarter of the flows.
void writeMixed(const std::string& path);

// 1,000,000 small TCP packets (about 170 bytes a record) over 2,000 hosts (10.0.0.1 to
// 10.0.7.208) in 600,000 flows between random hosts, about 470,000 host pairs: the cost per
// packet shows, not the cost per byte.
void writeSmall(const std::string& path);

// A port scan: 65,000 SYNs from 192.168.0.1 to 192.168.0.2, each answered, with a little
// other traffic around it.
void writePortScan(const std::string& path);

// 1,000,000 packets over 100,000 host pairs: 100,000 clients (from 10.0.0.1) each talking to
// one of 1,000 servers (from 172.16.0.1), ten packets a pair, the pairs interleaved.
void writeManyPairs(const std::string& path);

// 100,000 host pairs: 100,000 clients (from 10.0.0.1), each with one of 1,000 servers (from
// 172.16.0.1), server 0 taking a tenth of them; a request and an answer each.
void writeHostPairs(const std::string& path);

// A capture shape the capture benchmarks measure: the name they print for it (bench/report
// reads it), its file name and its writer.
struct cBenchShape {
    const char* name;
    const char* file;
    void (*write)(const std::string&);
};

// Mixed, small packets, port scan and 100,000 host pairs, in that order.
std::span<const cBenchShape> benchShapes();

} // namespace vastrel::bench
