// Pseudonyms: 100,000 distinct addresses mapped against the time they may take, and the records
// of 1,000,000 small packets copied and rewritten against the same copy alone, as a streamed
// save copies each record out. Rows for bench/report start with "row" and are tab-separated:
// what, measured, reference, ratio, target.
#include "capture/uRecordRewriter.h"
#include "uBenchCaptures.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <numeric>
#include <random>
#include <string>
#include <vector>

using namespace vastrel;
using namespace vastrel::bench;

namespace {

// Keeps what a pointer points at from being optimised away.
void keep(const void* p) {
    asm volatile("" : : "r"(p) : "memory");
}

void row(const std::string& what, double measured, const std::string& reference,
         double referenceSeconds, const char* target) {
    std::printf("row\t%s\t%.3f s\t%s %.3f s\t%.2f\t%s\n", what.c_str(), measured, reference.c_str(),
                referenceSeconds, measured / referenceSeconds, target);
    std::fflush(stdout);
}

template <class Work> double best(int runs, Work work) {
    double seconds = 1e9;
    for (int run = 0; run < runs; ++run)
        seconds = std::min(seconds, work());
    return seconds;
}

cPseudonymKey benchKey() {
    cPseudonymKey key;
    std::mt19937 random(1);
    for (std::uint8_t& byte : key)
        byte = static_cast<std::uint8_t>(random());
    return key;
}

void put16(std::uint8_t* p, std::uint32_t value) {
    p[0] = static_cast<std::uint8_t>(value >> 8);
    p[1] = static_cast<std::uint8_t>(value);
}

// 1,000,000 Ethernet records of TCP (nine in ten) and UDP packets of 60 to about 200 bytes
// between 2,000 hosts, one after the other in one buffer, as a capture's records come.
struct cRecords {
    std::vector<std::uint8_t> bytes;
    std::vector<std::size_t> ends;
};

cRecords smallPackets() {
    cRecords records;
    records.bytes.reserve(1000000 * 140);
    records.ends.reserve(1000000);
    std::mt19937 random(5);
    std::uint8_t packet[256];
    for (std::size_t i = 0; i < sizeof packet; ++i)
        packet[i] = static_cast<std::uint8_t>(i * 37 + 11);
    const std::uint8_t macs[12] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55,
                                   0x00, 0x66, 0x77, 0x88, 0x99, 0xAA};
    std::memcpy(packet, macs, sizeof macs);
    put16(packet + 12, 0x0800);
    packet[14] = 0x45;
    packet[20] = 0x40;
    packet[21] = 0;
    for (int i = 0; i < 1000000; ++i) {
        const bool tcp = random() % 10 != 0;
        const std::size_t data = random() % 3 == 0 ? 0 : random() % 150;
        const std::size_t length = 20 + (tcp ? 20 : 8) + data;
        put16(packet + 16, static_cast<std::uint32_t>(length));
        packet[23] = tcp ? 6 : 17;
        const ipv4 source = address(0x0A000000, random() % 2000);
        const ipv4 destination = address(0x0A000000, random() % 2000);
        for (int b = 0; b < 4; ++b) {
            packet[26 + b] = static_cast<std::uint8_t>(source >> (24 - 8 * b));
            packet[30 + b] = static_cast<std::uint8_t>(destination >> (24 - 8 * b));
        }
        put16(packet + 34, 1024 + random() % 60000);
        put16(packet + 36, tcp ? 443 : 5000);
        if (tcp)
            packet[46] = 5 << 4;
        else
            put16(packet + 38, static_cast<std::uint32_t>(8 + data));
        const std::size_t size = std::max<std::size_t>(60, 14 + length);
        records.bytes.insert(records.bytes.end(), packet, packet + size);
        records.ends.push_back(records.bytes.size());
    }
    return records;
}

} // namespace

int main() {
    // Distinct addresses over the whole space, mapped by a mapping that knows none of them yet.
    std::vector<ipv4> addresses(100000);
    std::iota(addresses.begin(), addresses.end(), 0);
    for (ipv4& a : addresses)
        a *= 42929; // odd: distinct modulo 2^32, spread over every prefix
    const double mapping = best(5, [&] {
        cAddressPseudonyms pseudonyms(benchKey());
        const auto start = Clock::now();
        ipv4 all = 0;
        for (const ipv4 a : addresses)
            all ^= pseudonyms.pseudonym(a);
        keep(&all);
        return secondsSince(start);
    });
    row("map 100,000 distinct addresses", mapping, "at most", 0.1, "1");

    const cRecords records = smallPackets();
    std::vector<std::uint8_t> out(records.bytes.size());
    const auto copy = [&](auto&& each) {
        std::size_t start = 0;
        for (const std::size_t end : records.ends) {
            std::memcpy(out.data() + start, records.bytes.data() + start, end - start);
            each(std::span<std::uint8_t>(out.data() + start, end - start));
            start = end;
        }
        keep(out.data());
    };
    const double copied = best(5, [&] {
        const auto start = Clock::now();
        copy([](std::span<std::uint8_t>) {});
        return secondsSince(start);
    });
    const double rewritten = best(5, [&] {
        cAddressPseudonyms pseudonyms(benchKey());
        cMacPseudonyms macs(benchKey());
        cRecordRewriter rewriter(pseudonyms, macs, [](ipv4) { return true; });
        const auto start = Clock::now();
        copy([&](std::span<std::uint8_t> record) {
            rewriter.rewrite(record, cLinkLayer::ethernet);
        });
        return secondsSince(start);
    });
    row("copy and rewrite 1M small records, every host", rewritten, "copy", copied, "");
    return 0;
}
