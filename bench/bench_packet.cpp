// Decoding and encoding cost per packet, against a plain copy of the same bytes.
#include "model/uPacket.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

using namespace vastrel;

namespace {

using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

// Keeps a value, or what a pointer points at, from being optimised away.
template <typename T> void keep(const T& value) {
    asm volatile("" : : "r,m"(value) : "memory");
}

void put16(std::uint8_t* p, unsigned value) {
    p[0] = static_cast<std::uint8_t>(value >> 8);
    p[1] = static_cast<std::uint8_t>(value);
}

// An Ethernet II / IPv4 packet with a TCP (20) or UDP (8) header and `data` bytes behind it.
Bytes makePacket(bool tcp, std::size_t data, unsigned seed) {
    const std::size_t transport = (tcp ? 20 : 8) + data;
    Bytes p(14 + 20 + transport, 0);
    for (std::size_t i = 0; i < p.size(); ++i)
        p[i] = static_cast<std::uint8_t>(i * 31 + seed);
    const std::uint8_t macs[12] = {0, 0x11, 0x22, 0x33, 0x44, 0x55,
                                   0, 0x66, 0x77, 0x88, 0x99, 0xAA};
    std::memcpy(p.data(), macs, 12);
    put16(&p[12], 0x0800);
    p[14] = 0x45;
    put16(&p[16], static_cast<unsigned>(20 + transport));
    p[23] = tcp ? 6 : 17;
    const std::uint8_t addresses[8] = {10,  0, static_cast<std::uint8_t>(seed % 200),    1, 192,
                                       168, 1, static_cast<std::uint8_t>(seed % 250 + 1)};
    std::memcpy(&p[26], addresses, 8);
    return p;
}

// Runs `pass` (one walk over every packet) until half a second has gone; ns per packet.
template <typename Pass> double nsPerPacket(std::size_t packets, Pass pass) {
    pass(); // warm up
    std::size_t passes = 0;
    const auto start = Clock::now();
    auto elapsed = Clock::duration::zero();
    while (elapsed < std::chrono::milliseconds(500)) {
        pass();
        ++passes;
        elapsed = Clock::now() - start;
    }
    return std::chrono::duration<double, std::nano>(elapsed).count() /
           static_cast<double>(passes * packets);
}

} // namespace

int main() {
    // A mix close to real traffic: bare ACKs, small requests, full segments, DNS-sized UDP.
    const struct {
        bool tcp;
        std::size_t data;
    } shapes[] = {{true, 0},    {true, 0},   {true, 120},  {true, 536},  {true, 1460},
                  {true, 1460}, {false, 40}, {false, 120}, {false, 512}, {false, 1200}};
    std::vector<Bytes> packets;
    std::size_t bytes = 0;
    for (unsigned i = 0; i < 4000; ++i) {
        const auto& shape = shapes[i % std::size(shapes)];
        packets.push_back(makePacket(shape.tcp, shape.data, i));
        bytes += packets.back().size();
    }
    cFramesList frames;
    for (const Bytes& packet : packets)
        parsePacket(packet, frames);
    Bytes buffer(2048, 0);

    const double copy = nsPerPacket(packets.size(), [&] {
        for (const Bytes& packet : packets) {
            std::memcpy(buffer.data(), packet.data(), packet.size());
            keep(buffer.data());
        }
    });
    // A new list each pass, as each load starts one: its storage is taken and touched anew.
    const double parse = nsPerPacket(packets.size(), [&] {
        cFramesList list;
        for (const Bytes& packet : packets) {
            const cFrame* const frame = parsePacket(packet, list);
            keep(frame->srcPort());
        }
    });
    const double encode = nsPerPacket(packets.size(), [&] {
        for (std::size_t i = 0; i < frames.count(); ++i) {
            const bool fits = encodePacket(*frames.get(i), buffer);
            keep(fits);
            keep(buffer.data());
        }
    });

    std::printf("%zu packets, %zu bytes on average\n", packets.size(), bytes / packets.size());
    std::printf("memcpy (reference): %7.1f ns/packet\n", copy);
    std::printf("parsePacket:        %7.1f ns/packet  %5.2fx copy\n", parse, parse / copy);
    std::printf("encodePacket:       %7.1f ns/packet  %5.2fx copy\n", encode, encode / copy);
    return 0;
}
