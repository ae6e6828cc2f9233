/*
 * Looks into capture files by their raw bytes for what is needed beside libpcap, opens them, and
 * words the reasons for refusing a link type or a time stamp. The pcapng walks start at the
 * section header, take the byte order from its magic and go on by the length each block states; a
 * length too small to be a block ends the walk. Functions given a stream move its position and do
 * not put it back, so a caller that goes on reading must seek first. Damaged or short input gives
 * a default or a partial result, not an error.
 */
#include "capture/uCaptureFile.h"

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <memory>
#include <pcap/pcap.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace vastrel {

namespace {

// Copied into a string at once, as a later strerror call may overwrite the text it returned.
std::string errorText(int error) {
    return std::strerror(error);
}

// Put together from single bytes, so neither the alignment nor the host's own byte order matters.
// Each byte is widened first: shifted by 24 as a plain int, a byte of 0x80 or more would reach the
// sign bit.
std::uint32_t readU32(const std::uint8_t* bytes, bool bigEndian) {
    return bigEndian ? std::uint32_t(bytes[0]) << 24 | std::uint32_t(bytes[1]) << 16 |
                           std::uint32_t(bytes[2]) << 8 | bytes[3]
                     : std::uint32_t(bytes[3]) << 24 | std::uint32_t(bytes[2]) << 16 |
                           std::uint32_t(bytes[1]) << 8 | bytes[0];
}

std::uint16_t readU16(const std::uint8_t* bytes, bool bigEndian) {
    return bigEndian ? std::uint16_t(bytes[0] << 8 | bytes[1])
                     : std::uint16_t(bytes[1] << 8 | bytes[0]);
}

// A pcapng section keeps its time resolution in the interface block's if_tsresol option; the
// first interface block decides.
TimePrecision pcapngPrecision(std::FILE* file) {
    constexpr std::uint32_t interfaceBlock = 1;
    // Bounds what a damaged length can make `body` allocate. A longer block ends the search, even
    // one that would only be passed over.
    constexpr std::uint32_t maxBlockLength = 1 << 16;
    constexpr std::uint16_t tsresolOption = 9;
    std::array<std::uint8_t, 12> head{};
    if (std::fseek(file, 0, SEEK_SET) != 0 || std::fread(head.data(), 1, 12, file) != 12)
        return TimePrecision::micro;
    // The magic follows type and length. Anything but a match in big-endian order is taken as
    // little-endian.
    const bool bigEndian = readU32(head.data() + 8, true) == 0x1A2B3C4D;
    std::uint32_t blockLength = readU32(head.data() + 4, bigEndian);
    // Start of the block that `blockLength` belongs to; each round first steps over that block,
    // the section header to begin with.
    long offset = 0;
    std::vector<std::uint8_t> body;
    // Blocks other than interface blocks may stand before the first one; packets may not.
    for (int block = 0; block < 16; ++block) {
        // Type, length and trailing length take 12 bytes. A length of 0 would leave the offset
        // where it is.
        if (blockLength < 12 || blockLength > maxBlockLength)
            return TimePrecision::micro;
        offset += static_cast<long>(blockLength);
        if (std::fseek(file, offset, SEEK_SET) != 0 || std::fread(head.data(), 1, 8, file) != 8)
            return TimePrecision::micro;
        const std::uint32_t type = readU32(head.data(), bigEndian);
        blockLength = readU32(head.data() + 4, bigEndian);
        // These are the packet blocks.
        if (type == 2 || type == 3 || type == 6)
            return TimePrecision::micro;
        if (type != interfaceBlock)
            continue;
        // 12 bytes of framing and 8 of fixed fields, so that `body` holds at least the 8 bytes
        // skipped before the options.
        if (blockLength < 20 || blockLength > maxBlockLength)
            return TimePrecision::micro;
        body.resize(blockLength - 12); // after type and length, without the trailing length
        if (std::fread(body.data(), 1, body.size(), file) != body.size())
            return TimePrecision::micro;
        for (std::size_t at = 8; at + 4 <= body.size();) {
            const std::uint16_t code = readU16(body.data() + at, bigEndian);
            const std::uint16_t length = readU16(body.data() + at + 2, bigEndian);
            // Code 0 ends the options; a value reaching past the block is damage, and nothing of
            // it is read.
            if (code == 0 || at + 4 + length > body.size())
                break;
            if (code == tsresolOption && length >= 1) {
                const std::uint8_t resolution = body[at + 4];
                // With the high bit set the rest is a negative power of 2, otherwise of 10. So 6
                // stays micro and 9 gives nano; 0x93 (2^-19 s, about 1.9 µs) stays micro, while
                // 0x94 (2^-20 s, about 0.95 µs) gives nano.
                const bool finer = (resolution & 0x80) ? (resolution & 0x7F) > 19 : resolution > 6;
                return finer ? TimePrecision::nano : TimePrecision::micro;
            }
            // Values are padded to 4 bytes, which the stated length leaves out: a length of 1
            // moves on by 8, a length of 4 by 8 too, a length of 5 by 12.
            at += 4 + ((length + 3u) & ~3u);
        }
        // Without the option pcapng means microseconds. Later interface blocks are not looked at.
        return TimePrecision::micro;
    }
    return TimePrecision::micro;
}

// An interface of a pcapng file as its block gives it.
struct cInterface {
    std::uint16_t linkType;
    std::uint32_t snapLength;
    bool operator==(const cInterface&) const = default;
};

// The interface block of that length at the offset, if one stands there.
std::optional<cInterface> interfaceAt(std::FILE* file, long offset, std::uint32_t length,
                                      bool bigEndian) {
    std::array<std::uint8_t, 16> head{};
    // The offset is negative when a caller subtracts a damaged length greater than its position.
    // Matching the length as well as the type keeps stray bytes from passing for an interface
    // block.
    if (offset < 0 || std::fseek(file, offset, SEEK_SET) != 0 ||
        std::fread(head.data(), 1, head.size(), file) != head.size() ||
        readU32(head.data(), bigEndian) != 1 || readU32(head.data() + 4, bigEndian) != length)
        return std::nullopt;
    return cInterface{readU16(head.data() + 8, bigEndian), readU32(head.data() + 12, bigEndian)};
}

// Blocks of a pcapng file that the dissector shows as records of their own and libpcap passes
// over: a systemd journal entry, custom blocks (copied or not) and system call events.
bool isDissectorRecord(std::uint32_t type) {
    switch (type) {
    case 0x00000009:
    case 0x00000BAD:
    case 0x40000BAD:
    case 0x00000204:
    case 0x00000216:
    case 0x00000221:
        return true;
    default:
        return false;
    }
}

} // namespace

unsigned libpcapPrecision(TimePrecision precision) {
    return precision == TimePrecision::nano ? PCAP_TSTAMP_PRECISION_NANO
                                            : PCAP_TSTAMP_PRECISION_MICRO;
}

// Finds the first interface block walking forwards and the last one backwards from `stop`, then
// compares the two.
bool stoppedAtMixedInterface(std::FILE* file, long stop) {
    std::array<std::uint8_t, 12> head{};
    if (std::fseek(file, 0, SEEK_SET) != 0 || std::fread(head.data(), 1, head.size(), file) != 12)
        return false;
    const bool bigEndian = readU32(head.data() + 8, true) == 0x1A2B3C4D;
    // The first interface block comes behind the section header, perhaps after other blocks.
    long offset = readU32(head.data() + 4, bigEndian);
    std::optional<cInterface> first;
    for (int block = 0; block < 16 && !first; ++block) {
        if (std::fseek(file, offset, SEEK_SET) != 0 || std::fread(head.data(), 1, 8, file) != 8)
            return false;
        const std::uint32_t length = readU32(head.data() + 4, bigEndian);
        if (length < 12)
            return false;
        // The offset stays on the interface block once found, for the comparisons with it below.
        if (readU32(head.data(), bigEndian) == 1)
            first = interfaceAt(file, offset, length, bigEndian);
        else
            offset += static_cast<long>(length);
    }
    // A block ends with its length again.
    if (!first || stop - 4 <= offset || std::fseek(file, stop - 4, SEEK_SET) != 0 ||
        std::fread(head.data(), 1, 4, file) != 4)
        return false;
    const std::uint32_t length = readU32(head.data(), bigEndian);
    // With `stop` at 1000 and a trailing length of 32 the block would start at 968; interfaceAt
    // then confirms that it does, so a stop behind any other block gives false.
    const long start = stop - static_cast<long>(length);
    const std::optional<cInterface> last = interfaceAt(file, start, length, bigEndian);
    // A start beyond `offset` rules out the first interface block itself.
    return last && start > offset && *last != *first;
}

cFileTimes fileTimes(std::FILE* file) {
    std::array<std::uint8_t, 4> magic{};
    if (std::fread(magic.data(), 1, magic.size(), file) != magic.size())
        return {};
    // A classic pcap file is written in its writer's byte order, so the magic is tried both ways.
    const std::uint32_t little = readU32(magic.data(), false);
    const std::uint32_t big = readU32(magic.data(), true);
    if (little == 0xA1B23C4D || big == 0xA1B23C4D)
        return {TimePrecision::nano, false};
    // This type reads the same in both byte orders, so one comparison is enough.
    if (little == 0x0A0D0D0A)
        return {pcapngPrecision(file), true};
    return {};
}

// The caller owns the stream and closes it with fclose. `reason` is set only on failure.
std::FILE* openCaptureFile(const std::string& path, std::string& reason) {
    // Without waiting: opening a pipe for reading would wait for a writer.
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0) {
        reason = errorText(errno);
        return nullptr;
    }
    // Asks about the open descriptor, not the path, so the answer holds for the very file that
    // will be read.
    struct stat status {};
    if (::fstat(descriptor, &status) != 0) {
        reason = errorText(errno);
    } else if (!S_ISREG(status.st_mode)) {
        const char* const kind = S_ISDIR(status.st_mode)    ? "it is a directory"
                                 : S_ISFIFO(status.st_mode) ? "it is a pipe"
                                 : S_ISCHR(status.st_mode) || S_ISBLK(status.st_mode)
                                     ? "it is a device"
                                     : "it is no regular file";
        reason = std::string(kind) + "; a capture must be a regular file, as it is read more " +
                 "than once";
    } else if (::fcntl(descriptor, F_SETFL, ::fcntl(descriptor, F_GETFL) & ~O_NONBLOCK) != 0) {
        reason = errorText(errno);
    } else if (std::FILE* const file = ::fdopen(descriptor, "rb")) {
        // The stream owns the descriptor from here on, so this return must come before the close
        // below.
        return file;
    } else {
        // Taken before the close, which may change errno.
        reason = errorText(errno);
    }
    ::close(descriptor);
    return nullptr;
}

// Takes libpcap's DLT_ value, which can differ from the number stored in the file: raw IP is
// stored as 101.
std::optional<cLinkLayer> linkLayerOf(int linkType) {
    switch (linkType) {
    case DLT_EN10MB:
        return cLinkLayer::ethernet;
    case DLT_LINUX_SLL:
        return cLinkLayer::linuxCooked;
    case DLT_LINUX_SLL2:
        return cLinkLayer::linuxCooked2;
    case DLT_RAW:
        return cLinkLayer::rawIp;
    case DLT_IPV4:
        return cLinkLayer::ipv4;
    default:
        return std::nullopt;
    }
}

std::string unsupportedLinkType(int linkType) {
    // Null for a value libpcap has no name for.
    const char* const name = pcap_datalink_val_to_name(linkType);
    return "the link type " + std::to_string(linkType) + " (" + (name ? name : "unknown") +
           ") is not supported";
}

bool fitsPcap(std::int64_t seconds) {
    // Accepts -2147483648 to 4294967295, the signed and the unsigned reading of 32 bits together.
    // Both limits widen to 64 bits, so negative seconds compare correctly.
    return seconds >= std::numeric_limits<std::int32_t>::min() &&
           seconds <= std::numeric_limits<std::uint32_t>::max();
}

// `first` may hold fewer numbers than `count`, but not more. Numbers 3, 7, 9 with a count of 3
// give "frames 3, 7 and 9"; with a count of 8, "frames 3, 7, 9 and 5 more".
std::string timesBeyondPcap(std::span<const std::int32_t> first, std::size_t count) {
    std::string text = count == 1 ? "frame " : "frames ";
    for (std::size_t i = 0; i < first.size(); ++i) {
        const bool last = i + 1 == first.size() && count == first.size();
        text += (i == 0 ? "" : last ? " and " : ", ") + std::to_string(first[i]);
    }
    if (count > first.size())
        text += " and " + std::to_string(count - first.size()) + " more";
    return text + (count == 1 ? " has a time stamp" : " have time stamps") +
           " that a pcap file cannot hold: it counts seconds in 32 bits, up to "
           "2106-02-07 06:28:15 UTC";
}

// For each block of a pcapng file that the dissector counts as a record and libpcap does not,
// how many packets come before it, in file order; looked for up to the packet numbered
// `lastPacket`. Nothing for a classic pcap file, nor past damage (libpcap stops there too).
std::vector<std::int32_t> dissectorOnlyRecords(const std::string& path, std::int32_t lastPacket) {
    std::vector<std::int32_t> records;
    // A stream of its own, so no caller's read position is disturbed.
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rbe"),
                                                               std::fclose);
    if (!file)
        return records;
    // Blocks are passed over by their lengths, within a large buffer.
    constexpr std::size_t bufferSize = 1 << 20;
    const std::unique_ptr<char[]> buffer = std::make_unique_for_overwrite<char[]>(bufferSize);
    std::setvbuf(file.get(), buffer.get(), _IOFBF, bufferSize);
    constexpr std::uint32_t sectionHeader = 0x0A0D0D0A;
    std::array<std::uint8_t, 12> head{};
    bool bigEndian = false;
    std::int32_t packets = 0;
    long offset = 0;
    // Ends once the last wanted packet is counted, so records behind it are left out, and a
    // `lastPacket` of 0 gives none.
    while (packets < lastPacket && std::fseek(file.get(), offset, SEEK_SET) == 0 &&
           std::fread(head.data(), 1, 8, file.get()) == 8) {
        // A section header can be told before its byte order is known, which matters as a new
        // section may change that order.
        std::uint32_t type = readU32(head.data(), false);
        if (type == sectionHeader) {
            // Each section says its own byte order.
            if (std::fread(head.data() + 8, 1, 4, file.get()) != 4)
                break;
            bigEndian = readU32(head.data() + 8, true) == 0x1A2B3C4D;
        } else if (offset == 0) {
            break; // no pcapng file
        }
        // Read again, now in the order of the section the block belongs to.
        type = readU32(head.data(), bigEndian);
        const std::uint32_t length = readU32(head.data() + 4, bigEndian);
        // Blocks are padded to 4 bytes, so another length means damage. What was found before it
        // is still returned.
        if (length < 12 || length % 4 != 0)
            break;
        if (type == 2 || type == 3 || type == 6)
            ++packets;
        else if (isDissectorRecord(type))
            records.push_back(packets);
        offset += static_cast<long>(length);
    }
    return records;
}

} // namespace vastrel
