#pragma once

#include "capture/uCapture.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vastrel {

// What reading a capture file needs beside libpcap, shared by loading a capture whole and
// cleaning it as a stream.

// libpcap's PCAP_TSTAMP_PRECISION_ value for the precision.
unsigned libpcapPrecision(TimePrecision precision);

// The time stamp precision a capture file declares, and whether its interfaces may each have
// their own (pcapng).
struct cFileTimes {
    TimePrecision precision = TimePrecision::micro;
    bool perInterface = false;
};

// libpcap scales time stamps to the precision it is asked for, so it is asked for the file's
// own: nanoseconds stay exact, and microsecond files stay microsecond files when saved. Reads
// from the stream's start; where it leaves the stream is undefined.
cFileTimes fileTimes(std::FILE* file);

// Whether reading a pcapng file stopped right behind an interface block, other than the first,
// whose link type or snapshot length differs from the first one's: libpcap reads no file past
// such a block, damaged or not. Reads the blocks themselves rather than libpcap's message.
bool stoppedAtMixedInterface(std::FILE* file, long stop);

// For each block of a pcapng file that the dissector counts as a record and libpcap does not
// (a systemd journal entry, a custom block, a system call event), how many packets come before
// it, in file order; looked for up to the packet numbered `lastPacket`. Nothing for a classic
// pcap file, nor past damage (libpcap stops there too).
std::vector<std::int32_t> dissectorOnlyRecords(const std::string& path, std::int32_t lastPacket);

// Opens a capture for reading, only when it is a regular file: the dissector reads it again,
// and reading a pipe or a device would wait for a writer or take what is not there twice.
// None, with the reason, otherwise.
std::FILE* openCaptureFile(const std::string& path, std::string& reason);

// The link layers whose packets are decoded, by libpcap's DLT_ value.
std::optional<cLinkLayer> linkLayerOf(int linkType);
// "the link type N (name) is not supported".
std::string unsupportedLinkType(int linkType);

// A pcap record counts seconds in 32 bits: to 2106 as most readers take them, and back to
// 1901 as libpcap, which reads them signed, gave them when loading a pcap file.
bool fitsPcap(std::int64_t seconds);

// Why a save refuses frames whose time stamps a pcap file cannot hold (a pcapng file can): the
// first of their numbers and how many there are in all, rather than a wrong time.
std::string timesBeyondPcap(std::span<const std::int32_t> first, std::size_t count);
// How many frames that text names at most.
inline constexpr std::size_t timesBeyondPcapNamed = 5;

} // namespace vastrel
