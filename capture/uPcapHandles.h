#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <memory>
#include <pcap/pcap.h>

namespace vastrel {

// libpcap's handles, each closed by its owner, and room for libpcap's error texts.
struct PcapCloser {
    void operator()(pcap_t* handle) const { pcap_close(handle); }
};
using PcapHandle = std::unique_ptr<pcap_t, PcapCloser>;

struct DumperCloser {
    void operator()(pcap_dumper_t* dumper) const { pcap_dump_close(dumper); }
};
using PcapDumper = std::unique_ptr<pcap_dumper_t, DumperCloser>;

inline constexpr std::size_t errorBufferSize = std::max<std::size_t>(2048, PCAP_ERRBUF_SIZE);
using ErrorBuffer = std::array<char, errorBufferSize>;

} // namespace vastrel
